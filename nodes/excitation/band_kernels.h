// The two ways between a channel of the QMF frame and the critical bands: powers out, gains in.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "nodes/excitation/bands.h"
#include "nodes/qmf/frame.h"

namespace talvo {

// The padding of a slot counts as band 0; it is zero, whatever its gain.
inline constexpr auto exc_band_of_qmf = for_each_rate([](zr_rate_index rate) {
  std::array<uint8_t, kSlotValues> bands{};
  for (uint8_t value = 0, band = 0; value < kQmfValues; ++value) {
    band += value == exc_band_edges[rate][band];
    bands[value] = band;
  }
  return bands;
});

// The halvings after which the squares of a band's parts, all below 1, add up to less than 1 in a block.
inline constexpr auto exc_band_shift = for_each_rate([](zr_rate_index rate) {
  constexpr int32_t kLargestShift = 4;  // which the empty band gets too
  band_array<int32_t> shifts{};
  shifts.fill(kLargestShift);
  for (size_t band = 0; band < band_count(rate); ++band) {
    const size_t parts =
        2 * kQmfSlots *
        std::count(exc_band_of_qmf[rate].begin(), exc_band_of_qmf[rate].begin() + kQmfValues, band);
    while (size_t{1} << 2 * (shifts[band] - 1) >= parts) --shifts[band];
  }
  return shifts;
});

// Adds the squares of each band's real and imaginary parts in all four slots to its energy. A band's power is
// its energy per slot.
void add_band_energies(const qmf_channel& channel, zr_rate_index rate, band_array<double>& energies);

// The largest magnitude of any real or imaginary part in each band, over all channels.
band_array<float> band_peaks(qmf_frame frame, zr_rate_index rate);

// Multiplies every value by the gain of its band and limits both of its parts to [-1, 1].
void apply_band_gains(qmf_channel& channel, zr_rate_index rate, const band_array<float>& gains);

}  // namespace talvo
