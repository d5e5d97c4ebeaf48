// The dialog boost of one group: an upward compressor in each band, which acts on foreground sound only.
//
// Below a knee, the quieter the dialog the more it is lifted. The gain moves only while the band holds
// foreground and ebbs away in its pauses, so the background between sentences does not swell.
#pragma once

#include "nodes/loudness/dialog_analysis.h"

namespace talvo {

inline constexpr int kFullDialogAmount = 16;

// The gain that a band wants is slope * (level - 2 * knee). Slopes are negative or zero.
struct dele_boost_lines {
  band_row slope;
  band_row knee;
};

struct dele_boost_tuning {
  float absence_release;  // per block, and up to a hundred times that after a long absence
  float masked_release;   // per block
  float attack_memory;
  float attack_uptake;
};

struct dele_boost {
  dele_boost_tuning tuning;
  size_t bands;
  int amount;
  dele_boost_lines lines;
  band_row gain;      // never negative; before the cap and the smoothing across bands
  band_row presence;  // counts blocks with foreground up and blocks without down, from 1 to 100
};

void dele_boost_setup(dele_boost& boost, zr_rate_index rate);
// From 0, which is still a mild boost, to `kFullDialogAmount`.
void dele_boost_set_amount(dele_boost& boost, int amount);
void dele_boost_clear(dele_boost& boost);
// Moves the gains on by one block.
void dele_boost_process(dele_boost& boost, const dele_analysis& group);
// The gains to apply in this block: capped by the bandwidth weight and smoothed across bands.
band_row dele_boost_output(const dele_boost& boost, const dele_analysis& group, float bandwidth_weight);

}  // namespace talvo
