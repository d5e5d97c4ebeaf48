// The critical bands in which the chain measures the signal and shapes its spectrum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/descriptor.h"
#include "nodes/simd.h"
#include "nodes/stream.h"

namespace talvo {

inline constexpr size_t kBands = 20;

template <class T>
using band_array = std::array<T, kBands>;

// At 32000 Hz the last band is empty.
constexpr size_t band_count(zr_rate_index rate) { return rate == ZR_RATE_32000 ? kBands - 1 : kBands; }

// Over all bands, or over a rate's `band_count`.
inline float largest_of(const band_array<float>& values, size_t bands = kBands) {
  f32x4 largest = load4(&values[bands - kLanes]);
  for (size_t band = 0; band < kBands - kLanes; band += kLanes)
    largest = max_of(largest, load4(&values[band]));
  return largest_lane(largest);
}

// Each band covers the values of a QMF slot from the edge before it up to, but without, its own.
inline constexpr per_rate<band_array<uint32_t>> exc_band_edges = {
    .at_48000 = {2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 24, 27, 30, 34, 40, 46, 54, 77},
    .at_44100 = {2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 25, 28, 31, 36, 42, 48, 58, 77},
    .at_32000 = {2, 4, 7, 10, 12, 15, 17, 18, 19, 21, 23, 26, 29, 33, 39, 45, 53, 62, 77, 77},
};

// In Hz.
inline constexpr per_rate<band_array<int16_t>> vis_band_centres = {
    .at_48000 = {47,   141,  234,  328,  469,  656,  844,  1031,  1313,  1688,
                 2250, 3000, 3750, 4688, 5813, 7125, 9000, 11250, 13875, 19688},
    .at_44100 = {43,   129,  215,  301,  431,  603,  775,  947,   1206,  1550,
                 2067, 2756, 3618, 4651, 5685, 7063, 8958, 11025, 13781, 18777},
    .at_32000 = {31,   94,   188,  313,  438,  625,  875,  1125,  1375,  1750,
                 2250, 2875, 3625, 4500, 5750, 7250, 9000, 11125, 14125, 0},
};

}  // namespace talvo
