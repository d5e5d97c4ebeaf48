#include "nodes/loudness/volume_histogram.h"

#include <algorithm>

#include "framework/bfp.h"
#include "nodes/table_math.h"

namespace talvo {
namespace {

constexpr float kLow = 0.5688925f;
constexpr float kBinsPerUnit = 140.0f;  // six to a doubling
constexpr uint32_t kLastBin = loudness_histogram::kBins - 1;

// Time is counted in tenths of a second, and an entry is made every 50 ms.
constexpr double kTicksPerSecond = 10;
constexpr float kInterval = 0.5f;

constexpr float kSpread = 0.25f;          // of an entry's weight goes to each neighbouring bin as well
constexpr float kWeightScale = 0.00833f;  // with which a full ring weighs 1 at most

uint32_t bin_of(float loudness) {
  return static_cast<uint32_t>(clamp_to(kBinsPerUnit * (loudness - kLow), 0, kLastBin));
}

void deposit(loudness_histogram& histogram, uint32_t bin, float weight) {
  const auto add = [&](uint32_t target, float amount) {
    histogram.bins[target] += amount;
    histogram.total += amount;
  };
  add(bin, weight);
  if (bin > 0) add(bin - 1, kSpread * weight);
  if (bin < kLastBin) add(bin + 1, kSpread * weight);
}

void replace_oldest(loudness_histogram& histogram, loudness_histogram::entry fresh) {
  loudness_histogram::entry& slot = histogram.ring[histogram.ring_pos];
  deposit(histogram, slot.bin, -slot.weight);
  slot = fresh;
  deposit(histogram, slot.bin, slot.weight);
  histogram.ring_pos = (histogram.ring_pos + 1) % loudness_histogram::kRingSize;
  histogram.count = std::min(histogram.count + 1, loudness_histogram::kRingSize);
}

}  // namespace

void loud_histogram_init(loudness_histogram& histogram, zr_rate_index rate) {
  histogram.step = static_cast<float>(kTicksPerSecond * block_seconds(rate));
  loud_histogram_clear(histogram);
}

void loud_histogram_clear(loudness_histogram& histogram) {
  histogram = {.step = histogram.step, .peak_fresh = true};
}

void loud_histogram_add(loudness_histogram& histogram, float loudness, float weight) {
  if (histogram.peak_fresh || weight > histogram.peak_weight) {
    histogram.peak_loudness = loudness;
    histogram.peak_weight = weight;
    histogram.peak_fresh = false;
  } else if (weight == histogram.peak_weight) {
    histogram.peak_loudness = max_of(loudness, histogram.peak_loudness);
  }

  histogram.elapsed += histogram.step;
  if (histogram.elapsed < kInterval) return;
  histogram.elapsed -= kInterval;
  histogram.peak_fresh = true;
  replace_oldest(histogram, {bin_of(histogram.peak_loudness), histogram.peak_weight * kWeightScale});
}

float loud_histogram_share(const loudness_histogram& histogram, float loudness) {
  return histogram.total == 0.0f ? 0.0f : histogram.bins[bin_of(loudness)] / histogram.total;
}

}  // namespace talvo
