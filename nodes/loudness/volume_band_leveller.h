// The band leveller: a fast compressor for every group and band, behind the wide-band leveller's slow gain.
// It catches what departs from the programme's long-term loudness, and ties the bands and groups to each
// other so that timbre and image hold.
#pragma once

#include <cstdint>

#include "nodes/loudness/volume_leveller.h"

namespace talvo {

struct tvle_band_leveller {
  level_curve curve;

  // Smoothed, each gain at the same pace as the loudness that it answers.
  per_row<float> row_loudness;
  per_row<float> row_gain;
  per_row<band_row> band_loudness;
  per_row<band_row> band_gain;

  bool deep_mode;        // the last spectral change came with a fall of a doubling or more
  uint32_t quiet_count;  // blocks of pause
};

void tvle_init_band_leveller(const tvle_settings& settings, tvle_band_leveller& state);
void tvle_band_leveller_select_curve(tvle_band_leveller& state, uint32_t amount);

// Writes `leveller_gains`.
void tvle_band_leveller_step(const tvle_settings& settings, tvle_band_leveller& state,
                             const tvle_detector& detector, const tvle_leveller& leveller,
                             tvle_scratch& scratch);

}  // namespace talvo
