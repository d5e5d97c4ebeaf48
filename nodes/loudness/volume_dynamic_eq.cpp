#include "nodes/loudness/volume_dynamic_eq.h"

namespace talvo {
namespace {

// The balance of a typical programme.
constexpr band_row kReferenceCurve = {0.13163732f, 0.27252972f, 0.33733699f, 0.37701809f, 0.41027668f,
                                      0.43180028f, 0.4313488f,  0.44676691f, 0.45458096f, 0.48240694f,
                                      0.53064787f, 0.57069194f, 0.55408204f, 0.5171122f,  0.46077061f,
                                      0.40913504f, 0.35515031f, 0.29834336f, 0.23382807f, 0.12195902f};

// In seconds; the last serves band 15 and all above it.
constexpr std::array kGainReleaseTimes = {2.2874, 2.1522, 2.0187, 1.9099, 1.7769, 1.6364, 1.5230, 1.4279,
                                          1.3089, 1.1804, 1.0284, 0.8724, 0.7491, 0.6242, 0.5025, 0.4235};

struct eq_memories {
  band_row release_coefs;  // of the gains
  band_row attack_coefs;   // of the envelope: the quicker, the slower the band's gain is to come back
};

constexpr auto kMemories = for_each_rate([](zr_rate_index rate) {
  eq_memories memories{};
  for (size_t band = 0; band < kBands; ++band) {
    const double release_time = kGainReleaseTimes[std::min(band, kGainReleaseTimes.size() - 1)];
    memories.release_coefs[band] = memory_from_time_constant(rate, release_time);
    memories.attack_coefs[band] = memory_from_time_constant(rate, 0.03122 / release_time);
  }
  return memories;
});

constexpr per_rate<float> kEnvelopeRelease = {0.9927041f, 0.9920612f, 0.98907447f};  // 0.728 s

// ---- Between the two scales

// Twice the value for each `kLoudnessDoubling`, from 0.72 * 2^-47 up to 1.
float linear_loudness(float loudness) {
  constexpr bfp_value kOctavesPerUnit = {0.7213475f, 7};
  const float exponent = clamp_to(0.5f * loudness * 0.50426483f - 0.09498166f, -0.3465736f, 0.16758925f);
  const bfp_value value = bfp_exp2(exponent, kOctavesPerUnit);
  return value.mantissa * 0.72f * pow2(value.exponent - 15);
}

// The way back, for a value of a fitted curve, which is a quarter of the size.
float deq_level_of(float fitted) {
  constexpr bfp_value kQuarterDoubling = {0.6872849f, -6};
  return clamp_to(4.0f * (bfp_log2(0.6944444f * fitted, 0, kQuarterDoubling) + 0.28747723f), -1.0f, 1.0f);
}

// ---- Balance

// Matches the reference curve to the strongest bands and raises every band to at least half of it, so that
// bands which are all but empty are not taken at their word. The values are positive; the result is a quarter
// of their size.
band_row deq_fit_curve(const band_row& values, size_t bands) {
  // The cubes of a silent envelope would underflow.
  const float scale = pow2(bfp_headroom(largest_of(values, bands)));
  band_row cubes;
  band_row weighted_reference;
  for (size_t band = 0; band < kBands; ++band) {
    const float value = values[band] * scale;
    cubes[band] = value * value * value;
    weighted_reference[band] = kReferenceCurve[band] * value * value;
  }
  const float match = sum_of(cubes, bands) / (sum_of(weighted_reference, bands) * scale);

  band_row fitted;
  for (size_t band = 0; band < kBands; ++band) {
    fitted[band] = 0.25f * max_of(values[band], 0.5f * match * kReferenceCurve[band]);
  }
  return fitted;
}

// 2^(dB / 10) / 8: ten decibels count as twice as loud, and +30 dB gives 1.
float ratio_from_q4(zr_fixed gain) {
  const float doublings = static_cast<float>(gain * 64) * 3.0517579e-06f * 32.0f;
  const int32_t whole = floor_to_int(doublings);
  const float f = doublings - static_cast<float>(whole) - 1.0f;
  return (1.0f + f * (0.6930371f + f * (0.23938589f + f * (0.053187143f + f * 0.006838336f)))) *
         pow2(whole - 2);
}

void tvle_deq_preset_curve(tvle_deq_record& deq, const band_row& ratios, size_t bands) {
  const band_row fitted = deq_fit_curve(ratios, bands);
  const float total = sum_of(fitted, bands);
  for (size_t band = 0; band < kBands; ++band) deq.preset_shares[band] = fitted[band] / total;
  deq.has_preset = true;
  deq.restart_gains = true;
}

// ---- A block

using band_flags = band_array<int32_t>;

// The envelope follows the peaks of the levelled programme and never sinks below its long-term loudness.
// Returns which bands are rising.
band_flags follow_envelope(const tvle_settings& settings, band_row& envelope, const tvle_leveller& leveller,
                           const tvle_scratch& scratch) {
  const size_t total = settings.total_row();
  const band_row& attack = kMemories[settings.rate].attack_coefs;
  const float release = kEnvelopeRelease[settings.rate];
  band_flags rising;
  for (size_t band = 0; band < kBands; ++band) {
    const float now =
        linear_loudness(scratch.fast_loudness[total][band] + scratch.leveller_gains[total][band]);
    const float long_term = linear_loudness(leveller.tracked_bands[total][band] + leveller.gain);
    const float attacked = blend(envelope[band], now, attack[band]);
    const float released = max_of(long_term, blend(envelope[band], now, release));
    rising[band] = now >= envelope[band];
    envelope[band] = rising[band] ? attacked : released;
  }
  return rising;
}

band_row target_gains(const tvle_deq_record& deq, size_t bands) {
  const band_row fitted = deq_fit_curve(deq.loud_envelope, bands);
  const float total = sum_of(fitted, bands);
  band_row targets;
  for (size_t band = 0; band < kBands; ++band) {
    targets[band] = 0.5f * (deq_level_of(total * deq.preset_shares[band]) - deq_level_of(fitted[band]));
  }
  return targets;
}

// A gain only moves against its own band: down at once as the band rises, and up slowly as it falls, as far
// as the spectrum is changing. Soon after an event it simply follows its target.
void follow_targets(band_row& gains, const band_row& targets, const band_flags& rising,
                    const tvle_detector& detector, const band_row& release) {
  const float change = detector.wchange_held;
  const float adapt_weight = detector.adapt_weight;
  for (size_t band = 0; band < kBands; ++band) {
    const float while_rising = gains[band] > targets[band] ? 0.0f : 1.0f;
    const float while_falling = choose(targets[band] > gains[band], blend(release[band], 1.0f, change), 1.0f);
    const float memory = (rising[band] ? while_rising : while_falling) * adapt_weight;
    gains[band] = blend(gains[band], targets[band], memory);
  }
}

constexpr auto deq_spread = tvle_spread;

}  // namespace

void tvle_apply_coef(const tvle_settings& settings, tvle_deq_record& deq, const band_array<zr_fixed>& coef) {
  band_row ratios;
  std::ranges::transform(coef, ratios.begin(), ratio_from_q4);
  tvle_deq_preset_curve(deq, ratios, settings.bands);
}

void tvle_dyn_eq_step(const tvle_settings& settings, tvle_deq_record& deq, const tvle_detector& detector,
                      const tvle_leveller& leveller, tvle_scratch& scratch) {
  constexpr float kEqBias = 0.0015492858f;  // at full amount every band is made a tenth louder

  if (detector.reset_mark) {
    deq.restart_gains = true;
    deq.loud_envelope = {};
    deq.eq_gains = {};
  }
  const band_flags rising = follow_envelope(settings, deq.loud_envelope, leveller, scratch);
  scratch.eq_gains = {};
  if (!deq.has_preset) return;

  const band_row targets = target_gains(deq, settings.bands);
  if (deq.restart_gains) {
    deq.eq_gains = targets;
    deq.restart_gains = false;
  } else {
    follow_targets(deq.eq_gains, targets, rising, detector, kMemories[settings.rate].release_coefs);
  }
  if (!settings.deq_on) return;

  scratch.eq_gains = deq_spread(deq.eq_gains, settings.rate);
  const float amount = settings.deq_amount;
  for (float& gain : scratch.eq_gains) gain = (0.5f * gain + kEqBias) * amount * 4.0f;
}

}  // namespace talvo
