// A port as the nodes of its bus see it. An update pass visits the nodes in chain order; each takes the
// format that the nodes before it left on the port and, if it changes the stream, leaves its own.
//
// The port's format is only meaningful in a pass in which somebody has flagged it, so a node keeps a copy
// and refreshes it with the `_changed` calls. Every setter flags the port, and any flag makes the pass
// visit all that follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/descriptor.h"
#include "framework/format.h"

namespace talvo {

inline constexpr uint32_t kEnclosingPorts = 3;  // the only mode of `zr_port_of`

// The indices of the ports of the buses around an entry (or of the bus itself), the nearest last.
void zr_port_of(const zr_instance* zr, zr_handle handle, std::span<uint32_t> ports,
                uint32_t mode = kEnclosingPorts);

// Whether changes that wait for glitch masking may be applied.
bool zr_port_pending(const zr_instance* zr, uint32_t port);

// Each refreshes the caller's copy and says whether it differed.
bool zr_port_block_changed(const zr_instance* zr, uint32_t port, uint32_t& block);
bool zr_port_rate_changed(const zr_instance* zr, uint32_t port, zr_rate_index& rate);
bool zr_port_channels_changed(const zr_instance* zr, uint32_t port, uint32_t& count,
                              zr_channel_ids* ids = nullptr);
bool zr_port_buffer_changed(const zr_instance* zr, uint32_t port, void*& buffer);

void zr_port_set_channels(zr_instance* zr, uint32_t port, uint32_t count, const zr_channel_ids* ids);
void zr_port_set_rate(zr_instance* zr, uint32_t port, zr_rate_index rate);
void zr_port_set_buffer(zr_instance* zr, uint32_t port, void* buffer);
void zr_port_add_latency(zr_instance* zr, uint32_t port, uint32_t old_frames, uint32_t new_frames);

// For a bus's init: the memory that its nodes may use, and the place in it where input arrives.
void zr_port_set_buffers(zr_instance* zr, uint32_t port, std::span<std::byte> area, void* buffer);
std::span<std::byte> zr_port_area(const zr_instance* zr, uint32_t port);

// A node's copy of what arrives on one port.
struct zr_input {
  uint32_t port = 0;
  uint32_t block = 0;
  zr_rate_index rate = ZR_RATE_NONE;
  uint32_t channels = 0;
  zr_channel_ids ids{};
  void* buffer = nullptr;
};

// An input with no format yet, on the nearest bus around `node` or on the one `outward` levels further out.
zr_input zr_input_of(const zr_instance* zr, zr_handle node, uint32_t outward = 0);

// Refreshes the whole copy; the first thing an update does. An update that refuses the format is run again
// before the next block, so it must check the copy every time, not only when it has changed.
void zr_fetch(const zr_instance* zr, zr_input& input);

}  // namespace talvo
