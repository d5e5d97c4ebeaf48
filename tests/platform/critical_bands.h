// The critical bands' centres written out afresh, so that tests check the code's own tables as well, and the
// mapping that the user's bands should undergo, in double precision.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "framework/descriptor.h"
#include "framework/format.h"
#include "nodes/stream.h"

namespace talvo::test {

// Hz, one for each band that the rate has.
inline std::span<const double> centres_hz(zr_rate_index rate) {
  static const per_rate<std::vector<double>> kCentres = {
      {47,   141,  234,  328,  469,  656,  844,  1031,  1313,  1688,
       2250, 3000, 3750, 4688, 5813, 7125, 9000, 11250, 13875, 19688},
      {43,   129,  215,  301,  431,  603,  775,  947,   1206,  1550,
       2067, 2756, 3618, 4651, 5685, 7063, 8958, 11025, 13781, 18777},
      {31, 94, 188, 313, 438, 625, 875, 1125, 1375, 1750, 2250, 2875, 3625, 4500, 5750, 7250, 9000, 11125,
       14125},
  };
  return kCentres[rate];
}

// The user's values, linear in frequency between their bands and level beyond the outer ones. The
// frequencies ascend.
inline double interpolated(std::span<const zr_fixed> hz, std::span<const zr_fixed> values, double at_hz) {
  if (at_hz <= hz.front()) return values.front();
  for (size_t j = 1; j < hz.size(); ++j) {
    if (at_hz < hz[j]) {
      return values[j - 1] + (values[j] - values[j - 1]) * (at_hz - hz[j - 1]) / (hz[j] - hz[j - 1]);
    }
  }
  return values[hz.size() - 1];
}

// Whether a value mapped onto a band at `at_hz` is the interpolation rounded down, or for switches the
// nearer band's. Where the two ways of computing it may round apart, either answer passes.
inline testing::AssertionResult is_mapped(int mapped, std::span<const zr_fixed> hz,
                                          std::span<const zr_fixed> values, double at_hz,
                                          bool stepped = false) {
  const double expected = interpolated(hz, values, at_hz);
  const bool fits = stepped ? std::abs(expected - 0.5) < 0.01 || mapped == (expected > 0.5)
                            : mapped > expected - 1.001 && mapped < expected + 0.001;
  if (fits) return testing::AssertionSuccess();
  return testing::AssertionFailure() << mapped << " at " << at_hz << " Hz, where the user's bands give "
                                     << expected;
}

}  // namespace talvo::test
