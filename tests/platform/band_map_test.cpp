/*
 * Maps arrays of user values onto the critical bands with root_map_bands and holds the results
 * against centres and interpolation worked out separately in double precision. Each test has
 * context_for build a band_context, whose rate, counts, frequencies and marks decide what the next
 * call does. A call returns the number of bands it mapped, or 0 when it maps nothing. Calls on one
 * context affect each other, so their order matters.
 */
#include "platform/band_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/platform/critical_bands.h"

namespace talvo::test {
namespace {

band_context context_for(zr_rate_index rate, const user_bands& frequencies, uint32_t bands) {
  band_context context;
  context.reset(1, false);
  context.set_rate(rate);
  context.set_counts(bands, 1);
  context.frequencies = frequencies;
  context.mark_frequencies();
  // Array 0 alone is marked as new here; a test that maps a second array has to mark that one
  // itself.
  context.mark_values(0);
  return context;
}

user_bands random_bands(std::mt19937& random, int low, int high) {
  user_bands values;
  for (zr_fixed& value : values) value = static_cast<zr_fixed>(low + int(random() % (high - low + 1)));
  return values;
}

TEST(BandMap, IsLinearInterpolationRoundedDown) {
  std::mt19937 random(1);
  for (const zr_rate_index rate : {ZR_RATE_48000, ZR_RATE_44100, ZR_RATE_32000}) {
    for (uint32_t bands = 1; bands <= kMaxUserBands; ++bands) {
      user_bands hz = random_bands(random, 20, 20000);
      // is_mapped needs ascending frequencies, so the part in use is sorted. What lies past
      // `bands` stays random and must not matter.
      std::sort(hz.begin(), hz.begin() + bands);
      const user_bands values = random_bands(random, -2080, 576);
      band_context context = context_for(rate, hz, bands);
      mapped_values out;
      ASSERT_EQ(root_map_bands(context, out, values.data(), false, 0), band_count(rate));
      for (size_t band = 0; band < band_count(rate); ++band) {
        EXPECT_TRUE(is_mapped(out[band], {hz.data(), bands}, values, centres_hz(rate)[band]));
      }
    }
  }
}

TEST(BandMap, StaysWithinTheValuesWhenFrequenciesRepeatOrAreOutOfOrder) {
  std::mt19937 random(2);
  for (int round = 0; round < 200; ++round) {
    // Even rounds crowd the frequencies around the 1031 Hz centre, where neighbours often coincide
    // and leave a span of 0 Hz to interpolate over.
    const user_bands hz = round % 2 ? random_bands(random, 20, 20000) : random_bands(random, 1030, 1032);
    const user_bands values = random_bands(random, 100, 200);
    band_context context = context_for(ZR_RATE_48000, hz, 1 + random() % kMaxUserBands);
    mapped_values out;
    ASSERT_EQ(root_map_bands(context, out, values.data(), false, 0), kBands);
    // Rounding down may take a result to 99, one below the least value, hence 51 and not 50.
    for (size_t band = 0; band < kBands; ++band) EXPECT_NEAR(out[band], 150, 51);
  }
}

TEST(BandMap, SwitchesFollowTheNearerBand) {
  band_context context = context_for(ZR_RATE_48000, {1000, 2000}, 2);
  const user_bands switches = {0, 1};
  mapped_values out;
  root_map_bands(context, out, switches.data(), true, 0);
  // The switch turns at 1500 Hz, midway between the two bands: the centre at 1313 Hz gives 0, the
  // one at 1688 Hz gives 1.
  for (size_t band = 0; band < kBands; ++band) EXPECT_EQ(out[band], centres_hz(ZR_RATE_48000)[band] >= 1500);
}

// A new rate brings new centres, so values that were mapped are mapped again on weights made for them.
TEST(BandMap, RemapsOnTheWeightsOfEachNewRate) {
  const user_bands hz = {40, 90, 200, 420, 950, 1100, 2300, 2900, 6000, 9200, 12000, 17000};
  const user_bands values = {576, -576, 500, -500, 400, -400, 300, -300, 200, -200, 100, -100};
  const user_bands switches = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  constexpr uint32_t kUserBands = 12;
  band_context context = context_for(ZR_RATE_48000, hz, kUserBands);
  context.mark_values(1);
  // The seven rates step through all six changes between two rates. Nothing is marked inside the
  // loop, so after the first round set_rate alone must bring the mapping back.
  for (const zr_rate_index rate : {ZR_RATE_48000, ZR_RATE_32000, ZR_RATE_44100, ZR_RATE_48000, ZR_RATE_44100,
                                   ZR_RATE_32000, ZR_RATE_48000}) {
    SCOPED_TRACE(zr_rate_from_index(rate));
    context.set_rate(rate);
    const std::span<const double> centres = centres_hz(rate);
    mapped_values out;
    ASSERT_EQ(root_map_bands(context, out, values.data(), false, 0), centres.size());
    for (size_t band = 0; band < centres.size(); ++band) {
      EXPECT_TRUE(is_mapped(out[band], {hz.data(), kUserBands}, values, centres[band]));
    }
    ASSERT_EQ(root_map_bands(context, out, switches.data(), true, 1), centres.size());
    for (size_t band = 0; band < centres.size(); ++band) {
      EXPECT_TRUE(is_mapped(out[band], {hz.data(), kUserBands}, switches, centres[band], true));
    }
  }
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
  // The frequencies were marked for three bands, so a count of two stops the mapping although the
  // values are new.
  context.set_counts(2, 1);
  context.mark_values(0);
  EXPECT_EQ(map(), 0u);
  context.mark_frequencies();
  // Marking the frequencies is not enough by itself; the values have to be marked again after it.
  EXPECT_EQ(map(), 0u);
  context.mark_values(0);
  EXPECT_EQ(map(), 19u);
}

}  // namespace
}  // namespace talvo::test
