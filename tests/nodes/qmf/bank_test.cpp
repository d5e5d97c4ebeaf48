/*
 * Checks the fast filter banks and the hybrid split against slow sums written out in double
 * precision. The same noise goes through the code under test block by block and through the
 * reference slot by slot, and the largest difference must stay within single-precision error.
 * Histories start at zero and are carried from block to block, so blocks have to be fed in order.
 * The reference treats everything before the first slot as silence, which covers the start-up as
 * well.
 */
#include "nodes/qmf/bank.h"

#include <gtest/gtest.h>

#include <complex>
#include <numbers>
#include <vector>

#include "nodes/qmf/hybrid.h"
#include "tests/support/signals.h"

namespace talvo::test {
namespace {

using complex = std::complex<double>;
// Twenty slots outlast the 13 taps of the hybrid filters and the 10 slots spanned by 320 taps at
// 32 bands, so the runs go on well past the start-up.
constexpr size_t kBlocks = 5;
constexpr size_t kSlots = kBlocks * kQmfSlots;

// Angles are in half turns: turn(0.5) is i and turn(1) is -1.
complex turn(double half_turns) { return std::polar(1.0, std::numbers::pi * half_turns); }
complex value_of(const float* parts, size_t index) { return {parts[2 * index], parts[2 * index + 1]}; }

std::vector<qmf_bands> random_slots() {
  const samples noise = white_noise(kSlots * 2 * kQmfBands, -10);
  std::vector<qmf_bands> slots(kSlots);
  for (size_t i = 0; i < noise.size(); ++i) slots[i / (2 * kQmfBands)].parts[i % (2 * kQmfBands)] = noise[i];
  return slots;
}

// The pointers lead into the vector, which must not be resized while they are in use.
std::array<qmf_bands*, kQmfSlots> block_of(std::vector<qmf_bands>& slots, size_t block) {
  qmf_bands* first = &slots[block * kQmfSlots];
  return {first, first + 1, first + 2, first + 3};
}

// The banks as plain sums over the window.
struct direct_bank {
  qmf_bank_config config;
  // Members are initialised in the order of declaration, and short_window needs both config and n.
  // 512 taps at 64 bands make 8 per band, a short window; 320 at 32 make 10.
  size_t n = config.bands;
  bool short_window = config.prototype.size() == 8 * n;

  // How a band's phase differs from that of the standard bank.
  complex phase(size_t band) const {
    if (config.aligned_phases) return n == 64 ? 1 : -1;
    return -turn(double(2 * band + 1) / double(4 * n));
  }

  complex analyse(const samples& x, size_t slot, size_t band) const {
    complex sum = 0;
    // Age counts back from the newest sample of the slot and stops at the start of the input. In
    // slot 0 of a 64-band bank only ages 0 to 63 contribute, whatever the length of the window.
    for (size_t age = 0; age < std::min(config.prototype.size(), (slot + 1) * n); ++age) {
      const double sign = short_window && age / n % 2 ? -1 : 1;
      // The age is wrapped at 2n. Unwrapped, a further 2n samples would turn the phase by 2 * band
      // + 1 half turns, a change of sign, so that sign is left to the prototype.
      sum += sign * config.prototype[age] * x[(slot + 1) * n - 1 - age] *
             turn((double(band) + 0.5) * (2 * double(age % (2 * n)) - 1) / double(2 * n));
    }
    return sum * phase(band) / double(2 * n);
  }

  double synthesise(const std::vector<qmf_bands>& slots, size_t slot, size_t position) const {
    double sum = 0;
    // Each slot back contributes one tap per output sample, n taps further along the window. The
    // modulation index alternates between position and position + n, as it repeats after two
    // slots.
    for (size_t age = 0; age < std::min(config.prototype.size() / n, slot + 1); ++age) {
      const double sign = short_window && age % 2 == 0 ? -1 : 1;
      const auto index = double(position + age % 2 * n);
      for (size_t band = 0; band < n; ++band) {
        const complex modulation =
            turn((double(band) + 0.5) * (2 * index + 1 - double(4 * n)) / double(2 * n));
        sum += sign * config.prototype[age * n + position] *
               (value_of(slots[slot - age].parts, band) * std::conj(phase(band)) * modulation).real();
      }
    }
    return 2 * sum;
  }
};

// Any stretch of the window serves as a prototype here: the sums must hold whatever it is.
const qmf_bank_config kConfigs[] = {
    {},
    {.aligned_phases = false},
    {.prototype = std::span(qmf_prototype).subspan(64, 512)},
    {.bands = 32, .prototype = std::span(qmf_prototype).subspan(160, 320)},
};

TEST(QmfBank, AnalysisEqualsTheDirectSum) {
  for (const qmf_bank_config& config : kConfigs) {
    qmf_bank bank;
    qmf_history history{};
    ASSERT_TRUE(qmf_analysis_init(bank, config));
    const samples input = white_noise(kSlots * config.bands, -6);
    std::vector<qmf_bands> slots(kSlots);
    for (size_t block = 0; block < kBlocks; ++block) {
      qmf_analysis_block(bank, history, block_of(slots, block), &input[block * kQmfSlots * config.bands]);
    }
    qmf_bank_release(bank);

    double worst = 0;
    for (size_t slot = 0; slot < kSlots; ++slot) {
      for (size_t band = 0; band < config.bands; ++band) {
        const complex expected = direct_bank{config}.analyse(input, slot, band);
        worst = std::max(worst, std::abs(value_of(slots[slot].parts, band) - expected));
      }
    }
    // The difference gives the index of the configuration, which works because the loop variable
    // is a reference into kConfigs and not a copy.
    EXPECT_LT(worst, 1e-7) << "configuration " << &config - kConfigs;
  }
}

TEST(QmfBank, SynthesisEqualsTheDirectSum) {
  for (const qmf_bank_config& config : kConfigs) {
    qmf_bank bank;
    qmf_history history{};
    ASSERT_TRUE(qmf_synthesis_init(bank, config));
    const std::vector<qmf_bands> slots = random_slots();
    samples output(kSlots * config.bands);
    for (size_t slot = 0; slot < kSlots; slot += kQmfSlots) {
      qmf_synthesis_block(bank, history, &output[slot * config.bands],
                          std::span(slots).subspan(slot).first<4>());
    }
    qmf_bank_release(bank);

    double worst = 0;
    for (size_t i = 0; i < output.size(); ++i) {
      const double expected = direct_bank{config}.synthesise(slots, i / config.bands, i % config.bands);
      worst = std::max(worst, std::abs(output[i] - expected));
    }
    // The output level depends on which stretch of the window is used, so the tolerance follows
    // the peak.
    EXPECT_LT(worst, 5e-7 * peak(output)) << "configuration " << &config - kConfigs;
  }
}

TEST(QmfBank, RefusesWhatItHasNoTablesFor) {
  qmf_bank bank;
  EXPECT_FALSE(qmf_analysis_init(bank, {.bands = 16, .prototype = std::span(qmf_prototype).first(160)}));
  EXPECT_FALSE(qmf_synthesis_init(bank, {.bands = 32}));
  qmf_hybrid hybrid;
  EXPECT_EQ(qmf_hybrid_analysis_init(6, hybrid), nullptr);
}

// Sub-band q of `count`, by convolution.
complex sub_band(const std::vector<qmf_bands>& slots, size_t slot, size_t band, int count, int q) {
  // The filters have 13 taps and are symmetric, so seven are enough: taps 5 and 7 both read
  // half[5], and tap 6 is the centre.
  const std::vector<double> half =
      count == 8
          ? std::vector{0.0074608293, 0.02270421, 0.04546866, 0.07266114, 0.098851085, 0.1179371, 0.125}
      : count == 4 ? std::vector{-0.0030515192, -0.007948623, 0.0, 0.04318924, 0.12542449, 0.21227807, 0.25}
                   : std::vector{0.0, 0.018994875, 0.0, -0.072931394, 0.0, 0.30596632, 0.5};
  complex sum = 0;
  for (int n = 0; n <= std::min(12, int(slot)); ++n) {
    // A split in two uses real factors: q = 0 adds all taps, q = 1 alternates their signs. The
    // others sit half a step off centre, so for 8 sub-bands q = 0 turns by 0.125 half turns per
    // slot.
    const complex modulation = turn(count == 2 ? q * (n - 6) : 2.0 / count * (q + 0.5) * (n - 6));
    sum += half[std::min(n, 12 - n)] * value_of(slots[slot - n].parts, band) * modulation;
  }
  return sum;
}

std::vector<complex> expected_hybrid_values(uint32_t mode, const std::vector<qmf_bands>& slots, size_t slot) {
  const int upper = mode & kHybridSplit844 ? 4 : 2;
  std::vector<complex> y;
  for (size_t band = 0; band < kSplitBands; ++band) {
    const int count = band == 0 ? 8 : upper;
    for (int q = 0; q < count; ++q) y.push_back(sub_band(slots, slot, band, count, q));
  }
  // The twelve values become ten: four of the eight sub-bands of band 0 are summed in pairs, 2
  // with 5 and 3 with 4.
  if (upper == 2) return {y[0], y[1], y[2] + y[5], y[3] + y[4], y[6], y[7], y[8], y[9], y[10], y[11]};
  if (!(mode & kHybridByFrequency)) return y;

  // Entry i says where value i goes: y[8] lands in place 12, and y[6] lands in place 3 as its
  // conjugate.
  constexpr size_t kPlaces[] = {0, 2, 4, 6, 7, 9, 3, 1, 12, 5, 8, 10, 13, 14, 15, 11};
  std::vector<complex> placed(y.size());
  for (size_t i = 0; i < y.size(); ++i) placed[kPlaces[i]] = i == 6 || i == 7 ? std::conj(y[i]) : y[i];
  return placed;
}

TEST(QmfHybrid, SplitsByConvolutionAndMergesToASixSlotDelay) {
  for (const uint32_t mode : {kHybridSplit844 | kHybridByFrequency, kHybridSplit844, 0u}) {
    qmf_hybrid analysis;
    qmf_hybrid_synthesis_record synthesis;
    ASSERT_TRUE(qmf_hybrid_analysis_init(mode, analysis) && qmf_hybrid_synthesis_init(mode, synthesis));
    std::vector<qmf_bands> slots = random_slots();
    qmf_channel split;
    for (size_t slot = 0; slot < kSlots; ++slot) {
      // Analysis fills four slots at a time while synthesis takes one, so each slot must be merged
      // before the next block overwrites split.
      if (slot % kQmfSlots == 0) qmf_hybrid_analysis(analysis, split, block_of(slots, slot / kQmfSlots));
      const std::vector<complex> expected = expected_hybrid_values(mode, slots, slot);
      for (size_t value = 0; value < expected.size(); ++value) {
        ASSERT_LT(std::abs(value_of(split[slot % kQmfSlots].parts, value) - expected[value]), 2e-7)
            << "mode " << mode << ", slot " << slot << ", value " << value;
      }
      qmf_bands merged;
      qmf_hybrid_synthesis(synthesis, merged, split[slot % kQmfSlots]);
      for (size_t part = 0; part < 2 * kSplitBands; ++part) {
        // Summed over the sub-bands, the modulations cancel at every tap that is not zero except
        // the centre, where they give 8 * 0.125, 4 * 0.25 or 2 * 0.5, all 1. What is left is the
        // input from six slots before.
        ASSERT_NEAR(merged.parts[part], slot < 6 ? 0 : slots[slot - 6].parts[part], 3e-7) << "mode " << mode;
      }
    }
  }
}

}  // namespace
}  // namespace talvo::test
