#include "nodes/loudness/volume_dynamics.h"

namespace talvo {
namespace {

constexpr size_t kReach = 4;  // bands to either side
constexpr float kWeightAtDistance[kReach + 1] = {1.0f, 0.7558391f, 0.32524207f, 0.07883591f, 0.010569153f};

constexpr size_t distance(size_t a, size_t b) { return a > b ? a - b : b - a; }

// Towards the ends of the spectrum fewer neighbours share the weight.
constexpr auto kNormalisers = for_each_rate([](zr_rate_index rate) {
  tvle_row normalisers{};
  for (size_t b = 0; b < band_count(rate); ++b) {
    double sum = 0;
    for (size_t k = 0; k < band_count(rate); ++k) {
      if (distance(b, k) <= kReach) sum += kWeightAtDistance[distance(b, k)];
    }
    normalisers[b] = static_cast<float>(1 / sum);
  }
  return normalisers;
});

}  // namespace

tvle_row tvle_spread(const tvle_row& gains, zr_rate_index rate) {
  std::array<float, kReach + kBands + kReach> padded{};
  std::ranges::copy(gains, &padded[kReach]);
  padded[kReach + band_count(rate)] = 0.0f;

  const tvle_row& normalisers = kNormalisers[rate];
  tvle_row spread;
  for (size_t b = 0; b < kBands; ++b) {
    float sum = 0.0f;
    for (size_t k = 0; k <= 2 * kReach; ++k) sum += kWeightAtDistance[distance(k, kReach)] * padded[b + k];
    spread[b] = normalisers[b] * sum;
  }
  return spread;
}

}  // namespace talvo
