#include "nodes/loudness/volume_detector.h"

#include <cmath>

namespace talvo {
namespace {

// ---- Events

constexpr per_rate<uint32_t> kSilenceLimit = {47, 44, 32};  // blocks: a quarter of a second
constexpr float kFreshAdaptWeight = 0.01f;

// Whether the bands' powers add up to the threshold. Usually the first band alone does.
bool is_audible(const band_row& excitation, size_t bands, float threshold) {
  float level = -1.0f;
  for (size_t band = 0; band < bands && level < threshold; ++band) {
    level = db_log_add(level, excitation[band]);
  }
  return level >= threshold;
}

// True in the one block in which a quiet stretch has become long enough to be a silence.
bool silence_begins(const tvle_settings& settings, tvle_detector& detector, const band_row& excitation) {
  const uint32_t limit = kSilenceLimit[settings.rate];
  const bool was_silent = detector.silence_count >= limit;

  // The threshold moves with the calibration of the excitation, so on the bus it stays where it is.
  const bool audible = is_audible(excitation, settings.bands, -settings.input_target);
  detector.resume_mark = audible && was_silent;
  if (audible) {
    const float memory = kSettlingMemory[settings.rate];
    detector.silence_count = 0;
    detector.adapt_weight = detector.adapt_weight * memory + 1.0f - memory;
    return false;
  }
  return !was_silent && ++detector.silence_count == limit;
}

// Whether the bands have fallen by more than 20 dB on average over the last two blocks.
bool has_dropped(tvle_detector& detector, const band_row& excitation, size_t bands) {
  band_row fall;
  for (size_t band = 0; band < kBands; ++band) fall[band] = detector.second_previous[band] - excitation[band];
  detector.second_previous = detector.previous;
  detector.previous = excitation;
  return sum_of(fall, bands) / static_cast<float>(bands) > level_from_db(20);
}

// ---- Spectral shape

constexpr float kBandShare = 0.05f;  // means are taken over 20 bands even where there are 19

// Skewness is in eighteenths. The shape weight rises from 0 to 1 between these.
constexpr float kSkewMin = 0.04444444f;
constexpr float kSkewMax = 0.15f;
constexpr float kSkewSpan = 0.10555556f;
constexpr float kSkewSlope = 16 * 0.5921052f;
constexpr per_rate<float> kSkewCoef = {0.94406086f, 0.9392671f, 0.9172759f};  // 93 ms

// From -130 dB to 0 in steps of 6.5 dB.
constexpr int kPowerSteps = 20;
constexpr auto kPowers = [] {
  std::array<float, kPowerSteps + 1> powers{};
  for (int step = 0; step <= kPowerSteps; ++step) {
    powers[step] = static_cast<float>(table_pow(10, 0.65 * (step - kPowerSteps)));
  }
  return powers;
}();

// Large when a few bands stand out from the rest. Equal values have no skewness and give `flat_value`.
float band_skewness(const band_row& values, size_t bands, float flat_value) {
  constexpr float kFlatDeviation = 1.1920929e-07f;
  const float mean = kBandShare * sum_of(values, bands);
  band_row squares;
  band_row cubes;
  for (size_t band = 0; band < kBands; ++band) {
    const float distance = values[band] - mean;
    squares[band] = distance * distance;
    cubes[band] = squares[band] * distance;
  }
  const float deviation = std::sqrt(kBandShare * sum_of(squares, bands));
  if (deviation <= kFlatDeviation) return flat_value;
  const float third_moment = sum_of(cubes, bands) * (1.0f / 19);
  return third_moment / (deviation * deviation * deviation) * (1.0f / 18);
}

// 1 for a spectrum with distinct peaks and 0 for a broad one like that of noise, whose changes mean little.
float shape_weight(const tvle_settings& settings, tvle_detector& detector, const band_row& excitation) {
  const float skewness =
      band_skewness(tvle_relative_powers(excitation, settings.bands), settings.bands, kSkewMax);
  const float memory = kSkewCoef[settings.rate] * detector.adapt_weight;
  detector.skew_smoothed = clamp_to(blend(detector.skew_smoothed, skewness, memory), kSkewMin, kSkewMax);
  const float excess = detector.skew_smoothed - kSkewMin;
  return excess >= kSkewSpan ? 1.0f : kSkewSlope * excess;
}

// ---- Spectral change

// Roughly each band's loudness on a linear scale from 0 to 1. A loud spectrum is first brought down to fit.
band_row activity_of(const band_row& loudness, size_t bands) {
  constexpr float kCeiling = 0.5688925f;
  constexpr float kInactive = 0.3770246f;  // where the cubic crosses zero
  constexpr float kCubicCentre = 0.47593537f;

  const float shift = kCeiling - max_of(kCeiling, largest_of(loudness, bands));
  band_row activity;
  for (size_t band = 0; band < kBands; ++band) {
    const float shifted = loudness[band] + shift;
    const float y = shifted - kCubicCentre;
    const float cubic = 0.22313015f + y * (3.6005342f + y * (29.049965f + y * 156.25467f));
    activity[band] = shifted < kInactive ? 0.0f : clamp_to(cubic, 0.0f, 1.0f);
  }
  return activity;
}

// The mean change of activity since the last block.
float tvle_change_measure(tvle_detector& detector, const band_row& loudness, size_t bands) {
  const band_row activity = activity_of(loudness, bands);
  if (detector.restarting()) detector.prev_activity = activity;
  band_row change;
  for (size_t band = 0; band < kBands; ++band) {
    change[band] = magnitude(activity[band] - detector.prev_activity[band]);
  }
  detector.prev_activity = activity;
  return kBandShare * sum_of(change, bands);
}

// From 0 for the flutter of a steady sound to 1 for a change that is plain to hear.
float significance_of(float change) {
  constexpr float kFlutter = 0.005f;
  constexpr float kPlainChange = 0.02f;
  if (change <= kFlutter) return 0.0f;
  if (change > kPlainChange) return 1.0f;
  return (change * 0.5208333f - 0.0026041667f) * 128.0f;  // the straight line between them
}

// Says whether the value is a new peak.
bool hold_peak(float& held, float value, float decay) {
  const bool rising = value > held;
  held = rising ? value : held * decay;
  return rising;
}

}  // namespace

// A band the whole scale below the strongest has no power at all; anything above that has at least the
// lowest step.
band_row tvle_relative_powers(const band_row& excitation, size_t bands) {
  const float strongest = largest_of(excitation, bands);
  band_row powers;
  for (size_t band = 0; band < kBands; ++band) {
    const float below = excitation[band] - strongest;
    const float position = below * kPowerSteps + (kPowerSteps + 0.5f);
    powers[band] =
        choose(below == -1.0f, 0.0f, kPowers[static_cast<int32_t>(clamp_to(position, 0, kPowerSteps))]);
  }
  return powers;
}

void tvle_init_detector(const tvle_settings& settings, tvle_detector& detector) {
  detector = {.reset_request = true,
              .adapt_weight = kFreshAdaptWeight,
              .silence_count = kSilenceLimit[settings.rate],
              .skew_smoothed = kNearlyOne};
  detector.previous.fill(-1.0f);
  detector.second_previous.fill(-1.0f);
}

void tvle_detect_events(const tvle_settings& settings, tvle_detector& detector, const tvle_scratch& scratch) {
  const band_row& excitation = scratch.excitation[settings.total_row()];
  const bool dropped = has_dropped(detector, excitation, settings.bands);
  const bool silenced = silence_begins(settings, detector, excitation);

  // A drop takes effect a block late, when the level has arrived at the bottom.
  detector.reset_mark = detector.drop_seen || silenced || detector.reset_request;
  detector.drop_seen = dropped && !detector.reset_mark;
  detector.reset_request = false;
  if (detector.reset_mark) detector.adapt_weight = kFreshAdaptWeight;
}

void tvle_detect_change(const tvle_settings& settings, tvle_detector& detector, const tvle_scratch& scratch) {
  const float weight = shape_weight(settings, detector, scratch.excitation[settings.total_row()]);
  const float change = tvle_change_measure(detector, scratch.slow_loudness, settings.bands);
  const float hold_decay = kSettlingMemory[settings.rate];
  hold_peak(detector.change_held, significance_of(change), hold_decay);
  detector.wchange_rising = hold_peak(detector.wchange_held, significance_of(weight * change), hold_decay);
}

}  // namespace talvo
