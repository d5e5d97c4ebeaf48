// The volume node's stages that decide on gains, for single blocks from a prepared state.
#include <gtest/gtest.h>

#include <cmath>

#include "nodes/loudness/volume_core.h"
#include "nodes/loudness/volume_curves.h"
#include "nodes/loudness/volume_synthesis.h"

namespace talvo::test {
namespace {

// Sets the memories of the stages to known values, shifts the loudness of the present block and
// reads the resulting speed or gain back. settled_programme pairs the core, which holds long-term
// and recent loudness, with the scratch, which holds the present block. Steps leave their results
// in the core, so later calls in a test go on from earlier ones. The synthesis tests bypass the
// levellers: gains_db writes levels and gains into the scratch, then runs the modeller and after
// it the synthesis.
constexpr size_t kTotal = kStereoGroups;  // the row of all groups
constexpr size_t kStrongBand = 3;
constexpr size_t kFaintBand = 19;
constexpr size_t kOtherBand = 9;
constexpr double kBlockMs = 256 / 48.0;

// Loudness is given in doublings here.
float doublings(double count) { return static_cast<float>(count) * kLoudnessDoubling; }

// A stereo programme that has long been at the target, and still is.
struct settled_programme {
  settled_programme() {
    EXPECT_EQ(tvle_configure(core, kStereoGroups, ZR_RATE_48000), ZR_OK);
    tvle_set_enable(core, true);
    tvle_set_leveller_enable(core, true);
    tvle_set_leveller_amount(core, 0);
    core.detector.adapt_weight = 1;
    for (size_t row = 0; row <= kTotal; ++row) {
      band_row bands;
      // In the band leveller's model a band is prominent down to 0.21077698 below the total, about
      // 4.9 doublings. At 4.5 these bands count, and at 5.5 the faint one does not.
      bands.fill(kTargetLoudness - doublings(4.5));
      bands[kFaintBand] -= doublings(1);
      core.leveller.tracked_bands[row] = core.leveller.smoothed_bands[row] = bands;
      core.band_leveller.band_loudness[row] = scratch.fast_loudness[row] = bands;
      set_loudness(row, row == kTotal ? 0 : -0.9);
    }
  }

  // Long-term, recent and present loudness are set alike, so the row departs from nothing. Its
  // bands stay as they are.
  void set_loudness(size_t row, double above_target) {
    const float loudness = kTargetLoudness + doublings(above_target);
    core.leveller.tracked[row] = core.leveller.smoothed[row] = loudness;
    core.band_leveller.row_loudness[row] = scratch.total_loudness[row] = loudness;
  }

  // Moves only the present block, away from the memories in the core. Calls add up: -2 and then
  // -12 leave a row 14 doublings down.
  void depart(size_t row, double by) {
    scratch.total_loudness[row] += doublings(by);
    for (float& loudness : scratch.fast_loudness[row]) loudness += doublings(by);
  }

  void level_bands() {
    tvle_band_leveller_step(core.settings, core.band_leveller, core.detector, core.leveller, scratch);
  }

  tvle_compute_state core;
  tvle_scratch scratch{};
};

// What a one-pole smoother has kept of the distance to its target, as a half-life.
double half_life_ms(double before, double after, double target) {
  // A smoother keeps 2^(-block / half-life) of the distance, solved here for the half-life. If
  // half the distance is left, the result is one block, 5.33 ms. A value that has not moved gives
  // an infinite result, so held values need a direct comparison.
  return -kBlockMs / std::log2((after - target) / (before - target));
}

// The times follow from the model: a supported, confident rise keeps exp(-0.00122172 / 0.5) per
// block, so its time constant is 5.333 ms / 0.00244344 = 2.18 s. Lack of support divides this by 5
// for a rise, giving 0.44 s, and by 20 for a fall, from 9.29 s to 0.46 s.
TEST(VolumeLeveller, FollowsUpFasterThanDownAndHurriesWhereTheProgrammeHasNotBeenOfLate) {
  const struct {
    double step;
    bool supported;
    float confidence;
    double time_constant_s;
  } kCases[] = {{2, true, 1, 2.18},   {-2, true, 1, 9.29}, {2, false, 1, 0.44},
                {-2, false, 1, 0.46}, {2, true, 0, 0.25},  {-2, true, 0, 1.05}};

  for (const auto& [step, supported, confidence, time_constant_s] : kCases) {
    settled_programme now;
    tvle_leveller& leveller = now.core.leveller;
    for (int block = 0; block < 100; ++block) {
      // The model ignores confidence until the histogram has five entries, which a hundred blocks
      // exceed. Blocks at 0.9 land in bins far from the target, so the present estimate finds no
      // support.
      loud_histogram_add(leveller.histogram, supported ? kTargetLoudness : 0.9f, 1);
    }
    leveller.confidence = confidence;
    // Anything less than a full change would draw the memory towards standing still and lengthen
    // the measured time.
    now.core.detector.change_held = now.core.detector.wchange_held = 1;
    now.depart(kTotal, step);
    tvle_leveller_step(now.core.settings, leveller, now.core.detector, now.scratch);
    const double ms =
        half_life_ms(kTargetLoudness, leveller.smoothed[kTotal], now.scratch.total_loudness[kTotal]);
    EXPECT_NEAR(ms / std::log(2) / 1000, time_constant_s, 0.06 * time_constant_s) << step;
  }
}

TEST(VolumeBandLeveller, TiesBandsAndGroupsToTheWhole) {
  // How far each departs from its long-term loudness. The odd band is one band that departs otherwise.
  struct departures {
    double total, mid, side, odd_band;
  };
  const struct {
    const char* what;
    departures heard;
    departures judged;  // those that the gains answer
    size_t odd_row = kTotal;
    size_t odd_band = kStrongBand;
    // Shifts the recent loudness against the long-term one. The lower of the two is the point of
    // rest, so at -1.5 a band heard at -3 is judged at -1.5.
    double recent = 0;
    // With two groups the model's limit for a prominent one is a doubling below the total: -0.9 is
    // inside, -1.1 outside.
    double side_loudness = -0.9;
  } kCases[] = {
      {"a burst may spare a band", {2, 2, 1, 1}, {2, 2, 1, 1}},
      {"but cuts none more than the whole", {2, 2, 3, 4}, {2, 2, 2, 2}},
      {"or than its group", {2, 2, 1, 2}, {2, 2, 1, 1}, kSideGroup},
      {"and lifts none", {2, 2, -2, -2}, {2, 2, 0, 0}},
      {"unless it comes out of a dip", {2, 2, 2, -3}, {2, 2, 2, -1.5}, kMidGroup, kStrongBand, -1.5},
      {"a dip may spare a faint band", {-2, -2, -2, -1}, {-2, -2, -2, -1}, kTotal, kFaintBand},
      {"or a faint group", {-2, -2, -1, -2}, {-2, -2, -1, -2}, kTotal, kStrongBand, 0, -1.1},
      {"but cuts no band", {-2, -2, -2, 2}, {-2, -2, -2, 0}, kSideGroup, kFaintBand},
      {"a strong band holds back everything", {-2, -2, -2, -1}, {-1, -1, -1, -1}},
      {"a strong group holds back the groups", {-2, -2, -1, -2}, {-2, -1, -1, -2}},
      {"and so does a strong band of one", {-2, -2, -2, -1}, {-2, -1, -1, -1}, kSideGroup},
  };

  for (const auto& [what, heard, judged, odd_row, odd_band, recent, side_loudness] : kCases) {
    settled_programme now;
    tvle_band_leveller& state = now.core.band_leveller;
    now.set_loudness(kSideGroup, side_loudness);
    now.depart(kTotal, heard.total);
    now.depart(kMidGroup, heard.mid);
    now.depart(kSideGroup, heard.side);
    // Replaces what depart gave this band, so that its departure counts from its own long-term
    // loudness.
    now.scratch.fast_loudness[odd_row][odd_band] =
        now.core.leveller.tracked_bands[odd_row][odd_band] + doublings(heard.odd_band);

    // From here every band takes the quickest attack, which shows where its gain is heading.
    for (float& loudness : state.row_loudness) loudness += doublings(recent);
    for (band_row& row : state.band_loudness) row.fill(0);
    // Starting above the largest possible boost makes every gain fall, which keeps the smoother
    // off its branch for rising gains.
    for (band_row& row : state.band_gain) row.fill(1);
    now.level_bands();
    const auto error = [&](size_t row, size_t band, double departure) {
      // At a 2 ms half-life one block keeps 2^(-5.333 / 2) = 0.157 of the starting gain of 1.
      // Removing that and dividing by the remainder recovers the goal.
      const double memory = std::exp2(-kBlockMs / 2);
      return (state.band_gain[row][band] - memory) / (1 - memory) -
             tvle_level_curve(kTargetLoudness + doublings(departure), state.curve);
    };
    EXPECT_NEAR(error(kTotal, kOtherBand, judged.total), 0, 1e-5) << what;
    EXPECT_NEAR(error(kMidGroup, kOtherBand, judged.mid), 0, 1e-5) << what;
    EXPECT_NEAR(error(kSideGroup, kOtherBand, judged.side), 0, 1e-5) << what;
    EXPECT_NEAR(error(odd_row, odd_band, judged.odd_band), 0, 1e-5) << what;
  }
}

TEST(VolumeBandLeveller, AttacksAtOnceButReleasesOnlyOnAChangeOrAfterABurst) {
  constexpr double kHeld = 0;
  const struct {
    // 0.9 and 1.1 lie on either side of one doubling, where attack and release change speed.
    double step;
    double half_life_ms;
    float change = 0;
    double burst = 0;  // by which the recent loudness stands above the long-term one
    bool deep_mode = true;
  } kCases[] = {{0.9, 10},
                {1.1, 2},
                {-0.9, kHeld},
                {-1.1, kHeld},
                {-0.9, 500, 1},
                {-1.1, 100, 1},
                {-1.1, 500, 1, 0, false},
                {-0.9, 165, 0, 2},
                {-1.1, 33, 0, 2}};

  for (const auto& [step, expected_ms, change, burst, deep_mode] : kCases) {
    settled_programme now;
    tvle_band_leveller& state = now.core.band_leveller;
    now.core.detector.wchange_held = change;
    state.deep_mode = deep_mode;
    // Row and band both need the burst, because the model takes the lesser of their excesses.
    state.row_loudness[kTotal] += doublings(burst);
    const float before = state.band_loudness[kTotal][kOtherBand] += doublings(burst);
    // The step counts from the recent loudness: after a burst of 2, a step of -1.1 is still 0.9
    // above the long-term one.
    now.depart(kTotal, burst + step);
    now.level_bands();
    const float after = state.band_loudness[kTotal][kOtherBand];
    if (expected_ms == kHeld) {
      EXPECT_NEAR(after, before, 1e-6) << step;
    } else {
      EXPECT_NEAR(half_life_ms(before, after, now.scratch.fast_loudness[kTotal][kOtherBand]), expected_ms,
                  0.01 * expected_ms);
    }
  }
}

TEST(VolumeBandLeveller, ABoostFadesAfterFiveSecondsOfPauseAndComesBackWithTheProgramme) {
  settled_programme now;
  // Exceeds the limit of two doublings, so the boost meets its ceiling.
  now.core.leveller.gain = doublings(3);
  const auto gain_after = [&](double seconds) {
    for (double ms = 0; ms < 1000 * seconds; ms += kBlockMs) now.level_bands();
    return now.scratch.leveller_gains[kTotal][kOtherBand] / kLoudnessDoubling;
  };
  const auto move = [&](double by) {
    for (size_t row = 0; row <= kTotal; ++row) now.depart(row, by);
  };

  move(-2);
  now.core.detector.wchange_held = 1;
  EXPECT_NEAR(gain_after(5), 2, 0.01) << "the largest boost";
  now.core.detector.wchange_held = 0;
  // At 14 doublings down the programme is in a pause, which the model starts about 2.9 below the
  // target. The next checks fall 4.9 s and 7.9 s into it.
  move(-12);
  EXPECT_NEAR(gain_after(4.9), 2, 0.01);
  EXPECT_NEAR(gain_after(3), 0, 0.01);
  now.core.detector.change_held = 1;
  move(12);
  EXPECT_GT(gain_after(0.1), 1.5);
}

TEST(VolumeDynamicEq, AGainFallsAsItsBandRisesAndComesBackOnlyOnAChange) {
  settled_programme now;
  tvle_compute_state& core = now.core;
  tvle_apply_coef(core.settings, core.deq, {});
  const auto gain_after = [&](int blocks) {
    for (int block = 0; block < blocks; ++block) {
      tvle_dyn_eq_step(core.settings, core.deq, core.detector, core.leveller, now.scratch);
    }
    return core.deq.eq_gains[kOtherBand];
  };

  gain_after(300);
  core.deq.restart_gains = true;
  const float even = gain_after(1);
  now.scratch.fast_loudness[kTotal][kOtherBand] += doublings(1);
  const float cut = gain_after(30);
  EXPECT_NEAR(cut - even, -doublings(0.5), doublings(0.06)) << "half the way back to an even share";
  now.scratch.fast_loudness[kTotal][kOtherBand] -= doublings(2);
  EXPECT_NEAR(gain_after(1000), cut, 1e-6);
  core.detector.wchange_held = 1;
  // 221 blocks of 5.33 ms make 1.18 s, one time constant, after which 1/e or 0.37 of the cut
  // remains.
  EXPECT_NEAR((gain_after(221) - even) / (cut - even), std::exp(-1), 0.02) << "after 1.18 s";
}

// Two groups at the same level, each with a gain in loudness, as their sum has. Returns the first's in dB.
band_row gains_db(double level_db, float gain, float wide_band_gain) {
  settled_programme now;
  for (size_t row = 0; row <= kTotal; ++row) {
    // Two equal groups add in power, and 10 log10(2) is 3.01 dB.
    now.scratch.band_level[row].fill(level_from_db(row == kTotal ? level_db + 3.01 : level_db));
    now.scratch.band_loudness[row] = tvle_specific_loudness(now.scratch.band_level[row]);
    now.scratch.leveller_gains[row].fill(gain);
  }
  std::array<exc_log_record, kStereoGroups> records{};
  tvle_modeller(now.core.settings, wide_band_gain, now.scratch);
  tvle_gain_synthesis(now.core.settings, wide_band_gain, now.scratch, records);
  for (float& value : records[kMidGroup].gain) value *= kFullScaleDb;
  return records[kMidGroup].gain;
}

TEST(VolumeSynthesis, GroupsThatFollowTheWideBandGainAreNoLouderThanTheirSumNeeds) {
  const float cut = -doublings(3);
  const double own_db = gains_db(20, cut, 0)[kOtherBand];
  // A group at 23.01 dB stands at the level of the sum of two at 20 dB, so this is the gain that
  // the sum needs.
  const double sum_db = gains_db(23.01, cut, 0)[kOtherBand];
  EXPECT_LT(sum_db, own_db - 0.5);
  EXPECT_NEAR(gains_db(20, cut, cut)[kOtherBand], sum_db, 0.05);
}

TEST(VolumeSynthesis, ACutGoesOnBelowTheFloorOfTheLoudnessScale) {
  // A further 0.1 of loudness still costs 3.3 dB.
  EXPECT_NEAR(gains_db(-45, -0.6f, 0)[kOtherBand] - gains_db(-45, -0.5f, 0)[kOtherBand], -3.3, 0.01);
}

TEST(VolumeSynthesis, OnlyAWideBandCutShapesTheTop) {
  const band_row cut = gains_db(50, 0, -doublings(2));
  EXPECT_NEAR(cut[11], 0, 0.01);
  EXPECT_NEAR(cut.back(), -2.87, 0.01);
  EXPECT_NEAR(gains_db(50, 0, doublings(2)).back(), 0, 0.01);
}

}  // namespace
}  // namespace talvo::test
