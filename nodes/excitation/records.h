// What the nodes of the two excitation buses hand each other. A bus's first node measures the QMF frame and
// writes the records, the nodes after it read the levels and change the gains, and its last node applies the
// gains to the frame. Whoever changes a gain changes the level with it, so that each node sees the signal
// as the nodes before it will have left it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/node.h"
#include "nodes/excitation/bands.h"
#include "nodes/units.h"

namespace talvo {

// On the log bus, one for each group of channels, in fractions of 130 dB.
struct exc_log_record {
  band_array<float> level;
  band_array<float> gain;

  void add_gain(size_t band, float log_gain) {
    level[band] += log_gain;
    gain[band] += log_gain;
  }
};

// Stereo has two groups, mid and side. With six or eight channels they are the centre, the front pair with
// the low-frequency channel, and the surrounds.
enum : uint32_t { kMidGroup, kSideGroup, kSurroundGroup, kMaxGroups };
inline constexpr uint32_t kStereoGroups = 2;
inline constexpr zr_channel_ids kGroupIds = {ZR_CHAN_MID, ZR_CHAN_SIDE, ZR_CHAN_SURROUNDS};

inline std::span<exc_log_record> log_records_of(const zr_input& bus) {
  return {static_cast<exc_log_record*>(bus.buffer), bus.channels};
}

// The factor that moves a mantissa from one shift to another, which goes no further than 60 places.
constexpr float bounded_pow2(int32_t shift) {
  constexpr int32_t kMaxShift = 60;
  return pow2(std::clamp(shift, -kMaxShift, kMaxShift));
}

// On the linear bus, one for each channel. The shifts are the same in the records of all channels.
struct exc_lin_record {
  band_array<float> level;  // the band's power is level * 2^level_shift
  band_array<float> gain;   // its amplitude gain is gain * 2^gain_shift
  band_array<int32_t> level_shift;
  int32_t gain_shift;

  void move_gains_to(int32_t shift) {
    const float factor = bounded_pow2(gain_shift - shift);
    for (float& mantissa : gain) mantissa *= factor;
    gain_shift = shift;
  }
};

inline std::span<exc_lin_record> lin_records_of(const zr_input& bus) {
  return {static_cast<exc_lin_record*>(bus.buffer), bus.channels};
}

static_assert(sizeof(exc_log_record) == 160 && sizeof(exc_lin_record) == 244);

// The gains that a node applies, in 1/16 dB, published as `dig` for the visualisation to sum.
using display_gains = band_array<zr_fixed>;
inline constexpr zr_fixed kDisplayMin = q4_from_db(-12);
inline constexpr zr_fixed kDisplayMax = q4_from_db(36);

constexpr zr_entry_desc zr_display_gains(size_t offset, const zr_info& info) {
  return zr_param(
      "dig", offset,
      {.min = kDisplayMin, .max = kDisplayMax, .fraction_bits = 4, .count = kBands, .flags = kReadOnly},
      info);
}

inline constexpr zr_info kNodeHeadroomInfo{
    .name = u"Headroom.", .help = u"The headroom required by the node.", .unit = u"dB"};

}  // namespace talvo
