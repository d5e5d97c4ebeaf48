// The upmixer's steering. In each critical band it splits a pair of channels into a direct part, which goes
// to the two speakers on either side of the band's direction, and the ambience that remains.
#pragma once

#include <array>

#include "nodes/spatial/upmix_analysis.h"
#include "nodes/spatial/upmix_modes.h"

namespace talvo {

// One block on its way through the upmixer.
struct ngsq_signals {
  std::array<qmf_channel, kMaxChannels> direct;  // by speaker; only the mode's outputs are used
  std::array<qmf_channel, kAmbienceSources> ambience;
};

// Fills the direct parts and the two plain ambience signals.
void ngsq_steer(ngsq_signals& signals, const ngsq_mode& mode, zr_rate_index rate,
                const ngsq_analysis& analysis, qmf_frame input);

// Hands the centre's lowest band, and half the power of the next, to the left and right speakers.
void ngsq_spread(ngsq_signals& signals, zr_rate_index rate);

// Turns the direct parts of the left and right surrounds a quarter turn each way, so that what came in
// opposite phase leaves in phase.
void ngsq_phase_rotate(ngsq_signals& signals, const ngsq_mode& mode);

}  // namespace talvo
