// The volume node's stages on plain rows.
#include <gmock/gmock.h>

#include <cmath>
#include <numeric>

#include "nodes/loudness/volume_core.h"
#include "nodes/loudness/volume_curves.h"

namespace talvo::test {
namespace {

using ::testing::ElementsAre;

band_row row_of(double value) {
  band_row row;
  row.fill(static_cast<float>(value));
  return row;
}

// EXPECT_EQ is used because ASSERT_EQ leaves its function with a plain return, which does not
// compile where a value is returned. After a failed configuration the calling test therefore
// carries on with the returned state.
tvle_compute_state configured(zr_rate_index rate = ZR_RATE_48000) {
  tvle_compute_state core;
  EXPECT_EQ(tvle_configure(core, kStereoGroups, rate), ZR_OK);
  return core;
}

// ---- Loudness

TEST(VolumeCurves, RiseWithoutAGapAndInvertFromTheThresholdToFarBeyondFullScale) {
  // A loudness of -1 lies under the value for inaudible bands, so the slope check below skips the
  // first pass as well as every step that starts at or under the threshold.
  band_row previous = row_of(-1);
  for (float level = -0.5f; level < 1.6f; level += 0.001f) {
    const band_row loudness = tvle_specific_loudness(row_of(level));
    const band_row back = tvle_level_from_loudness(loudness);
    for (size_t b = 0; b < kBands; ++b) {
      // From the threshold down, each level gives the same loudness, -kNearlyOne. The level cannot
      // be recovered from it, so the inverse is checked only above.
      if (level <= kHearingThreshold[b]) {
        ASSERT_EQ(loudness[b], -kNearlyOne);
        continue;
      }
      // Levels above 1 come back as 1: the inverse stops at full scale although the loudness
      // itself goes on rising.
      ASSERT_NEAR(back[b], std::min(level, 1.0f), 2e-6) << b;
      if (previous[b] > -kNearlyOne) {
        // Each level step of 0.001 must raise the loudness by 0.0003 to 0.0039. The lower bound
        // proves the curve rises, the upper one that it has no jump between segments.
        ASSERT_NEAR(loudness[b] - previous[b], 0.0021, 0.0018) << level << " " << b;
      }
    }
    previous = loudness;
  }
  // Loudness -1 and loudness -kNearlyOne are different inputs: the first gives level -1 in each
  // band, the second a level above -kNearlyOne.
  EXPECT_THAT(tvle_level_from_loudness(row_of(-1)), ::testing::Each(-1.0f));
  EXPECT_THAT(tvle_level_from_loudness(row_of(-kNearlyOne)), ::testing::Each(::testing::Gt(-kNearlyOne)));
}

TEST(VolumeCurves, TenDecibelsAreAboutADoublingAndBandsAddUpAsLinearLoudness) {
  std::array<band_row, 2> levels{row_of(0.5), row_of(0.5 + level_from_db(10))};
  for (band_row& row : levels) {
    for (const size_t b : {0, 1, 16, 17, 18, 19}) row[b] -= 0.1f;  // so that nothing is masked
  }
  // With 19 bands the last one must stay out of the sum, although its row still holds a level.
  for (const size_t bands : {19, 20}) {
    const per_row<float> total = tvle_total_loudness(levels, bands);
    EXPECT_NEAR((total[1] - total[0]) / kLoudnessDoubling, 1, 0.2);

    const band_row specific = tvle_specific_loudness(levels[0]);
    double sum = 0;
    for (size_t b = 0; b < bands; ++b) sum += std::exp2(specific[b] / kLoudnessDoubling);
    // A band's linear loudness is 2 to the power of its value in doublings, and the total is the
    // logarithm of twice the sum. If 20 bands were equally loud, the total would lie log2(40),
    // about 5.3 doublings, above one of them.
    EXPECT_NEAR(total[0] / kLoudnessDoubling, std::log2(2 * sum), 0.12);
  }
}

TEST(VolumeCurves, WhatIsMaskedAddsNoLoudness) {
  // Bands 6 to 13 are set to 0.6 in all three rows, so only the bands around them differ. At -0.2
  // and 0.1 they are masked, and the totals agree within a tenth of a doubling; at 0.58 they are
  // nearly as strong as the middle and must add to it.
  std::array<band_row, 3> levels{row_of(-0.2), row_of(0.1), row_of(0.58)};
  for (band_row& row : levels) std::fill_n(row.begin() + 6, 8, 0.6f);
  const per_row<float> total = tvle_total_loudness(levels, kBands);
  EXPECT_NEAR(total[0], total[1], 0.1 * kLoudnessDoubling);
  EXPECT_GT(total[2], total[1] + 0.3 * kLoudnessDoubling);
}

// Each row: a band, and the loudness at the last two points of its curve, the levels 0.95 and 1.
TEST(VolumeCurves, BeyondFullScaleFollowTheirLastSegment) {
  const struct {
    size_t band;
    double second_last;
    double last;
  } kCurveEnds[] = {{0, 0.8210, 0.8439}, {1, 0.8096, 0.8322}, {3, 0.7983, 0.8207},
                    {6, 0.7913, 0.8136}, {7, 0.7914, 0.8136}, {19, 0.7914, 0.8136}};
  for (const float level : {0.96f, 0.999f, 1.0f, 1.001f, 1.04f, 1.2f, 1.6f}) {
    const band_row loudness = tvle_specific_loudness(row_of(level));
    for (const auto& [band, second_last, last] : kCurveEnds) {
      // The last two points are 0.05 apart, hence the factor 20. For band 0 at level 1.2 this
      // gives 0.8210 + 0.25 * 20 * 0.0229 = 0.9355. At 1.6 it gives 1.1187, so the loudness is not
      // held to 1.
      EXPECT_NEAR(loudness[band], second_last + (level - 0.95) * 20 * (last - second_last), 2e-6)
          << band << " at " << level;
    }
  }
}

// The excitation of all groups steps from one level to another; how far has it come after some time?
TEST(VolumeAnalysis, SmoothersRiseWithTheirTimeConstantsAndFallNoFasterThan60DbASecond) {
  for (const zr_rate_index rate : {ZR_RATE_48000, ZR_RATE_44100, ZR_RATE_32000}) {
    const auto after_step = [&](double step_db, int blocks) {
      tvle_compute_state core = configured(rate);
      tvle_scratch scratch{};
      // Block 0 restarts the smoothers at level 0, and the given number of blocks at the new level
      // follows, hence the <=.
      for (int block = 0; block <= blocks; ++block) {
        scratch.excitation.fill(row_of(block == 0 ? 0 : step_db / 130));
        tvle_loudness_analysis(core.settings, core.smoothers, block == 0, scratch);
      }
      return core.smoothers;
    };
    // A block of 256 frames lasts 5.33 ms at 48000 Hz, 5.80 ms at 44100 Hz and 8 ms at 32000 Hz.
    // The time constants below are in milliseconds, so the smoothing coefficients have to differ
    // by rate.
    const double block_ms = 256e3 / zr_rate_from_index(rate);
    const auto risen = [&](double step_db, int blocks, double ms) {
      return step_db / 130 * (1 - std::exp(-blocks * block_ms / ms));
    };

    // Five blocks at 48000 Hz are 26.7 ms, so with 36.07 ms a step of 6 dB has come 1 -
    // exp(-0.739) = 52% of the way, about 3.1 dB.
    const loudness_smoothers small = after_step(6, 5);
    EXPECT_NEAR(small.slow[0], risen(6, 5, 36.07), 1e-5);
    EXPECT_NEAR(small.fast[0][0], risen(6, 5, 36.07), 1e-5);
    EXPECT_NEAR(small.per_band[0][0], risen(6, 5, 85.75), 1e-5);
    EXPECT_NEAR(small.per_band[0][18], risen(6, 5, 15.88), 1e-5);
    // The time constant depends on the size of the step: the same smoother that takes 36.07 ms for
    // 6 dB takes 10.82 ms for 10.5 dB.
    EXPECT_NEAR(after_step(10.5, 1).fast[0][0], risen(10.5, 1, 10.82), 1e-5);
    EXPECT_GT(130 * after_step(60, 1).slow[0], 48) << "a large step is never far ahead";
    // Twenty blocks last 107 to 160 ms, in which a fall at 60 dB a second covers 6.4 to 9.6 dB.
    // The target 40 dB down is still far off, so the limit alone sets the result.
    EXPECT_NEAR(130 * after_step(-40, 20).slow[0] / (20 * block_ms / 1000), -60, 0.5);
  }
}

// ---- Detector

TEST(VolumeDetector, MarksRequestsDropsAndSilences) {
  tvle_compute_state core = configured();
  tvle_scratch scratch{};
  std::vector<int> resets;
  std::vector<int> resumes;
  int block = 0;
  // The scenes start at blocks 0, 10, 20, 30, 76, 80 and 140. The drop of 19 dB at block 10 marks
  // nothing, the one of 21 dB at block 20 marks a reset a block later. The first stretch at 4 dB
  // lasts 46 blocks, one too few for a silence; the second reaches its 47th at block 126, and
  // sound returns at 140.
  const struct {
    double db;
    int blocks;
  } kScenes[] = {{60, 10}, {41, 10}, {20, 10}, {4, 46},
                 {20, 4},  {4, 60},  {20, 10}};  // 20 bands at 7 dB are audible
  for (const auto& [db, blocks] : kScenes) {
    scratch.excitation.fill(row_of(db / 130));
    // The counter runs on from scene to scene, so the marks are block numbers of the whole
    // sequence.
    for (const int end = block + blocks; block < end; ++block) {
      // Requested before the detector runs, the reset is marked in this very block, and without a
      // resume mark.
      if (block == 145) tvle_request_reset(core);
      tvle_detect_events(core.settings, core.detector, scratch);
      if (core.detector.reset_mark) resets.push_back(block);
      if (core.detector.resume_mark) resumes.push_back(block);
    }
  }
  EXPECT_THAT(resets, ElementsAre(0, 21, 80 + 46, 145));
  EXPECT_THAT(resumes, ElementsAre(0, 140));
}

// The events' threshold is in excitation, which the input target shifts; the output target has no part in it.
TEST(VolumeDetector, AQuietStretchBecomesASilenceBelowTheInputTargetAtEveryRate) {
  // Each count is the smallest number of 256-frame blocks that lasts at least 250 ms: at 48000 Hz
  // 47 blocks last 250.7 ms, but 46 only 245.3 ms.
  const struct {
    zr_rate_index rate;
    uint32_t silence_blocks;
  } kRates[] = {{ZR_RATE_48000, 47}, {ZR_RATE_44100, 44}, {ZR_RATE_32000, 32}};
  const std::pair<int, int> kTargetsDb[] = {{-40, -10}, {-25, -25}, {-5, -40}, {0, -30}};
  for (const auto& [rate, silence_blocks] : kRates) {
    for (const auto& [input_db, output_db] : kTargetsDb) {
      // The level lies 0.0005, or 0.065 dB, to either side of the threshold; a negative value puts
      // it above, where no silence may follow.
      for (const double below : {-0.0005, 0.0005}) {
        tvle_compute_state core = configured(rate);
        tvle_set_input_target(core, level_from_db(input_db));
        tvle_set_output_target(core, level_from_db(output_db));
        tvle_scratch scratch{};
        // One band carries all the power: the others are too far below to add to it.
        const auto set_level = [&](double level) {
          band_row& excitation = scratch.excitation[core.settings.total_row()];
          excitation = row_of(level - 0.5);
          excitation[9] = static_cast<float>(level);
        };

        std::vector<uint32_t> resets;
        // Block 0 is audible by a margin of just 1.3 dB, so the step down at block 1 is too small
        // to mark a reset as a drop. Quiet blocks count from 1, which puts the silence at block
        // silence_blocks; the ten blocks after it show that it is marked once.
        set_level(-input_db / 130.0 + 0.01);
        for (uint32_t block = 0; block <= silence_blocks + 10; ++block) {
          if (block == 1) set_level(-input_db / 130.0 - below);
          tvle_detect_events(core.settings, core.detector, scratch);
          if (core.detector.reset_mark) resets.push_back(block);
        }
        const std::vector<uint32_t> expected =
            below > 0 ? std::vector<uint32_t>{0, silence_blocks} : std::vector<uint32_t>{0};
        EXPECT_EQ(resets, expected) << input_db << " dB " << zr_rate_from_index(rate) << " Hz " << below;
      }
    }
  }
}

// Each band's power in the steps of 6.5 dB below the strongest, each at the power of its middle; a band that
// lies the whole scale down has none. The strongest of those that count sets the scale.
TEST(VolumeDetector, BandPowersStepDownFromTheStrongestAndVanishTheWholeScaleBelow) {
  // The full scale of 130 dB is 13 decades, and a step of 0.05 is 6.5 dB. An offset of -0.3 leads
  // to step 14 and a power of 10^-3.9, as does everything from -0.325 up to just under -0.275.
  // Only an offset of exactly -1 gives 0.
  const auto power_at = [](float below) {
    if (below == -1.0f) return 0.0;
    int step = 0;
    while (-0.975 + 0.05 * step <= below) ++step;
    return std::pow(10.0, 13 * (0.05 * step - 1));
  };
  for (const auto& [strongest, bands] : {std::pair{0.6f, 20}, {0.2f, 20}, {1.1f, 19}}) {
    for (double offset = -1.3; offset < 0.005; offset += 0.01) {
      band_row excitation = row_of(strongest - 0.3);
      excitation[12] = strongest;
      excitation[3] = strongest + static_cast<float>(offset);
      excitation[6] = -0.4f;  // often the floor of a band that is silent
      excitation[19] = 1.5f;  // counts only where there are 20 bands
      if (bands == 20) excitation[19] = strongest;

      const band_row powers = tvle_relative_powers(excitation, bands);
      for (const size_t band : {3, 6, 12, 15}) {
        const double expected = power_at(excitation[band] - strongest);
        ASSERT_NEAR(powers[band], expected, 1e-6 * expected)
            << band << ": " << excitation[band] << " below " << strongest;
      }
    }
  }
  EXPECT_EQ(tvle_relative_powers(row_of(0.6), 20)[6], 1);
  band_row ordinary = row_of(0.1);
  ordinary[2] = 0.6f;
  ordinary[9] = -0.4f;
  // The subtraction must come out as exactly -1 in float, or the next line would test an ordinary
  // step instead of the vanishing one.
  ASSERT_EQ(ordinary[9] - ordinary[2], -1.0f);
  EXPECT_EQ(tvle_relative_powers(ordinary, 20)[9], 0);
}

TEST(VolumeDetector, ChangeIsHeldAndWeightedByThePeakinessOfTheSpectrum) {
  // One strong band out of 20 and 20 equal ones both give full weight, while ten strong and ten
  // weak ones give none.
  for (const auto& [strong_bands, weighted] : {std::pair{1, 1.0f}, {10, 0.0f}, {20, 1.0f}}) {
    tvle_compute_state core = configured();
    tvle_detector& detector = core.detector;
    tvle_scratch scratch{};
    std::fill_n(scratch.excitation[kStereoGroups].begin(), strong_bands, 0.5f);
    const auto run = [&](double loudness, bool restart = false) {
      scratch.slow_loudness = row_of(loudness);
      // The event detector does not run in this test, so the mark is set by hand, and cleared
      // again on the calls that follow the restart.
      detector.resume_mark = restart;
      tvle_detect_change(core.settings, detector, scratch);
    };

    run(0.7, true);
    // Going from 0.7 to 0.6 counts as no change, yet the step to 0.55, half as large, counts in
    // full.
    run(0.6);
    EXPECT_EQ(detector.change_held, 0) << "a restart is no change, nor is the level of a loud sound";
    run(0.55);
    EXPECT_EQ(detector.change_held, 1);
    EXPECT_EQ(detector.wchange_held, weighted) << strong_bands;
    EXPECT_EQ(detector.wchange_rising, weighted > 0);
    // At 48000 Hz 47 blocks are about 250 ms, the time in which the held change falls to half.
    for (int block = 0; block < 47; ++block) run(0.55);
    EXPECT_NEAR(detector.change_held, 0.5, 0.001);
  }
}

// ---- Dynamics

TEST(VolumeDynamics, TheStaticCurveHasItsSlopesAndNoSteps) {
  for (const auto& [amount, slope] : {std::pair{0u, 0.5}, {7u, 0.1}, {8u, 0.05}, {10u, 0.0}}) {
    tvle_compute_state core = configured();
    tvle_set_leveller_amount(core, amount);
    const auto gain = [&](float offset) {
      return tvle_level_curve(kTargetLoudness + offset, core.leveller.curve);
    };
    EXPECT_EQ(gain(0), 0);
    // The slope is that of the output loudness, so the gain has the slope minus one. Amount 0
    // takes back half of each departure from the target; amount 10 has slope 0 and takes back all
    // of it.
    EXPECT_NEAR((gain(0.1f) - gain(0.05f)) / 0.05, slope - 1, 1e-4);
    EXPECT_NEAR((gain(-0.05f) - gain(-0.1f)) / 0.05, slope - 1, 1e-4);
    // Two points far below the target get the same gain, so the raise for quiet sound is bounded.
    EXPECT_NEAR(gain(-0.5f), gain(-3 * kLoudnessDoubling), 1e-5);

    for (const level_curve& curve : {core.leveller.curve, core.band_leveller.curve}) {
      for (float x = 0.6f; x < 0.9f; x += 1e-4f) {
        // Per step of 1e-4 the gain may change by -1.01e-4 to 0.01e-4: it never falls faster than
        // the loudness rises, and it rises by no more than rounding.
        ASSERT_NEAR(tvle_level_curve(x + 1e-4f, curve) - tvle_level_curve(x, curve), -0.5e-4, 0.51e-4) << x;
      }
    }
  }
}

TEST(VolumeDynamics, TheMemoryTableFollowsItsExponential) {
  constexpr memory_table kTable(0.001);
  EXPECT_EQ(kTable(0), 0);
  for (double factor = 0.002; factor <= 1; factor *= 1.1) {
    // The table approximates exp(-0.001 / factor), about 0.905 for a factor of 0.01 and 0.607 for
    // 0.002. Solving for the exponent makes the tolerance of 5% apply to the decay, not to a value
    // that is close to 1. A factor of 0 is checked apart, as the formula would divide by it.
    EXPECT_NEAR(-std::log(kTable(static_cast<float>(factor))) * factor / 0.001, 1, 0.05) << factor;
  }
}

TEST(VolumeDynamics, SpreadingKeepsAnEvenGainAndReachesFourBands) {
  for (const zr_rate_index rate : {ZR_RATE_48000, ZR_RATE_32000}) {
    band_row impulse{};
    impulse[9] = 1;
    const band_row spread = tvle_spread(impulse, rate);
    const band_row even = tvle_spread(row_of(0.3), rate);
    EXPECT_NEAR(std::accumulate(spread.begin(), spread.end(), 0.0), 1, 1e-6);
    for (size_t b = 0; b < band_count(rate); ++b) {
      // An even gain has to stay 0.3 at the first and last bands too, where part of the spreading
      // would reach past the end.
      EXPECT_NEAR(even[b], 0.3, 1e-6) << b;
      EXPECT_EQ(spread[b] > 0, b >= 5 && b <= 13) << b;
    }
  }
}

TEST(VolumeHistogram, KeepsTheWeightiestBlocksOfTheLastFourSeconds) {
  loudness_histogram histogram{};
  loud_histogram_init(histogram, ZR_RATE_32000);
  EXPECT_EQ(loud_histogram_share(histogram, 0.7f), 0);
  const auto add_seconds = [&](int seconds, float loudness) {
    for (int block = 0; block < 125 * seconds; ++block) {
      // Odd blocks carry the given loudness at weight 0.8, even ones 0.9 at weight 0.5. The
      // lighter blocks must lose, which is why the share at 0.9 stays 0.
      loud_histogram_add(histogram, block % 2 ? loudness : 0.9f, block % 2 ? 0.8f : 0.5f);
    }
  };

  add_seconds(2, 0.7f);
  // Two seconds are 250 blocks, of which about 40 are kept, so the 80 entries are full after four
  // seconds.
  EXPECT_NEAR(loud_histogram_count(histogram), 40, 1);
  // An entry adds 1 to its own bin and 0.25 to each neighbour, a sum of 1.5. Bins are 1/140 apart.
  EXPECT_NEAR(loud_histogram_share(histogram, 0.7f), 1 / 1.5, 1e-5);
  EXPECT_NEAR(loud_histogram_share(histogram, 0.7f + 1.0f / 140), 0.25 / 1.5, 1e-5);
  EXPECT_EQ(loud_histogram_share(histogram, 0.9f), 0);

  // Five seconds outlast the four that are kept, so nothing of 0.7 remains.
  add_seconds(5, 1.0f);
  EXPECT_EQ(loud_histogram_count(histogram), 80u);
  EXPECT_NEAR(loud_histogram_share(histogram, 0.7f), 0, 1e-5);
  EXPECT_NEAR(loud_histogram_share(histogram, 1.0f), 1 / 1.25, 1e-5) << "the top bin has one neighbour";
}

// ---- Display

// In 1/16 dB, rounded down term by term: the gains of the first group, and the equalizer's gains while it is
// on.
TEST(VolumeDisplay, RoundsEachTermDown) {
  // Rounding term by term shows where the sum would round differently: -7.2 and 2.9 give -8 + 2 =
  // -6, while their sum, -4.3, would give -5.
  const struct {
    double gain_q4;
    double eq_q4;
    int shown;
    int shown_with_eq;
  } kCases[] = {{0.25, 0, 0, 0},
                {-0.25, 0, -1, -1},
                {0.75, 0.5, 0, 0},
                {-0.75, -0.5, -1, -2},
                {3.6, 0.6, 3, 3},
                {-3.6, -0.6, -4, -5},
                {-7.2, 2.9, -8, -6},
                {100.5, -0.1, 100, 99},
                {-2079.5, 0, -2080, -2080},
                {2079.5, 1500.2, 2079, 3579}};
  static_assert(std::size(kCases) <= kBands);
  for (const zr_rate_index rate : {ZR_RATE_48000, ZR_RATE_32000}) {
    for (const bool eq_on : {false, true}) {
      tvle_compute_state core = configured(rate);
      tvle_set_deq_enable(core, eq_on);
      tvle_scratch scratch{};
      // A gain in the side group would show up in the result if any group but the first were read.
      scratch.gains[kSideGroup] = row_of(0.5);
      scratch.gains[kMidGroup].back() = -0.31f;  // -644.8
      for (size_t band = 0; band < std::size(kCases); ++band) {
        // A gain of 1 is 130 dB, or 2080 sixteenths; the equalizer's gains have a scale of their
        // own, 3724.8 sixteenths.
        scratch.gains[kMidGroup][band] = static_cast<float>(kCases[band].gain_q4 / 2080);
        scratch.eq_gains[band] = static_cast<float>(kCases[band].eq_q4 / 3724.8);
      }
      display_gains dig{};
      tvle_show_gains(core.settings, scratch, dig);
      for (size_t band = 0; band < std::size(kCases); ++band) {
        EXPECT_EQ(dig[band], eq_on ? kCases[band].shown_with_eq : kCases[band].shown) << band << " " << eq_on;
      }
      EXPECT_EQ(dig.back(), rate == ZR_RATE_32000 ? 0 : -645) << "the empty band at 32000 Hz";
    }
  }
}

// ---- Dynamic equalizer

TEST(VolumePreset, IsFlooredByTheReferenceCurve) {
  tvle_compute_state core = configured();
  band_array<zr_fixed> coef{};
  tvle_apply_coef(core.settings, core.deq, coef);
  // With all coefficients equal, the 20 bands share evenly, 1/20 each.
  EXPECT_THAT(core.deq.preset_shares, ::testing::Each(::testing::FloatNear(0.05f, 1e-6f)));

  coef[10] = q4_from_db(30);
  tvle_apply_coef(core.settings, core.deq, coef);
  // Band 11 keeps a coefficient of 0 but gets more than three times the share of the distant
  // bands, because the curve around the peak at band 10 lifts it.
  for (const auto& [band, share] : {std::pair{0, 0.018}, {10, 0.145}, {11, 0.066}, {19, 0.018}}) {
    EXPECT_NEAR(core.deq.preset_shares[band], share, 0.001) << band;
  }
}

}  // namespace
}  // namespace talvo::test
