// The dialog enhancer's stages, one at a time, against their formulas: in decibels, or block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "nodes/loudness/dialog_core.h"

namespace talvo::test {
namespace {

constexpr zr_rate_index kRates[] = {ZR_RATE_48000, ZR_RATE_44100, ZR_RATE_32000};
constexpr size_t kSpeechBand = 10;  // about 2 kHz

double db(float level) { return double{level} * kFullScaleDb; }
int blocks_in(double seconds, zr_rate_index rate) {
  return static_cast<int>(std::lround(seconds * zr_rate_from_index(rate) / kBlockFrames));
}

band_row flat(double db_at_band_15, double db_per_band = 0) {
  band_row row;
  for (int band = 0; band < int{kBands}; ++band) {
    row[band] = level_from_db(db_at_band_15 + db_per_band * (band - 15));
  }
  return row;
}

dele_analysis group_at(double level_db, double threshold_db, double active_db, float speech_score = 1) {
  return {.level = flat(level_db),
          .speech_score = speech_score,
          .threshold = flat(threshold_db),
          .active_level = flat(active_db)};
}

// How each rate's tuning follows from that of 48000 Hz. A share per block is raised to the ratio of the
// blocks' lengths: for a memory the share that a block leaves, which keeps its time constant, but for the
// smoother the share that a block takes. A window holds the whole blocks that fit in its time at 48000 Hz. A
// step per block is scaled with the rate, so that for all their longer blocks the lower rates move more
// slowly. The attack's share, the noise floor's memory per deviation and the crossfade's step were tuned in
// fifteen fractional bits, and are rounded to them.
double block_ratio(zr_rate_index rate) { return 48000.0 / zr_rate_from_index(rate); }
double share_at(double share_at_48000, zr_rate_index rate) {
  return std::pow(share_at_48000, block_ratio(rate));
}
int blocks_at(int blocks_at_48000, zr_rate_index rate) {
  return static_cast<int>(blocks_at_48000 / block_ratio(rate));
}
double step_at(double step_at_48000, zr_rate_index rate) { return step_at_48000 / block_ratio(rate); }
double in_fifteen_bits(double share) { return std::round(share * 32768) / 32768; }

// What was tuned at each rate by itself and follows from no rule: the linear terms of the smoother's share of
// a step, and a quarter of the margin that the ducker keeps between the background and the dialog.
constexpr per_rate<double> kRisingLinearTerms = {0, -0.1091646, -0.7153664};
constexpr per_rate<double> kFallingLinearTerms = {0, -0.04365683, -0.1452274};
// clang-format off
constexpr per_rate<band_row> kQuarterMargins = {
    .at_48000 = {0.001492308, 0.003318062, 0.006134219, 0.01360284, 0.02318449, 0.02863101, 0.03177415,
                 0.03473172, 0.03678289, 0.03808573, 0.03800428, 0.03651189, 0.0337261, 0.02607062, 0.018186,
                 0.01176086, 0.00421528, 0, 0, 0},
    .at_44100 = {0.001492308, 0.003043383, 0.005100843, 0.01147895, 0.02064937, 0.02730383, 0.03062669,
                 0.03341005, 0.03628659, 0.03767187, 0.03819513, 0.03708506, 0.03458768, 0.02632921,
                 0.01897187, 0.0120649, 0.004334631, 0.0003122429, 0, 0},
    .at_32000 = {0.001492308, 0.002186918, 0.004436669, 0.01235807, 0.0211162, 0.02798139, 0.03226708,
                 0.03591027, 0.03707376, 0.03827439, 0.03800428, 0.03685895, 0.03456455, 0.02751878,
                 0.01850752, 0.01119802, 0.00421528, 0.0001195003, 0, 0},
};
// clang-format on

// The smoother speeds up between steps of 2 and 10 dB, so that its excess over the first runs up to this.
constexpr double kStepRange = 8.0 / 130;

// The tuning of one rate, in the units of the stages (levels in fractions of 130 dB) and in the single
// precision that they hold it in.
struct rate_tuning {
  zr_rate_index rate;
  std::array<float, 3> rising;  // the smoother's share of a step: quadratic, linear and constant terms
  std::array<float, 3> falling;
  int syllable_blocks;   // the speech detector's window
  int level_blocks;      // the noise floor's window of levels
  int deviation_blocks;  // and of their deviations
  float memory_per_deviation;
  float memory_offset;
  float active_memory;
  float absence_release;
  float masked_release;
  float attack_memory;
  float attack_uptake;
  float dialog_memory;
  float duck_step;  // of a quarter level
  float background_memory;
  float target_memory;
  band_row quarter_margin;
  float fade_step;
};

// The smoother takes 40 to 99 % of a rising step at 48000 Hz as the step grows, and 5 to 35 % of a falling
// one. Both ends follow the rate, and the quadratic term joins them beside the linear one that was tuned.
std::array<float, 3> step_response(double least, double most, double linear, zr_rate_index rate) {
  const double constant = share_at(least, rate);
  const double quadratic =
      (share_at(most, rate) - constant - linear * 4 * kStepRange) / std::pow(16 * kStepRange, 2);
  return {static_cast<float>(quadratic), static_cast<float>(linear), static_cast<float>(constant)};
}

rate_tuning tuning_at(zr_rate_index rate) {
  // The noise floor's memory runs from 0.99 under a steady level to 0.9999 under one that fluctuates, along a
  // line through half the deviations of 0.5 and 1.5 dB, which the stage scales by 2.03125.
  constexpr double kSteady = 0.5 / 130, kFluctuating = 1.5 / 130, kMemoryScale = 2.03125;
  const double steady = share_at(0.99, rate) / kMemoryScale,
               fluctuating = share_at(0.9999, rate) / kMemoryScale;
  const double memory_per_deviation = in_fifteen_bits((fluctuating - steady) / (kFluctuating - kSteady));
  const double attack_memory = in_fifteen_bits(share_at(0.2, rate));
  const auto single = [](double value) { return static_cast<float>(value); };
  return {.rate = rate,
          .rising = step_response(0.4, 0.99, kRisingLinearTerms[rate], rate),
          .falling = step_response(0.05, 0.35, kFallingLinearTerms[rate], rate),
          .syllable_blocks = blocks_at(18, rate),
          .level_blocks = blocks_at(50, rate),
          .deviation_blocks = blocks_at(4, rate),
          .memory_per_deviation = single(memory_per_deviation),
          .memory_offset = single(steady - memory_per_deviation * kSteady),
          .active_memory = single(share_at(0.85, rate)),
          .absence_release = single(step_at(0.01 / 130, rate)),
          .masked_release = single(step_at(0.1 / 130, rate)),
          .attack_memory = single(attack_memory),
          .attack_uptake = single(1 - attack_memory),
          .dialog_memory = single(share_at(0.998, rate)),
          .duck_step = single(step_at(0.05 / 130 / 4, rate)),
          .background_memory = single(share_at(0.998, rate)),
          .target_memory = single(share_at(0.98, rate)),
          .quarter_margin = kQuarterMargins[rate],
          .fade_step = single(in_fifteen_bits(step_at(0.01, rate)))};
}

const rate_tuning kTunings[] = {tuning_at(ZR_RATE_48000), tuning_at(ZR_RATE_44100), tuning_at(ZR_RATE_32000)};

double uniform(std::mt19937& random, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random);
}
float uniform_level(std::mt19937& random, double low_db, double high_db) {
  return level_from_db(uniform(random, low_db, high_db));
}

TEST(DialogSmoother, TakesLargeStepsQuicklyAndSmallOnesSlowly) {
  const struct {
    double step_db;
    double share_at_48000;
  } kCases[] = {{1, 0.4}, {20, 0.99}, {-1, 0.05}, {-20, 0.35}};

  for (const zr_rate_index rate : kRates) {
    for (const auto& [step_db, share_at_48000] : kCases) {
      dele_level_smoother smoother;
      dele_level_smoother_setup(smoother, rate);
      const double share = db(dele_level_smoother_process(smoother, flat(step_db), 0)[0]) / step_db;
      // What a block takes, rather than what it leaves, is what scales with the rate.
      EXPECT_NEAR(share, share_at(share_at_48000, rate), 1e-3) << rate << " " << step_db;
    }
  }
}

// One block of the smoother, from a smoothed level towards a new one.
double smoothed(const rate_tuning& tuning, double held, double level) {
  const double target = std::max(level, -120.0 / 130);
  const double step = std::abs(target - held);
  const auto [quadratic, linear, constant] = target >= held ? tuning.rising : tuning.falling;
  const double excess = step > 10.0 / 130 ? kStepRange : std::max(step - 2.0 / 130, 0.0);
  const double share = constant + linear * 4 * excess + quadratic * std::pow(16 * excess, 2);
  return held + share * (target - held);
}

TEST(DialogSmoother, FollowsItsStepResponseAtEveryRate) {
  std::mt19937 random(2);
  const float attenuation = level_from_db(-6);
  for (const rate_tuning& tuning : kTunings) {
    dele_level_smoother smoother;
    dele_level_smoother_setup(smoother, tuning.rate);
    band_array<double> expected{};
    for (int block = 0; block < 400; ++block) {
      // Mostly steps of up to 14 dB, which cross both bends of the response, and some leaps anywhere.
      band_row level;
      for (size_t band = 0; band < kBands; ++band) {
        const double held_db = expected[band] * kFullScaleDb + 6;
        level[band] =
            random() % 4 ? level_from_db(held_db + uniform(random, -14, 14)) : uniform_level(random, -135, 0);
      }
      const band_row& result = dele_level_smoother_process(smoother, level, attenuation);
      for (size_t band = 0; band < kBands; ++band) {
        expected[band] = smoothed(tuning, expected[band], double{level[band]} + attenuation);
        ASSERT_NEAR(result[band], expected[band], 1e-6) << tuning.rate << " " << block;
      }
    }
  }
}

// The score by its definition, from all the spectra so far.
double next_score(double score, const std::vector<band_row>& spectra, std::vector<double>& changes,
                  int window) {
  const auto now = static_cast<int>(spectra.size());
  double shared = 0;
  double energy = 0;
  for (size_t band = 0; band < kBands; ++band) {
    double sums[2] = {};
    for (int age = 0; age < std::min(2 * window, now); ++age) {
      sums[age / window] += spectra[now - 1 - age][band];
    }
    shared += sums[0] * sums[1];
    energy += sums[0] * sums[0] + sums[1] * sums[1];
  }
  changes.push_back(1 - 2 * shared / energy);
  const double mean =
      std::accumulate(changes.end() - std::min(4 * window, now), changes.end(), 0.0) / (4 * window);
  return 0.99 * score + 0.01 * 4 * (std::min(mean, 0.5) - 0.25);
}

TEST(DialogSpeechDetector, ScoresSyllablesHighAndSilenceAfterThemLow) {
  for (const zr_rate_index rate : kRates) {
    const int window = tuning_at(rate).syllable_blocks;
    dele_speech_detector detector;
    dele_speech_detector_setup(detector, rate);
    std::vector<band_row> spectra;
    std::vector<double> changes;
    double expected = 0;
    const auto hold = [&](const band_row& level, int blocks) {
      for (int block = 0; block < blocks; ++block) {
        spectra.push_back(dele_band_powers(level, band_count(rate)));
        expected = next_score(expected, spectra, changes, window);
        ASSERT_NEAR(dele_speech_detector_process(detector, spectra.back()), expected, 1e-4) << spectra.size();
      }
    };

    for (const double level_db : {-100, -10}) {
      for (int syllable = 0; syllable < 24; ++syllable) {
        hold(flat(level_db, syllable % 2 ? -0.5 : 1), window + 3);
      }
      EXPECT_GT(detector.score, 0.5);
    }
    hold(flat(-120), 700);
    EXPECT_LT(detector.score, -0.99);
  }
}

TEST(DialogSpeechDetector, PowersFollowTheLevelsWithinTheirRange) {
  const band_row level = flat(-30, 5.5);
  const band_row power = dele_band_powers(level, kBands - 1);
  for (size_t band = 5; band < kBands - 1; ++band) {
    EXPECT_NEAR(10 * std::log10(power[band]), db(level[band]), 0.01);
  }
  EXPECT_EQ(power[3], 0);  // 82 dB under the loudest
  EXPECT_EQ(power[kBands - 1], 0);

  const band_row overload = dele_band_powers(flat(20, 1), kBands);
  EXPECT_NEAR(overload[kBands - 1], 0.75, 0.25);
  EXPECT_NEAR(overload[kBands - 1] / overload[kBands - 11], 10, 0.02);
}

TEST(DialogNoiseFloor, DropsAtOnceAndClimbsOnlyUnderASteadyLevel) {
  for (const zr_rate_index rate : kRates) {
    dele_noise_floor noise;
    dele_noise_floor_setup(noise, rate);
    const auto floor_after = [&](double seconds, double even_db, double odd_db) {
      for (int block = 0; block < blocks_in(seconds, rate); ++block) {
        dele_noise_floor_process(noise, flat(block % 2 ? odd_db : even_db));
      }
      return db(noise.floor[kSpeechBand]);
    };
    EXPECT_NEAR(floor_after(0.006, -50, -50), -50, 1e-3);
    EXPECT_NEAR(floor_after(0.006, -110, -110), -90, 1e-3);

    // The time constants are 53 s under a fluctuating level and 0.53 s under a steady one: at 48000 Hz a
    // block leaves 0.9999 and 0.99 of the distance.
    const auto left_after = [&](double seconds, double memory_at_48000) {
      return std::pow(share_at(memory_at_48000, rate), blocks_in(seconds, rate));
    };
    EXPECT_NEAR(floor_after(5.3, -26, -34), -30 - 60 * left_after(5.3, 0.9999), 0.02) << rate;
    const double distance = -30 - floor_after(0.4, -30, -30);
    EXPECT_NEAR(floor_after(0.533, -30, -30), -30 - distance * left_after(0.533, 0.99), 1e-3) << rate;
  }
}

// The noise floor by its definition, from the windows of the last levels and deviations.
struct noise_floor_model {
  const rate_tuning& tuning;
  std::deque<band_row> levels = std::deque<band_row>(tuning.level_blocks, band_row{});
  std::deque<band_array<double>> deviations =
      std::deque<band_array<double>>(tuning.deviation_blocks, band_array<double>{});
  band_array<double> floor{};

  void process(const band_row& level) {
    const size_t bands = band_count(tuning.rate);
    levels.pop_front();
    levels.push_back(level);
    band_array<double> deviation{};
    for (size_t band = 0; band < bands; ++band) {
      double mean = 0;
      for (const band_row& row : levels) mean += double{row[band]} / tuning.level_blocks;
      double squares = 0;
      for (const band_row& row : levels) squares += std::pow((mean - row[band]) / 2, 2);
      deviation[band] = std::sqrt(squares / (tuning.level_blocks - 1));
    }
    deviations.pop_front();
    deviations.push_back(deviation);

    for (size_t band = 0; band < bands; ++band) {
      double unrest = 0;
      for (const band_array<double>& row : deviations) unrest += row[band] / tuning.deviation_blocks;
      unrest = std::clamp(unrest, 0.0038461538, 0.011538462);
      const double memory = (unrest * tuning.memory_per_deviation + tuning.memory_offset) * 2.03125;
      const double climbed = floor[band] * memory + (1 - memory) * level[band];
      floor[band] = std::max(std::min(double{level[band]}, climbed), -90.0 / 130);
    }
  }
};

TEST(DialogNoiseFloor, FollowsItsWindowsAtEveryRate) {
  std::mt19937 random(6);
  for (const rate_tuning& tuning : kTunings) {
    dele_noise_floor noise;
    dele_noise_floor_setup(noise, tuning.rate);
    noise_floor_model expected{.tuning = tuning};
    for (int block = 0; block < 1200; ++block) {
      // Steps of 20 dB from band to band at other times, which the windows take their lengths to forget; in
      // some bands under a wobble of a few dB, in others with drops into silence.
      band_row level;
      for (int band = 0; band < int{kBands}; ++band) {
        const bool up = (block + 23 * band) / 110 % 2 == 1;
        double level_db = -50 + 20 * up - band;
        if (band % 3 == 1) level_db += uniform(random, -3, 3);
        if (band % 3 == 2 && (block + 7 * band) % 150 < 20) level_db = -115;
        level[band] = level_from_db(level_db);
      }
      const band_row& floor = dele_noise_floor_process(noise, level);
      expected.process(level);
      for (size_t band = 0; band < band_count(tuning.rate); ++band) {
        ASSERT_NEAR(floor[band], expected.floor[band], 1e-5)
            << tuning.rate << " band " << band << " block " << block;
      }
    }
  }
}

TEST(DialogActiveLevel, FollowsOnlyWhatStandsOutOfTheFloor) {
  const struct {
    double floor_db;
    double level_db;
    float speech_score;
    double active_db;
  } kCases[] = {
      {-60, -54, 1, -54}, {-60, -56, 1, -30}, {-70, -44, -1, -44}, {-70, -46, -1, -30}, {-90, -84, 1, -80}};

  for (const auto& [floor_db, level_db, speech_score, active_db] : kCases) {
    dele_active_level active;
    dele_active_level_setup(active, ZR_RATE_48000);
    dele_analysis group{.level = flat(level_db), .speech_score = speech_score};
    for (int block = 0; block < 100; ++block) dele_active_level_process(active, flat(floor_db), group);
    EXPECT_NEAR(db(group.active_level[kSpeechBand]), active_db, 0.01) << level_db;
  }
}

TEST(DialogActiveLevel, MovesByItsRatesShareWhileTheLevelStandsOutOfTheFloor) {
  std::mt19937 random(3);
  for (const rate_tuning& tuning : kTunings) {
    dele_active_level active;
    dele_active_level_setup(active, tuning.rate);
    band_array<double> expected;
    expected.fill(-30.0 / 130);
    for (int block = 0; block < 300; ++block) {
      // Floors down to the lowest there is, where a level that counts as present may lie below -80 dB.
      const band_row floor = [&] {
        band_row row;
        for (float& level : row) level = uniform_level(random, -92, -40);
        return row;
      }();
      dele_analysis group{.speech_score = static_cast<float>(uniform(random, -1, 1))};
      for (size_t band = 0; band < kBands; ++band) {
        group.level[band] = level_from_db(db(floor[band]) + uniform(random, -5, 30));
      }
      dele_active_level_process(active, floor, group);

      for (size_t band = 0; band < band_count(tuning.rate); ++band) {
        const double threshold = floor[band] + 0.115384616 - 0.07692308 * group.speech_score;
        if (group.level[band] > threshold) {
          const double followed = std::max(double{group.level[band]}, -80.0 / 130);
          expected[band] = tuning.active_memory * expected[band] + (1 - tuning.active_memory) * followed;
        }
        ASSERT_NEAR(group.threshold[band], threshold, 1e-7);
        ASSERT_NEAR(group.active_level[band], expected[band], 1e-6) << tuning.rate << " " << block;
      }
    }
  }
}

TEST(DialogBandwidthWeight, GrowsWithALoudAndBrightBackground) {
  const struct {
    double top_db;
    double db_per_band;
    double weight;
  } kCases[] = {{-40, 3, 1}, {-40, 0, 0.5}, {-40, -1.25, 0.25}, {-40, -3, 0}, {-77.5, 3, 0.5}, {-86, 3, 0}};

  for (const size_t bands : {kBands, kBands - 1}) {
    for (const auto& [top_db, db_per_band, weight] : kCases) {
      // The top bands are centred on band 15, or on band 14 when there are 19.
      band_row floor = flat(top_db + db_per_band * static_cast<double>(kBands - bands), db_per_band);
      std::fill(floor.begin() + bands - 1, floor.end(), 1.0f);
      std::fill_n(floor.begin(), bands / 2 - 1, 1.0f);
      dele_bandwidth_weight bandwidth;
      dele_bandwidth_weight_reset(bandwidth, bands);
      for (int block = 0; block < 1000; ++block) dele_bandwidth_weight_process(bandwidth, floor);
      EXPECT_NEAR(dele_bandwidth_weight_process(bandwidth, floor), weight, 0.005)
          << top_db << " " << db_per_band;
    }
  }
}

dele_boost boost_of(int amount, zr_rate_index rate = ZR_RATE_48000) {
  dele_boost boost;
  dele_boost_setup(boost, rate);
  dele_boost_set_amount(boost, amount);
  return boost;
}

double gain_after(dele_boost& boost, const dele_analysis& group, int blocks, size_t band = kSpeechBand) {
  for (int block = 0; block < blocks; ++block) dele_boost_process(boost, group);
  return db(boost.gain[band]);
}

TEST(DialogBoost, LiftsQuietDialogAlongItsLineUpToTheCeiling) {
  // The full amount lifts this band by 0.579 dB for each dB below -23.4 dB, the least by 0.174 below -34.5.
  const struct {
    int amount;
    double level_db;
    double active_db;
    float speech_score;
    double gain_db;
  } kCases[] = {
      {16, -40, -40, 1, 9.58},  {0, -50, -50, 1, 2.70},       {4, -50, -50, 1, 4.10},
      {16, -20, -20, 1, 0},     {16, -25, -50, 1, 6.90},      {16, -70, -70, 1, 20},
      {16, -70, -70, 0.5f, 18}, {16, -70, -70, -0.5f, 14.94}, {16, -70, -70, -1, 12},
  };
  for (const auto& [amount, level_db, active_db, speech_score, gain_db] : kCases) {
    dele_boost boost = boost_of(amount);
    EXPECT_NEAR(gain_after(boost, group_at(level_db, -80, active_db, speech_score), 20), gain_db, 0.01);
    EXPECT_EQ(boost.gain[4], 0);
  }
}

TEST(DialogBoost, EveryStepOfTheAmountAddsALittle) {
  const dele_analysis group = group_at(-45, -80, -45);
  for (size_t band = 5; band < kBands; ++band) {
    double before = 0;
    for (int amount = 0; amount <= kFullDialogAmount; ++amount) {
      dele_boost boost = boost_of(amount);
      const double gain = gain_after(boost, group, 20, band);
      EXPECT_GE(gain, before) << band << " " << amount;
      EXPECT_LT(gain, before + 2.5) << band << " " << amount;
      if (band == 5) {
        EXPECT_EQ(gain > 0, amount >= 12);
      }
      before = gain;
    }
  }
}

TEST(DialogBoost, EbbsEverFasterInAPauseAndFasterStillUnderARisenBackground) {
  for (const auto& [level_db, masking_db] : {std::pair{-55.0, 0.0}, std::pair{-45.0, 0.1}}) {
    dele_boost boost = boost_of(16);
    const double full = gain_after(boost, group_at(-55, -80, -55), 150);
    const dele_analysis pause = group_at(level_db, -40, -55);
    // Block n of the pause costs n + 1 hundredths of a dB.
    EXPECT_NEAR(full - gain_after(boost, pause, 30), 0.01 * (31 * 32 / 2 - 1) + 30 * masking_db, 0.01);
    EXPECT_NEAR(gain_after(boost, pause, 200), 0.35, 0.35);
  }
}

// The lines tuned for the least, the middle and the full amount, at every rate.
// clang-format off
constexpr band_array<double> kTunedSlopes[] = {
    {0, 0, 0, 0, 0, 0, -0.04638672, -0.1212463, -0.09936523, -0.1265259, -0.1738892, -0.1072083, -0.1531982,
     -0.2106323, -0.2297363, -0.2297363, -0.2297363, -0.2297363, -0.2297363, -0.2297363},
    {0, 0, 0, 0, 0, 0, -0.07983398, -0.2125549, -0.2095032, -0.2617493, -0.3551025, -0.3637085, -0.3722839,
     -0.4171753, -0.4363098, -0.4363098, -0.4363098, -0.4363098, -0.4363098, -0.4363098},
    {0, 0, 0, 0, 0, -0.07836914, -0.2790833, -0.4822693, -0.4979858, -0.5266113, -0.5787354, -0.6443787,
     -0.6666565, -0.6666565, -0.6666565, -0.6666565, -0.6666565, -0.6666565, -0.6666565, -0.6666565},
};
constexpr band_array<double> kTunedKnees[] = {
    {-0.1442308, -0.1250014, -0.1109637, -0.1096154, -0.09807692, -0.1019231, -0.1134615, -0.125, -0.1134615,
     -0.1280769, -0.1326923, -0.1503846, -0.1546154, -0.1638462, -0.1734615, -0.175, -0.1788462, -0.1788462,
     -0.1788462, -0.1711538},
    {-0.1442308, -0.1250014, -0.1109637, -0.1096154, -0.09807692, -0.1019231, -0.1134615, -0.125, -0.1134615,
     -0.1280769, -0.1326923, -0.1503846, -0.1313298, -0.1333085, -0.1430307, -0.1445692, -0.1484154,
     -0.1484154, -0.1484154, -0.1407231},
    {-0.1442308, -1.026389e-05, 0, 0, -5.344359e-09, -0.06857402, -0.1134615, -0.1243324, -0.1069964,
     -0.1075176, -0.09016167, -0.09203797, -0.06575046, -0.05884752, -0.06604876, -0.06758722, -0.07143337,
     -0.07143337, -0.07143337, -0.06374107},
};
// clang-format on

// Straight from `low` at amount `from` to `high` at amount `to`, and level outside.
double between(int amount, int from, int to, double low, double high) {
  const double part = std::clamp(static_cast<double>(amount - from) / (to - from), 0.0, 1.0);
  return low + part * (high - low);
}

// The amounts between the tuned ones take slopes on straight lines between them, except that band 5 joins
// in only after amount 11, and knees that stay at the least amount's up to amount 4.
double slope_of(int amount, size_t band) {
  if (amount <= 8) return between(amount, 0, 8, kTunedSlopes[0][band], kTunedSlopes[1][band]);
  const int from = band == 5 ? 11 : 8;
  return between(amount, from, 16, kTunedSlopes[1][band], kTunedSlopes[2][band]);
}
double knee_of(int amount, size_t band) {
  if (amount <= 8) return between(amount, 4, 8, kTunedKnees[0][band], kTunedKnees[1][band]);
  return between(amount, 8, 16, kTunedKnees[1][band], kTunedKnees[2][band]);
}

// The gains of one group before the cap and the smoothing, block by block.
struct boost_model {
  const rate_tuning& tuning;
  int amount;
  band_array<double> gain{};
  band_array<int> presence{};

  void process(const dele_analysis& group) {
    const double score = group.speech_score;
    const double ceiling = 0.12307692 + 0.030769348 * (score > 0 ? score : (std::pow(score, 5) + score) / 2);
    for (size_t band = 0; band < band_count(tuning.rate); ++band) {
      const double level = group.level[band];
      const double threshold = group.threshold[band];
      const double active = group.active_level[band];
      const double slope = 2 * slope_of(amount, band);
      const double knee = knee_of(amount, band);
      if (level >= threshold) {
        const double target =
            std::min({ceiling, (0.5 * level - knee) * slope + 0.046153847, (0.5 * active - knee) * slope});
        gain[band] = std::max(0.0, tuning.attack_memory * gain[band] + tuning.attack_uptake * target);
        presence[band] = std::min(presence[band], 99) + 1;
      } else {
        presence[band] = std::max(presence[band] - 1, 1);
      }
      const double absence_step = (101.0 - presence[band]) * tuning.absence_release;
      if (threshold >= level && gain[band] > absence_step) gain[band] -= absence_step;
      const bool masked = threshold >= active + 0.07692308 && level >= -0.38461539;
      if (masked && gain[band] > tuning.masked_release) gain[band] -= tuning.masked_release;
    }
  }
};

// Each band holds foreground for runs of 40 to 230 blocks and pauses as long, while its threshold and active
// level wander widely.
dele_analysis boost_scene(int block, std::mt19937& random) {
  dele_analysis group{.speech_score = static_cast<float>(uniform(random, -1, 1))};
  for (int band = 0; band < int{kBands}; ++band) {
    const bool present = (block + 37 * band) / (40 + 10 * band) % 2 == 0;
    const double threshold_db = uniform(random, -70, -20);
    group.threshold[band] = level_from_db(threshold_db);
    group.active_level[band] = level_from_db(threshold_db + uniform(random, -20, 15));
    group.level[band] = level_from_db(threshold_db + (present ? 1 : -1) * uniform(random, 0, 20));
  }
  return group;
}

TEST(DialogBoost, FollowsItsModelAtEveryRateAndAmount) {
  std::mt19937 random(4);
  for (const rate_tuning& tuning : kTunings) {
    for (int amount = 0; amount <= kFullDialogAmount; ++amount) {
      dele_boost boost = boost_of(amount, tuning.rate);
      boost_model expected{.tuning = tuning, .amount = amount};
      for (int block = 0; block < 600; ++block) {
        const dele_analysis group = boost_scene(block, random);
        dele_boost_process(boost, group);
        expected.process(group);
        for (size_t band = 0; band < band_count(tuning.rate); ++band) {
          ASSERT_NEAR(boost.gain[band], expected.gain[band], 1e-6)
              << tuning.rate << " amount " << amount << " band " << band << " block " << block;
        }
      }
    }
  }
}

TEST(DialogBoost, IsCappedAndThenSmoothedUpwardsInPlace) {
  std::mt19937 random(1);
  for (const zr_rate_index rate : kRates) {
    const auto bands = static_cast<int>(band_count(rate));
    // The cap comes down from 20 dB by 10 dB as the bandwidth weight rises to 1.
    for (const float bandwidth_weight : {0.0f, 0.5f, 1.0f}) {
      for (const int present : {0, 7, bands}) {
        dele_boost boost = boost_of(16, rate);
        dele_analysis group = group_at(-40, -50, -40);
        std::fill(group.level.begin() + present, group.level.begin() + bands, level_from_db(-60));
        std::vector<double> expected;
        for (float& gain : boost.gain) {
          gain = level_from_db(static_cast<double>(random() % 21));
          expected.push_back(std::min(db(gain), 20 - 10.0015 * bandwidth_weight));
        }

        const band_row gain = dele_boost_output(boost, group, bandwidth_weight);
        const double own = static_cast<double>(present) / bands;
        for (int band = 0; band < bands; ++band) {
          const auto first = expected.begin() + std::max(band - 4, 0);
          const auto last = expected.begin() + std::min(band + 5, bands);
          const double mean = std::accumulate(first, last, 0.0) / static_cast<double>(last - first);
          expected[band] = (own * expected[band] + mean) / (own + 1);
          EXPECT_NEAR(db(gain[band]), expected[band], 0.005)
              << bandwidth_weight << " " << present << " " << band;
        }
      }
    }
  }
}

TEST(DialogLevel, FollowsTheBoostedActiveLevelWithTheRatesMemory) {
  for (const rate_tuning& tuning : kTunings) {
    dele_core core;
    dele_configure(core, tuning.rate);
    dele_set_amount(core, 16);
    dele_set_ducking(core, 16);
    band_array<double> expected;  // a quarter of the boosted level
    expected.fill(-15.0 / 130);
    display_gains display;
    double faintest_db = 0;
    for (int block = 0; block < 1500; ++block) {
      // Syllables that move between the upper and the lower bands, which score as speech, and in the lowest
      // bands a faint sound that comes and goes, whose active level falls to -80 dB and which is not boosted.
      std::array<exc_log_record, kMaxGroups> records{};
      for (size_t band = 0; band < kBands; ++band) {
        records[kMidGroup].level[band] = level_from_db((band < 11) == (block / 24 % 2 == 0) ? -40 : -120);
      }
      records[kMidGroup].level[0] = records[kMidGroup].level[1] = level_from_db(block / 10 % 2 ? -81 : -120);
      records[kSideGroup].level = flat(-60);
      records[kSurroundGroup].level = flat(-60);
      dele_compute(core, records, display, 0);

      for (size_t band = 0; band < band_count(tuning.rate); ++band) {
        const double boosted = double{core.mid.active.level[band]} + records[kMidGroup].gain[band];
        faintest_db = std::min(faintest_db, boosted * kFullScaleDb);
        const double memory = tuning.dialog_memory;
        expected[band] = memory * expected[band] + (1 - memory) * std::max(0.25 * boosted, -20.0 / 130);
        ASSERT_NEAR(core.dialog_level[band] / 4, expected[band], 1e-5) << tuning.rate << " " << block;
      }
    }
    EXPECT_LT(faintest_db, -79.99) << tuning.rate;  // on the floor
  }
}

// Dialog at -40 dB over the same steady background in both other groups.
struct ducking_scene {
  int amount = 16;
  double background_db = -45;
  float dialog_score = 1;
  float side_score = -1;
  double dialog_db = -40;
  size_t speaking_bands = kBands;
};

void run(dele_ducker& ducker, const ducking_scene& scene, int blocks) {
  dele_analysis dialog = group_at(-70, -60, scene.dialog_db, scene.dialog_score);
  std::fill_n(dialog.level.begin(), scene.speaking_bands, level_from_db(-40));
  const dele_analysis side = group_at(scene.background_db, 0, 0, scene.side_score);
  dele_ducker_set_amount(ducker, scene.amount);
  for (int block = 0; block < blocks; ++block) {
    dele_ducker_process(ducker, dialog.active_level, dialog, side, &side.level);
  }
}

// The background is learnt in a long pause, and the scene's speech follows.
dele_ducker after_a_pause(ducking_scene scene, zr_rate_index rate = ZR_RATE_48000) {
  dele_ducker ducker;
  dele_ducker_setup(ducker, rate);
  scene.speaking_bands = 0;
  run(ducker, scene, 4000);
  return ducker;
}

// The ducker by its definition, which keeps its backgrounds and targets as quarter levels.
struct ducker_model {
  struct ducked {
    band_array<double> background;
    band_array<double> target{};
    band_array<int> steps{};
    band_array<double> gain{};
  };

  const rate_tuning& tuning;
  double factor;
  size_t bands = band_count(tuning.rate);
  std::array<ducked, 2> groups;  // the side group and the surrounds
  double slow_score = 0;
  double dominance = 0;

  ducker_model(const rate_tuning& rate_tuning, double ducking_factor)
      : tuning(rate_tuning), factor(ducking_factor) {
    for (ducked& group : groups) group.background.fill(-15.0 / 130);
  }

  void learn(ducked& group, const dele_analysis& dialog, const band_row& boosted_dialog,
             const band_row& level, double cap) {
    const double memory = tuning.background_memory;
    for (size_t band = 0; band < bands; ++band) {
      double& background = group.background[band];
      if (dialog.threshold[band] > dialog.level[band]) {
        background = memory * background + (1 - memory) * std::max(0.25 * level[band], -0.1923077);
      }
      const double needed =
          std::min(0.0, 0.25 * boosted_dialog[band] - tuning.quarter_margin[band] - background);
      const double weight = std::max(0.0, std::min(cap, (background + 0.17307693) * 52));
      group.target[band] =
          tuning.target_memory * group.target[band] + (1 - tuning.target_memory) * needed * weight;
    }
  }

  // A gain that lies within rounding of a step from its target may take the step or not, and the output is
  // the same either way; then the model follows the count that the stage has reached.
  static constexpr double kRounding = 1e-6;

  void step(ducked& group, bool speaking, const band_row& steps_reached) const {
    const double step = tuning.duck_step;
    for (size_t band = 0; band < bands; ++band) {
      int& steps = group.steps[band];
      const double reached = steps * step;
      const double above_target = reached - group.target[band];
      const bool either_way = std::abs(std::abs(above_target) - step) < kRounding;
      double gain = group.target[band];
      if (above_target < -step || !speaking) {
        gain = reached + step;
        steps = std::min(steps + 1, 0);
      } else if (above_target > step) {
        gain = reached - step;
        steps = std::max(steps - 1, -32768);
      }
      if (either_way && speaking) steps = static_cast<int>(steps_reached[band]);
      group.gain[band] = std::min(gain, 0.0) * 4 * factor;
    }
  }

  void process(const dele_analysis& dialog, const band_row& boosted_dialog, const dele_analysis& side,
               const band_row& surround_level, const dele_ducker& stage) {
    const double lead = (dialog.speech_score - side.speech_score) * 0.5;
    dominance = 0.95 * dominance + 0.05 * (lead <= 0 ? 0 : lead >= 0.5 ? 1 : 2 * lead);
    slow_score = tuning.background_memory * slow_score + (1 - tuning.background_memory) * dialog.speech_score;
    const double cap = slow_score < 0 ? 1 + slow_score : 1;
    learn(groups[0], dialog, boosted_dialog, side.level, std::min(cap, dominance));
    learn(groups[1], dialog, boosted_dialog, surround_level, cap);

    size_t carrying = 0;
    for (size_t band = 0; band < bands; ++band) {
      carrying += dialog.level[band] > dialog.threshold[band] && dialog.level[band] > -0.5769231;
    }
    const bool speaking = carrying > bands / 4;
    step(groups[0], speaking, stage.side.steps);
    step(groups[1], speaking, stage.surrounds.steps);
  }
};

struct ducker_inputs {
  dele_analysis dialog;
  band_row boosted_dialog;
  dele_analysis side;
  band_row surround_level;
};

// One to nine bands carry dialog at any time, in a pattern that moves along, while the speech scores swing.
// The dialog and the backgrounds wander about levels that run across the bands from -100 to -24 dB, up or
// down, so that the faint bands show how backgrounds near silence count and the loud ones show the margins.
ducker_inputs ducker_scene(int block, double db_per_band, std::mt19937& random) {
  constexpr double kTurn = 2 * std::numbers::pi;
  ducker_inputs in;
  in.dialog.speech_score = static_cast<float>(std::cos(kTurn * block / 1500));
  in.side.speech_score = static_cast<float>(0.5 * std::sin(kTurn * block / 230) + uniform(random, -0.3, 0.1));
  const int speaking = 1 + block / 40 % 9;
  for (int band = 0; band < int{kBands}; ++band) {
    const bool present = (7 * band + block / 13) % 20 < speaking;
    const double threshold_db = uniform(random, -85, -40);
    in.dialog.threshold[band] = level_from_db(threshold_db);
    in.dialog.level[band] = level_from_db(threshold_db + (present ? 1 : -1) * uniform(random, 0, 20));

    const double around_db = -62 + db_per_band * (band - 9.5);
    const double phase = band + kTurn * block / 1900;
    in.boosted_dialog[band] = level_from_db(around_db + 3 + 15 * std::sin(band + kTurn * block / 700));
    in.side.level[band] = level_from_db(around_db + 12 * std::sin(phase) + uniform(random, -3, 3));
    in.surround_level[band] =
        level_from_db(around_db + 8 + 12 * std::cos(1.3 * phase) + uniform(random, -3, 3));
  }
  return in;
}

TEST(DialogDucker, FollowsItsModelAtEveryRate) {
  std::mt19937 random(5);
  for (const rate_tuning& tuning : kTunings) {
    for (const double db_per_band : {4, -4}) {
      dele_ducker ducker;
      dele_ducker_setup(ducker, tuning.rate);
      dele_ducker_set_amount(ducker, 12);
      ducker_model expected(tuning, 0.75);
      for (int block = 0; block < 4000; ++block) {
        const ducker_inputs in = ducker_scene(block, db_per_band, random);
        dele_ducker_process(ducker, in.boosted_dialog, in.dialog, in.side, &in.surround_level);
        expected.process(in.dialog, in.boosted_dialog, in.side, in.surround_level, ducker);
        for (size_t band = 0; band < expected.bands; ++band) {
          ASSERT_NEAR(ducker.side.gain[band], expected.groups[0].gain[band], 1e-5)
              << tuning.rate << " band " << band << " block " << block;
          ASSERT_NEAR(ducker.surrounds.gain[band], expected.groups[1].gain[band], 1e-5)
              << tuning.rate << " band " << band << " block " << block;
        }
      }
    }
  }
}

TEST(DialogDucker, KeepsTheBackgroundItsMarginBelowTheDialog) {
  constexpr double kFull = -14.76;  // 19.76 dB of margin in this band, of which 5 are there already
  const struct {
    ducking_scene scene;
    double side_db;
    double surrounds_db;
  } kCases[] = {
      {{}, kFull, kFull},
      {{.amount = 4}, kFull / 4, kFull / 4},
      {{.background_db = -61}, 0, 0},
      {{.side_score = 1}, 0, kFull},
      {{.side_score = 0.5f}, kFull / 2, kFull},
      {{.dialog_score = -0.25f}, 0.75 * kFull, 0.75 * kFull},
      {{.dialog_score = -1}, 0, 0},
      {{.background_db = -85, .dialog_db = -80}, kFull / 2, kFull / 2},
      {{.background_db = -95, .dialog_db = -90}, 0, 0},
  };
  for (const auto& [scene, side_db, surrounds_db] : kCases) {
    dele_ducker ducker = after_a_pause(scene);
    run(ducker, scene, 400);
    EXPECT_NEAR(db(ducker.side.gain[kSpeechBand]), side_db, 0.05);
    EXPECT_NEAR(db(ducker.surrounds.gain[kSpeechBand]), surrounds_db, 0.05);
    EXPECT_NEAR(db(ducker.side.gain[kBands - 1]), 0, 1e-6);  // no margin there
  }
}

TEST(DialogDucker, DoesNotTakeSpillFromTheDialogForBackground) {
  dele_ducker ducker = after_a_pause({.background_db = -70});
  run(ducker, {.background_db = -45}, 2000);
  EXPECT_EQ(ducker.side.gain[kSpeechBand], 0);
}

TEST(DialogDucker, StepsDownWhileOverAQuarterOfTheBandsSpeakAndBackUpOtherwise) {
  for (const zr_rate_index rate : kRates) {
    const double step_db = 0.05 * zr_rate_from_index(rate) / 48000;
    const size_t quarter = band_count(rate) / 4;
    dele_ducker ducker = after_a_pause({}, rate);
    run(ducker, {.speaking_bands = quarter + 1}, 100);
    EXPECT_NEAR(db(ducker.side.gain[kSpeechBand]), -100 * step_db, 1e-4);
    run(ducker, {.speaking_bands = quarter}, 60);
    EXPECT_NEAR(db(ducker.side.gain[kSpeechBand]), -40 * step_db, 1e-4);
    run(ducker, {.speaking_bands = quarter}, 60);
    EXPECT_EQ(ducker.side.gain[kSpeechBand], 0);
  }
}

TEST(DialogCrossfade, FadesOverByItsStepWhileTheDialogGroupIsSilentAndFarBelowTheSide) {
  // The powers of all bands together.
  const struct {
    double dialog;
    double side;
    bool fades_over;
    int blocks;
  } kPhases[] = {
      {1e-10, 1e-3, true, 30},    {0.95e-9, 1e-2, true, 10},   {1.05e-9, 1, false, 5},
      {1e-10, 0.95e-4, false, 5}, {1e-10, 1.05e-4, true, 150}, {0, 0, false, 200},
  };
  for (const rate_tuning& tuning : kTunings) {
    const size_t bands = band_count(tuning.rate);
    const auto spread = [&](double total) {
      band_row power{};
      std::fill_n(power.begin(), bands, static_cast<float>(total / static_cast<double>(bands)));
      return power;
    };
    dele_group1_crossfade crossfade;
    dele_group1_crossfade_setup(crossfade, tuning.rate);
    double expected = 0;
    for (const auto& [dialog, side, fades_over, blocks] : kPhases) {
      for (int block = 0; block < blocks; ++block) {
        dele_group1_crossfade_process(crossfade, spread(dialog), spread(side));
        expected = std::clamp(expected + (fades_over ? 1 : -1) * double{tuning.fade_step}, 0.0, 1.0);
        ASSERT_NEAR(crossfade.mix, expected, 1e-6) << tuning.rate << " " << dialog << " " << side;
      }
    }
  }
}

}  // namespace
}  // namespace talvo::test
