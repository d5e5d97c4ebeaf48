// The end of the volume node's block. The modeller turns the playback level into one more gain in loudness;
// the synthesis then finds, band by band, the gain in level that changes the loudness by the sum of them all.
// Near the threshold of hearing a small change of level does that, so a cut spares the bass and quiet detail.
#pragma once

#include <span>

#include "nodes/loudness/volume_rows.h"

namespace talvo {

// Writes `model_gain` and `shaping`.
void tvle_modeller(const tvle_settings& settings, float wide_band_gain, tvle_scratch& scratch);

// Writes `gains` and adds them to the records.
void tvle_gain_synthesis(const tvle_settings& settings, float wide_band_gain, tvle_scratch& scratch,
                         std::span<exc_log_record> records);

}  // namespace talvo
