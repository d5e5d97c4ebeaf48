// Audio through the whole chain, engine included.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <span>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

struct rate_case {
  float rate_hz;
  uint32_t latency;
};

constexpr rate_case kRates[] = {
    {8000, 348},   {11025, 348},  {16000, 676},  {22050, 676},   {32000, 1281},  {44100, 1281},
    {48000, 1281}, {88200, 2629}, {96000, 2629}, {176400, 5221}, {192000, 5221},
};

TEST(Stream, ReportsTheLatencyOfItsRate) {
  for (const auto& [rate_hz, latency] : kRates) {
    EXPECT_EQ(module_rig({.rate_hz = rate_hz}).latency(), latency) << rate_hz;
    EXPECT_EQ(module_rig({.rate_hz = rate_hz + 0.5f, .input = kLayoutMono, .output = {4, 0x33}}).latency(),
              latency);
  }
}

TEST(Stream, AnImpulseComesOutAsLateAsReported) {
  for (const auto& [rate_hz, latency] : kRates) {
    module_rig module({.rate_hz = rate_hz});
    for (const size_t position : {0, 1, 2, 3}) {  // each phase of the converters
      samples impulse(2 * latency + 4 - position);
      impulse[position] = 0.25f;
      const samples response = channel_of(module.process(interleave({impulse, {}})), 2, 0);
      const auto loudest = std::ranges::max_element(response);
      EXPECT_GT(*loudest, 0.25f / 8) << rate_hz;
      EXPECT_NEAR(loudest - response.begin() - position, latency, 1) << rate_hz;
    }
  }
}

TEST(Stream, NoOldAudioFollowsBufferSilent) {
  for (const auto& [rate_hz, latency] : kRates) {
    module_rig module({.rate_hz = rate_hz});
    EXPECT_GT(level_db(module.process(white_noise(2 * (2 * latency + 1), -10))), -40) << rate_hz;
    ASSERT_EQ(module->BufferSilent(), S_OK);
    EXPECT_EQ(peak(module.process(samples(2 * 2 * latency))), 0) << rate_hz;
  }
}

// The limiter makes up the headroom that the engine keeps with a boost that glides up from 0 dB, one pole a
// step of 64 frames from the engine's first block on, and fades from each step's boost to the next along a
// raised cosine. This is the gain that it gives an engine frame, against the boost that it settles at.
double gliding_boost(double rate_hz, size_t engine_frame) {
  constexpr size_t kStep = 64;
  constexpr double kHeadroomDb = 18;
  constexpr double kHalfLifeSeconds = 0.01;
  const double pole = std::exp2(-double(kStep) / (rate_hz * kHalfLifeSeconds));
  const double target = amplitude_from_db(kHeadroomDb);
  const auto boost = [&](size_t steps) { return target - (target - 1) * std::pow(pole, double(steps)); };
  const size_t step = engine_frame / kStep;
  const double fade =
      std::pow(std::sin(std::numbers::pi * (double(engine_frame % kStep) + 0.5) / (2 * kStep)), 2);
  return (boost(step) + (boost(step + 1) - boost(step)) * fade) / target;
}

// A steady tone comes out low for its first milliseconds, by as much as the boost has still to glide when the
// tone reaches the limiter. A BufferSilent lets the glide pass in silence, and each StreamReset starts it
// again. Without the engine nothing glides. The guide gives these figures to a tenth of a decibel.
TEST(Stream, StartsLowWhileTheLimitersBoostGlidesUp) {
  constexpr double kWindowsMs[] = {0, 5, 10, 20, 40, 80};
  constexpr double kSettledMs[] = {80, 160};
  constexpr size_t kGatheredFrames = 256;  // the engine's block, which waits for its last frame
  constexpr double kModelDb = 0.015;       // that the banks' own start and their ripple may move a window
  constexpr double kAfterSilenceDb = 0.05;
  constexpr float kEngineRatesHz[] = {32000, 44100, 48000};
  enum class start { fresh, silence, again, without_engine };
  constexpr const char* kStarts[] = {"after StreamReset", "after BufferSilent",
                                     "after a stream and StreamReset", "without the engine"};
  for (const auto& [rate_hz, latency] : kRates) {
    const bool engine_rate = std::ranges::find(kEngineRatesHz, rate_hz) != std::end(kEngineRatesHz);
    const auto frame = [&](double ms) { return static_cast<size_t>(ms * rate_hz / 1000); };
    const samples tone = sine(frame(kSettledMs[1]), rate_hz, 1000, -20);
    for (const start how : {start::fresh, start::silence, start::again, start::without_engine}) {
      SCOPED_TRACE(testing::Message() << rate_hz << " Hz, " << kStarts[int(how)]);
      const module_settings settings{.rate_hz = rate_hz,
                                     .input = kLayoutMono,
                                     .output = kLayoutMono,
                                     .library_load = how != start::without_engine};
      module_rig module(settings);
      if (how == start::silence) {
        EXPECT_EQ(module->BufferSilent(), S_OK);
      } else if (how == start::again) {
        module.process(tone);
        EXPECT_EQ(stream_reset(*module, settings), S_OK);
      }
      const samples heard = module.process_aligned(tone);
      const auto gain_db = [&](size_t from, size_t to) {
        const auto part = [&](const samples& signal) { return std::span(signal).subspan(from, to - from); };
        return level_db(part(heard)) - level_db(part(tone));
      };
      const size_t engine_frames_before =
          (how == start::silence ? 2 * latency : 0) + latency - kGatheredFrames;
      const auto modelled_db = [&](size_t from, size_t to) {
        if (how == start::without_engine) return 0.0;
        double power = 0;
        for (size_t f = from; f < to; ++f) {
          power += std::pow(gliding_boost(rate_hz, engine_frames_before + f), 2);
        }
        return 10 * std::log10(power / double(to - from));
      };
      // The converters' delays let the glide run longer or shorter before the tone arrives.
      const bool modelled = engine_rate || how == start::without_engine;
      const double settled_db = gain_db(frame(kSettledMs[0]), frame(kSettledMs[1]));

      for (size_t window = 0; window + 1 < std::size(kWindowsMs); ++window) {
        SCOPED_TRACE(testing::Message() << "from " << kWindowsMs[window] << " ms");
        const size_t from = frame(kWindowsMs[window]), to = frame(kWindowsMs[window + 1]);
        const double db = gain_db(from, to) - settled_db;
        if (modelled) {
          EXPECT_NEAR(db, modelled_db(from, to), kModelDb);
        }
        if (how == start::silence) {
          EXPECT_NEAR(db, 0, kAfterSilenceDb);
        } else if (!modelled && window == 0) {
          EXPECT_GT(db, -1.6);
          EXPECT_LT(db, -0.6);
        }
      }
    }
  }
}

// A steady tone, mono in and out, from the start of a stream or from a BufferSilent after it. Its gain in a
// part of its first second is given against the level at which it settles, its level from 1 to 2 s.
class tone_start {
 public:
  tone_start(module_settings settings, bool after_silence, double level_db = -20)
      : rate_hz_(settings.rate_hz), tone_(sine(frame(2000), rate_hz_, 1000, level_db)) {
    settings.input = settings.output = kLayoutMono;
    module_rig module(settings);
    if (after_silence) {
      EXPECT_EQ(module->BufferSilent(), S_OK);
    }
    heard_ = module.process_aligned(tone_);
  }

  double db(double from_ms, double to_ms) const { return gain_db(from_ms, to_ms) - gain_db(1000, 2000); }

 private:
  size_t frame(double ms) const { return static_cast<size_t>(ms * rate_hz_ / 1000); }
  double gain_db(double from_ms, double to_ms) const {
    const auto part = [&](const samples& signal) {
      return std::span(signal).subspan(frame(from_ms), frame(to_ms) - frame(from_ms));
    };
    return level_db(part(heard_)) - level_db(part(tone_));
  }

  float rate_hz_;
  samples tone_;
  samples heard_;
};

// The intelligent equaliser adapts to the programme from the first block, and adds to the glide's shortfall.
// Silence gives it nothing to adapt to, so a BufferSilent takes away only the glide's part. The graphic
// equaliser changes neither, even at +12 dB, and dialog enhancement neither at its default amounts. At 0.5 it
// lifts the tone that follows a BufferSilent, which then settles only within the first second. The guide
// gives these figures to a tenth of a decibel.
TEST(Stream, StartsLowerStillWhileTheIntelligentEqualiserAdapts) {
  constexpr double kAccuracyDb = 0.05;
  constexpr double kSettledDb = 0.1;
  const struct {
    float rate_hz;
    double fresh_db;
    double after_silence_db;
    double enhanced_after_silence_db;  // both of dialog enhancement's amounts at 0.5
    double louder_fresh_db;            // the tone at -10 dB, the equaliser alone; NaN where none is given
  } kStarts[] = {{32000, -1.3, -0.6, -0.4, NAN},
                 {44100, -2.2, -0.8, -0.8, -2.3},
                 {48000, -3.6, -2.0, -2.0, -3.7},
                 {96000, -3.6, -1.9, -1.6, -3.7},
                 {192000, -3.6, -2.0, -1.8, -3.7}};
  module_settings graphic{.graphic_eq = true};
  std::ranges::fill(graphic.patches.m_EQ.stdEqGain, 12.0f);
  module_settings all = graphic;
  all.intelligent_eq = all.dialog = true;
  module_settings enhanced = all;
  enhanced.patches.m_dialogEnhancement = {.dialogEnhancmentCenter = 0.5f, .dialogEnhancementDucking = 0.5f};
  for (const auto& [rate_hz, fresh_db, after_silence_db, enhanced_after_silence_db, louder_fresh_db] :
       kStarts) {
    SCOPED_TRACE(testing::Message() << rate_hz << " Hz");
    graphic.rate_hz = all.rate_hz = enhanced.rate_hz = rate_hz;
    const module_settings alone{.rate_hz = rate_hz, .intelligent_eq = true};
    EXPECT_NEAR(tone_start(graphic, false).db(0, 5), tone_start({.rate_hz = rate_hz}, false).db(0, 5), 0.01);
    for (const module_settings& settings : {all, enhanced, alone}) {
      const tone_start fresh(settings, false);
      EXPECT_NEAR(fresh.db(0, 5), fresh_db, kAccuracyDb);
      if (rate_hz == 48000) {
        EXPECT_NEAR(fresh.db(5, 10), -3.1, kAccuracyDb);
      }
      for (const double from_ms : {40, 80, 160, 320, 640}) {
        EXPECT_NEAR(fresh.db(from_ms, 2 * from_ms), 0, kSettledDb) << "from " << from_ms << " ms";
      }
    }
    for (const module_settings& settings : {all, alone}) {
      EXPECT_NEAR(tone_start(settings, true).db(0, 5), after_silence_db, kAccuracyDb);
    }
    if (!std::isnan(louder_fresh_db)) {
      EXPECT_NEAR(tone_start(alone, false, -10).db(0, 5), louder_fresh_db, kAccuracyDb);
    }

    const tone_start enhanced_start(enhanced, true);
    EXPECT_NEAR(enhanced_start.db(0, 5), enhanced_after_silence_db, kAccuracyDb);
    if (rate_hz == 32000) {
      EXPECT_NEAR(enhanced_start.db(20, 40), 0.9, kAccuracyDb);
    } else if (rate_hz == 44100) {
      EXPECT_NEAR(enhanced_start.db(80, 160), 0, kSettledDb);
    } else {
      EXPECT_NEAR(enhanced_start.db(80, 160), 0.3, kAccuracyDb);
      EXPECT_NEAR(enhanced_start.db(600, 800), 0.3, kAccuracyDb);
    }
  }
}

TEST(Stream, TheOutputIsTheSameBitsHoweverTheCallsAreCut) {
  const module_settings kStreams[] = {
      with_every_feature({.endpoint = CirraEffectiveHeadphones}),
      {.rate_hz = 8000, .input = {8, 0x6CF}, .output = {8, 0x6CF}},
      {.rate_hz = 22050, .input = kLayoutMono},
      {.rate_hz = 88200, .input = kLayout51, .output = {4, 0x107}},
      {.rate_hz = 192000},
  };
  for (const module_settings& settings : kStreams) {
    SCOPED_TRACE(settings.rate_hz);
    const UINT frames = settings.rate_hz == 192000 ? 100000 : static_cast<UINT>(settings.rate_hz / 8);
    samples input = white_noise(frames * settings.input.channels, -20);
    module_rig module(settings);
    const samples whole = module.process(input);
    EXPECT_GT(level_db(whole), -40);

    for (const size_t call_frames : {1, 100, 257}) {
      ASSERT_EQ(stream_reset(*module, settings), S_OK);
      EXPECT_EQ(module.process(input, call_frames), whole) << "calls of " << call_frames;
    }
    if (settings.input.channels == settings.output.channels) {
      EXPECT_EQ(module_rig(settings)->ProcessAudio(input.data(), input.data(), frames), S_OK);
      EXPECT_EQ(input, whole) << "in place";
    }
  }
}

TEST(Stream, WildSamplesAreTamedOnTheirWayIn) {
  const std::pair<float, float> kTamed[] = {
      {NAN, 0}, {INFINITY, 0}, {-INFINITY, 0}, {3e38f, 256}, {-257, -256}};
  samples wild = white_noise(2 * 4096, -20), tame = wild;
  for (size_t index = 100; const auto& [from, to] : kTamed) {
    wild[index] = from;
    tame[index] = to;
    index += 301;
  }
  const module_settings settings = with_every_feature({.endpoint = CirraEffectiveHeadphones});
  EXPECT_EQ(module_rig(settings).process(wild), module_rig(settings).process(tame));
}

TEST(Stream, MonoReachesALoneSpeakerThroughAVirtualizer) {
  const samples input = white_noise(8192, -20);
  for (const bool fill : {false, true}) {
    module_rig module({.endpoint = CirraEffectiveInternalSpeakers,
                       .input = kLayoutMono,
                       .output = kLayoutMono,
                       .mono_speaker_fill = fill});
    EXPECT_NEAR(level_db(module.process_aligned(input)), -20, 0.2) << "fill " << fill;
    ASSERT_EQ(module->ChangePresetPatchEnable(eVirtualSurroundTech, 1, 0), S_OK);
    EXPECT_NEAR(level_db(module.process_aligned(input)), -20, 6) << "fill " << fill;
  }
}

// A stream of one speaker is mono whichever speaker that is, a top one included, and is heard as if it were
// the centre's.
TEST(Stream, MonoFromAnySpeakerIsHeardLikeMonoInTheCentre) {
  struct mono_case {
    stream_layout input;
    size_t speaker_channel;
    int lfe_channel;  // negative without one
  };
  constexpr mono_case kMonos[] = {
      {{1, 0x1}, 0, -1},     {{1, 0x400}, 0, -1},     {{1, 0x800}, 0, -1}, {{1, 0x10000}, 0, -1},
      {{1, 0x20000}, 0, -1}, {{1, 0x40000}, 0, -1},   {{2, 0x808}, 1, 0},  {{2, 0x10008}, 1, 0},
      {{2, 0x28}, 1, 0},     {{3, 0x80000808}, 1, 0},
  };
  const samples speaker = white_noise(4096, -20, 1), lfe = white_noise(4096, -30, 2);
  for (const bool engine : {false, true}) {
    for (const bool fill : {false, true}) {
      for (const stream_layout output : {kLayoutStereo, kLayout51}) {
        module_settings settings{.output = output, .mono_speaker_fill = fill, .library_load = engine};
        for (const auto& [input, speaker_channel, lfe_channel] : kMonos) {
          SCOPED_TRACE(testing::Message()
                       << input.channels << " channels of mask " << std::hex << input.mask << " to "
                       << output.channels << ", fill " << fill << ", engine " << engine);
          std::vector<samples> channels(input.channels), centre_channels{speaker};
          channels[speaker_channel] = speaker;
          settings.input = kLayoutMono;
          if (lfe_channel >= 0) {
            channels[lfe_channel] = lfe;
            centre_channels.push_back(lfe);
            settings.input = {2, 0xC};
          }
          const samples centre = module_rig(settings).process(interleave(centre_channels));
          settings.input = input;
          EXPECT_EQ(module_rig(settings).process(interleave(channels)), centre);
          EXPECT_GT(level_db(centre), -40);
        }
      }
    }
  }
}

// Two, six or eight channels of a mask that is exactly stereo, 5.1 or 7.1 are the layout of their count,
// whichever of those masks they come with. Without the engine, fewer channels are copied by position into an
// output of exactly stereo, 5.1 or 7.1 that has more, and the rest of it is silent.
TEST(Stream, AnExactMaskIsTakenByItsChannelCount) {
  constexpr uint32_t kExactMasks[] = {0x3, 0x3F, 0x60F, 0x63F};
  for (const bool engine : {true, false}) {
    for (const stream_layout output : {kLayoutMono, kLayoutStereo, kLayout51, kLayout71}) {
      for (const stream_layout counted : {kLayoutStereo, kLayout51, kLayout71}) {
        std::vector<samples> channels;
        for (uint32_t channel = 0; channel < counted.channels; ++channel) {
          channels.push_back(white_noise(4096, -20, channel + 1));
        }
        const samples input = interleave(channels);
        module_settings settings{.input = counted, .output = output, .library_load = engine};
        const samples expected = module_rig(settings).process(input);
        EXPECT_GT(level_db(expected), -40);
        for (const uint32_t mask : kExactMasks) {
          settings.input.mask = mask;
          EXPECT_EQ(bits_of(module_rig(settings).process(input)), bits_of(expected))
              << counted.channels << " channels of mask " << std::hex << mask << " to mask " << output.mask
              << (engine ? " with" : " without") << " the engine";
        }
      }
    }
  }

  const struct {
    stream_layout input;
    stream_layout output;
    samples expected;
  } kPadded[] = {
      {{1, 0x3}, kLayoutStereo, {1, 0}},
      {{3, 0x63F}, {6, 0x60F}, {1, 2, 3, 0, 0, 0}},
      {{5, 0x3F}, kLayout71, {1, 2, 3, 4, 5, 0, 0, 0}},
      {{7, 0x3}, kLayout71, {1, 2, 3, 4, 5, 6, 7, 0}},
  };
  for (const auto& [input, output, expected] : kPadded) {
    samples frame(input.channels);
    std::iota(frame.begin(), frame.end(), 1.0f);
    EXPECT_EQ(module_rig({.input = input, .output = output, .library_load = false}).process(frame), expected)
        << input.channels << " channels of mask " << std::hex << input.mask << " to mask " << output.mask;
  }
}

}  // namespace
}  // namespace talvo::test
