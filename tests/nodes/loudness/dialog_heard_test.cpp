// What a host hears of the dialog enhancer, with every other feature off.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "tests/support/module.h"
#include "tests/support/speech.h"

namespace talvo::test {
namespace {

constexpr size_t kSecond = 48000;
constexpr size_t kBlock = 256;

struct mid_and_side {
  samples mid;
  samples side;
};

mid_and_side enhanced(const mid_and_side& input, float amount, float ducking) {
  module_settings settings{.dialog = true};
  settings.patches.m_dialogEnhancement = {.dialogEnhancmentCenter = amount,
                                          .dialogEnhancementDucking = ducking};
  samples stereo = interleave({input.mid, input.side});
  const auto sum_and_difference = [&](float scale) {
    for (size_t i = 0; i < stereo.size(); i += 2) {
      const float first = stereo[i];
      stereo[i] = scale * (first + stereo[i + 1]);
      stereo[i + 1] = scale * (first - stereo[i + 1]);
    }
  };
  sum_and_difference(1);
  stereo = module_rig(settings).process_aligned(stereo);
  sum_and_difference(0.5f);
  return {channel_of(stereo, 2, 0), channel_of(stereo, 2, 1)};
}

// In a third of an octave, after the first two seconds.
double gain_db(std::span<const float> input, std::span<const float> output, double hz) {
  const auto level = [&](std::span<const float> signal) {
    return band_level_db(signal.subspan(2 * kSecond), kSecond, hz / 1.12, hz * 1.12);
  };
  return level(output) - level(input);
}

TEST(DialogHeard, LiftsWhatComesAndGoesButNotItsBass) {
  const samples input = gated(pink_noise(6 * kSecond, kSecond, -33), kSecond);
  const samples output = enhanced({.mid = input}, 1, 0).mid;
  EXPECT_NEAR(gain_db(input, output, 100), 0, 0.5);
  EXPECT_NEAR(gain_db(input, output, 1000), 7, 2);
  EXPECT_NEAR(gain_db(input, output, 2000), 10, 2);
}

TEST(DialogHeard, LeavesSteadyNoiseAlone) {
  const samples input = pink_noise(5 * kSecond / 2, kSecond, -33);
  const samples output = enhanced({.mid = input}, 1, 1).mid;
  for (const double hz : {100, 500, 1000, 2000, 4000, 8000, 16000}) {
    EXPECT_NEAR(gain_db(input, output, hz), 0, 0.5) << hz;
  }
}

TEST(DialogHeard, LiftsQuietSpeechMoreThanLoudAndMoreWithTheAmount) {
  const auto lift_db = [](double level_db, float amount) {
    const samples input = speech(6 * kSecond, level_db);
    return gain_db(input, enhanced({.mid = input}, amount, 0).mid, 2000);
  };
  const double full = lift_db(-33, 1);
  EXPECT_GT(full, 6);
  EXPECT_LT(lift_db(-33, 0.5f), full - 3);
  EXPECT_LT(lift_db(-20, 1), full - 3);
}

TEST(DialogHeard, DucksASteadySideSignalGentlyUnderSpeechAndLetsItBack) {
  // The tone lies in the middle of a band and has whole periods in a block.
  mid_and_side input{white_noise(13 * kSecond, -80), sine(13 * kSecond, kSecond, 2250, -40)};
  // Without that faint noise the mid would fall silent in the pauses, and the side fade over to its boost.
  std::ranges::transform(speech(10 * kSecond, -30), input.mid, input.mid.begin(), std::plus());
  const samples side = enhanced(input, 0.5f, 1).side;
  std::vector<double> gains_db;
  for (size_t start = kSecond / 10; start + kSecond / 10 < side.size(); start += kBlock) {
    gains_db.push_back(level_db(std::span(side).subspan(start, kBlock)) + 40);
  }
  std::vector<double> steps_db(gains_db.size());
  std::adjacent_difference(gains_db.begin(), gains_db.end(), steps_db.begin());
  EXPECT_LT(std::ranges::min(gains_db), -10);
  EXPECT_GT(std::ranges::min(steps_db), -0.052);
  EXPECT_LT(std::ranges::max(steps_db),
            0.1);  // a gain that rests on its target may leave it by up to two steps
  EXPECT_NEAR(gains_db.back(), 0, 0.05);
}

}  // namespace
}  // namespace talvo::test
