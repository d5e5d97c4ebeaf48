// The upmixer and the surround compressor as a host hears them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "nodes/stream.h"
#include "tests/support/module.h"

namespace talvo::test {
namespace {

constexpr float kRatesHz[] = {48000, 44100, 32000};
constexpr size_t kFrames = 32768;

// Pink noise in the left channel, and the same times a gain in the right, upmixed to 5.1.
class upmixed_noise {
 public:
  upmixed_noise(float rate_hz, double right_gain)
      : rate_hz_(rate_hz), left_(pink_noise(kFrames, rate_hz, -26)) {
    module_rig module({.rate_hz = rate_hz, .output = kLayout51, .upmix = true});
    output_ = module.process_aligned(interleave({left_, scaled(left_, right_gain)}));
  }

  // Each speaker's level against that of one input channel.
  std::array<double, k5Point1> gains_db(double low_hz, double high_hz) const {
    const double input_db = band_level_db(left_, rate_hz_, low_hz, high_hz);
    std::array<double, k5Point1> gains;
    for (size_t channel = 0; channel < k5Point1; ++channel) {
      gains[channel] =
          band_level_db(channel_of(output_, k5Point1, channel), rate_hz_, low_hz, high_hz) - input_db;
    }
    return gains;
  }

 private:
  double rate_hz_;
  samples left_;
  samples output_;
};

TEST(Upmixing, EqualChannelsComeFromTheCentreButForTheirBass) {
  for (const float rate_hz : kRatesHz) {
    SCOPED_TRACE(rate_hz);
    const upmixed_noise noise(rate_hz, 1);
    const auto whole = noise.gains_db(20, 16000);
    EXPECT_GT(whole[kCentre] - std::max({whole[kLfe], whole[kLeftSurround], whole[kRightSurround]}), 20);

    const auto above_bass = noise.gains_db(200, 16000);
    EXPECT_NEAR(above_bass[kCentre], 3, 0.2);
    EXPECT_GT(above_bass[kCentre] - std::max(above_bass[kLeft], above_bass[kRight]), 20);

    // The centre spread spares a speaker that is often small.
    const auto bass = noise.gains_db(20, 50);
    EXPECT_NEAR(bass[kLeft], 0, 1);
    EXPECT_NEAR(bass[kRight], 0, 1);
  }
}

TEST(Upmixing, OppositeChannelsComeFromTheSurrounds) {
  for (const float rate_hz : kRatesHz) {
    const auto gains = upmixed_noise(rate_hz, -1).gains_db(20, 16000);
    const double others = std::max({gains[kLeft], gains[kRight], gains[kCentre], gains[kLfe]});
    for (const speaker surround : {kLeftSurround, kRightSurround}) {
      EXPECT_NEAR(gains[surround], -2.7, 0.5) << rate_hz;
      EXPECT_GT(gains[surround] - others, 20) << rate_hz;
    }
  }
}

// The compressor works only with a virtualizer, so its effect is the difference that the boost makes to what
// the left ear hears of 5.1. Outside 200 to 8000 Hz quiet pink noise lies below the noise gate.
double boost_db(float rate_hz, const std::vector<samples>& channels) {
  const auto heard_db = [&](float boost) {
    module_settings settings{.endpoint = CirraEffectiveHeadphones,
                             .rate_hz = rate_hz,
                             .input = kLayout51,
                             .virtual_surround = true};
    settings.patches.m_virtualSurround.virtualSurroundSurroundBoost = boost;
    const samples ears = module_rig(settings).process_aligned(interleave(channels));
    return band_level_db(channel_of(ears, kStereo, kLeft), rate_hz, 200, 8000);
  };
  return heard_db(6) - heard_db(0);
}

TEST(SurroundCompression, QuietSurroundsGetTheFullBoostAndLoudOnesNone) {
  for (const float rate_hz : kRatesHz) {
    SCOPED_TRACE(rate_hz);
    const samples quiet = pink_noise(kFrames, rate_hz, -40);
    const samples loud = pink_noise(kFrames, rate_hz, -15);
    EXPECT_NEAR(boost_db(rate_hz, {{}, {}, {}, {}, quiet, {}}), 6, 0.1);
    EXPECT_NEAR(boost_db(rate_hz, {{}, {}, {}, {}, loud, {}}), 0, 0.01);
    EXPECT_NEAR(boost_db(rate_hz, {{}, {}, quiet, {}, {}, {}}), 0, 0.01);
  }
}

}  // namespace
}  // namespace talvo::test
