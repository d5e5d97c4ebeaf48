// The node framework as its callers see it. It never allocates: an instance lives in memory that the
// caller provides, and one thread at a time uses it.
//
//   zr_sizeof, zr_open                     mirror a descriptor tree
//   zr_set                                 configuration values
//   zr_needs, zr_scratch_needs, zr_init    bind memory and initialise the nodes
//   zr_set_io_format, zr_set               stream format and parameters, at any time from here on
//   zr_write_input, zr_process, zr_read_output    once per block
//   zr_close
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/buffer.h"
#include "framework/descriptor.h"
#include "framework/format.h"

namespace talvo {

// ---- Lifecycle

struct zr_mem_block {
  uint64_t size = 0;
  uint32_t alignment = 0;  // as a power of two
  void* block = nullptr;   // bound by the caller before `zr_init`
};

// Announces the format that leaves a port's last node, once the updates have settled on a new one.
using zr_format_cb = void (*)(zr_instance*, zr_handle port, uint32_t rate_hz, uint32_t block,
                              uint32_t channels, int32_t latency, const uint8_t* ids, void* user);

uint64_t zr_sizeof(const zr_entry_desc& root, uint32_t* port_count = nullptr);
// `zr` points at `bytes` bytes of memory, aligned as for a pointer.
zr_status zr_open(zr_instance* zr, uint64_t bytes, const zr_entry_desc& root);
constexpr uint32_t zr_mem_types() { return 1; }
// Fills in size and alignment of one block per memory type, for the subtree at `handle`.
zr_status zr_needs(zr_instance* zr, zr_handle handle, zr_mem_block* blocks);
zr_status zr_scratch_needs(zr_instance* zr, zr_handle handle, zr_scratch_req* request);
// Zeroes the blocks, places the nodes in them and runs every init and reset. The last failure is returned.
zr_status zr_init(zr_instance* zr, zr_mem_block* blocks, zr_format_cb on_format, void* user);
zr_status zr_close(zr_instance* zr);

// ---- The tree. An invalid handle gives zero or null.

zr_handle zr_find(const zr_instance* zr, zr_handle parent, zr_id id);  // among the direct children
zr_handle zr_find_path(const zr_instance* zr, std::string_view path);  // from the root, as in "le/tvle/agc"
zr_handle zr_parent(const zr_instance* zr, zr_handle handle);
zr_handle zr_child(const zr_instance* zr, zr_handle handle, int32_t n);
zr_id zr_get_id(const zr_instance* zr, zr_handle handle);
zr_kind zr_get_kind(const zr_instance* zr, zr_handle handle);
uint32_t zr_get_count(const zr_instance* zr, zr_handle handle);
int32_t zr_get_flags(const zr_instance* zr, zr_handle handle);  // sign-extended from 16 bits
void* zr_get_state(const zr_instance* zr, zr_handle handle);
const void* zr_get_ptr(const zr_instance* zr, zr_handle handle);  // as above, or a constant's value
bool zr_reset_applies(const zr_instance* zr, uint32_t mode, zr_handle handle);

// ---- Parameters. A write is clamped, stored at once, and acted on before the next block. The internal
// forms also write what is read-only to the host.

// Returns the value as stored, or 0 when the write is refused.
int32_t zr_set(zr_instance* zr, zr_handle handle, uint32_t index, int32_t value);
int32_t zr_set_internal(zr_instance* zr, zr_handle handle, uint32_t index, int32_t value);
zr_status zr_set_bulk(zr_instance* zr, zr_handle handle, uint32_t start, uint32_t count, int32_t type,
                      const void* source);
zr_status zr_set_bulk_internal(zr_instance* zr, zr_handle handle, uint32_t start, uint32_t count,
                               int32_t type, const void* source);
// Returns 0 on any failure.
int32_t zr_get(zr_instance* zr, zr_handle handle, uint32_t index);
zr_status zr_get_bulk(zr_instance* zr, zr_handle handle, uint32_t start, uint32_t count, int32_t type,
                      void* out);
zr_status zr_set_flags(zr_instance* zr, zr_handle handle, int32_t set, int32_t clear);

// ---- Streaming

// Takes the fields that are acceptable and returns the last refusal.
zr_status zr_set_io_format(zr_instance* zr, zr_handle port, uint32_t rate_hz, uint32_t block,
                           int32_t channels, const uint8_t* ids);
// Applies pending changes, then copies `frames` frames to `offset` within the port's block.
zr_status zr_write_input(zr_instance* zr, zr_handle port, const zr_buffer& source, uint32_t offset,
                         uint32_t frames);
// Runs every node in tree order. A node's failure is reported but does not stop the others.
zr_status zr_process(zr_instance* zr, void* scratch);
zr_status zr_read_output(zr_instance* zr, zr_handle port, const zr_buffer& destination, uint32_t offset,
                         uint32_t frames);

enum zr_side { ZR_SIDE_OUTPUT = 0, ZR_SIDE_INPUT = 1 };
// Points `view`, whose channel count and pointer array the caller has set, at the port's planar floats.
zr_status zr_port_buffers(zr_instance* zr, zr_handle port, zr_buffer& view, uint64_t stride, zr_side side,
                          uint32_t* block = nullptr);

}  // namespace talvo
