// The inside of an instance, for the framework's own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/framework.h"

namespace talvo {

enum zr_state : uint32_t {
  ZR_STATE_OPEN = 1,     // entries built, no memory bound
  ZR_STATE_IDLE = 3,     // initialised; the next block must first settle the updates
  ZR_STATE_SETTLED = 4,  // updates settled for the coming block
};

// The run-time mirror of one descriptor.
struct zr_entry {
  uint16_t flags;
  uint32_t offset;  // within the parent's storage; a configuration value keeps its value here
  uint32_t size;    // bytes, including what the children have placed behind the entry's own
  void* storage;
  zr_entry* first_child;
  const zr_entry_desc* desc;

  bool in_use() const { return flags & ZR_USE; }
  uint32_t index_bits() const { return desc->children ? desc->children->index_bits : 0; }
  std::span<zr_entry> children() const { return {first_child, desc->children ? desc->children->count : 0}; }
  const zr_methods& methods() const {
    static constexpr zr_methods kNone;
    return desc->methods ? *desc->methods : kNone;
  }
};

// An entry together with its address.
struct zr_position {
  zr_entry* entry = nullptr;  // null for an invalid handle
  zr_handle handle = 0;
  uint32_t child_shift = 0;  // the bit at which the children's index starts

  explicit operator bool() const { return entry != nullptr; }
  zr_entry* operator->() const { return entry; }
  uint32_t child_count() const { return static_cast<uint32_t>(entry->children().size()); }
  zr_position child(uint32_t n) const {
    return {entry->first_child + n, handle | (n + 1) << child_shift, child_shift + entry->index_bits()};
  }
};

// What has been touched on a port since the last complete update pass.
enum : uint16_t {
  kBlockChanged = 0x01,
  kRateChanged = 0x02,
  kCountChanged = 0x04,
  kIdsChanged = 0x08,
  kFormatGiven = 0x50,  // by the caller, even if nothing in it is new
  kBufferChanged = 0x80,
};

struct zr_port {
  zr_handle handle = 0;
  zr_fixed* mask_ready = nullptr;  // the bus's `mrdy` parameter, if it has one
  bool pending = true;             // changes that wait for the mask may be applied
  uint16_t changes = 0;
  zr_stream_format requested;  // by the caller
  zr_stream_format current;    // at the update walk's place in the chain; afterwards the output's
  zr_stream_format announced;  // to the format callback
  void* input = nullptr;
  void* output = nullptr;  // follows `current`
  std::span<std::byte> area;
};

// The entries follow it in memory, the root first, and the ports follow them.
struct zr_instance {
  zr_format_cb on_format;
  void* user;
  zr_state state;
  std::span<zr_port> ports;
  zr_entry* entries;

  zr_position root() const { return {entries, kRootHandle, 1}; }
  zr_port* port_of_bus(zr_handle bus) const {
    for (zr_port& port : ports) {
      if (port.handle == bus) return &port;
    }
    return nullptr;
  }
};

// Calls `visit` with every position from the root to the one that `handle` names, and returns that one.
template <class Visit>
zr_position zr_walk_path(const zr_instance* zr, zr_handle handle, Visit visit) {
  if (!(handle & kRootHandle)) return {};
  for (zr_position at = zr->root();;) {
    visit(at);
    const uint32_t index = (uint64_t{handle} >> at.child_shift) & ((1u << at->index_bits()) - 1);
    if (index == 0) return at;
    if (index > at.child_count()) return {};
    at = at.child(index - 1);
  }
}

inline zr_position zr_resolve(const zr_instance* zr, zr_handle handle) {
  return zr_walk_path(zr, handle, [](zr_position) {});
}

// Runs update passes until none asks for another.
zr_status zr_settle(zr_instance* zr);

}  // namespace talvo
