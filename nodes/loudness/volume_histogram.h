// How the programme's loudness has been distributed over the last four seconds in which it was changing.
// From it the leveller can tell whether its own estimate is still where the programme is.
#pragma once

#include <array>
#include <cstdint>

#include "framework/format.h"

namespace talvo {

struct loudness_histogram {
  static constexpr uint32_t kBins = 50;
  static constexpr uint32_t kRingSize = 80;

  struct entry {
    uint32_t bin;
    float weight;
  };

  std::array<float, kBins> bins;
  float total;
  std::array<entry, kRingSize> ring;
  uint32_t ring_pos;
  uint32_t count;

  // The next entry is the weightiest block of an interval.
  float step;
  float elapsed;
  bool peak_fresh;
  float peak_loudness;
  float peak_weight;
};

void loud_histogram_init(loudness_histogram& histogram, zr_rate_index rate);
void loud_histogram_clear(loudness_histogram& histogram);
void loud_histogram_add(loudness_histogram& histogram, float loudness, float weight);

// The share of all weight that lies in the bin of this loudness.
float loud_histogram_share(const loudness_histogram& histogram, float loudness);

inline uint32_t loud_histogram_count(const loudness_histogram& histogram) { return histogram.count; }

}  // namespace talvo
