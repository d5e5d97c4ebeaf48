// The dynamic equalizer: measures how the programme's loudness is shared among the bands and moves that
// balance towards a preset one, at the same total loudness.
//
// Shares need a linear scale, on which twice as loud is twice the value. The envelope and the preset use one.
#pragma once

#include "nodes/loudness/volume_leveller.h"

namespace talvo {

struct tvle_deq_record {
  band_row preset_shares;  // they add up to 1
  bool has_preset;
  bool restart_gains;  // the next block sets the gains at once
  band_row loud_envelope;
  band_row eq_gains;  // half of what would take each band to its share
};

// Sets the preset from gains in 1/16 dB.
void tvle_apply_coef(const tvle_settings& settings, tvle_deq_record& deq, const band_array<zr_fixed>& coef);

// Writes `eq_gains`. It keeps adapting while it is switched off, so that it comes in at the right gains.
void tvle_dyn_eq_step(const tvle_settings& settings, tvle_deq_record& deq, const tvle_detector& detector,
                      const tvle_leveller& leveller, tvle_scratch& scratch);

}  // namespace talvo
