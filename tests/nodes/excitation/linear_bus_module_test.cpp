// Equalizer, regulator and display as a host hears and sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "nodes/excitation/bands.h"
#include "platform/platform.h"
#include "tests/support/module.h"
#include "tests/support/rig.h"

namespace talvo::test {
namespace {

constexpr double kToneHz = 3937.5;  // at 48000 Hz the centre of a QMF band, in critical band 12
constexpr size_t kHalfSecond = 24000;

// The default of two channels matches the stereo input of the modules here.
samples on_every_channel(const samples& signal, size_t channels = 2) {
  return interleave(std::vector<samples>(channels, signal));
}

// Measures the last 4096 frames of one channel, when gains have stopped moving. `heard` is
// interleaved and must hold at least that many frames.
double settled_db(const samples& heard, size_t channels, size_t channel) {
  const samples signal = channel_of(heard, channels, channel);
  return level_db(std::span(signal).last(4096));
}

// Flat from 0 to 500 Hz, from 700 to 3000 Hz and from 4000 Hz up.
module_settings with_three_plateaus(float rate_hz, float low_db, float middle_db, float high_db) {
  module_settings settings{.rate_hz = rate_hz, .graphic_eq = true};
  EqPatch& eq = settings.patches.m_EQ;
  // Both counts must match the four points copied below. The inner two share a gain, which makes
  // the middle plateau, and the transitions lie between 500 and 700 Hz and between 3000 and 4000
  // Hz.
  eq.stdEqFreqBands = eq.stdEqGainBands = 4;
  std::ranges::copy(std::array{500.0f, 700.0f, 3000.0f, 4000.0f}, eq.stdEqFreq);
  std::ranges::copy(std::array{low_db, middle_db, middle_db, high_db}, eq.stdEqGain);
  return settings;
}

TEST(GraphicEq, MeetsItsGainsAwayFromTheirTransitions) {
  const struct {
    double hz;
    double gain_db;
  } kTones[] = {{50, 12},   {150, 12}, {300, 12}, {1200, -9}, {1500, -9},
                {2400, -9}, {5000, 6}, {9000, 6}, {15000, 6}};
  for (const float rate_hz : {48000.0f, 44100.0f, 32000.0f}) {
    module_rig module(with_three_plateaus(rate_hz, 12, -9, 6));
    for (const auto& tone : kTones) {
      const samples input = on_every_channel(sine(8192, rate_hz, tone.hz, -30));
      // Aligned with the input, so that the same span can be measured in both.
      const samples heard = module.process_aligned(input);
      const auto middle = [](const samples& signal) {
        // The signals are interleaved stereo, so this is frames 2048 to 6143 of 8192, clear of the
        // start and the end of the tone.
        return level_db(std::span(signal).subspan(4096, 8192));
      };
      EXPECT_NEAR(middle(heard) - middle(input), tone.gain_db, 0.5) << tone.hz << " Hz at " << rate_hz;
    }
  }
}

TEST(Optimizer, ActsOnItsOwnChannelAndOnlyOnInternalSpeakers) {
  for (const auto endpoint :
       {CirraEffectiveInternalSpeakers, CirraEffectiveExternalSpeakers, CirraEffectiveHeadphones}) {
    for (const size_t tuned : {0, 1}) {
      module_settings settings{.endpoint = endpoint, .optimiser = true};
      AudioOptimizerPatch& optimizer = settings.patches.m_audioOptimizer;
      optimizer.audioOptimizerOutChannels = 2;
      // Lowers all bands of one channel by 10 dB. The other channel's gains stay as they are, so
      // it must remain at -30 on each endpoint.
      std::ranges::fill(optimizer.audioOptimizerGain[tuned], -10.0f);
      const samples heard = module_rig(settings).process(on_every_channel(sine(8192, 48000, kToneHz, -30)));
      // A tone of -30 dB falls to -40 on internal speakers, while the other endpoints must ignore
      // the patch.
      EXPECT_NEAR(settled_db(heard, 2, tuned), endpoint == CirraEffectiveInternalSpeakers ? -40 : -30, 0.05);
      EXPECT_NEAR(settled_db(heard, 2, 1 - tuned), -30, 0.05);
    }
  }
}

module_settings with_isolated_bands() {
  module_settings settings{.endpoint = CirraEffectiveInternalSpeakers, .regulator = true};
  AudioRegulatorPatch& regulator = settings.patches.m_audioRegulator;
  // Row 0 holds the lower thresholds, row 1 the upper ones at which the tests expect a loud tone
  // to settle.
  std::ranges::fill(regulator.audioRegulatorThresh[0], -42.0f);
  std::ranges::fill(regulator.audioRegulatorThresh[1], -30.0f);
  // Each band is regulated by itself, so the outcome for a single tone does not depend on its
  // neighbours.
  std::ranges::fill(regulator.audioRegulatorIsolate, 1);
  return settings;
}

TEST(SpeakerProtection, HoldsALoudToneAtTheThresholdAndLeavesAQuietOneAlone) {
  const auto heard_db = [](const module_settings& settings, double tone_db) {
    return settled_db(
        module_rig(settings).process(on_every_channel(sine(kHalfSecond, 48000, kToneHz, tone_db))), 2, 0);
  };
  // Tones of -6 and -15 dB must end at the same level, which takes 24 dB of reduction for one and
  // 15 for the other.
  EXPECT_NEAR(heard_db(with_isolated_bands(), -6), -30, 0.1);
  EXPECT_NEAR(heard_db(with_isolated_bands(), -15), -30, 0.1);
  // Below both thresholds the regulator must be transparent, so the level must equal that of a
  // module with default settings exactly, not within a tolerance.
  EXPECT_EQ(heard_db(with_isolated_bands(), -55), heard_db({}, -55));
}

// Switching the upmixer changes the number of channels that the regulator sees.
TEST(SpeakerProtection, ThresholdsSurviveAChangeOfTheChannelCount) {
  module_settings settings = with_isolated_bands();
  settings.output = kLayout51;
  // One module lives through all three rounds, so the thresholds set at its creation have to
  // survive both switching the upmixer on and off again.
  module_rig module(settings);
  for (const bool upmix : {false, true, false}) {
    ASSERT_EQ(module->ChangePresetPatchEnable(eNGSurroundTech, upmix, 0), S_OK);
    const samples heard = module.process(on_every_channel(sine(kHalfSecond, 48000, kToneHz, -6)));
    const double centre_db = settled_db(heard, k5Point1, kCentre);
    // Without the upmixer the centre is silent. This shows that the channel count really changed
    // before the level is judged.
    EXPECT_EQ(centre_db > -60, upmix);
    // The tone may move from the left to the centre, so the louder of the two is held to the
    // threshold.
    EXPECT_NEAR(std::max(centre_db, settled_db(heard, k5Point1, kLeft)), -30, 0.1);
  }
}

TEST(SpeakerProtection, TakesOverTheLimitersWork) {
  const auto limiter_db = [](int mode) {
    instance chain(platform_root);
    EXPECT_EQ(chain.init(), ZR_OK);
    EXPECT_EQ(chain.set_format(48000, kStereo), ZR_OK);
    chain.set("plmd", mode);
    // With whole periods the same block can be repeated without a jump at the seams, which would
    // add peaks of its own.
    samples tone = sine(kBlockFrames, 48000, kToneHz, 6);  // whole periods
    // Both channels read the same samples.
    void* channels[] = {tone.data(), tone.data()};
    const zr_buffer input{.channel_count = kStereo, .sample_type = ZR_SAMPLE_FLOAT_IO, .channels = channels};
    // Enough blocks for the gains to settle before the one reading at the end. The input is
    // written anew before each call.
    for (int block = 0; block < 1000; ++block) {
      EXPECT_EQ(zr_write_input(chain.zr(), kRootHandle, input, 0, kBlockFrames), ZR_OK);
      EXPECT_EQ(chain.process(), ZR_OK);
    }
    // The limiter's readout is in 1/128 dB, and values nearer zero mean that it does less.
    return chain.get("plim/limg") / 128.0;
  };
  // The same tone at 6 dB above full scale costs the limiter more than 8 dB alone, but less than
  // 1.5 once the regulator takes part.
  EXPECT_LT(limiter_db(TVX_PLMD_PEAK_ONLY), -8);
  EXPECT_GT(limiter_db(TVX_PLMD_REGULATED_PEAK), -1.5);
}

TEST(Display, PeaksInTheBandOfAToneAndShowsTheEqualizersGains) {
  for (const zr_rate_index rate : {ZR_RATE_48000, ZR_RATE_44100, ZR_RATE_32000}) {
    const auto rate_hz = static_cast<float>(zr_rate_from_index(rate));
    module_rig plain({.rate_hz = rate_hz});
    for (size_t band = 0; band < band_count(rate); ++band) {
      // One module plays the tones in turn, so each must last long enough for the previous band to
      // fall below the new one.
      plain.process(on_every_channel(sine(8192, rate_hz, vis_band_centres[rate][band], -30)));
      const std::vector<float> levels = plain.visualisation().excitations_db;
      ASSERT_EQ(levels.size(), rate == ZR_RATE_32000 ? 19u : 20u);
      EXPECT_EQ(std::ranges::max_element(levels) - levels.begin(), ptrdiff_t(band)) << rate_hz;
    }

    module_rig equalised(with_three_plateaus(rate_hz, 12, -9, 6));
    // Silence will do, because the displayed gains come from the settings and not from the signal.
    equalised.process(samples(1024));
    const std::vector<float> gains = equalised.visualisation().gains_db;
    EXPECT_EQ(plain.visualisation().gains_db, std::vector<float>(gains.size()));
    // Bands 1 and 9 and the last lie on the low, middle and high plateau at all three rates. The
    // tolerance is one step of a sixteenth of a decibel.
    EXPECT_NEAR(gains[1], 12, 1.0 / 16);
    EXPECT_NEAR(gains[9], -9, 1.0 / 16);
    EXPECT_NEAR(gains.back(), 6, 1.0 / 16);
  }
}

TEST(Display, FallsToItsFloorForSilenceAndFaintInput) {
  const samples inputs[] = {samples(8 * kHalfSecond), sine(8 * kHalfSecond, 48000, kToneHz, -100),
                            pink_noise(8 * kHalfSecond, 48000, -100)};
  for (const samples& input : inputs) {
    module_rig module({.leveller = true, .maximiser = true});
    module.process(on_every_channel(pink_noise(kHalfSecond, 48000, -20)));
    // All bands must first stand above zero, or the floor below would prove nothing about falling.
    EXPECT_GT(std::ranges::min(module.visualisation().excitations_db), 0.0f);
    module.process(on_every_channel(input));
    // Leveller and maximiser are on, yet input at -100 dB must not be lifted off the floor: all
    // bands read exactly -12 after four seconds.
    EXPECT_EQ(module.visualisation().excitations_db, std::vector<float>(kBands, -12.0f));
  }
}

}  // namespace
}  // namespace talvo::test
