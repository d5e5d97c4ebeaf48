// The upmixer's direction analysis. In each critical band it follows how a pair of channels relate: the sum
// and the difference of their powers, and their cross product. Difference and cross product are the two axes
// of the circle of directions, and their length against the sum tells how much of the band has a direction.
//
// The three are kept in block floating point, scaled to just below 1 in the loudest band, so that the small
// constants which steady near-silent bands follow the level of the signal.
#pragma once

#include <cstdint>

#include "nodes/excitation/bands.h"
#include "nodes/qmf/frame.h"

namespace talvo {

// All zeros is the state after a reset.
struct ngsq_analysis {
  int32_t exponent;  // the powers are those of the signal times 2^exponent
  band_array<float> sum;
  band_array<float> difference;
  band_array<float> cross;  // twice the real part
};

void ngsq_analyse(ngsq_analysis& analysis, zr_rate_index rate, const qmf_channel& left,
                  const qmf_channel& right);

// Each band's position on the circle of directions.
band_array<int32_t> ngsq_positions(const ngsq_analysis& analysis);

}  // namespace talvo
