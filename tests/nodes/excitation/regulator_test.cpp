/*
 * Holds the regulator against an independent model in double precision, then drives its node
 * through named parameters. For the comparison, core_for and model take the same tuning, and in
 * each block both get the same loudest level per band and the same limiter gain, after which the
 * gains in the records must match the model's. The model carries averages, a ceiling and a common
 * gain from block to block, so it must be called exactly once for each block that the core
 * handles.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "nodes/excitation/regulator_core.h"
#include "nodes/nodes.h"
#include "tests/nodes/excitation/linear_records.h"
#include "tests/support/rig.h"

namespace talvo::test {
namespace {

struct tuning {
  zr_rate_index rate;
  uint32_t channels;
  are_config config;
  uint32_t isolated;  // a bit for each band
};

int high_db(size_t band) { return -static_cast<int>(band * 7 % 30); }
// The gap below the high threshold runs from 0 to 23 dB, so some bands fall short of the model's
// 12 dB minimum: band 5 has -5 and -6 dB, band 4 has -28 and -48 dB.
int low_db(size_t band) { return high_db(band) - static_cast<int>(band * 5 % 24); }

double mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

// The regulator in decibels and double precision.
class model {
 public:
  explicit model(const tuning& setup) : setup_(setup), bands_(band_count(setup.rate)) {}

  // The order matters: the thresholds need this block's averages and ceiling, and compress needs
  // the thresholds after the timbre step. Spreading comes last, so what it takes off never enters
  // the common gain.
  band_array<double> gains_db(const band_array<double>& loudest_db, double limiter_db) {
    for (size_t band = 0; band < bands_; ++band) {
      const double power = std::pow(10, (loudest_db[band] + setup_.config.lbst / 16.0) / 10);
      fast_[band] += (power - fast_[band]) * step(power > fast_[band] ? 0.05 : 0.1);
      slow_[band] += (power - slow_[band]) * step(1);
    }
    if (limiter_db < -1) {
      // A limiter at -4 dB pushes the ceiling down by 3 dB times the step in each block, with no
      // lower bound.
      ceiling_ += (limiter_db + 1) * step(ceiling_ > -3 ? 0.025 : 0.1);
    } else {
      // Below -3 dB the ceiling heads for -2.9, just past the bend, so that it does cross it; from
      // there it heads for its rest at 9 dB.
      ceiling_ += ((ceiling_ < -3 ? -2.9 : 9) - ceiling_) * step(1);
    }
    set_thresholds();
    preserve_timbre();
    return spread(compress());
  }

 private:
  double step(double half_life_s) const {
    // The share of the remaining distance that one block of 256 frames covers: 0.036 for a
    // half-life of 0.1 s at 48000 Hz.
    return 1 - std::exp2(-256.0 / zr_rate_from_index(setup_.rate) / half_life_s);
  }
  bool linked(size_t band) const {
    // The range check must come first, because spread asks for band - 1, which wraps to a huge
    // index at band 0 and must not reach the shift.
    return band < bands_ && !(setup_.config.mode && setup_.isolated >> band & 1);
  }
  static double db(double power) { return 10 * std::log10(power + 1e-12); }

  std::vector<double> of_linked(const band_array<double>& values) const {
    std::vector<double> chosen;
    for (size_t band = 0; band < bands_; ++band) {
      if (linked(band)) chosen.push_back(values[band]);
    }
    return chosen;
  }

  void set_thresholds() {
    const double top = ceiling_ - std::max(setup_.config.polg / 16.0, 0.0);
    const double offset = (setup_.config.ovdr - setup_.config.polg) / 16.0;
    for (size_t band = 0; band < bands_; ++band) {
      // A band keeps its own thresholds only where they are stricter than the top. An ovdr of 192
      // adds 12 dB, which lifts band 0 to 12 dB, over the resting ceiling of 9, so there the top
      // applies.
      const bool device = setup_.config.mode && high_db(band) + offset < top;
      high_[band] = device ? high_db(band) + offset : top;
      // At least 12 dB between the thresholds keeps compress from dividing by zero;
      // preserve_timbre moves both alike and leaves the gap as it is.
      low_[band] = device ? std::min(high_[band] - 12, low_db(band) + offset) : top - 12;
    }
  }

  void preserve_timbre() {
    band_array<double> excess{};
    for (size_t band = 0; band < bands_; ++band) excess[band] = db(slow_[band]) - high_[band];
    const std::vector<double> counted = of_linked(excess);
    if (counted.empty()) return;
    // The weights add up to 1. If two linked bands exceed their thresholds by 10 and 0 dB, the
    // typical excess is 7.82 dB, and at the full amount the second band's thresholds drop by that
    // much.
    const double typical = 0.563834 * std::ranges::max(counted) + 0.436166 * mean(counted);
    const double amount = setup_.config.mode ? setup_.config.tpa / 16.0 : 1.0;
    for (size_t band = 0; band < bands_; ++band) {
      const double drop = linked(band) ? amount * std::max(typical - excess[band], 0.0) : 0.0;
      high_[band] -= drop;
      low_[band] -= drop;
    }
  }

  band_array<double> compress() {
    band_array<double> gains{};
    for (size_t band = 0; band < bands_; ++band) {
      const double level = db(fast_[band]) + setup_.config.gain / 16.0 + common_;
      const double over = std::max(level - low_[band], 0.0);
      const double knee = high_[band] - low_[band];
      // The two branches meet without a jump: with a knee of 12 dB, a level 24 dB over the low
      // threshold gets -12 dB from either. At the high threshold itself the gain is -3 dB.
      gains[band] = over < 2 * knee ? -over * over / (4 * knee) : high_[band] - level;
    }
    // Taken before common_ is added, so that the mean holds only the bands' own gains. The updated
    // common_ counts from the next block on.
    const std::vector<double> counted = of_linked(gains);
    for (double& gain : gains) gain += common_;
    if (!counted.empty()) common_ += (setup_.config.tpa / 16.0 * mean(counted) - common_) * step(0.5);
    return gains;
  }

  band_array<double> spread(const band_array<double>& gains) const {
    band_array<double> result = gains;
    for (size_t band = 0; band < bands_; ++band) {
      double pull = 0;
      for (const size_t neighbour : {band - 1, band + 1}) {
        if (linked(band) && linked(neighbour)) pull += 0.333 * (gains[neighbour] - gains[band]);
      }
      // Neighbours can only lower a band: at 0 dB beside one at -6 dB it loses 2 dB, while the one
      // at -6 dB is not raised.
      result[band] += std::min(pull, 0.0);
    }
    return result;
  }

  tuning setup_;
  size_t bands_;
  band_array<double> fast_{}, slow_{}, low_{}, high_{};
  double ceiling_ = 9;
  double common_ = 0;
};

// Gives the core the same thresholds and isolation bits that the model works out for itself, for
// all kBands whatever the rate.
are_core core_for(const tuning& setup) {
  band_array<zr_fixed> high, low, isolates;
  for (size_t band = 0; band < kBands; ++band) {
    high[band] = q4_from_db(high_db(band));
    low[band] = q4_from_db(low_db(band));
    isolates[band] = setup.isolated >> band & 1;
  }
  are_core core{};
  are_configure(core, setup.config, setup.rate, setup.channels);
  are_set_high_thresholds(core, high);
  are_set_low_thresholds(core, low);
  are_set_isolates(core, isolates);
  are_link_bands(core);
  return core;
}

TEST(Regulator, FollowsItsModelThroughLoudPassagesSilenceAndLimiting) {
  const tuning kTunings[] = {
      {ZR_RATE_48000, 2, {.gain = 96, .mode = kPeakOnly, .tpa = 12}, 0xFFFFF},
      {ZR_RATE_44100, 6, {.ovdr = 40, .lbst = 100, .polg = 32, .mode = 1, .tpa = 16}, 0x0C141},
      {ZR_RATE_32000, 8, {.lbst = 288, .gain = 300, .polg = -200, .mode = 1, .tpa = 7}, 0x03FF6},
      {ZR_RATE_48000, 2, {.ovdr = 192, .mode = 1, .tpa = 0}, 0},
      {ZR_RATE_32000, 2, {.gain = 96, .mode = 1, .tpa = 16}, 0x7FFFF},
  };
  for (const tuning& setup : kTunings) {
    are_core core = core_for(setup);
    model expected(setup);
    std::vector<exc_lin_record> records(setup.channels);
    for (size_t block = 0; block < 1200; ++block) {
      // The limiter is idle for 100 blocks, pulls at -4 dB for 70, then sits at -1 dB, which the
      // model already counts as release.
      const int limiter_db = block % 600 < 100 ? 0 : block % 600 < 170 ? -4 : -1;
      band_array<double> loudest_db;
      for (size_t band = 0; band < kBands; ++band) {
        // Blocks 750 to 899 are silent; otherwise the spectrum changes every 40 blocks, between 5
        // and -54 dB.
        loudest_db[band] = block / 150 == 5 ? -900 : 5.0 - (band * 13 + block / 40 * (band + 5)) % 60;
      }
      fill_records(records, [&](size_t channel, size_t band) {
        // The loudest channel differs from band to band and the others lie 4 dB apart below it, so
        // reading one fixed channel would fail.
        return loudest_db[band] - 4.0 * ((channel + band) % setup.channels);
      });
      const exc_lin_record before = records.back();
      are_set_limiter_gain(core, static_cast<zr_fixed>(limiter_db * kQ7PerDb));
      are_regulate(core, records);

      ASSERT_TRUE(share_shifts(records));
      const band_array<double> gains_db = expected.gains_db(loudest_db, limiter_db);
      for (size_t band = 0; band < band_count(setup.rate); ++band) {
        const double gain_db = gain_db_of(records[0], band);
        ASSERT_NEAR(gain_db, gains_db[band], 0.1) << &setup - kTunings << ", " << block << ", " << band;
        ASSERT_EQ(records.back().gain[band], records[0].gain[band]);
        if (before.level[band] == 0) continue;
        ASSERT_NEAR(power_db_of(records.back(), band), power_db_of(before, band) + gain_db, 1e-4);
      }
    }
  }
}

TEST(Regulator, RecoversFromACeilingThatHasSunkWithoutBound) {
  are_core core = core_for({ZR_RATE_32000, kStereo, {.tpa = 16}});
  exc_lin_record records[kStereo];
  for (int block = 0; block < 4000; ++block) {
    fill_records(records, [](size_t, size_t) { return -60.0; });
    // By the model's rule each of these 300 blocks takes about 7 dB off the ceiling, down to some
    // -2100 dB. Halving the distance every second, it needs about 14 s to get back, and the
    // remaining blocks last 29.6 s.
    are_set_limiter_gain(core, block < 300 ? -130 * kQ7PerDb : 0);
    are_regulate(core, records);
    ASSERT_LE(gain_db_of(records[0], 0), 0.01) << block;
  }
  EXPECT_NEAR(gain_db_of(records[0], 0), 0.0, 0.01);
}

TEST(Regulator, KeepsItsTuningThroughChangesOfFormatAndShowsItsWork) {
  node_rig rig({zr_node("are", are_node)});
  ASSERT_EQ(rig.init(), ZR_OK);
  rig.set("are/on", 1);
  rig.set("are/mode", kDistortionAndPeak);
  rig.set("are/gain", q4_from_db(10));
  std::vector<zr_fixed> thresholds(kBands, q4_from_db(-40));
  thresholds[5] = 0;
  rig.set("are/thrh", thresholds);
  rig.set("are/thrl", thresholds);
  rig.set("are/biso", std::vector<zr_fixed>(kBands, 1));

  // The refused formats stand between good ones, to show that an error does not cost the node its
  // tuning.
  const struct {
    uint32_t rate_hz;
    uint32_t channels;
    zr_status status;
  } kFormats[] = {{32000, 2, ZR_OK}, {32000, 6, ZR_OK},       {48000, 5, ZR_ERR_CHANCOUNT},
                  {48000, 8, ZR_OK}, {24000, 8, ZR_ERR_RATE}, {44100, 2, ZR_OK}};
  for (const auto& [rate_hz, channels, status] : kFormats) {
    ASSERT_EQ(rig.set_format(rate_hz, channels), ZR_OK);
    const auto records = rig.area_as<exc_lin_record>(channels);
    for (int block = 0; block < 150; ++block) {
      fill_records(records, [](size_t, size_t) { return -30.4; });
      ASSERT_EQ(rig.process(), status);
    }
    if (status != ZR_OK) continue;
    // With the gain of 10 dB the level is -20.4 dB, far enough past the knee to be brought right
    // to -40 dB: -19.6 dB. Band 5, with its threshold at 0, stays untouched.
    EXPECT_NEAR(gain_db_of(records[1], 4), -19.6, 0.05);
    EXPECT_EQ(gain_db_of(records[1], 5), 0.0);
    // The readings are rounded down to whole decibels, so -19.6 shows as -20 and -20.4 as -21.
    EXPECT_EQ(rig.get("are/comg", 4), q4_from_db(-20));
    EXPECT_EQ(rig.get("are/pwr", 19), rate_hz == 32000 ? 0 : q4_from_db(-21));
    EXPECT_EQ(rig.get_all("are/high"), thresholds);
  }
}

TEST(Regulator, ActsOnEachSettingInTheNextBlock) {
  node_rig rig({zr_node("are", are_node)});
  ASSERT_EQ(rig.init(), ZR_OK);
  ASSERT_EQ(rig.set_format(48000, kStereo), ZR_OK);
  const auto set_bands = [&](const char* path, zr_fixed value) {
    rig.set(path, std::vector<zr_fixed>(kBands, value));
  };
  const auto records = rig.area_as<exc_lin_record>(kStereo);
  const auto gain_db_after = [&](int blocks, size_t of_band) {
    for (int block = 0; block < blocks; ++block) {
      // Two faint bands are needed: band 1 borders on a compressed band and is pulled down by it,
      // but band 0 borders only on band 1, so its gain shows the common gain alone.
      fill_records(records, [](size_t, size_t band) { return band < 2 ? -100.0 : -30.0; });
      EXPECT_EQ(rig.process(), ZR_OK);
    }
    return gain_db_of(records[0], of_band);
  };
  const auto build_up_common_gain = [&] {
    rig.set("are/mode", kDistortionAndPeak);
    rig.set("are/tpa", kFullTimbre);
    // At 48000 Hz 300 blocks last 1.6 s, over three half-lives of the common gain.
    gain_db_after(300, 0);
    rig.set("are/tpa", 0);
    EXPECT_LT(gain_db_after(1, 0), -2.0);  // without timbre preservation, all that so faint a band gets
  };
  rig.set("are/on", 1);
  set_bands("are/thrh", q4_from_db(-30));
  set_bands("are/thrl", q4_from_db(-70));

  // Each switch is made with a common gain already built up, so that any remnant of it would show
  // in the next gains.
  build_up_common_gain();
  rig.set("are/mode", kPeakOnly);
  EXPECT_EQ(gain_db_after(1, 10), 0.0);

  build_up_common_gain();
  set_bands("are/biso", 1);
  EXPECT_EQ(gain_db_after(2, 0), 0.0);
  EXPECT_NEAR(gain_db_after(1, 10), -10.0, 0.05);  // at the high threshold, a quarter of the knee's 40 dB

  // The thresholds still ask for -10 dB here, so a gain of 0 can only come from the switch.
  rig.set("are/on", 0);
  EXPECT_EQ(gain_db_after(1, 10), 0.0);
}

}  // namespace
}  // namespace talvo::test
