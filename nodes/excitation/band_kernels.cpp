// These loops touch every value of every block. Each takes the four slots of a channel side by side, so that
// the walk along the bands is paid for once.
#include "nodes/excitation/band_kernels.h"

#include <emmintrin.h>

#include "framework/bfp.h"
#include "nodes/simd.h"

namespace talvo {
namespace {

// The squares of a value's two parts, which are exact in double precision.
__m128d squares(const qmf_slot& slot, size_t value) {
  // The load takes just the eight bytes of one value, so it needs no alignment and reads nothing
  // past the last value.
  const __m128d parts = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadu_si64(&slot.parts[2 * value])));
  return parts * parts;
}

// Takes four neighbouring floats, the two parts of two values, and reduces each to its largest
// magnitude over the four slots.
f32x4 peaks_at(const qmf_channel& channel, size_t part) {
  const auto size = [&](size_t slot) { return magnitude(load4(&channel[slot].parts[part])); };
  return max_of(max_of(size(0), size(1)), max_of(size(2), size(3)));
}

}  // namespace

// `value` runs on from band to band, so no value is counted twice. At 48000 Hz band 0 takes values
// 0 and 1, band 1 takes 2 and 3, and band 2 only 4. An empty band adds nothing. The sums go on top
// of what `energies` already holds.
void add_band_energies(const qmf_channel& channel, zr_rate_index rate, band_array<double>& energies) {
  const band_array<uint32_t>& edges = exc_band_edges[rate];
  size_t value = 0;
  for (size_t band = 0; band < kBands; ++band) {
    __m128d sums{};
    for (; value < edges[band]; ++value) {
      sums += (squares(channel[0], value) + squares(channel[1], value)) +
              (squares(channel[2], value) + squares(channel[3], value));
    }
    energies[band] += sums[0] + sums[1];
  }
}

band_array<float> band_peaks(qmf_frame frame, zr_rate_index rate) {
  std::array<float, kSlotValues> value_peaks;
  for (size_t value = 0; value < kSlotValues; value += kLanes) {
    f32x4 low{};
    f32x4 high{};
    for (const qmf_channel& channel : frame) {
      low = max_of(low, peaks_at(channel, 2 * value));
      high = max_of(high, peaks_at(channel, 2 * value + kLanes));
    }
    // `low` and `high` each hold two values as real, imaginary, real, imaginary. The even lanes
    // gather the four real parts and the odd lanes the imaginary ones, so their maximum is one
    // peak per value.
    store4(&value_peaks[value], max_of(shuffle4<0, 2, 4, 6>(low, high), shuffle4<1, 3, 5, 7>(low, high)));
  }

  band_array<float> peaks;
  const band_array<uint32_t>& edges = exc_band_edges[rate];
  size_t value = 0;
  for (size_t band = 0; band < kBands; ++band) {
    float peak = 0.0f;
    for (; value < edges[band]; ++value) peak = max_of(peak, value_peaks[value]);
    peaks[band] = peak;
  }
  return peaks;
}

void apply_band_gains(qmf_channel& channel, zr_rate_index rate, const band_array<float>& gains) {
  const auto& band_of = exc_band_of_qmf[rate];
  for (size_t value = 0; value < kSlotValues; value += 2) {
    const float first = gains[band_of[value]];
    const float second = gains[band_of[value + 1]];
    // Each gain fills two lanes because a value is two floats.
    const f32x4 gain = {first, first, second, second};
    for (qmf_slot& slot : channel) {
      float* const parts = &slot.parts[2 * value];
      // A part of 0.8 under a gain of 2 comes to 1.6 and is stored as 1.
      store4(parts, min_of(max_of(load4(parts) * gain, splat4(-1.0f)), splat4(1.0f)));
    }
  }
}

}  // namespace talvo
