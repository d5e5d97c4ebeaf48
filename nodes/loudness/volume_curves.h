// The volume node's model of hearing: how loud a band seems at a given level, and all bands together.
#pragma once

#include <span>

#include "nodes/loudness/volume_rows.h"

namespace talvo {

// The level below which a band cannot be heard, and at which its curve starts.
extern const band_row kHearingThreshold;

band_row tvle_specific_loudness(const band_row& level);
band_row tvle_level_from_loudness(const band_row& loudness);

// One loudness for each row of levels.
per_row<float> tvle_total_loudness(std::span<const band_row> levels, size_t bands);

}  // namespace talvo
