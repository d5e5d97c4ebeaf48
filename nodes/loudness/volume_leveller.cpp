#include "nodes/loudness/volume_leveller.h"

#include "primitives/primitives.h"

namespace talvo {
namespace {

constexpr float kLowestLifted = 0.6638002f;  // three doublings below the target

constexpr level_curve curve_of(uint32_t amount) {
  const float slope = amount <= 7 ? slope_from_amount(amount) : amount == 8 ? 0.05f : 0.0f;
  const float width = amount <= 7 ? kLevellerKneeWidth : amount == 8 ? 0.00729918f : 0.0f;
  return {{kTargetLoudness, width, slope}, {kTargetLoudness, -width, slope}, kLowestLifted};
}

// A typical band lies 5.3 doublings below the total.
constexpr float kInitialBandLoudness = 0.44002655f;
constexpr float kInitialLoudness = 0.79266614f;

// ---- How fast to follow

constexpr float kLeastWeight = 0.1f;  // of a block that is worth learning from

constexpr auto kLiftDecay = for_each_rate([](zr_rate_index rate) { return memory_from_half_life(rate, 8); });

// How much this block counts, from 0 to 1: as much as the spectrum is changing. A sound that has been too
// loud for two seconds gradually comes to count even if it is steady.
float weight_of_block(tvle_leveller& leveller, const tvle_detector& detector, bool rising,
                      zr_rate_index rate) {
  if (!rising) {
    leveller.rise_samples = 0;
    leveller.lift = kNearlyOne;
    return detector.wchange_held;
  }
  const uint32_t rise_limit = 2 * zr_rate_from_index(rate);
  leveller.rise_samples = std::min(leveller.rise_samples + kBlockFrames, rise_limit);
  if (leveller.rise_samples == rise_limit) leveller.lift *= kLiftDecay[rate];
  return tvle_slowed(detector.change_held, leveller.lift);
}

// Each from 0 to 1. The lower they are, the shorter the leveller's memory.
struct assurance {
  float confidence;
  float support;  // how often the programme has lately been as loud as the leveller takes it to be
};

assurance assess(tvle_leveller& leveller, float smoothed, zr_rate_index rate) {
  constexpr uint32_t kLeastEntries = 5;
  constexpr float kFullSupportShare = 0.075f;
  constexpr float kSupportPerShare = 13.333332f;
  if (loud_histogram_count(leveller.histogram) < kLeastEntries) {
    leveller.confidence = 0.0f;
    return {kNearlyOne, kNearlyOne};
  }
  const float confidence_coef = kSettlingMemory[rate];
  leveller.confidence = leveller.confidence * confidence_coef + kNearlyOne - confidence_coef;
  const float share = min_of(loud_histogram_share(leveller.histogram, smoothed), kFullSupportShare);
  return {leveller.confidence, min_of(kNearlyOne, kSupportPerShare * share)};
}

// Following the programme up, or down. Its time constant is the table's, shortened by two factors.
struct direction {
  static constexpr size_t kSupportSteps = 7;

  float unsure_factor;
  float sure_factor;
  std::array<float, kSupportSteps + 1> support_factors;
  memory_table memory;

  constexpr float factor(float confidence) const {
    return sure_factor * confidence + unsure_factor * (kNearlyOne - confidence);
  }
};

constexpr auto rising_to_one_from(double lowest) {
  std::array<float, direction::kSupportSteps + 1> factors{};
  for (size_t i = 0; i < factors.size(); ++i) {
    const double factor = table_pow(lowest, 1 - static_cast<double>(i) / direction::kSupportSteps);
    factors[i] = min_of(static_cast<float>(factor), kNearlyOne);
  }
  return factors;
}

// At most 4.4 s up and 9.3 s down.
constexpr direction kUp = {0.05f, 0.5f, rising_to_one_from(0.2), memory_table(0.00122172)};
constexpr direction kDown = {0.09999999f, kNearlyOne, rising_to_one_from(0.05), memory_table(0.00057438)};

// The memories for a value that lies above its smoothed self, and for one that does not.
struct leveller_rates {
  float up;
  float down;
};

// Little support hurries only what moves in the same direction as the programme as a whole.
leveller_rates tvle_leveller_rates(bool rising, float weight, assurance sure, float rate_ratio) {
  if (weight < kLeastWeight) return {kNearlyOne, kNearlyOne};
  const auto memory_of = [&](const direction& way, bool with_programme) {
    float factor = way.factor(sure.confidence) * rate_ratio;
    if (with_programme) {
      factor *= tvle_interpolate(way.support_factors, sure.support * direction::kSupportSteps);
    }
    return tvle_slowed(way.memory(factor), weight);
  };
  return {memory_of(kUp, rising), memory_of(kDown, !rising)};
}

// ---- Following

void track(float& smoothed, float& tracked, float loudness, leveller_rates rates, float adapt_weight) {
  const float memory = loudness > smoothed ? rates.up : rates.down;
  smoothed = tvle_follow(smoothed, loudness, memory);
  tracked = tvle_follow(tracked, loudness, memory * adapt_weight);
}

void forget_programme(tvle_leveller& leveller) {
  leveller.confidence = 0.0f;
  leveller.rise_samples = 0;
  leveller.lift = kNearlyOne;
  leveller.gain = 0.0f;
  leveller.tracked.fill(-kNearlyOne);
  for (band_row& row : leveller.tracked_bands) vec_fill_f32(-kNearlyOne, row.data(), kBands);
  loud_histogram_clear(leveller.histogram);
}

}  // namespace

void tvle_init_leveller(const tvle_settings& settings, tvle_leveller& leveller) {
  tvle_leveller_select_curve(settings.leveller_amount, leveller);
  leveller.smoothed.fill(kInitialLoudness);
  for (band_row& row : leveller.smoothed_bands) vec_fill_f32(kInitialBandLoudness, row.data(), kBands);
  loud_histogram_init(leveller.histogram, settings.rate);
  forget_programme(leveller);
}

void tvle_leveller_select_curve(uint32_t amount, tvle_leveller& leveller) {
  leveller.curve = curve_of(amount);
}

void tvle_leveller_step(const tvle_settings& settings, tvle_leveller& leveller, const tvle_detector& detector,
                        const tvle_scratch& scratch) {
  if (detector.reset_mark) forget_programme(leveller);

  const size_t total = settings.total_row();
  const float loudness = scratch.total_loudness[total];
  const bool rising = loudness > leveller.smoothed[total];
  const bool pause = loudness <= kQuietLoudness;

  const float weight = weight_of_block(leveller, detector, rising, settings.rate);
  if (!pause && weight > kLeastWeight) loud_histogram_add(leveller.histogram, loudness, weight);
  const assurance sure = assess(leveller, leveller.smoothed[total], settings.rate);
  const leveller_rates rates = tvle_leveller_rates(rising, weight, sure, settings.rate_ratio());

  const float adapt_weight = detector.adapt_weight;
  for (size_t row = 0; row < settings.rows(); ++row) {
    // A pause must not draw the gain up.
    const leveller_rates row_rates = row == total && pause ? leveller_rates{kNearlyOne, kNearlyOne} : rates;
    track(leveller.smoothed[row], leveller.tracked[row], scratch.total_loudness[row], row_rates,
          adapt_weight);
    for (size_t band = 0; band < kBands; ++band) {
      track(leveller.smoothed_bands[row][band], leveller.tracked_bands[row][band],
            scratch.fast_loudness[row][band], rates, adapt_weight);
    }
  }
  leveller.gain = tvle_level_curve(leveller.smoothed[total], leveller.curve);
}

}  // namespace talvo
