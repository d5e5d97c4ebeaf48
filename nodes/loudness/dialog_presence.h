// How the dialog enhancer tells foreground from background in each band of a group.
//
// The background is the floor that the level keeps falling back to. What stands out of it by enough is
// foreground, and the more the group sounds like speech, the less is enough.
#pragma once

#include "nodes/loudness/dialog_analysis.h"

namespace talvo {

// A running sum of rows, replaced once a lap by the lap's own total so that rounding errors cannot pile up.
template <uint32_t Capacity>
struct dele_band_running_mean {
  dele_history<band_row, Capacity> rows;
  float weight;
  band_array<double> lap_total;
  band_array<double> sum;
};

struct dele_noise_floor_tuning {
  uint32_t level_blocks;      // over which the level's deviation is taken
  uint32_t deviation_blocks;  // over which that is averaged
  float memory_per_deviation;
  float memory_offset;
};

inline constexpr uint32_t kMostLevelBlocks = 50;
inline constexpr uint32_t kMostDeviationBlocks = 4;

// Drops to the level at once and climbs towards it slowly: in half a second under a steady level, in about a
// minute under one that fluctuates, so that the floor does not eat its way into a long sentence.
struct dele_noise_floor {
  dele_noise_floor_tuning tuning;
  float variance_weight;
  dele_band_running_mean<kMostLevelBlocks> long_mean;       // of the level
  dele_band_running_mean<kMostDeviationBlocks> short_mean;  // of half its standard deviation
  band_row floor;
};

void dele_noise_floor_setup(dele_noise_floor& noise, zr_rate_index rate);
void dele_noise_floor_clear(dele_noise_floor& noise);
const band_row& dele_noise_floor_process(dele_noise_floor& noise, const band_row& level);

// The level of the foreground, held through its pauses.
struct dele_active_level {
  float memory;
  band_row level;
};

void dele_active_level_setup(dele_active_level& active, zr_rate_index rate);
void dele_active_level_clear(dele_active_level& active);
// Fills in the group's threshold and active level from its level and speech score.
void dele_active_level_process(dele_active_level& active, const band_row& floor, dele_analysis& group);

// Watches for hiss, which a boost would bring forward together with the dialog.
struct dele_bandwidth_weight {
  size_t bands;
  float slope;      // of the floor across the upper half of the bands, per band
  float top_level;  // of the floor in the upper third
};

void dele_bandwidth_weight_reset(dele_bandwidth_weight& bandwidth, size_t bands);
// From 0 for a background that is faint or falls steeply in the treble to 1 for a loud and bright one.
float dele_bandwidth_weight_process(dele_bandwidth_weight& bandwidth, const band_row& floor);

}  // namespace talvo
