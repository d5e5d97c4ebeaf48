// Scaling by a power of two is exact, so the signal is measured as it comes, in one pass, and the block's
// exponent is applied to the twenty results.
#include "nodes/spatial/upmix_analysis.h"

#include <algorithm>
#include <cmath>

#include "framework/bfp.h"
#include "nodes/spatial/upmix_modes.h"

namespace talvo {
namespace {

// The bits by which a band's peak is scaled down so that the sum of its powers stays below 1.
constexpr per_rate<band_array<int32_t>> ngsq_reserve_bits = {
    .at_48000 = {3, 3, 2, 3, 3, 3, 3, 2, 3, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 5},
    .at_44100 = {3, 3, 2, 3, 3, 3, 3, 2, 3, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5},
    .at_32000 = {3, 3, 3, 3, 3, 3, 3, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 0},
};

// A new block's share of the average, in 32768ths: time constants from 100 ms in the bass to 23 ms.
constexpr per_rate<band_array<float>> ngsq_smooth_coefs = {
    .at_48000 = {1719, 1789, 1865, 1948, 2039, 2139, 2249, 2371, 2507, 2660,
                 2832, 3028, 3254, 3515, 3822, 4188, 4631, 5179, 5874, 6782},
    .at_44100 = {1866, 1942, 2025, 2115, 2213, 2321, 2441, 2573, 2720, 2884,
                 3071, 3282, 3525, 3807, 4138, 4532, 5008, 5596, 6339, 7309},
    .at_32000 = {2544, 2646, 2758, 2879, 3011, 3156, 3315, 3492, 3688, 3908,
                 4155, 4436, 4757, 5129, 5563, 6077, 6696, 7453, 8403, 0},
};

constexpr int32_t kMaxExponent = 11;  // in either direction, and the most that it rises in one block
constexpr float kSmallestPeak = pow2(-23);

// One block by itself, unscaled.
struct band_measures {
  band_array<double> left_power;
  band_array<double> right_power;
  band_array<double> cross;
  band_array<double> peak_square;  // of any real or imaginary part
};

using f64x2 = double __attribute__((vector_size(16)));

f64x2 widened(const qmf_slot& slot, size_t value) { return f64x2{slot.re(value), slot.im(value)}; }
f64x2 larger(f64x2 a, f64x2 b) { return a > b ? a : b; }

band_measures measure(const band_array<uint32_t>& edges, const qmf_channel& left, const qmf_channel& right) {
  band_measures measures;
  size_t value = 0;
  for (size_t band = 0; band < kBands; ++band) {
    f64x2 left_power{}, right_power{}, cross{}, peak_square{};
    for (; value < edges[band]; ++value) {
      for (size_t slot = 0; slot < kQmfSlots; ++slot) {
        const f64x2 x = widened(left[slot], value);
        const f64x2 y = widened(right[slot], value);
        left_power += x * x;
        right_power += y * y;
        cross += x * y;
        peak_square = larger(peak_square, larger(x * x, y * y));
      }
    }
    measures.left_power[band] = left_power[0] + left_power[1];
    measures.right_power[band] = right_power[0] + right_power[1];
    measures.cross[band] = cross[0] + cross[1];
    measures.peak_square[band] = std::max(peak_square[0], peak_square[1]);
  }
  return measures;
}

// The largest exponent that this block's sums have room for. Peaks above 1, from input well over full scale,
// are scaled down like any other: the arctangent and the steering hold only for sums below 1.
int32_t ngsq_block_shift(const band_measures& measures, const band_array<int32_t>& reserve_bits) {
  int32_t shift = kMaxExponent;
  for (size_t band = 0; band < kBands; ++band) {
    const auto peak = static_cast<float>(std::sqrt(measures.peak_square[band]));
    shift = std::min(shift, normalise(max_of(peak, kSmallestPeak)).shift - reserve_bits[band]);
  }
  return std::max(shift, -kMaxExponent);
}

// Moves the exponent towards `wanted`, upwards only as far as the averages have room, and returns the factor
// that takes them along. They are powers, so they move twice as far.
float move_exponent(ngsq_analysis& analysis, int32_t wanted) {
  int32_t step = std::min(wanted - analysis.exponent, kMaxExponent);
  if (step > 0) {
    float largest = kSmallestPeak;
    for (size_t band = 0; band < kBands; ++band) {
      largest = max_of(max_of(largest, analysis.sum[band]),
                       max_of(analysis.difference[band], analysis.cross[band]));
    }
    step = std::min(step, bfp_headroom(largest) / 2);
  }
  analysis.exponent += step;
  return pow2(2 * std::max(step, -kMaxExponent));
}

float ngsq_smooth(float average, float value, float share) {
  return average * (1.0f - share) + value * share;
}

// The angle of (x, y) in turns, from -0.5 to 0.5, within about a degree while both are below 1.
float atan2_turns(float y, float x) {
  constexpr float kSmallestLength = 5e-9f;
  const float low = min_of(magnitude(y), magnitude(x));
  const float high = max_of(magnitude(y), magnitude(x));

  const float scale = pow2(bfp_headroom(high));
  const float offset = 0.82305908203125f * (high * scale) - 0.9210205078125f;
  const float half_reciprocal = 2.0f * (offset * offset) + 0.48077392578125f;
  const float quotient = 2.0f * min_of(low * scale * half_reciprocal, 0.5f);
  const float tangent = high <= kSmallestLength ? 0.0f : low >= high ? 1.0f : quotient;

  const float in_octant = (0.16864013671875f - 0.043182373046875f * tangent) * tangent;
  const float in_quadrant = magnitude(y) > magnitude(x) ? 0.25f - in_octant : in_octant;
  const float in_half = x < 0.0f ? 0.5f - in_quadrant : in_quadrant;
  return y < 0.0f ? -in_half : in_half;
}

}  // namespace

void ngsq_analyse(ngsq_analysis& analysis, zr_rate_index rate, const qmf_channel& left,
                  const qmf_channel& right) {
  const band_measures measures = measure(exc_band_edges[rate], left, right);
  const float rescale = move_exponent(analysis, ngsq_block_shift(measures, ngsq_reserve_bits[rate]));
  const double scale = pow2(2 * analysis.exponent);
  const band_array<float>& shares = ngsq_smooth_coefs[rate];

  for (size_t band = 0; band < kBands; ++band) {
    const auto left_power = static_cast<float>(measures.left_power[band] * scale);
    const auto right_power = static_cast<float>(measures.right_power[band] * scale);
    const auto cross = static_cast<float>(measures.cross[band] * scale);
    const float share = shares[band] / 32768;
    analysis.sum[band] = ngsq_smooth(analysis.sum[band] * rescale, left_power + right_power, share);
    analysis.difference[band] =
        ngsq_smooth(analysis.difference[band] * rescale, left_power - right_power, share);
    analysis.cross[band] = ngsq_smooth(analysis.cross[band] * rescale, 2.0f * cross, share);
  }
}

band_array<int32_t> ngsq_positions(const ngsq_analysis& analysis) {
  constexpr int32_t kStepsPerTurn = 32768;  // the angle is rounded to these, and then cut down to positions
  band_array<int32_t> positions;
  for (size_t band = 0; band < kBands; ++band) {
    const float angle = atan2_turns(analysis.cross[band], analysis.difference[band]);
    const float steps = (angle < 0.0f ? angle + 1.0f : angle) * kStepsPerTurn;
    positions[band] =
        static_cast<int32_t>(min_of(steps + 0.5f, kStepsPerTurn - 1)) / (kStepsPerTurn / kCirclePositions);
  }
  return positions;
}

}  // namespace talvo
