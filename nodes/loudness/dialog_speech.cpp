/*
 * Smooths the levels of a group and scores how much its spectrum changes from one syllable length
 * to the next. The smoothed levels become band powers on a common scale, and the detector averages
 * these over a syllable. It compares each average with the one a syllable earlier, then averages
 * the differences and lets them pull the score slowly between -1 and +1. The histories advance by
 * one slot per call, so each stage has to run exactly once per block.
 */
#include "nodes/loudness/dialog_speech.h"

#include <algorithm>

namespace talvo {
namespace {

// ---- Level smoother

constexpr per_rate<dele_step_response> kRisingResponse = {
    .at_48000 = {0.6085815f, 0.0f, 0.4f},  // 40 to 99 % of the step
    .at_44100 = {0.6675069f, -0.1091646f, 0.3688655f},
    .at_32000 = {0.9367468f, -0.7153664f, 0.2529822f},
};
constexpr per_rate<dele_step_response> kFallingResponse = {
    .at_48000 = {0.3094482f, 0.0f, 0.05f},  // 5 to 35 %
    .at_44100 = {0.3005274f, -0.04365683f, 0.03836303f},
    .at_32000 = {0.2389257f, -0.1452274f, 0.01118034f},
};

constexpr float kLowestLevel = level_from_db(-120);

// The smoother speeds up between these two sizes of step.
constexpr float kSmallStep = level_from_db(2);
constexpr float kLargeStep = level_from_db(10);
constexpr float kStepRange = level_from_db(8);

// Steps up to 2 dB get the constant share alone, and from 10 dB on the share stops growing. For a
// step of 6 dB at 48000 Hz, `scaled` is about 0.49, so a rise takes 0.4 + 0.61 * 0.24 = 55 % of
// the step and a fall about 12.5 %.
float share_taken(dele_step_response response, float step_size) {
  const float excess = step_size > kLargeStep ? kStepRange : max_of(step_size - kSmallStep, 0.0f);
  const float scaled = 16.0f * excess;  // nearly 1 for a large step
  return response.constant + response.linear * (4.0f * excess) + response.quadratic * (scaled * scaled);
}

// ---- Speech detector

constexpr bfp_value kPowerOctavesPerLevel = {kOctavesPerLevel.mantissa, kOctavesPerLevel.exponent + 1};
constexpr int32_t kPowerRangeOctaves = 24;

constexpr per_rate<uint32_t> kSyllableBlocks = {kLongestSyllable, 16, 12};  // about 95 ms

// The score settles at -1 without any change of spectrum, at 0 with the neutral one and at +1 with the full.
constexpr float kNeutralChange = 0.25f;
constexpr float kFullChange = 0.5f;
constexpr float kScoreMemory = 0.99f;
constexpr float kScorePerChange = 0.04f;

void dele_ring_mean_setup(dele_ring_mean& ring, uint32_t length) {
  ring = {.weighted = {.length = length}, .weight = dele_reciprocal(length)};
}
void dele_ring_mean_clear(dele_ring_mean& ring) { ring.weighted.clear(); }

// Sums the whole ring afresh in each block, so no rounding error carries over. The entries are
// weighted before they are stored, which makes their plain sum the mean.
band_row dele_ring_mean_process(dele_ring_mean& ring, const band_row& power) {
  band_array<double> weighted;
  for (size_t band = 0; band < kBands; ++band) weighted[band] = power[band] * ring.weight;
  ring.weighted.replace_oldest(weighted);

  band_array<double> sum{};
  for (const band_array<double>& spectrum : ring.weighted.values()) {
    for (size_t band = 0; band < kBands; ++band) sum[band] += spectrum[band];
  }
  return dele_rounded(sum);
}

void dele_frame_delay_setup(dele_frame_delay& delay, uint32_t length) { delay = {.length = length}; }
void dele_frame_delay_clear(dele_frame_delay& delay) { delay.clear(); }

band_row dele_frame_delay_process(dele_frame_delay& delay, const band_row& spectrum) {
  // This has to be a copy: a reference would show the new spectrum once the slot is overwritten.
  const band_row earlier = delay.oldest();
  delay.replace_oldest(spectrum);
  return earlier;
}

void dele_running_mean_setup(dele_running_mean& mean, uint32_t length) {
  mean = {.weighted = {.length = length}, .weight = dele_reciprocal(length)};
}
// Clearing the history alone would leave `sum` and `lap_total` out of step with it, so everything
// is set up again at the same length.
void dele_running_mean_clear(dele_running_mean& mean) { dele_running_mean_setup(mean, mean.weighted.length); }

float dele_running_mean_process(dele_running_mean& mean, float value) {
  const float weighted = value * mean.weight;
  // At the end of a lap the sum is rebuilt from the values of that lap alone. In the other slots
  // it is updated by the difference, and the oldest value has to be read before it is replaced.
  if (mean.weighted.at_last_slot()) {
    mean.sum = mean.lap_total + weighted;
    mean.lap_total = 0.0f;
  } else {
    mean.sum = mean.sum + weighted - mean.weighted.oldest();
    mean.lap_total += weighted;
  }
  mean.weighted.replace_oldest(weighted);
  return mean.sum;
}

}  // namespace

void dele_level_smoother_setup(dele_level_smoother& smoother, zr_rate_index rate) {
  smoother.rising = kRisingResponse[rate];
  smoother.falling = kFallingResponse[rate];
  dele_level_smoother_clear(smoother);
}

void dele_level_smoother_clear(dele_level_smoother& smoother) { smoother.level.fill(level_from_db(0)); }

const band_row& dele_level_smoother_process(dele_level_smoother& smoother, const band_row& level,
                                            float attenuation) {
  band_row next;
  for (size_t band = 0; band < kBands; ++band) {
    // The limit keeps silence from dragging the smoothed level so low that it would need longer to
    // come back up.
    const float target = max_of(level[band] + attenuation, kLowestLevel);
    const float step = target - smoother.level[band];
    const float rising = share_taken(smoother.rising, magnitude(step));
    const float falling = share_taken(smoother.falling, magnitude(step));
    const float share = step >= 0.0f ? rising : falling;
    next[band] = blend(target, smoother.level[band], share);
  }
  return smoother.level = next;
}

band_row dele_band_powers(const band_row& level, size_t bands) {
  band_row mantissa;
  band_array<int32_t> exponent;
  for (size_t band = 0; band < kBands; ++band) {
    const bfp_value power = bfp_exp2(level[band], kPowerOctavesPerLevel);
    mantissa[band] = power.mantissa;
    exponent[band] = power.exponent;
  }
  // Only the bands in use may set the common scale. A loudest exponent above 0 is subtracted from
  // all bands alike, which keeps their ratios, while one at or below 0 leaves the powers as they
  // are.
  const int32_t loudest = *std::max_element(exponent.begin(), exponent.begin() + bands);
  const int32_t overload = std::max(loudest, 0);

  band_row power;
  for (size_t band = 0; band < kBands; ++band) {
    const float scaled = mantissa[band] * pow2(exponent[band] - overload);
    // With a loudest exponent of 3, a band at -20 is 23 octaves down and kept, and one at -22 is
    // 25 down and becomes 0.
    power[band] = loudest - exponent[band] <= kPowerRangeOctaves ? scaled : 0.0f;
  }
  std::fill(power.begin() + bands, power.end(), 0.0f);
  return power;
}

// Gives 0 for equal spectra and 1 for spectra with no band in common. A change of loudness counts
// too: the same shape at twice the power has a shared part of 2 and a mean energy of 2.5, which
// gives 0.2.
float dele_spectral_change(const band_row& before, const band_row& now) {
  double shared = 0;
  double energy_before = 0;
  double energy_now = 0;
  for (size_t band = 0; band < kBands; ++band) {
    shared += before[band] * now[band];
    energy_before += before[band] * before[band];
    energy_now += now[band] * now[band];
  }
  // The division takes a tiny divisor for zero, and a quiet spectrum is to be judged like a loud one.
  const auto [energy, shift] = normalise(static_cast<float>(0.5 * (energy_before + energy_now)));
  // The shared part is scaled by the same power of two as the energy, so the quotient is that of
  // the unscaled values.
  return 1.0f - div_clamped(static_cast<float>(shared) * pow2(shift), energy);
}

void dele_speech_detector_setup(dele_speech_detector& detector, zr_rate_index rate) {
  dele_ring_mean_setup(detector.spectrum, kSyllableBlocks[rate]);
  dele_frame_delay_setup(detector.earlier_spectrum, kSyllableBlocks[rate]);
  dele_running_mean_setup(detector.change, kSyllablesAveraged * kSyllableBlocks[rate]);
  detector.score = 0.0f;
}

void dele_speech_detector_clear(dele_speech_detector& detector) {
  dele_ring_mean_clear(detector.spectrum);
  dele_frame_delay_clear(detector.earlier_spectrum);
  dele_running_mean_clear(detector.change);
  detector.score = 0.0f;
}

float dele_speech_detector_process(dele_speech_detector& detector, const band_row& power) {
  // The average and the delay have the same length, so `now` and `before` cover adjacent stretches
  // that do not overlap.
  const band_row now = dele_ring_mean_process(detector.spectrum, power);
  const band_row before = dele_frame_delay_process(detector.earlier_spectrum, now);
  const float change = dele_running_mean_process(detector.change, dele_spectral_change(before, now));
  // A steady change of 0.4 settles at 0.04 * (0.4 - 0.25) / (1 - 0.99) = 0.6. The cap on the
  // change keeps the score from passing +1, on which the lowest threshold margin relies.
  detector.score =
      kScoreMemory * detector.score + kScorePerChange * (min_of(change, kFullChange) - kNeutralChange);
  return detector.score;
}

}  // namespace talvo
