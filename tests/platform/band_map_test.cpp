#include "platform/band_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace talvo::test {
namespace {

band_context context_for(zr_rate_index rate, const user_bands& frequencies, uint32_t bands) {
  band_context context;
  context.reset(1, false);
  context.set_rate(rate);
  context.set_counts(bands, 1);
  context.frequencies = frequencies;
  context.mark_frequencies();
  context.mark_values(0);
  return context;
}

user_bands random_bands(std::mt19937& random, int low, int high) {
  user_bands values;
  for (zr_fixed& value : values) value = static_cast<zr_fixed>(low + int(random() % (high - low + 1)));
  return values;
}

double interpolate(const user_bands& hz, const user_bands& values, size_t bands, double at) {
  if (at <= hz[0]) return values[0];
  for (size_t j = 1; j < bands; ++j) {
    if (at < hz[j]) {
      return values[j - 1] + (values[j] - values[j - 1]) * (at - hz[j - 1]) / (hz[j] - hz[j - 1]);
    }
  }
  return values[bands - 1];
}

TEST(BandMap, IsLinearInterpolationRoundedDown) {
  std::mt19937 random(1);
  for (const zr_rate_index rate : {ZR_RATE_48000, ZR_RATE_44100, ZR_RATE_32000}) {
    for (uint32_t bands = 1; bands <= kMaxUserBands; ++bands) {
      user_bands hz = random_bands(random, 20, 20000);
      std::sort(hz.begin(), hz.begin() + bands);
      const user_bands values = random_bands(random, -2080, 576);
      band_context context = context_for(rate, hz, bands);
      mapped_values out;
      ASSERT_EQ(root_map_bands(context, out, values.data(), false, 0), band_count(rate));
      for (size_t band = 0; band < band_count(rate); ++band) {
        EXPECT_NEAR(out[band], interpolate(hz, values, bands, vis_band_centres[rate][band]) - 0.5, 0.501);
      }
    }
  }
}

TEST(BandMap, StaysWithinTheValuesWhenFrequenciesRepeatOrAreOutOfOrder) {
  std::mt19937 random(2);
  for (int round = 0; round < 200; ++round) {
    const user_bands hz = round % 2 ? random_bands(random, 20, 20000) : random_bands(random, 1030, 1032);
    const user_bands values = random_bands(random, 100, 200);
    band_context context = context_for(ZR_RATE_48000, hz, 1 + random() % kMaxUserBands);
    mapped_values out;
    ASSERT_EQ(root_map_bands(context, out, values.data(), false, 0), kBands);
    for (size_t band = 0; band < kBands; ++band) EXPECT_NEAR(out[band], 150, 51);
  }
}

TEST(BandMap, SwitchesFollowTheNearerBand) {
  band_context context = context_for(ZR_RATE_48000, {1000, 2000}, 2);
  const user_bands switches = {0, 1};
  mapped_values out;
  root_map_bands(context, out, switches.data(), true, 0);
  for (size_t band = 0; band < kBands; ++band) EXPECT_EQ(out[band], vis_band_centres.at_48000[band] >= 1500);
}

TEST(BandMap, MapsOnlyWhenValuesAreNewAndFrequenciesFitTheCount) {
  band_context context = context_for(ZR_RATE_48000, {100, 1000, 10000}, 3);
  const user_bands values{};
  mapped_values out;
  const auto map = [&] { return root_map_bands(context, out, values.data(), false, 0); };
  EXPECT_EQ(map(), 20u);
  EXPECT_EQ(map(), 0u);
  context.set_rate(ZR_RATE_32000);
  EXPECT_EQ(map(), 19u);
  context.set_counts(2, 1);
  context.mark_values(0);
  EXPECT_EQ(map(), 0u);
  context.mark_frequencies();
  EXPECT_EQ(map(), 0u);
  context.mark_values(0);
  EXPECT_EQ(map(), 19u);
}

}  // namespace
}  // namespace talvo::test
