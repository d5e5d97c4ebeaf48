// The end of the volume node's block: from gains in loudness to gains in level, for single blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "nodes/loudness/volume_core.h"
#include "nodes/loudness/volume_curves.h"
#include "nodes/loudness/volume_synthesis.h"
#include "tests/nodes/loudness/volume_loudness_model.h"

namespace talvo::test {
namespace {

constexpr size_t kTotal = kStereoGroups;  // the row of all groups

// A stereo node at 48000 Hz with every stage that shapes switched on, and rows that each test fills.
struct synthesis {
  synthesis() {
    EXPECT_EQ(tvle_configure(core, kStereoGroups, ZR_RATE_48000), ZR_OK);
    tvle_set_enable(core, true);
    tvle_set_leveller_enable(core, true);
    tvle_set_deq_enable(core, true);
  }

  // Returns the first group's gains.
  const band_row& run(float wide_band_gain) {
    std::array<exc_log_record, kStereoGroups> records{};
    tvle_gain_synthesis(core.settings, wide_band_gain, scratch, records);
    return scratch.gains[kMidGroup];
  }

  tvle_compute_state core;
  tvle_scratch scratch{};
};

// A cut that the floor of the loudness scale cannot take is kept as a level, and raises that follow pay it
// back before they raise the loudness.
TEST(VolumeSynthesis, ACutBelowTheFloorIsKeptAndPaidBackByTheRaisesThatFollow) {
  constexpr double kModelGain = -0.15;
  const struct {
    double loudness, band_leveller, equalizer;
  } kCases[kBands] = {
      {0.5, 0.02, 0.03},     // far above the floor
      {-0.9, 0, 0},          // the modeller's cut goes below it
      {-0.9, 0.03, 0},       // and a raise pays some of that back
      {-0.9, 0.03, 0.03},    // and a second one more
      {-0.9, 0.03, 0.01},    // until it is overpaid, and the target comes down again
      {-0.99, 0.12, 0.01},   // from further up
      {-0.9, 0.2, 0},        // overpaid from the floor
      {-0.95, -0.2, 0.5},    // two cuts below the floor, then a raise that pays them back
      {0.3, 0, -1.5},        // a deep cut at the end
      {0.3, -0.5, 0.6},      // a cut that a raise makes up for, above the floor
      {-0.7, -0.2, 0.1},     // a cut below the floor after the first
      {-0.5, 0, 0},          // above it
      {0.9, 0.1, 0.2},       // beyond the top
      {-0.6, -0.6, 0},       // twice down, once far below
      {-0.6, -0.3, 0.3},     // and back up
      {-0.999, -0.9, 1.2},   // the largest cut, and a raise that more than pays it back
      {0, 0, -1.99},         // the largest cut of the equalizer
      {-0.95, 0.01, 0.01},   // small raises from just below
      {-0.8, 0.1, -0.3},     // up, then down below
      {-0.85, -0.01, 0.05},  // just to the floor, then up
  };

  // Adds a gain to a target with what the floor keeps back of it.
  struct loudness_sum {
    double target;
    double residual = 0;

    void add(double gain) {
      double sum = target + gain;
      if (sum < -kOne) {
        const double below = sum + kOne;
        residual = saturated(residual + 0.25406066 * below);
        sum = saturated(target - below) + gain;
      } else if (residual < 0) {
        residual = saturated(residual + (sum + kOne) * 0.5 * 0.5081213);
        if (residual > 0) {
          target = saturated(target + 4 * std::clamp(-0.984017 * residual, -0.25, 0.24999997));
          residual = 0;
        }
        sum = target + gain;
      }
      target = saturated(sum);
    }
  };

  synthesis node;
  node.scratch.model_gain = static_cast<float>(kModelGain);
  model_row targets{};
  model_row residuals{};
  for (size_t b = 0; b < kBands; ++b) {
    const auto& [loudness, band_leveller, equalizer] = kCases[b];
    for (size_t row = 0; row <= kTotal; ++row) {
      node.scratch.band_loudness[row][b] = static_cast<float>(loudness);
      node.scratch.leveller_gains[row][b] = static_cast<float>(band_leveller);
    }
    node.scratch.eq_gains[b] = static_cast<float>(equalizer);
    loudness_sum sum{loudness};
    for (const double gain : {kModelGain, band_leveller, equalizer}) sum.add(gain);
    targets[b] = sum.target;
    residuals[b] = sum.residual;
  }

  // The levels are 0, so the gains are the levels needed. A wide-band gain far from every band's keeps the
  // groups to their own.
  const band_row& gains = node.run(0.5f);
  const model_row needed = level_from_loudness(targets);
  for (size_t b = 0; b < kBands; ++b) {
    EXPECT_NEAR(gains[b], saturated(needed[b] + residuals[b]), 2e-7) << b;
  }
}

// The groups' gains together may need less than the gain of all groups; a group that follows the wide-band
// gain and that of all groups takes that correction, one that is levelled in its own right does not.
TEST(VolumeSynthesis, TheCorrectionOfTheGroupsFadesWithTheirDistanceFromTheWideBandGain) {
  constexpr float kCut = -3 * kLoudnessDoubling;
  band_row departures;
  for (size_t b = 0; b < kBands; ++b) departures[b] = 0.003f * (static_cast<float>(b) - 9.5f);

  // Where the first group's and the whole's band gains lie, as shares of each band's departure.
  const struct {
    float group;
    float whole;
  } kCases[] = {{1, 1}, {0, 1}, {-1, 0}, {0.6f, -0.4f}, {1, 2}};

  for (const auto& [group, whole] : kCases) {
    synthesis node;
    for (size_t row = 0; row <= kTotal; ++row) {
      node.scratch.band_level[row].fill(level_from_db(row == kTotal ? 15 : 20));
      node.scratch.band_loudness[row] = tvle_specific_loudness(node.scratch.band_level[row]);
      for (size_t b = 0; b < kBands; ++b) {
        node.scratch.leveller_gains[row][b] = kCut + departures[b] * (row == kTotal ? whole : group);
      }
    }
    // Without the correction, and with all of it: the wide-band gain far from the group's, or no levelling.
    const band_row own = node.run(kCut + 0.5f);
    tvle_set_leveller_enable(node.core, false);
    const band_row corrected = node.run(kCut);
    tvle_set_leveller_enable(node.core, true);
    const band_row& gains = node.run(kCut);

    for (size_t b = 0; b < kBands; ++b) {
      ASSERT_LT(corrected[b] - own[b], -0.002) << "the groups are too loud together " << group << " " << b;
      const double group_gain = node.scratch.leveller_gains[kMidGroup][b];
      const double distance =
          std::abs(group_gain - kCut) + std::abs(group_gain - node.scratch.leveller_gains[kTotal][b]);
      const double weight = distance < 0.025 ? std::pow(1 - 40 * distance, 2) : 0;
      EXPECT_NEAR((gains[b] - own[b]) / (corrected[b] - own[b]), weight, 2e-4) << group << " " << b;
    }
  }
}

// At -108 dB and below, playback is so quiet that the modeller mutes.
TEST(VolumeSynthesis, TheModellerMutesFromMinus108DbOfPlaybackLevel) {
  static_assert(level_from_q4(q4_from_db(-108)) == level_from_db(-108));
  const struct {
    bool modelling;
    zr_fixed digital, analog;
    bool muted;
  } kCases[] = {
      {true, q4_from_db(-108), 0, true},
      {true, q4_from_db(-108) + 1, 0, false},
      {true, q4_from_db(-130), 0, true},
      {true, q4_from_db(-100), q4_from_db(-8) - 1, true},
      {true, q4_from_db(-100), q4_from_db(-8) + 1, false},
      {false, q4_from_db(-108), 0, false},
  };

  for (const auto& [modelling, digital, analog, muted] : kCases) {
    synthesis node;
    tvle_set_modeller_enable(node.core, modelling);
    tvle_set_digital_volume(node.core, level_from_q4(digital));
    tvle_set_analog_volume(node.core, level_from_q4(analog));
    for (size_t row = 0; row <= kTotal; ++row) {
      node.scratch.band_level[row].fill(level_from_db(40));
      node.scratch.band_loudness[row] = tvle_specific_loudness(node.scratch.band_level[row]);
    }
    tvle_modeller(node.core.settings, 0, node.scratch);
    const band_row& gains = node.run(0);
    for (size_t b = 0; b < kBands; ++b) {
      EXPECT_EQ(gains[b] == -1, muted) << digital << " " << analog << " " << modelling << " " << b;
    }
  }
}

}  // namespace
}  // namespace talvo::test
