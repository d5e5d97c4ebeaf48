#include "nodes/loudness/volume_dynamics.h"

namespace talvo {
namespace {

constexpr size_t kReach = 4;  // bands to either side
constexpr float kWeightAtDistance[kReach + 1] = {1.0f, 0.7558391f, 0.32524207f, 0.07883591f, 0.010569153f};

constexpr size_t distance(size_t from, size_t to) { return from > to ? from - to : to - from; }

// Towards the ends of the spectrum fewer neighbours share the weight.
constexpr auto kNormalisers = for_each_rate([](zr_rate_index rate) {
  band_row normalisers{};
  for (size_t band = 0; band < band_count(rate); ++band) {
    double sum = 0;
    for (size_t k = 0; k < band_count(rate); ++k) {
      if (distance(band, k) <= kReach) sum += kWeightAtDistance[distance(band, k)];
    }
    normalisers[band] = static_cast<float>(1 / sum);
  }
  return normalisers;
});

}  // namespace

band_row tvle_spread(const band_row& gains, zr_rate_index rate) {
  std::array<float, kReach + kBands + kReach> padded{};
  std::ranges::copy(gains, &padded[kReach]);
  padded[kReach + band_count(rate)] = 0.0f;

  const band_row& normalisers = kNormalisers[rate];
  band_row spread;
  for (size_t band = 0; band < kBands; ++band) {
    float sum = 0.0f;
    for (size_t k = 0; k <= 2 * kReach; ++k) sum += kWeightAtDistance[distance(k, kReach)] * padded[band + k];
    spread[band] = normalisers[band] * sum;
  }
  return spread;
}

}  // namespace talvo
