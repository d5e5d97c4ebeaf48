// What a host hears of the leveller, the modeller and the dynamic equalizer, each with every other feature
// off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "tests/support/module.h"
#include "tests/support/speech.h"

namespace talvo::test {
namespace {

constexpr size_t kSecond = 48000;

samples programme(double level_db) { return gated(pink_noise(2 * kSecond, kSecond, level_db), kSecond); }

// Plays a signal on both channels, as often as it fits into the time, and returns the last round's left one.
samples play(module_rig& module, const samples& signal, size_t seconds) {
  const samples stereo = interleave({signal, signal});
  samples output;
  for (size_t played = 0; played < seconds * kSecond; played += signal.size()) {
    output = module.process(stereo);
  }
  return channel_of(output, 2, 0);
}

double settled_gain_db(const module_settings& settings, const samples& signal, size_t seconds) {
  module_rig module(settings);
  return level_db(play(module, signal, seconds)) - level_db(signal);
}

module_settings levelling(float target_db = -20, uint32_t amount = 7) {
  module_settings settings{.leveller = true};
  settings.patches.m_volume = {.talvoVolumeLevelerAmount = amount,
                               .talvoVolumeLevelerInTarget = target_db,
                               .talvoVolumeLevelerOutTarget = target_db};
  return settings;
}

struct level_case {
  double input_db;
  double gain_db;
};
class LevellerHeard : public ::testing::TestWithParam<level_case> {};

TEST_P(LevellerHeard, TakesTheProgrammeTowardsTheTarget) {
  EXPECT_NEAR(settled_gain_db(levelling(), programme(GetParam().input_db), 90), GetParam().gain_db, 2);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevellerHeard,
                         ::testing::Values(level_case{-13, -13}, level_case{-23, -4}, level_case{-33, 1},
                                           level_case{-43, 9}, level_case{-53, 13}, level_case{-73, 6}));

TEST(VolumeHeard, TheLevellerCatchesASuddenRise) {
  module_rig module(levelling());
  EXPECT_NEAR(level_db(play(module, programme(-43), 60)) + 43, 9, 2);

  const samples loud = programme(-13);
  const samples heard = play(module, loud, 1);
  const size_t length = kSecond / 20;
  const size_t start = 3 * kSecond / 10 - length;
  EXPECT_NEAR(level_db(std::span(heard).subspan(start + module.latency(), length)) -
                  level_db(std::span(loud).subspan(start, length)),
              -6.5, 2);
}

TEST(VolumeHeard, TheLevellerGoesByTheDistanceFromTheTarget) {
  for (const double input_db : {-18, -43}) {
    EXPECT_NEAR(settled_gain_db(levelling(-30), programme(input_db - 10), 6),
                settled_gain_db(levelling(-20), programme(input_db), 6), 0.5)
        << input_db;
  }
}

TEST(VolumeHeard, AHigherAmountBringsVoicesCloserTogether) {
  const auto remaining_db = [](uint32_t amount) {
    return 24 + settled_gain_db(levelling(-20, amount), speech(8 * kSecond, -20), 16) -
           settled_gain_db(levelling(-20, amount), speech(8 * kSecond, -44), 16);
  };
  EXPECT_NEAR(remaining_db(0), 12, 3);
  EXPECT_LT(remaining_db(10), 4);
}

struct frequency_range {
  double low_hz;
  double high_hz;
};
constexpr frequency_range kLowestBand{20, 80};
constexpr frequency_range kMiddleBand{950, 1100};
constexpr frequency_range kPresenceBand{2700, 3300};
constexpr frequency_range kTopBand{16000, 23000};

// The gains that steady pink noise at -23 dB settles at.
class noise_response {
 public:
  explicit noise_response(const module_settings& settings) {
    module_rig module(settings);
    output_ = play(module, input_, 4);
  }
  double operator()(frequency_range band) const {
    return band_level_db(output_, kSecond, band.low_hz, band.high_hz) -
           band_level_db(input_, kSecond, band.low_hz, band.high_hz);
  }

 private:
  samples input_ = pink_noise(2 * kSecond, kSecond, -23);
  samples output_;
};

TEST(VolumeHeard, TheModellerMakesUpForTheBassThatALowVolumeLoses) {
  for (const auto& [volume_db, bass_db] : {std::pair{0.0f, 0}, {-20.0f, 7}, {-40.0f, 16}}) {
    module_settings settings{.master_volume_db = volume_db};
    settings.patches.m_volume.talvoVolumeModelerOnElseOff = 1;
    const noise_response gain_db(settings);
    EXPECT_NEAR(gain_db(kLowestBand), bass_db, 2) << volume_db;
    EXPECT_NEAR(gain_db(kMiddleBand), 0, 1) << volume_db;
    if (volume_db == 0) {
      EXPECT_NEAR(gain_db(kTopBand), 0, 2);
    }
  }
}

// The volumes are applied behind the module, but from a playback level of -108 dB down the modeller mutes
// what it hears: about 130 dB down. The level is their sum, with the modeller's calibration and the
// maximiser's gain while the maximiser runs. Just above, the modeller lifts the tone. The guide gives these
// figures.
TEST(VolumeHeard, TheModellerMutesFromMinus108DbOfPlaybackLevel) {
  constexpr double kToneDb = -22;
  const samples tone = sine(2 * kSecond, kSecond, 1000, kToneDb);
  const struct {
    float stream_volume_db;
    float master_volume_db;
    float calibration_db;
    bool maximiser;
    double heard_db;  // NaN where it is only not muted
  } kCases[] = {
      {0, -107.5f, 0, false, -16.8},         {0, -107.9375f, 0, false, NAN},
      {0, -108, 0, false, kToneDb - 130},    {-8, -100, 0, false, kToneDb - 130},
      {0, -150, 0, false, kToneDb - 130},    {0, -87.9375f, -20, false, NAN},
      {0, -88, -20, false, kToneDb - 130},   {0, -116.9375f, 0, true, NAN},
      {0, -117, 0, true, kToneDb - 130 + 9},  // the gain comes after
  };
  for (const auto& [stream_db, master_db, calibration_db, maximiser, heard_db] : kCases) {
    SCOPED_TRACE(testing::Message() << stream_db << " + " << master_db << " dB, calibration "
                                    << calibration_db << " dB, maximiser " << maximiser);
    module_settings settings{.input = kLayoutMono,
                             .output = kLayoutMono,
                             .leveller = maximiser,
                             .maximiser = maximiser,
                             .stream_volume_db = stream_db,
                             .master_volume_db = master_db};
    settings.patches.m_volume.talvoVolumeModelerOnElseOff = 1;
    settings.patches.m_volume.talvoVolumeModelerCalibration = calibration_db;
    const samples heard = module_rig(settings).process_aligned(tone);
    const double settled_db = level_db(std::span(heard).subspan(kSecond));
    if (std::isnan(heard_db)) {
      EXPECT_GT(settled_db, kToneDb - 10);
    } else {
      EXPECT_NEAR(settled_db, heard_db, heard_db < -100 ? 3 : 0.1);
    }

    settings.patches.m_volume.talvoVolumeModelerOnElseOff = 0;
    const samples unmodelled = module_rig(settings).process_aligned(tone);
    EXPECT_GT(level_db(std::span(unmodelled).subspan(kSecond)), kToneDb - 10) << "without the modeller";
  }
}

TEST(VolumeHeard, TheDynamicEqualizerEvensOutLoudnessInProportionToItsAmount) {
  for (const float amount : {0.0f, 0.5f, 1.0f}) {
    module_settings settings{.intelligent_eq = true};
    settings.patches.m_EQ.dynEqAmount = amount;
    const noise_response gain_db(settings);
    EXPECT_NEAR(gain_db(kLowestBand), 10 * amount, 2) << amount;
    EXPECT_NEAR(gain_db(kPresenceBand), -5.5 * amount, 2) << amount;
    EXPECT_NEAR(gain_db(kTopBand), 15 * amount, 2) << amount;
  }
}

// With the input target at its lowest, a tone a few dB over full scale drives its band beyond the end of the
// loudness curve. Above that, more level is still more loudness: each 3 dB more in is cut a little more and
// still comes out a little louder.
TEST(VolumeHeard, AnOverloadedToneIsTurnedDownTheMoreTheLouderItIs) {
  double previous_db = 0;
  for (const double level_db : {-2, 1, 4, 7, 10}) {  // RMS: from 1 dB over full scale to 13 dB over
    const double gain_db = settled_gain_db(levelling(-40), sine(kSecond, kSecond, 2800, level_db), 2);
    EXPECT_LT(gain_db, -10) << level_db;
    EXPECT_GT(gain_db, -60) << level_db;
    if (level_db > -2) {
      EXPECT_LT(gain_db, previous_db) << level_db;
      EXPECT_GT(gain_db, previous_db - 3) << level_db;
    }
    previous_db = gain_db;
  }
}

}  // namespace
}  // namespace talvo::test
