/*
 * Runs the limiter alone and compares it with a double-precision model of its gain law, then
 * checks its gain readout, test mode, restarts and refusals. `limiter_rig` feeds a mono signal
 * block by block through one node, so gain, boost and delay line carry over from one `run` to the
 * next. `delayed` gives the output expected without limiting, and `model` applies the gain to it.
 * Signals must be whole numbers of blocks long.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "nodes/nodes.h"
#include "tests/support/rig.h"
#include "tests/support/signals.h"

namespace talvo::test {
namespace {

// Both the delay in samples and the step at which the model updates its gain.
constexpr size_t kLookAhead = 64;

struct limiter_rig : node_rig {
  // The boost is in sixteenths of a decibel: 12 * 16 is 12 dB.
  explicit limiter_rig(int boost, uint32_t rate_hz = 48000) : node_rig({zr_node("plim", plim_node)}) {
    EXPECT_EQ(init(), ZR_OK);
    EXPECT_EQ(set_format(rate_hz, kStereo), ZR_OK);
    set("plim/on", 1);
    set("plim/lbst", boost);
  }

  // The signal goes to the right channel, and the left gets half of it.
  samples run(samples signal) {
    // The channels lie one after the other in the input, and the output replaces them. Only the
    // right one is returned. Being the louder, it decides the common gain.
    for (size_t start = 0; start < signal.size(); start += kBlockFrames) {
      std::ranges::copy(scaled(std::span(signal).subspan(start, kBlockFrames), 0.5), input());
      std::copy_n(&signal[start], kBlockFrames, input() + kBlockFrames);
      EXPECT_EQ(process(), ZR_OK);
      std::copy_n(input() + kBlockFrames, kBlockFrames, &signal[start]);
    }
    return signal;
  }
};

samples delayed(samples signal) {
  std::shift_right(signal.begin(), signal.end(), kLookAhead);
  // std::shift_right leaves the first samples unspecified, so they are set to the silence that a
  // fresh delay line plays.
  std::fill_n(signal.begin(), kLookAhead, 0.0f);
  return signal;
}

// The gain law in double precision, with poles from their half-lives and true divisions.
samples model(const samples& input, double rate_hz, double boost_db) {
  // The decay over one step of 64 samples. For 10 ms at 48000 Hz that is 2^(-64 / 480), about
  // 0.912.
  const auto pole = [&](double half_life_ms) { return std::exp2(-64 / (rate_hz * half_life_ms / 1000)); };
  const double threshold = amplitude_from_db(-1.5);
  double boost = 1, gain = 1, slow = 1, fast = 1, previous_peak = 0;
  bool held = false;
  samples output = delayed(input);
  for (size_t start = 0; start < input.size(); start += kLookAhead) {
    const double from = gain * boost;
    boost += (1 - pole(10)) * (amplitude_from_db(boost_db) - boost);
    // The peak covers this step and the one before, because the delayed samples now being scaled
    // are those of the previous step. For silence the division gives infinity, and the minimum
    // makes the target 1.
    const double now = peak(std::span(input).subspan(start, kLookAhead));
    const double target =
        std::min(1.0, 0.9999 / boost / (slow * std::max(now, std::exchange(previous_peak, now))));
    // A gain that is too high drops at once. After that the first step only holds it, and release
    // begins with the second. The clamp keeps a release from lowering the gain. Its bounds are in
    // order because this branch was not taken.
    if (gain > slow * target) {
      fast = target, gain = slow * target, held = false;
    } else if (std::exchange(held, true)) {
      fast = target + (fast - target) * pole(5);
      gain = std::clamp(slow * fast, gain, slow * target);
    }
    // Falls while the fast gain is below -1.5 dB, about 0.841, and otherwise returns to 1 four
    // times as slowly.
    slow =
        fast < threshold ? slow * (pole(40) + (1 - pole(40)) * fast / threshold) : 1 + (slow - 1) * pole(160);
    for (size_t i = 0; i < kLookAhead; ++i) {
      // A raised sine from the old gain to the new one, so there is no jump between steps.
      const double fade = std::pow(std::sin(std::numbers::pi * (double(i) + 0.5) / 128), 2);
      output[start + i] = float(output[start + i] * (from + (gain * boost - from) * fade));
    }
  }
  return output;
}

TEST(Limiter, FollowsItsGainLawThroughBurstsAndStaysBelowFullScale) {
  for (const uint32_t rate_hz : {48000, 44100, 32000}) {
    samples input = white_noise(200 * kBlockFrames, -30);
    // Samples 3000 to 5999 of each 12000 are 32 dB louder, long enough to exercise attack, hold
    // and both releases.
    for (size_t i = 0; i < input.size(); ++i) input[i] *= i / 3000 % 4 == 1 ? 40 : 1;
    limiter_rig limiter(12 * 16, rate_hz);
    const samples output = limiter.run(input);
    EXPECT_LE(peak(output), 0.9999 + 3e-7);
    // Staying below the ceiling is not enough: a limiter that turns down too far would fail here.
    EXPECT_GT(peak(output), 0.99);
    samples error = model(input, rate_hz, 12);
    std::ranges::transform(error, output, error.begin(), std::minus());
    EXPECT_LT(level_db(error), level_db(output) - 55) << rate_hz;
  }
}

TEST(Limiter, ReportsItsLowestGainAndZeroOnceItHasReleased) {
  limiter_rig limiter(0);
  const samples quiet = white_noise(1000 * kBlockFrames, -30);
  // Exact, since a gain of 1 must not alter a bit.
  EXPECT_EQ(limiter.run(quiet), delayed(quiet));
  EXPECT_EQ(limiter.get("plim/limg"), 0);
  limiter.run(samples(kBlockFrames, 3));
  // The readout is in 1/128 dB. A peak of 3 needs a gain of a third, about -9.54 dB.
  EXPECT_NEAR(limiter.get("plim/limg") / 128.0, db_from_amplitude(1 / 3.0), 0.07);
  samples infinite(kBlockFrames);
  infinite[9] = INFINITY;
  limiter.run(infinite);
  // An infinite peak drives the gain to zero, which reads as the lowest 16-bit value. The gain
  // must still find its way back from there.
  EXPECT_EQ(limiter.get("plim/limg"), -32768);
  const samples recovered = limiter.run(quiet);
  EXPECT_NEAR(recovered.back(), quiet[quiet.size() - 1 - kLookAhead], 1e-6);
  EXPECT_EQ(limiter.get("plim/limg"), 0);
}

TEST(Limiter, DelaysAlikeWhenClippingAndWhenOff) {
  limiter_rig limiter(0);
  const samples loud = white_noise(2 * kBlockFrames, 3);
  limiter.set("plim/test", 1);
  const samples clipped = limiter.run(loud);
  const samples late = delayed(loud);
  for (size_t i = 0; i < loud.size(); ++i) {
    ASSERT_NEAR(clipped[i], std::clamp(late[i], -0.9999f, 0.9999f), 2e-7);
  }
  limiter.set("plim/on", 0);
  // `late` begins with silence, so the delay line must not play what the clipped run left in it.
  EXPECT_EQ(limiter.run(loud), late);
  EXPECT_EQ(limiter.output_format().latency, kLookAhead);
}

TEST(Limiter, StartsOverAfterANewRateOrAPause) {
  const samples quiet = white_noise(4 * kBlockFrames, -30);
  const samples loud = white_noise(20 * kBlockFrames, 0);
  const samples fresh = limiter_rig(12 * 16, 32000).run(quiet);
  limiter_rig limiter(12 * 16);
  limiter.run(loud);
  limiter.set_format(32000, kStereo);
  // Bit for bit like a new rig, so gain, boost and delay line must all have been reset. The second
  // half expects the same after a pause at the unchanged rate.
  EXPECT_EQ(limiter.run(quiet), fresh);

  limiter.run(loud);
  limiter.set("plim/on", 0);
  limiter.run(loud);
  limiter.set("plim/on", 1);
  EXPECT_EQ(limiter.run(quiet), fresh);
}

TEST(Limiter, BoostsAtOnceInTestModeAndPlaysNothingOldAfterIt) {
  limiter_rig limiter(12 * 16);
  limiter.run(samples(kBlockFrames, 0.1f));
  limiter.set("plim/test", 1);
  // The first sample that entered in test mode comes out with the full 12 dB, without the ramp of
  // normal operation.
  EXPECT_NEAR(db_from_amplitude(limiter.run(samples(kBlockFrames, 0.1f))[kLookAhead]), -20 + 12, 0.01);
  limiter.set("plim/test", 0);
  EXPECT_EQ(peak(limiter.run(samples(kBlockFrames))), 0);
}

TEST(Limiter, KeepsRefusingWhatItCannotProcess) {
  const struct {
    uint32_t rate_hz, channels, block;
    zr_status refusal;
  } kCases[] = {{48000, 2, 100, ZR_ERR_BLOCKSIZE},
                {48000, 5, 256, ZR_ERR_CHANCOUNT},
                {48000, 8, 256, ZR_ERR_CHANCOUNT},
                {24000, 2, 256, ZR_ERR_RATE},
                {32000, 6, 640, ZR_OK}};
  node_rig rig({zr_node("plim", plim_node)});
  // Set before init(). Eight channels exceed this limit, while five are refused although they are
  // fewer.
  rig.set("plim/mxin", 6);
  ASSERT_EQ(rig.init(), ZR_OK);
  for (const auto& [rate_hz, channels, block, refusal] : kCases) {
    rig.set_format(rate_hz, channels, kSpeakerIds, block);
    EXPECT_EQ(rig.process(), refusal);
    // The second call must refuse as well, not just the one right after the change of format.
    EXPECT_EQ(rig.process(), refusal);
  }
}

}  // namespace
}  // namespace talvo::test
