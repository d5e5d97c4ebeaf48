/*
 * Puts the module under strain: features switched in mid-stream at many rates and layouts, single
 * samples of NaN, infinity or huge size, and two objects rendering at once. Each test builds its
 * own rigs, so no stream carries over between them. The switching test can only bound the peaks,
 * as its settings are random, while the thread test demands identical samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

// In frames at the engine's rate; the tests scale it to the stream's rate.
constexpr size_t kBlock = 256;

// Sets every run-time switch from one bit each.
void switch_features(module_rig& module, uint32_t bits) {
  for (const auto technology :
       {eVolumeTech, eEnhancementTech, eEQTech, eVirtualSurroundTech, eNGSurroundTech}) {
    // The technology's value is the number of its bit. Bit 0 has a second use: it picks 1 or 2 as
    // the last argument.
    EXPECT_EQ(module->ChangePresetPatchEnable(technology, bits >> technology & 1, 1 + (bits & 1)), S_OK);
  }
  for (const auto technology : {ePeakLimiterTech, eAudioRegulatorTech, eAudioOptimizerTech}) {
    // Global technologies are numbered separately, so their bits are moved up by 5: one of value 2
    // reads bit 7.
    EXPECT_EQ(module->ChangeGlobalPatchEnable(technology, bits >> 5 >> technology & 1), S_OK);
  }
}

class EveryStream : public ::testing::TestWithParam<CirraEffectiveEndpoint> {};

// A block that the engine fails to settle for or to process comes out as exact silence.
TEST_P(EveryStream, KeepsPlayingWhileFeaturesAreSwitched) {
  constexpr stream_layout kLayouts[] = {kLayoutStereo, kLayout51, kLayout71};
  // Enough for the largest case, six blocks at four times the engine's rate in eight channels.
  // Smaller cases take the front part.
  const samples noise = white_noise(6 * kBlock * 4 * 8, -6);
  // Seeded with the endpoint, so a failing step comes back on the next run.
  std::mt19937 random(GetParam());
  for (const float rate_hz : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}) {
    // The nearest power of two to the rate over 40000: 8000 Hz gives 0.25, 96000 Hz gives 2 and
    // 192000 Hz gives 4. One engine block is then 64, 512 or 1024 stream frames.
    const double oversampling = std::exp2(std::round(std::log2(rate_hz / 40000)));
    const bool converted = rate_hz < 32000 || rate_hz > 48000;
    const auto block = static_cast<size_t>(kBlock * (converted ? oversampling : 1));
    for (const stream_layout input : kLayouts) {
      for (const stream_layout output : kLayouts) {
        SCOPED_TRACE(::testing::Message()
                     << rate_hz << " Hz, " << input.channels << " to " << output.channels);
        module_rig module(with_every_feature(
            {.endpoint = GetParam(), .rate_hz = rate_hz, .input = input, .output = output}));
        // Six blocks outlast the chain's delay, 1536 frames against 1281 at 48 kHz, so the noise
        // has reached the output before the first switch.
        module.process(std::span(noise).first(6 * block * input.channels));
        for (int step = 0; step < 12; ++step) {
          switch_features(module, random());
          const samples heard = module.process(std::span(noise).first(block * input.channels));
          // The converter's filter spreads the neighbouring blocks into the ends of this one.
          ASSERT_GT(peak(std::span(heard).subspan(heard.size() / 2, heard.size() / 8)), 0) << step;
          // Without conversion the limiter's ceiling holds to within rounding. A converter's
          // filter can overshoot it, so those rates get a looser bound.
          ASSERT_LE(peak(heard), converted ? 2 : 0.9999 + 3e-7) << step;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Endpoints, EveryStream,
                         ::testing::Values(CirraEffectiveInternalSpeakers, CirraEffectiveExternalSpeakers,
                                           CirraEffectiveHeadphones, CirraEffectiveSPDIF,
                                           CirraEffectiveHDMI));

// The two channels use different seeds, so they are not copies of each other.
samples programme(size_t frames, double rate_hz) {
  return interleave({gated(pink_noise(frames, rate_hz, -23, 1), rate_hz),
                     gated(pink_noise(frames, rate_hz, -23, 2), rate_hz)});
}

TEST(Robustness, ReturnsToItsUsualLevelAfterAWildSample) {
  for (const auto& [endpoint, rate_hz] :
       {std::pair{CirraEffectiveHeadphones, 48000.0f}, {CirraEffectiveInternalSpeakers, 16000.0f}}) {
    // One second of interleaved stereo, counted in samples. The input below is eight such seconds,
    // and halving turns samples into frames.
    const auto second = static_cast<size_t>(2 * rate_hz);
    const module_settings settings = with_every_feature({.endpoint = endpoint, .rate_hz = rate_hz});
    samples input = programme(8 * second / 2, rate_hz);
    // Captures the input by reference and builds a new rig each time, so every call hears the
    // current wild sample from a fresh start.
    const auto final_level = [&] {
      const samples output = module_rig(settings).process(input);
      EXPECT_LT(peak(output), 2);
      return level_db(std::span(output).last(second));
    };
    const double usual = final_level();
    for (const float wild : {NAN, -INFINITY, 3e38f}) {
      // Lands on the first channel one second in, replacing the previous wild value. Six seconds
      // remain for recovery before the last one is measured.
      input[second] = wild;
      EXPECT_NEAR(final_level(), usual, 1) << wild << " at " << rate_hz << " Hz";
    }
  }
}

TEST(Robustness, ObjectsOnTwoThreadsDoNotAffectEachOther) {
  const samples input = programme(48000, 48000);
  const auto render = [&](CirraEffectiveEndpoint endpoint) {
    return module_rig(with_every_feature({.endpoint = endpoint})).process(input, 100);
  };
  samples headphones, speakers;
  {
    // Each thread writes only its own result. The jthreads join at the closing brace, so both
    // results are complete before they are compared with renders made one at a time.
    const std::jthread first([&] { headphones = render(CirraEffectiveHeadphones); });
    const std::jthread second([&] { speakers = render(CirraEffectiveInternalSpeakers); });
  }
  EXPECT_EQ(headphones, render(CirraEffectiveHeadphones));
  EXPECT_EQ(speakers, render(CirraEffectiveInternalSpeakers));
}

}  // namespace
}  // namespace talvo::test
