// What the analysis node at the head of an excitation bus and the gain stage at its tail have in common.
//
// Normally the QMF frame stays on the bus outside, and the records have their bus to themselves. In
// single-bus mode the frame arrives on the nodes' own bus: the head moves it up and puts the records in front
// of it, and the tail moves it back. Both do so whether they are on or not, so that the moves always pair up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/node.h"
#include "nodes/excitation/records.h"
#include "nodes/qmf/frame.h"

namespace talvo {

struct bus_end {
  zr_input outside;
  zr_input own;
  bool single;

  // The port that carries the frame.
  const zr_input& signal() const { return single ? own : outside; }
};

bus_end bus_end_of(const zr_instance* zr, zr_handle node);

// Refreshes both ports and refuses a rate that has no bands.
zr_status fetch_bus_end(const zr_instance* zr, bus_end& end, bool single);

// Whether the node's own bus has room for the records, and in single-bus mode for the frame behind them.
zr_status check_room(const zr_instance* zr, const bus_end& end, size_t record_bytes, uint32_t channels);

// The same on the linear bus, which has a record for each channel.
zr_status check_linear_room(const zr_instance* zr, const bus_end& end);

// The two moves of single-bus mode. `frame` is where the frame lies without the records.
void insert_records(qmf_frame frame, std::span<const std::byte> records);
void extract_records(qmf_frame frame, std::span<std::byte> records);

// In single-bus mode the log bus always carries this many bytes of records.
inline constexpr size_t kLogRecordsBytes = kMaxGroups * sizeof(exc_log_record);

constexpr uint32_t q2le_group_count(size_t channels) {
  return channels == kStereo ? kStereoGroups : uint32_t{kMaxGroups};
}

constexpr uint32_t group_of(size_t channel, size_t channels) {
  if (channel >= kLeftSurround) return kSurroundGroup;
  return channel == (channels == kStereo ? kLeft : kCentre) ? kMidGroup : kSideGroup;
}

// The values of `nbus`.
inline constexpr zr_fixed kSingleBus = 1;
inline constexpr zr_fixed kTwoBuses = 2;

inline constexpr zr_fixed kAnalysisVersion[] = {0, 0, 1, 0};
inline constexpr zr_info kBusModeInfo{
    .name = u"Bus Mode.", .help = u"Choose between single or multiple bus mode.", .unit = u"Single;Multiple"};

constexpr zr_entry_desc zr_bus_mode(size_t offset, uint16_t flags = kResetClass2 | ZR_PRIVATE,
                                    const zr_info& info = kBusModeInfo) {
  return zr_param("nbus", offset, {.min = kSingleBus, .max = kTwoBuses, .initial = kTwoBuses, .flags = flags},
                  info);
}

// The init of a head or tail that has `nbus`.
template <class State>
zr_status init_bus_end(zr_instance* zr, zr_handle node, State& state) {
  state.nbus = kTwoBuses;
  state.end = bus_end_of(zr, node);
  return ZR_OK;
}

}  // namespace talvo
