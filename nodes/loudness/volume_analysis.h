// The volume node's measurements: from the levels on the bus to the excitation of the ear, and from there,
// smoothed at three speeds, to loudness.
#pragma once

#include <array>
#include <span>

#include "nodes/loudness/volume_rows.h"

namespace talvo {

// Smoothed excitations. They need no starting values, because the first block is always a restart.
struct loudness_smoothers {
  band_row slow;
  std::array<band_row, kMaxGroups> per_band;
  per_row<band_row> fast;
};

// Writes `excitation`, which never lies below the threshold of hearing.
void tvle_excitation(const tvle_settings& settings, std::span<const exc_log_record> records,
                     tvle_scratch& scratch);

// Writes the rows from `slow_loudness` to `total_loudness`. A restart begins at this block's excitation.
void tvle_loudness_analysis(const tvle_settings& settings, loudness_smoothers& smoothers, bool restart,
                            tvle_scratch& scratch);

}  // namespace talvo
