// The volume node's dynamic equalizer, block by block, against a model of it in double precision.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "nodes/loudness/volume_core.h"
#include "tests/nodes/loudness/volume_leveller_model.h"

namespace talvo::test {
namespace {

constexpr size_t kTotal = kStereoGroups;  // the row of all groups

// ---- The model

// How fast each band's gain comes back, in seconds; the last serves band 15 and every band above it.
constexpr double kGainRelease[] = {2.2874, 2.1522, 2.0187, 1.9099, 1.7769, 1.6364, 1.5230, 1.4279,
                                   1.3089, 1.1804, 1.0284, 0.8724, 0.7491, 0.6242, 0.5025, 0.4235};
// How fast the envelope follows a rise, to four decimals. Each is 0.03122 over the band's gain release.
constexpr double kEnvelopeAttack[] = {0.0136, 0.0145, 0.0155, 0.0163, 0.0176, 0.0191, 0.0205, 0.0219,
                                      0.0239, 0.0264, 0.0304, 0.0358, 0.0417, 0.0500, 0.0621, 0.0737};
constexpr double kEnvelopeRelease = 0.728;
constexpr per_rate<double> kEnvelopeReleaseMemory = {0.9927041, 0.9920612, 0.98907447};

constexpr model_row kReference = {0.13163732, 0.27252972, 0.33733699, 0.37701809, 0.41027668,
                                  0.43180028, 0.4313488,  0.44676691, 0.45458096, 0.48240694,
                                  0.53064787, 0.57069194, 0.55408204, 0.5171122,  0.46077061,
                                  0.40913504, 0.35515031, 0.29834336, 0.23382807, 0.12195902};
constexpr double kBias = 0.0015492858;

double time_for(const double (&times)[16], size_t band) { return times[std::min<size_t>(band, 15)]; }

// From the sum of two loudness values to a linear scale: 0.72 * 2^-15 at about 0.38, doubling every
// 0.0430, and held between 0.72 * 2^-47 and 1.
double linear(double sum) {
  const double x = std::clamp(0.5 * sum * 0.50426483 - 0.09498166, -0.3465736, 0.16758925);
  return 0.72 * std::exp2(92.332481 * x - 15);
}

// Its inverse, halved, for a fitted value (mode 1) or for the sixteenth of one (mode 0).
double level_of(double value, int mode) {
  if (value <= 0) return -1;
  const double offset = mode == 0 ? 0.33043253 : 0.28747723;
  return std::clamp(4 * (0.010738826 * std::log2(0.6944444 * value) + offset), -1.0, 1.0);
}

// A quarter of the values, raised to at least half of the reference curve's least-squares match, each band
// weighted by the square of its value.
model_row fitted(const model_row& values, size_t bands) {
  double cubes = 0;
  double weighted = 0;
  for (size_t b = 0; b < bands; ++b) {
    cubes += values[b] * values[b] * values[b];
    weighted += kReference[b] * values[b] * values[b];
  }
  model_row fit{};
  for (size_t b = 0; b < bands; ++b)
    fit[b] = std::max(0.25 * values[b], cubes / weighted / 8 * kReference[b]);
  return fit;
}

double total_of(const model_row& values, size_t bands) {
  double sum = 0;
  for (size_t b = 0; b < bands; ++b) sum += values[b];
  return sum;
}

// The equalizer worked out anew in double precision, for a preset in 1/16 dB.
struct eq_model {
  eq_model(zr_rate_index at, const band_array<zr_fixed>& coef) : rate(at), bands(band_count(at)) {
    model_row ratios{};
    for (size_t b = 0; b < bands; ++b) ratios[b] = std::exp2(coef[b] / 160.0 - 3);
    shares = fitted(ratios, bands);
    const double total = total_of(shares, bands);
    for (size_t b = 0; b < bands; ++b) floored[b] = shares[b] > 0.25 * ratios[b];
    for (double& share : shares) share /= total;
  }

  model_row step(const tvle_scratch& scratch, const tvle_leveller& leveller, const tvle_detector& detector,
                 bool enabled, double amount) {
    if (detector.reset_mark) {
      restart = true;
      envelope = {};
      gains = {};
    }
    std::array<bool, kBands> rising{};
    for (size_t b = 0; b < bands; ++b) {
      const double now = linear(scratch.fast_loudness[kTotal][b] + scratch.leveller_gains[kTotal][b]);
      const double floor = linear(leveller.tracked_bands[kTotal][b] + leveller.gain);
      const double attack = std::exp(-block_seconds_at(rate) * time_for(kGainRelease, b) / 0.03122);
      const double release = kEnvelopeReleaseMemory[rate];
      rising[b] = now >= envelope[b];
      if (rising[b]) {
        envelope[b] = (1 - attack) * now + attack * envelope[b];
      } else {
        envelope[b] =
            envelope[b] >= floor ? std::max(floor, (1 - release) * now + release * envelope[b]) : floor;
      }
    }

    const model_row fit = fitted(envelope, bands);
    const double mean = total_of(fit, bands) / 16;
    model_row targets{};
    for (size_t b = 0; b < bands; ++b) {
      targets[b] = 0.5 * (level_of(mean * shares[b], 0) - level_of(fit[b], 1));
    }
    for (size_t b = 0; b < bands; ++b) {
      double memory = 1;
      if (restart) {
        memory = 0;
      } else if (rising[b] && gains[b] > targets[b]) {
        memory = 0;
      } else if (!rising[b] && targets[b] > gains[b]) {
        const double release = std::exp(-block_seconds_at(rate) / time_for(kGainRelease, b));
        memory = release * detector.wchange_held + (1 - detector.wchange_held);
      }
      memory *= detector.adapt_weight;
      gains[b] = (1 - memory) * targets[b] + memory * gains[b];
    }
    restart = false;

    model_row row = spread(gains, bands);
    for (double& value : row) value = enabled ? 4 * amount * (0.5 * value + kBias) : 0;
    return row;
  }

  zr_rate_index rate;
  size_t bands;
  model_row shares;
  std::array<bool, kBands> floored{};  // the bands of the preset that the reference curve decides
  model_row envelope{};
  model_row gains{};
  bool restart = true;
};

// ---- The node's equalizer on prepared rows

struct equalizer {
  explicit equalizer(zr_rate_index rate, const band_array<zr_fixed>& coef = {}, double amount = 1) {
    EXPECT_EQ(tvle_configure(core, kStereoGroups, rate), ZR_OK);
    tvle_set_deq_enable(core, true);
    tvle_set_deq_amount(core, static_cast<float>(amount));
    tvle_apply_coef(core.settings, core.deq, coef);
    core.detector.adapt_weight = 1;
    core.detector.reset_mark = true;
    for (band_row& row : core.leveller.tracked_bands) row.fill(-0.5f);
  }

  // Every band of the row of all groups at one loudness.
  void hear(double loudness) {
    scratch.fast_loudness[kTotal].fill(static_cast<float>(loudness));
    scratch.leveller_gains[kTotal].fill(0);
  }

  const band_row& step() {
    tvle_dyn_eq_step(core.settings, core.deq, core.detector, core.leveller, scratch);
    core.detector.reset_mark = false;
    return scratch.eq_gains;
  }

  tvle_compute_state core;
  tvle_scratch scratch{};
};

TEST(VolumeDynamicEq, FollowsItsModelThroughRisesFallsResetsAndPauses) {
  // Two tilts and a single loud band: between them they leave every band to the reference curve's floor.
  const struct {
    zr_rate_index rate;
    double amount;
    double (*preset_db)(double band);
  } kCases[] = {{ZR_RATE_48000, 1, [](double band) { return -20 + 2.5 * band; }},
                {ZR_RATE_44100, 0.625, [](double band) { return 27.5 - 2.5 * band; }},
                {ZR_RATE_32000, 0.25, [](double band) { return band == 10 ? 30.0 : 0.0; }}};
  std::array<bool, kBands> floored{};

  for (const auto& [rate, amount, preset_db] : kCases) {
    band_array<zr_fixed> coef;
    for (size_t b = 0; b < kBands; ++b)
      coef[b] = static_cast<zr_fixed>(16 * preset_db(static_cast<double>(b)));
    equalizer node(rate, coef, amount);
    eq_model model(rate, coef);
    // The node's power of two is a polynomial within 8e-6, and a share takes it twice over.
    for (size_t b = 0; b < model.bands; ++b) {
      EXPECT_NEAR(node.core.deq.preset_shares[b] / model.shares[b], 1, 2e-5)
          << zr_rate_from_index(rate) << " " << b;
      floored[b] = floored[b] || model.floored[b];
    }
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(0, 1);
    const auto between = [&](double low, double high) {
      return static_cast<float>(low + (high - low) * uniform(generator));
    };

    band_row programme;
    for (float& loudness : programme) loudness = between(0.45, 0.9);
    double largest_envelope_error = 0;
    double largest_row_error = 0;
    for (int block = 0; block < 600; ++block) {
      tvle_detector& detector = node.core.detector;
      detector.reset_mark = block == 0 || block == 300;
      detector.adapt_weight = block % 300 < 20   ? 0.01f + 0.05f * (block % 300)
                              : block % 100 < 50 ? 1.0f
                                                 : 0.6f;
      detector.wchange_held = block % 120 < 40 ? 0.0f : block % 120 < 80 ? 1.0f : between(0, 1);
      if (block % 25 == 0) node.core.leveller.gain = between(-0.05, 0.05);

      // Each band wanders, now and then one jumps, and after block 450 the programme falls away. One band
      // after another stands out, above the floor that the reference curve sets it, so that its gain shows
      // how large the curve makes its share of the preset.
      for (float& loudness : programme) loudness = std::clamp(loudness + between(-0.015, 0.015), 0.3f, 1.0f);
      if (uniform(generator) < 0.2f) programme[generator() % kBands] += between(-0.2, 0.2);
      const size_t outstanding = static_cast<size_t>(block / 30) % model.bands;
      for (size_t row = 0; row <= kTotal; ++row) {
        for (size_t b = 0; b < kBands; ++b) {
          const float fall = block > 450 ? 0.003f * static_cast<float>(block - 450) : 0.0f;
          const float above = b == outstanding ? 0.15f : 0.0f;
          node.scratch.fast_loudness[row][b] = row == kTotal ? programme[b] + above - fall : between(0, 1);
          node.scratch.leveller_gains[row][b] = row == kTotal ? between(-0.06, 0.04) : between(-0.3, 0.3);
          node.core.leveller.tracked_bands[row][b] =
              row == kTotal ? programme[b] - between(0.05, 0.3) : between(0, 1);
        }
      }
      const bool enabled = block % 200 < 170;
      tvle_set_deq_enable(node.core, enabled);

      const model_row expected = model.step(node.scratch, node.core.leveller, detector, enabled, amount);
      const band_row& row = node.step();
      for (size_t b = 0; b < model.bands; ++b) {
        const double envelope_error = node.core.deq.loud_envelope[b] / model.envelope[b] - 1;
        largest_envelope_error = std::max(largest_envelope_error, std::abs(envelope_error));
        largest_row_error = std::max(largest_row_error, std::abs(row[b] - expected[b]));
      }
    }
    // The node's exponential and logarithm are short polynomials.
    EXPECT_LT(largest_envelope_error, 1e-3) << zr_rate_from_index(rate);
    EXPECT_LT(largest_row_error, 8e-4 * amount) << zr_rate_from_index(rate);
  }
  EXPECT_THAT(floored, ::testing::Each(true));
}

TEST(VolumeDynamicEq, AnEvenProgrammeGetsTheBiasAloneInProportionToTheAmount) {
  for (const zr_rate_index rate : kRates) {
    for (const double amount : {0.0, 0.625, 1.0}) {
      equalizer node(rate, {}, amount);
      node.hear(0.8);
      node.core.detector.adapt_weight = 0;                    // the gains go straight to their targets
      for (int block = 0; block < 200; ++block) node.step();  // while every band rises to the programme
      for (size_t b = 0; b < band_count(rate); ++b) {
        EXPECT_NEAR(node.scratch.eq_gains[b], 4 * amount * kBias, 1e-6)
            << zr_rate_from_index(rate) << " " << b;
      }
    }
  }
}

// Measured on a step of the programme: after n blocks the envelope moves by memory^n of its first move.
TEST(VolumeDynamicEq, TheEnvelopeRisesAndFallsWithItsTimeConstantsAtEveryRate) {
  for (const zr_rate_index rate : kRates) {
    const double block_s = block_seconds_at(rate);
    const auto measure = [&](equalizer& node, int blocks) {
      band_array<std::vector<double>> envelopes;
      for (int block = 0; block <= blocks + 1; ++block) {
        for (size_t b = 0; b < kBands; ++b) envelopes[b].push_back(node.core.deq.loud_envelope[b]);
        node.step();
      }
      model_row seconds{};
      for (size_t b = 0; b < band_count(rate); ++b) {
        const std::vector<double>& e = envelopes[b];
        const double memory = std::pow((e[blocks + 1] - e[blocks]) / (e[1] - e[0]), 1.0 / blocks);
        seconds[b] = -block_s / std::log(memory);
      }
      return seconds;
    };

    equalizer rise(rate);
    rise.hear(1.0);
    rise.step();  // the reset leaves the envelope at 0 before this block
    rise.core.deq.loud_envelope = {};
    const model_row attack = measure(rise, 4);

    equalizer fall(rate);
    fall.hear(0.7);
    fall.step();
    fall.core.deq.loud_envelope.fill(0.9f);
    const model_row release = measure(fall, 100);

    for (size_t b = 0; b < band_count(rate); ++b) {
      EXPECT_NEAR(attack[b], time_for(kEnvelopeAttack, b), 5e-5) << zr_rate_from_index(rate) << " " << b;
      EXPECT_NEAR(release[b], kEnvelopeRelease, 5e-4) << zr_rate_from_index(rate) << " " << b;
    }
  }
}

// A band that has fallen to its floor, with its gain below its target: the gain comes back, as fast as the
// spectrum has lately been changing.
TEST(VolumeDynamicEq, AGainComesBackWithItsReleaseTimeAsFarAsTheSpectrumChanges) {
  for (const zr_rate_index rate : kRates) {
    for (const float change : {1.0f, 0.25f}) {
      equalizer node(rate);
      for (size_t b = 0; b < kBands; ++b) node.core.leveller.tracked_bands[kTotal][b] = 0.7f + 0.01f * b;
      node.hear(0.4);
      node.step();
      node.core.deq.loud_envelope.fill(
          1e-4f);  // between the programme and the floor, so that it drops to the floor
      node.step();
      node.core.deq.restart_gains = true;
      node.step();
      for (float& gain : node.core.deq.eq_gains) gain -= 0.1f;
      node.core.detector.wchange_held = change;

      constexpr int kBlocks = 200;
      std::vector<band_row> gains;
      for (int block = 0; block <= kBlocks + 1; ++block) {
        gains.push_back(node.core.deq.eq_gains);
        node.step();
      }
      for (size_t b = 0; b < band_count(rate); ++b) {
        const double memory = std::pow(
            (gains[kBlocks + 1][b] - gains[kBlocks][b]) / (gains[1][b] - gains[0][b]), 1.0 / kBlocks);
        const double release = std::exp(-block_seconds_at(rate) / time_for(kGainRelease, b));
        const double expected_s = -block_seconds_at(rate) / std::log(change * release + 1 - change);
        EXPECT_NEAR(-block_seconds_at(rate) / std::log(memory), expected_s, 1e-3 * expected_s)
            << zr_rate_from_index(rate) << " " << b;
      }
    }
  }
}

TEST(VolumeDynamicEq, AfterAResetItStartsAsIfNewAndSetsItsGainsAtOnce) {
  band_array<zr_fixed> coef;
  for (size_t b = 0; b < kBands; ++b) coef[b] = static_cast<zr_fixed>(16 * (b % 5) * 3);
  for (const zr_rate_index rate : kRates) {
    equalizer old(rate, coef);
    for (int block = 0; block < 200; ++block) {
      for (size_t b = 0; b < kBands; ++b)
        old.scratch.fast_loudness[kTotal][b] = 0.9f - 0.01f * ((b + block) % 7);
      old.core.detector.wchange_held = block % 2;
      old.step();
    }

    // A quieter programme, tilted the other way, while nothing would let a gain move up.
    equalizer fresh(rate, coef);
    for (equalizer* node : {&old, &fresh}) {
      for (size_t b = 0; b < kBands; ++b) node->scratch.fast_loudness[kTotal][b] = 0.6f + 0.005f * b;
      node->core.detector.reset_mark = true;
      node->core.detector.wchange_held = 0;
    }
    for (int block = 0; block < 3; ++block) {
      const band_row& row = old.step();
      EXPECT_EQ(row, fresh.step()) << zr_rate_from_index(rate) << " " << block;
      EXPECT_EQ(old.core.deq.loud_envelope, fresh.core.deq.loud_envelope);
    }
  }
}

}  // namespace
}  // namespace talvo::test
