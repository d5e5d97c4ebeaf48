// Reading and writing values by handle. A write marks the path from the root to the parameter, so that the
// next update pass visits just what has changed.
#include <algorithm>
#include <cstring>

#include "framework/instance.h"
#include "framework/node.h"

namespace talvo {
namespace {

// The size of the integer that a data type stands for, or 0 for a type that cannot be converted.
uint32_t integer_size(int32_t type) {
  const bool opaque = type == ZR_DATATYPE_OPAQUE32 || type == ZR_DATATYPE_OPAQUE64 || type == ZR_DATATYPE_RAW;
  return opaque ? 0 : zr_element_size(type);
}

// Widens with the sign kept. Sizes other than 4 and 2 are read as single bytes, so callers rule
// out types that cannot be converted before they come here.
int32_t load_element(const void* array, int32_t type, size_t index) {
  switch (integer_size(type)) {
    case 4:
      return static_cast<const int32_t*>(array)[index];
    case 2:
      return static_cast<const int16_t*>(array)[index];
    default:
      return static_cast<const int8_t*>(array)[index];
  }
}

// Narrowing drops the high bits: 300 stored in a one-byte element becomes 44. Values that must
// stay in range go through store_clamped.
void store_element(void* array, int32_t type, size_t index, int32_t value) {
  switch (integer_size(type)) {
    case 4:
      static_cast<int32_t*>(array)[index] = value;
      break;
    case 2:
      static_cast<int16_t*>(array)[index] = static_cast<int16_t>(value);
      break;
    default:
      static_cast<int8_t*>(array)[index] = static_cast<int8_t>(value);
  }
}

void store_clamped(zr_entry& entry, size_t index, int32_t value) {
  const zr_entry_desc& desc = *entry.desc;
  // A descriptor whose minimum lies above its maximum turns clamping off. The clamp comes before
  // the narrowing, so an oversized value stops at the limit instead of wrapping.
  if (desc.min <= desc.max) value = std::clamp<int32_t>(value, desc.min, desc.max);
  store_element(entry.storage, desc.data_type, index, value);
}

// An entry that has not been given bytes of its own goes by its descriptor's.
bool in_range(zr_instance* zr, zr_position at, uint32_t start, uint32_t count) {
  // A size method takes precedence, then the bytes assigned to the entry. If the method returns a
  // negative status, every request is refused.
  const int32_t capacity = at->methods().size ? at->methods().size(zr, at.handle)
                           : at->size > 0     ? static_cast<int32_t>(at->size)
                                              : at->desc->bytes;
  // Computed in 64 bits so that a huge start or count cannot wrap. With 8 bytes of 2-byte
  // elements, start 3 and count 2 need 10 bytes and are refused.
  return (int64_t{start} + count) * zr_element_size(at->desc->data_type) <= capacity;
}

// A change that needs masking lowers every bus's mask-ready word and waits for one to be raised again.
void mark_path(zr_instance* zr, zr_position at) {
  uint16_t change = ZR_DIRTY;
  if (at->flags & ZR_NEEDSMASK) {
    for (zr_port& port : zr->ports) {
      // If no bus has such a word, `change` stays ZR_DIRTY and the write takes effect without
      // waiting.
      if (!port.mask_ready) continue;
      *port.mask_ready = 0;
      change = ZR_MASK_PENDING;
    }
  }
  zr_walk_path(zr, at.handle, [&](zr_position step) { step->flags |= change | ZR_SET_MARK | ZR_USER_SET; });
}

bool is_read_only(const zr_instance* zr, zr_handle handle) { return zr_get_flags(zr, handle) & ZR_READONLY; }

zr_status get_computed(zr_instance* zr, zr_position at, uint32_t start, uint32_t count, int32_t type,
                       void* out) {
  const auto get = at->methods().get;
  if (type == ZR_DATATYPE_SHORT) return get(zr, at.handle, start, count, static_cast<zr_fixed*>(out));
  if (integer_size(type) == 0) return ZR_ERR_DATATYPE;
  // The get method delivers only zr_fixed, so other types are converted one element at a time. If
  // it fails midway, the elements before that point have already been written to `out`.
  for (uint32_t i = 0; i < count; ++i) {
    zr_fixed value = 0;
    if (const zr_status status = get(zr, at.handle, start + i, 1, &value)) return status;
    store_element(out, type, i, value);
  }
  return ZR_OK;
}

}  // namespace

int32_t zr_set_internal(zr_instance* zr, zr_handle handle, uint32_t index, int32_t value) {
  const zr_position at = zr_resolve(zr, handle);
  // A lent array is refused because the bulk write would adopt the address of the local `value` as
  // the entry's storage.
  if (!at || (at->flags & ZR_COPY_PTR)) return 0;
  if (zr_set_bulk_internal(zr, handle, index, 1, ZR_DATATYPE_INT, &value) != ZR_OK || !at->storage) return 0;
  // Reads back what was stored, so the caller sees the effect of clamping: with a maximum of 10,
  // setting 25 returns 10.
  return load_element(at->storage, at->desc->data_type, index);
}

int32_t zr_set(zr_instance* zr, zr_handle handle, uint32_t index, int32_t value) {
  // A refused write returns 0, which looks the same as a stored 0; zr_set_bulk reports the
  // difference.
  return is_read_only(zr, handle) ? 0 : zr_set_internal(zr, handle, index, value);
}

zr_status zr_set_bulk_internal(zr_instance* zr, zr_handle handle, uint32_t start, uint32_t count,
                               int32_t type, const void* source) {
  const zr_position at = zr_resolve(zr, handle);
  if (!at) return ZR_ERR_HANDLE;
  if (zr_element_size(at->desc->data_type) == 0) return ZR_ERR_DATATYPE;
  // The checks come before any change, so a refused write leaves storage, values and marks as they
  // were.
  if (!in_range(zr, at, start, count)) return ZR_ERR_RANGE;

  // Whoever sets ZR_COPY_PTR lends a writable array, which is then clamped where it lies.
  void* const storage = at->flags & ZR_COPY_PTR ? const_cast<void*>(source) : at->storage;
  // Without storage there is nothing to write, yet the call succeeds and the path is still marked.
  const uint32_t written = storage ? count : 0;
  if (written > 0 && (integer_size(type) == 0 || integer_size(at->desc->data_type) == 0)) {
    return ZR_ERR_DATATYPE;
  }
  at->storage = storage;
  for (uint32_t i = 0; i < written; ++i) store_clamped(*at.entry, start + i, load_element(source, type, i));
  mark_path(zr, at);
  return ZR_OK;
}

zr_status zr_set_bulk(zr_instance* zr, zr_handle handle, uint32_t start, uint32_t count, int32_t type,
                      const void* source) {
  if (is_read_only(zr, handle)) return ZR_ERR_READONLY;
  return zr_set_bulk_internal(zr, handle, start, count, type, source);
}

int32_t zr_get(zr_instance* zr, zr_handle handle, uint32_t index) {
  int32_t value = 0;
  // Failure also reads as 0; callers that must tell the two apart use zr_get_bulk.
  return zr_get_bulk(zr, handle, index, 1, ZR_DATATYPE_INT, &value) == ZR_OK ? value : 0;
}

zr_status zr_get_bulk(zr_instance* zr, zr_handle handle, uint32_t start, uint32_t count, int32_t type,
                      void* out) {
  const zr_position at = zr_resolve(zr, handle);
  if (!at) return ZR_ERR_HANDLE;
  if (zr_element_size(at->desc->data_type) == 0) return ZR_ERR_DATATYPE;
  if (!in_range(zr, at, start, count)) return ZR_ERR_RANGE;
  // The get method is consulted only for entries without storage; a constant array has none and is
  // read through its pointer below.
  if (at->desc->memory_type == kNoStorage && at->methods().get) {
    return get_computed(zr, at, start, count, type, out);
  }

  const void* source = zr_get_ptr(zr, handle);
  if (!source) return ZR_ERR_NOTFOUND;
  if (integer_size(type) == 0 || integer_size(at->desc->data_type) == 0) return ZR_ERR_DATATYPE;
  for (uint32_t i = 0; i < count; ++i) {
    store_element(out, type, i, load_element(source, at->desc->data_type, start + i));
  }
  return ZR_OK;
}

zr_status zr_set_flags(zr_instance* zr, zr_handle handle, int32_t set, int32_t clear) {
  const zr_position at = zr_resolve(zr, handle);
  if (!at) return ZR_ERR_HANDLE;
  // Collects the flags that this call may not touch. ZR_COPY_PTR is open only to entries that
  // carry ZR_PTR_OK, and ZR_USELOCK freezes both itself and ZR_USE. Requests for such flags are
  // dropped silently and the call still returns ZR_OK.
  int32_t fixed = ZR_PTR_OK;
  if (!(at->flags & ZR_PTR_OK)) fixed |= ZR_COPY_PTR;
  if (at->flags & ZR_USELOCK) fixed |= ZR_USE | ZR_USELOCK;
  // A pointer can be lent only while the instance is open, because the memory walk leaves lent
  // entries out of the block.
  set &= ~(fixed | (zr->state == ZR_STATE_OPEN ? 0 : ZR_COPY_PTR));
  // Read-only can be switched on here but not off.
  clear &= ~(fixed | ZR_READONLY);
  // A flag named in both masks ends up cleared.
  at->flags = static_cast<uint16_t>((at->flags | set) & ~clear);
  return ZR_OK;
}

zr_status zr_default_reset(zr_instance* zr, zr_handle node, void*, uint32_t mode) {
  const zr_position at = zr_resolve(zr, node);
  if (!at) return ZR_ERR_HANDLE;
  for (uint32_t n = 0; n < at.child_count(); ++n) {
    const zr_position child = at.child(n);
    // Covers direct children only. The values are stored without clamping and without marking the
    // path, so a reset alone does not raise the dirty flags.
    if (!child->storage || !zr_reset_applies(zr, mode, child.handle)) continue;
    const uint32_t count = zr_get_count(zr, child.handle);
    for (uint32_t i = 0; i < count; ++i) {
      store_element(child->storage, child->desc->data_type, i, child->desc->initial);
    }
  }
  return ZR_OK;
}

// Clears just the first zr_fixed, the enable, and leaves the rest of the state in place.
void zr_default_close(zr_instance*, zr_handle, void* state) { std::memset(state, 0, sizeof(zr_fixed)); }

}  // namespace talvo
