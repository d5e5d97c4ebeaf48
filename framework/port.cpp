// The nodes' side of a port.
#include "framework/port.h"

#include <algorithm>
#include <array>

#include "framework/instance.h"

namespace talvo {
namespace {

// Reports a change only if the flag is up and the value differs from the caller's copy, so setting
// a port to the value it already has triggers no work in the nodes.
template <class T>
bool refresh(bool flagged, T& copy, const T& current) {
  if (!flagged || copy == current) return false;
  copy = current;
  return true;
}

}  // namespace

void zr_port_of(const zr_instance* zr, zr_handle handle, std::span<uint32_t> ports, uint32_t mode) {
  if (mode != kEnclosingPorts) return;
  // Fills the span from the back, innermost bus first. With four slots and two nested buses, slot
  // 3 gets the inner port and slot 2 the outer one, while slots 0 and 1 keep what the caller put
  // there. A handle that is itself a bus counts as the innermost.
  for (size_t left = ports.size(); left > 0 && handle != 0; handle = zr_parent(zr, handle)) {
    if (const zr_port* port = zr->port_of_bus(handle)) {
      ports[--left] = static_cast<uint32_t>(port - zr->ports.data());
    }
  }
}

bool zr_port_pending(const zr_instance* zr, uint32_t port) {
  // A bus without a mask-ready word has nothing to wait for, so its changes may be applied at
  // once.
  return !zr->ports[port].mask_ready || zr->ports[port].pending;
}

bool zr_port_block_changed(const zr_instance* zr, uint32_t port, uint32_t& block) {
  return refresh(zr->ports[port].changes & kBlockChanged, block, zr->ports[port].current.block);
}

bool zr_port_rate_changed(const zr_instance* zr, uint32_t port, zr_rate_index& rate) {
  return refresh(zr->ports[port].changes & kRateChanged, rate, zr->ports[port].current.rate);
}

bool zr_port_channels_changed(const zr_instance* zr, uint32_t port, uint32_t& count, zr_channel_ids* ids) {
  // Either flag leads to both comparisons, so a higher count also brings in the ids of the added
  // channels.
  const bool flagged = zr->ports[port].changes & (kCountChanged | kIdsChanged);
  const zr_stream_format& format = zr->ports[port].current;
  bool changed = refresh(flagged, count, format.channels);
  for (uint32_t c = 0; ids && c < std::min(count, kMaxChannels); ++c) {
    // refresh stands on the right of |= so that it runs for every channel; a short-circuiting test
    // would stop copying after the first change.
    changed |= refresh(flagged, (*ids)[c], format.ids[c]);
  }
  return changed;
}

bool zr_port_buffer_changed(const zr_instance* zr, uint32_t port, void*& buffer) {
  return refresh(zr->ports[port].changes & kBufferChanged, buffer, zr->ports[port].output);
}

void zr_port_set_channels(zr_instance* zr, uint32_t port, uint32_t count, const zr_channel_ids* ids) {
  zr_port& target = zr->ports[port];
  target.current.channels = count;
  target.changes |= kCountChanged;
  if (ids && count > 0) {
    std::copy_n(ids->begin(), std::min(count, kMaxChannels), target.current.ids.begin());
    target.changes |= kIdsChanged;
  }
}

void zr_port_set_rate(zr_instance* zr, uint32_t port, zr_rate_index rate) {
  zr->ports[port].current.rate = rate;
  zr->ports[port].changes |= kRateChanged;
}

void zr_port_set_buffer(zr_instance* zr, uint32_t port, void* buffer) {
  zr->ports[port].output = buffer;
  zr->ports[port].changes |= kBufferChanged;
}

void zr_port_add_latency(zr_instance* zr, uint32_t port, uint32_t old_frames, uint32_t new_frames) {
  // Only the difference is added, so the latency of other nodes stays in the sum: going from 64 to
  // 96 frames adds 32. No change flag is raised.
  zr->ports[port].current.latency += new_frames - old_frames;
}

void zr_port_set_buffers(zr_instance* zr, uint32_t port, std::span<std::byte> area, void* buffer) {
  zr->ports[port].area = area;
  zr->ports[port].input = buffer;
  // The output starts out as the input buffer until a node sets another one.
  zr_port_set_buffer(zr, port, buffer);
}

std::span<std::byte> zr_port_area(const zr_instance* zr, uint32_t port) { return zr->ports[port].area; }

zr_input zr_input_of(const zr_instance* zr, zr_handle node, uint32_t outward) {
  constexpr size_t kMaxNesting = 4;
  std::array<uint32_t, kMaxNesting> ports{};
  zr_port_of(zr, node, ports);
  // An `outward` of 0 picks the innermost bus and 1 the next one out, at index 2; it must stay
  // below kMaxNesting. A level that does not exist yields port 0, because the array starts zeroed.
  return {.port = ports[kMaxNesting - 1 - outward]};
}

// Fields whose flags are down keep their earlier values, so `input` must persist between calls.
void zr_fetch(const zr_instance* zr, zr_input& input) {
  zr_port_block_changed(zr, input.port, input.block);
  zr_port_rate_changed(zr, input.port, input.rate);
  zr_port_channels_changed(zr, input.port, input.channels, &input.ids);
  zr_port_buffer_changed(zr, input.port, input.buffer);
}

}  // namespace talvo
