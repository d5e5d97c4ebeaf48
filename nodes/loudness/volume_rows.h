// What the stages of the volume node share: its settings, and the rows that they hand each other in a block.
//
// Values are on one of two logarithmic scales. A level is a fraction of 130 dB, as on the bus. A loudness
// rises by `kLoudnessDoubling` when the sound seems twice as loud; that of one band is its specific loudness.
// The stages decide on gains in loudness, and only the last finds the gains in level that bring them about.
//
// There is one row of bands for each group and, behind them, one for all groups together. A stage works on
// all 20 bands even at 32000 Hz, which keeps its loops whole vectors. Only what combines bands, or leaves the
// node, needs to pass over the empty one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/bfp.h"
#include "nodes/excitation/records.h"
#include "nodes/simd.h"
#include "nodes/table_math.h"

namespace talvo {

// Both scales end just short of -1 and 1, and the smoothers' two weights add up to this too.
inline constexpr float kNearlyOne = 0.9999999f;

inline constexpr float kLoudnessDoubling = 0.042955f;
inline constexpr float kTargetLoudness = 0.7926661f;  // of a programme at the input target
inline constexpr float kQuietLoudness = 0.6686316f;   // 2.9 doublings less: a pause rather than programme

inline constexpr float kCalibratedLevel = 0.4153846f;  // 54 dB: where the target lies on the loudness curves

inline constexpr size_t kMaxRows = kMaxGroups + 1;

using tvle_row = band_array<float>;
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
  per_row<tvle_row> excitation;  // the levels as the ear receives them

  // The excitation, smoothed in three ways.
  tvle_row slow_loudness;           // all groups: what the change detector watches
  per_row<tvle_row> band_level;     // the lower the band, the slower: what the gains are worked out for
  per_row<tvle_row> band_loudness;  // the same as specific loudness
  per_row<tvle_row> fast_loudness;  // quick to follow an onset: what the levellers and the equalizer measure
  per_row<float> total_loudness;    // the same, summed over the bands

  // Gains in loudness.
  per_row<tvle_row> leveller_gains;  // the band leveller's, which include the wide-band gain
  tvle_row eq_gains;
  float model_gain;

  // Gains in level.
  tvle_row shaping;                        // the modeller's, for the top bands
  std::array<tvle_row, kMaxGroups> gains;  // the result
};

constexpr float saturate(float x) { return clamp_to(x, -kNearlyOne, kNearlyOne); }
inline f32x4 saturate(f32x4 x) { return clamp_to(x, -kNearlyOne, kNearlyOne); }

// `?:` with both sides read beforehand, without which a loop that reads arrays in it does not vectorise.
constexpr float choose(bool condition, float yes, float no) { return condition ? yes : no; }

// One step of a one-pole smoother; `memory` is the share of the old value that stays.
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

inline float sum_of_bands(const tvle_row& row, size_t bands) {
  float sum = 0.0f;
  for (size_t b = 0; b < kBands - 1; ++b) sum += row[b];
  return bands == kBands ? sum + row.back() : sum;
}

inline float largest_of_bands(const tvle_row& row, size_t bands) {
  f32x4 largest = load4(&row[bands - kLanes]);
  for (size_t b = 0; b < kBands - kLanes; b += kLanes) largest = max_of(largest, load4(&row[b]));
  return largest_lane(largest);
}

inline float smallest_of_bands(tvle_row row, size_t bands) {
  for (float& value : row) value = -value;
  return -largest_of_bands(row, bands);
}

// The levels of several rows' powers together.
inline tvle_row tvle_sum_groups(std::span<const tvle_row> rows) {
  tvle_row sum;
  sum.fill(-1.0f);
  for (const tvle_row& row : rows) {
    for (size_t b = 0; b < kBands; ++b) sum[b] = db_log_add(sum[b], row[b]);
  }
  return sum;
}

}  // namespace talvo
