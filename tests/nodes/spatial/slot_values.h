// QMF frames as the tests of the spatial nodes fill and read them.
#pragma once

#include <complex>
#include <cstring>
#include <vector>

#include "nodes/qmf/frame.h"
#include "tests/support/signals.h"

namespace talvo::test {

using complex = std::complex<double>;

inline constexpr zr_rate_index kRates[] = {ZR_RATE_48000, ZR_RATE_44100, ZR_RATE_32000};

inline complex value_of(const qmf_slot& slot, size_t value) { return {slot.re(value), slot.im(value)}; }

inline void set_value(qmf_slot& slot, size_t value, complex z) {
  slot.re(value) = static_cast<float>(z.real());
  slot.im(value) = static_cast<float>(z.imag());
}

// From a table with its real and imaginary parts apart.
template <class Weights>
complex weight_at(const Weights& weights, size_t value) {
  return {weights.re[value], weights.im[value]};
}

// Fills all eight channels, so that a node which takes an unused one for signal is found out.
inline std::vector<qmf_channel> noise_frame(double level, uint32_t seed = 1) {
  std::vector<qmf_channel> frame(kMaxChannels);
  const samples noise = white_noise(kMaxChannels * kQmfSlots * kSlotParts, level, seed);
  std::memcpy(frame.data(), noise.data(), noise.size() * sizeof(float));
  for (qmf_channel& channel : frame) {
    for (qmf_slot& slot : channel) slot.clear_padding();
  }
  return frame;
}

}  // namespace talvo::test
