// The rows of bands that the dialog enhancer and the volume node work on.
//
// A stage works on all 20 bands even at 32000 Hz, which keeps its loops whole vectors. Only what combines
// bands, or leaves the node, needs to pass over the empty one.
#pragma once

#include <cstddef>

#include "nodes/excitation/records.h"

namespace talvo {

using band_row = band_array<float>;

// `?:` with both sides read beforehand, without which a loop that reads arrays in it does not vectorise.
constexpr float choose(bool condition, float yes, float no) { return condition ? yes : no; }

// Like `largest_of`, these take all bands or a rate's `band_count`.
inline float sum_of(const band_row& values, size_t bands = kBands) {
  float sum = 0.0f;
  for (size_t band = 0; band < kBands - 1; ++band) sum += values[band];
  return bands == kBands ? sum + values.back() : sum;
}

inline float smallest_of(band_row values, size_t bands = kBands) {
  for (float& value : values) value = -value;
  return -largest_of(values, bands);
}

inline void add_gains(exc_log_record& record, const band_row& gains, size_t bands) {
  for (size_t band = 0; band < bands; ++band) record.add_gain(band, gains[band]);
}

}  // namespace talvo
