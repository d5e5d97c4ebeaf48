// From a descriptor tree to running nodes and back: building the entries, working out how much memory they
// need, placing them in it, and the init and close walks.
#include <algorithm>
#include <cstring>
#include <new>

#include "framework/instance.h"

namespace talvo {
namespace {

struct census {
  uint32_t entries = 0;
  uint32_t buses = 0;

  uint64_t instance_bytes() const {
    return sizeof(zr_instance) + uint64_t{entries} * sizeof(zr_entry) + uint64_t{buses} * sizeof(zr_port);
  }
};

// Entries count even when their flags leave them unused, because the builder gives every
// descriptor an entry.
census take_census(const zr_entry_desc& desc, census total = {}) {
  ++total.entries;
  total.buses += desc.kind == ZR_KIND_BUS;
  for (uint32_t n = 0; desc.children && n < desc.children->count; ++n) {
    total = take_census(desc.children->first[n], total);
  }
  return total;
}

// Hands out entries and ports, depth first.
struct builder {
  zr_entry* next_entry;
  zr_port* next_port;

  void build(zr_position at, const zr_entry_desc& desc) {
    new (at.entry) zr_entry{.flags = desc.flags, .first_child = next_entry, .desc = &desc};
    // Claims the children as one run before any of them is built, since child() finds them by
    // indexing from first_child. With a root whose children are A and B, and three children under
    // A, the root is entry 0, A and B are 1 and 2, A's children are 3 to 5, and B's start at 6.
    next_entry += at.child_count();
    if (desc.kind == ZR_KIND_BUS) {
      // Values that no caller can request, so that the first format counts as new in every field.
      constexpr zr_stream_format kUnset{.block = 0xFFFF, .channels = 0xFFFF, .latency = 0xFFFF};
      new (next_port++) zr_port{.handle = at.handle, .requested = kUnset, .announced = kUnset};
    }
    if (desc.kind == ZR_KIND_CONFIG) {
      // The value lies in the entry itself, so it has storage before any memory is bound.
      at->storage = &at->offset;
      at->size = sizeof(zr_fixed);
    }
    for (uint32_t n = 0; n < at.child_count(); ++n) build(at.child(n), desc.children->first[n]);
  }
};

bool lives_in_block(const zr_entry& entry) {
  return entry.in_use() && entry.desc->memory_type != kNoStorage && entry.desc->kind != ZR_KIND_CONFIG;
}

// `alignment` is an exponent, not a byte count: 13 bytes at alignment 3 give a mask of 7 and round
// up to 16.
uint64_t round_up(uint64_t bytes, uint32_t alignment) {
  const uint64_t mask = (uint64_t{1} << alignment) - 1;
  return (bytes + mask) & ~mask;
}

enum class needs_walk { measure, assign };

// Size and alignment of a subtree. A child lies either inside its parent's own bytes, at its descriptor's
// offset, or behind them and the children before it.
zr_status walk_needs(zr_instance* zr, zr_position at, needs_walk walk, zr_mem_block& need) {
  const zr_entry_desc& desc = *at->desc;
  // Runs ahead of the test below and of the size method, so whatever it changes in the flags
  // already counts in this pass.
  if (at->methods().preneeds) at->methods().preneeds(zr, at.handle);
  need.size = 0;
  need.alignment = 0;
  // Ends the walk for the whole subtree: nothing below an entry without bytes in the block gets
  // any.
  if (!lives_in_block(*at.entry)) return ZR_OK;

  // A negative offset carries the alignment exponent: -3 gives 2, which means 4 bytes.
  if (desc.offset < 0) need.alignment = static_cast<uint32_t>(-desc.offset - 1);
  // A lent array needs no room in the block, so its size stays zero.
  if (!(at->flags & ZR_COPY_PTR)) {
    const int32_t extra = at->methods().size ? at->methods().size(zr, at.handle) : 0;
    if (extra < 0) return extra;
    need.size = static_cast<uint64_t>(std::max(desc.bytes, 0)) + static_cast<uint64_t>(extra);
  }
  for (uint32_t n = 0; n < at.child_count(); ++n) {
    const zr_position child = at.child(n);
    zr_mem_block child_need;
    if (const zr_status status = walk_needs(zr, child, walk, child_need)) return status;
    need.alignment = std::max(need.alignment, child_need.alignment);
    // This also protects configuration values: their need is zero, so the assign walk never
    // overwrites `offset`, where the value lies.
    if (child_need.size == 0) continue;

    const bool placed = child->desc->offset < 0;
    const uint64_t offset =
        placed ? round_up(need.size, child_need.alignment) : static_cast<uint64_t>(child->desc->offset);
    // With 10 bytes so far, a placed child of 8 bytes at alignment 2 goes to offset 12 and brings
    // the total to 20. A child at a fixed offset adds nothing, as its bytes are already part of
    // the parent's.
    if (placed) need.size = offset + child_need.size;
    if (walk == needs_walk::assign) child->offset = static_cast<uint32_t>(offset);
  }
  if (walk == needs_walk::assign) at->size = static_cast<uint32_t>(need.size);
  return ZR_OK;
}

zr_status walk_scratch(zr_instance* zr, zr_position at, zr_scratch_req& largest) {
  if (at->desc->memory_type != kNoStorage && at->methods().scratch) {
    zr_scratch_req request;
    if (const zr_status status = at->methods().scratch(zr, at.handle, &request)) return status;
    // The two maxima are taken separately, because the largest size and the strictest alignment
    // may come from different nodes.
    largest = {std::max(largest.bytes, request.bytes), std::max(largest.alignment, request.alignment)};
  }
  for (uint32_t n = 0; n < at.child_count(); ++n) {
    if (const zr_status status = walk_scratch(zr, at.child(n), largest)) return status;
  }
  return ZR_OK;
}

// Returns whether every child fits into its parent.
bool assign_storage(zr_entry& entry, std::byte* storage) {
  entry.storage = storage;
  bool fits = true;
  for (zr_entry& child : entry.children()) {
    if (child.desc->kind == ZR_KIND_CONFIG) {
      child.size = static_cast<uint32_t>(child.desc->bytes);
      child.flags |= ZR_READONLY;
    } else if (lives_in_block(child) && !(child.flags & ZR_COPY_PTR)) {
      // The sum is taken in 64 bits so that it cannot wrap. A misfit does not stop the walk, which
      // only sets pointers and writes nothing through them; zr_init gives up before any node runs.
      fits &= uint64_t{child.offset} + child.size <= entry.size;
      fits &= assign_storage(child, storage + child.offset);
    }
  }
  return fits;
}

// Initialises a parent before its children and carries on after a failure, so one failing node
// does not keep the others from being set up. If several fail, the last status is the one
// reported.
void walk_init(zr_instance* zr, zr_position at, zr_status& last_failure) {
  if (!at->in_use() || at->desc->memory_type == kNoStorage) return;
  const auto note = [&](zr_status status) {
    if (status != ZR_OK) last_failure = status;
  };
  const zr_methods& methods = at->methods();
  at->flags = (at->flags & ~ZR_HAS_PROCESS) | ZR_DIRTY | (methods.process ? ZR_HAS_PROCESS : 0);
  if (methods.init) note(methods.init(zr, at.handle, at->storage, at.child_shift));
  if (methods.reset) note(methods.reset(zr, at.handle, at->storage, kResetModeAll));
  for (uint32_t n = 0; n < at.child_count(); ++n) {
    walk_init(zr, at.child(n), last_failure);
    // Tested after the child's own walk, so a process method deep in the tree marks each ancestor
    // in turn.
    if (at.child(n)->flags & (ZR_HAS_PROCESS | ZR_HAS_ACTIVE_CHILD)) at->flags |= ZR_HAS_ACTIVE_CHILD;
  }
}

void walk_close(zr_instance* zr, zr_position at) {
  // The storage is cleared right afterwards, so closing twice does not call a close method on the
  // old storage again.
  if (at->in_use() && at->storage && at->methods().close) at->methods().close(zr, at.handle, at->storage);
  at->storage = nullptr;
  at->size = 0;
  at->offset = 0;
  for (uint32_t n = 0; n < at.child_count(); ++n) walk_close(zr, at.child(n));
}

}  // namespace

uint64_t zr_sizeof(const zr_entry_desc& root, uint32_t* port_count) {
  const census tree = take_census(root);
  if (port_count) *port_count = tree.buses;
  return tree.instance_bytes();
}

zr_status zr_open(zr_instance* zr, uint64_t bytes, const zr_entry_desc& root) {
  const census tree = take_census(root);
  if (bytes < tree.instance_bytes()) return ZR_ERR_MEMORY;
  // One caller-supplied block holds the instance, then the entries, then the ports, as
  // instance_bytes() counts them.
  auto* entries = reinterpret_cast<zr_entry*>(zr + 1);
  auto* ports = reinterpret_cast<zr_port*>(entries + tree.entries);
  new (zr) zr_instance{.state = ZR_STATE_OPEN, .ports = {ports, tree.buses}, .entries = entries};
  builder{entries + 1, ports}.build(zr->root(), root);
  return ZR_OK;
}

zr_status zr_needs(zr_instance* zr, zr_handle handle, zr_mem_block* blocks) {
  const zr_position at = zr_resolve(zr, handle);
  return at ? walk_needs(zr, at, needs_walk::measure, blocks[0]) : ZR_ERR_HANDLE;
}

zr_status zr_scratch_needs(zr_instance* zr, zr_handle handle, zr_scratch_req* request) {
  *request = {};
  const zr_position at = zr_resolve(zr, handle);
  return at ? walk_scratch(zr, at, *request) : ZR_ERR_HANDLE;
}

zr_status zr_init(zr_instance* zr, zr_mem_block* blocks, zr_format_cb on_format, void* user) {
  zr_mem_block& memory = blocks[0];
  // Has to be saved first: walk_needs writes its result into the same block description and
  // overwrites the size that was bound.
  const uint64_t bound_bytes = memory.size;
  zr->on_format = on_format;
  zr->user = user;
  std::memset(memory.block, 0, bound_bytes);

  // Until the nodes have their storage the instance stays merely open, so that nothing can run them.
  if (const zr_status status = walk_needs(zr, zr->root(), needs_walk::assign, memory)) return status;
  if (memory.size > bound_bytes) return ZR_ERR_MEMORY;
  if (!assign_storage(*zr->entries, static_cast<std::byte*>(memory.block))) return ZR_ERR_MEMORY;
  zr->state = ZR_STATE_IDLE;

  // The mask words lie in the memory just assigned, so they cannot be looked up earlier. They are
  // needed before walk_init, because an init method may write a parameter that needs masking, and
  // mark_path then lowers them.
  for (zr_port& port : zr->ports) {
    port.mask_ready = static_cast<zr_fixed*>(zr_get_state(zr, zr_find(zr, port.handle, "mrdy")));
  }
  zr_status last_failure = ZR_OK;
  walk_init(zr, zr->root(), last_failure);
  return last_failure;
}

zr_status zr_close(zr_instance* zr) {
  walk_close(zr, zr->root());
  return ZR_OK;
}

}  // namespace talvo
