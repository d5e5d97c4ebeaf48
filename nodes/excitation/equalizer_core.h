// The equalizer's arithmetic on the records of the linear bus: mantissas are multiplied and shifts added, so
// a block needs neither logarithms nor exponentials.
#pragma once

#include <cstdint>
#include <span>

#include "nodes/excitation/records.h"

namespace talvo {

// One set of band gains, in the forms in which a record takes them.
struct eqe_gain_record {
  band_array<float> mant_sq;  // a band's power gain is mant_sq * 2^shift2
  band_array<int32_t> shift2;
  band_array<float> norm;  // its amplitude gain is norm * 2^max_shift
  int32_t max_shift;
};

// From gains in 1/16 dB. A band beyond them is left as it is.
eqe_gain_record eqe_gains_from_q4(std::span<const zr_fixed> gains);

void eqe_apply(const eqe_gain_record& gains, exc_lin_record& record);

// Gives all channels the same shifts again after they have had different gains.
void eqe_align_exponents(std::span<exc_lin_record> records);

// The band powers of all channels together, each dlix * 2^dlxs.
struct display_lin_exc {
  band_array<float> dlix;
  zr_fixed dlxs;
};
inline constexpr zr_fixed kMaxDisplayShift = 23;

display_lin_exc eqe_sum_powers(std::span<const exc_lin_record> records);

}  // namespace talvo
