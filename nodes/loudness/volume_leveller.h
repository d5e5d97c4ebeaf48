// The wide-band leveller: follows the long-term loudness of the programme and finds the one slow gain that
// takes it towards the target. It also runs while levelling is off, because other stages read what it learns.
#pragma once

#include <cstdint>

#include "nodes/loudness/volume_detector.h"
#include "nodes/loudness/volume_dynamics.h"
#include "nodes/loudness/volume_histogram.h"
#include "nodes/loudness/volume_rows.h"

namespace talvo {

struct tvle_leveller {
  level_curve curve;
  float gain;  // in loudness

  // Long-term loudness, of whole rows and of their bands. `smoothed` lives through an event, so that the gain
  // does not jump; `tracked` starts afresh from the new programme.
  per_row<float> smoothed;
  per_row<band_row> smoothed_bands;
  per_row<float> tracked;
  per_row<band_row> tracked_bands;

  uint32_t rise_samples;  // for how long the programme has been louder than `smoothed`
  float lift;             // how far following it up still has to wait for spectral change, from 1 down to 0
  float confidence;       // rises from 0 to 1 once the histogram has something to say
  loudness_histogram histogram;
};

void tvle_init_leveller(const tvle_settings& settings, tvle_leveller& leveller);
void tvle_leveller_select_curve(uint32_t amount, tvle_leveller& leveller);
void tvle_leveller_step(const tvle_settings& settings, tvle_leveller& leveller, const tvle_detector& detector,
                        const tvle_scratch& scratch);

}  // namespace talvo
