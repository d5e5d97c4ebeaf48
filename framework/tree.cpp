// Queries on the tree of entries. Each resolves its handle anew, in at most a few steps.
#include <algorithm>

#include "framework/instance.h"

namespace talvo {

zr_handle zr_find(const zr_instance* zr, zr_handle parent, zr_id id) {
  const zr_position at = zr_resolve(zr, parent);
  if (!at) return 0;
  for (uint32_t n = 0; n < at.child_count(); ++n) {
    if (at.child(n)->desc->id == id) return at.child(n).handle;
  }
  return 0;
}

zr_handle zr_find_path(const zr_instance* zr, std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == path.npos) return zr_find(zr, kRootHandle, zr_id(path));
  return zr_find(zr, zr_find_path(zr, path.substr(0, slash)), zr_id(path.substr(slash + 1)));
}

zr_handle zr_parent(const zr_instance* zr, zr_handle handle) {
  zr_handle parent = 0;
  zr_handle last = 0;
  const bool valid = static_cast<bool>(zr_walk_path(zr, handle, [&](zr_position at) {
    parent = last;
    last = at.handle;
  }));
  return valid ? parent : 0;
}

zr_handle zr_child(const zr_instance* zr, zr_handle handle, int32_t n) {
  const zr_position at = zr_resolve(zr, handle);
  const auto index = static_cast<uint32_t>(n);
  return at && index < at.child_count() ? at.child(index).handle : 0;
}

zr_id zr_get_id(const zr_instance* zr, zr_handle handle) {
  const zr_position at = zr_resolve(zr, handle);
  return at ? at->desc->id : zr_id{};
}

zr_kind zr_get_kind(const zr_instance* zr, zr_handle handle) {
  const zr_position at = zr_resolve(zr, handle);
  return at ? at->desc->kind : ZR_KIND_NONE;
}

uint32_t zr_get_count(const zr_instance* zr, zr_handle handle) {
  const zr_position at = zr_resolve(zr, handle);
  const uint32_t element = at ? zr_element_size(at->desc->data_type) : 0;
  if (element == 0) return 0;
  return (at->size > 0 ? at->size : static_cast<uint32_t>(std::max(at->desc->bytes, 0))) / element;
}

int32_t zr_get_flags(const zr_instance* zr, zr_handle handle) {
  const zr_position at = zr_resolve(zr, handle);
  return at ? static_cast<int16_t>(at->flags) : 0;
}

void* zr_get_state(const zr_instance* zr, zr_handle handle) {
  const zr_position at = zr_resolve(zr, handle);
  return at ? at->storage : nullptr;
}

const void* zr_get_ptr(const zr_instance* zr, zr_handle handle) {
  const zr_position at = zr_resolve(zr, handle);
  if (!at) return nullptr;
  return at->desc->memory_type == kNoStorage ? at->desc->constant : at->storage;
}

bool zr_reset_applies(const zr_instance* zr, uint32_t mode, zr_handle handle) {
  const int32_t flags = zr_get_flags(zr, handle);
  return (flags & ZR_RESET) && (mode & (flags & ZR_RESET_CLASS1 ? kResetModeClass1 : kResetModeClass2));
}

}  // namespace talvo
