// What the stages of the volume node share: its settings, and the rows that they hand each other in a block.
//
// Values are on one of two logarithmic scales. A level is a fraction of 130 dB, as on the bus. A loudness
// rises by `kLoudnessDoubling` when the sound seems twice as loud; that of one band is its specific loudness.
// The stages decide on gains in loudness, and only the last finds the gains in level that bring them about.
//
// There is one row of bands for each group and, behind them, one for all groups together.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/bfp.h"
#include "nodes/loudness/rows.h"
#include "nodes/simd.h"
#include "nodes/table_math.h"

namespace talvo {

// Both scales end just short of -1 and 1, so that -1 itself can stand for a gain that mutes.
inline constexpr float kNearlyOne = 0.9999999f;

inline constexpr float kLoudnessDoubling = 0.042955f;
inline constexpr float kTargetLoudness = 0.7926661f;  // of a programme at the input target
inline constexpr float kQuietLoudness = 0.6686316f;   // 2.9 doublings less: a pause rather than programme

inline constexpr float kCalibratedLevel = 0.4153846f;  // 54 dB: where the target lies on the loudness curves

inline constexpr size_t kMaxRows = kMaxGroups + 1;

template <class T>
using per_row = std::array<T, kMaxRows>;

struct tvle_settings {
  zr_rate_index rate;
  uint32_t groups;
  size_t bands;

  bool enable;
  bool leveller_on;
  bool modeller_on;
  bool deq_on;
  uint32_t leveller_amount;  // 0 to 10
  float deq_amount;          // 0 to 1
  float digital_volume;      // the part of the playback level that this node applies
  float analog_volume;       // the part that is applied behind it
  float input_target;
  float output_target;

  size_t total_row() const { return groups; }
  size_t rows() const { return groups + 1; }
  bool running() const { return enable || deq_on; }
  float rate_ratio() const { return static_cast<float>(zr_rate_from_index(rate)) / 48000; }

  // What a level has to rise by for a programme at the target to be heard as it was meant to be.
  float input_reference() const { return kCalibratedLevel - input_target; }
  float output_reference() const { return kCalibratedLevel - output_target; }
  float target_difference() const { return input_reference() - output_reference(); }

  // Only playback below the reference is modelled. The model then brings about the whole playback level, so
  // the part that will be applied behind the node has to be taken out again.
  float playback_level() const { return clamp_to(digital_volume + analog_volume, -kNearlyOne, kNearlyOne); }
  bool model_active() const { return modeller_on && playback_level() < 0.0f; }
  float model_volume() const { return model_active() ? playback_level() : digital_volume; }
  float analog_offset() const { return model_active() ? -analog_volume : 0.0f; }
};

// In the order in which the stages write it.
struct alignas(16) tvle_scratch {
  per_row<band_row> excitation;  // the levels as the ear receives them

  // The excitation, smoothed in three ways.
  band_row slow_loudness;           // all groups: what the change detector watches
  per_row<band_row> band_level;     // the lower the band, the slower: what the gains are worked out for
  per_row<band_row> band_loudness;  // the same as specific loudness
  per_row<band_row> fast_loudness;  // quick to follow an onset: what the levellers and the equalizer measure
  per_row<float> total_loudness;    // the same, summed over the bands

  // Gains in loudness.
  per_row<band_row> leveller_gains;  // the band leveller's, which include the wide-band gain
  band_row eq_gains;
  float model_gain;

  // Gains in level.
  band_row shaping;                        // the modeller's, for the top bands
  std::array<band_row, kMaxGroups> gains;  // the result
};

constexpr float saturate(float x) { return clamp_to(x, -kNearlyOne, kNearlyOne); }
inline f32x4 saturate(f32x4 x) { return clamp_to(x, -kNearlyOne, kNearlyOne); }

// One step of a one-pole smoother: `blend`, but with weights that add up to `kNearlyOne`.
constexpr float tvle_follow(float value, float target, float memory) {
  return (kNearlyOne - memory) * target + memory * value;
}

// Slows a smoother down: it moves at full speed for a weight of 1 and stands still for 0.
constexpr float tvle_slowed(float memory, float weight) { return memory * weight + (kNearlyOne - weight); }

// Reads a table at a fractional index. Beyond its ends the outer segments go on.
constexpr float tvle_interpolate(std::span<const float> table, float position) {
  const int32_t segment = std::clamp(floor_to_int(position), 0, static_cast<int32_t>(table.size()) - 2);
  return table[segment] + (position - static_cast<float>(segment)) * (table[segment + 1] - table[segment]);
}

// The levels of several rows' powers together.
inline band_row tvle_sum_groups(std::span<const band_row> rows) {
  band_row sum;
  sum.fill(-1.0f);
  for (const band_row& row : rows) {
    for (size_t band = 0; band < kBands; ++band) sum[band] = db_log_add(sum[band], row[band]);
  }
  return sum;
}

}  // namespace talvo
