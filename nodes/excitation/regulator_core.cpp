// The regulator's steps, in the order of a block. Each runs over all twenty bands so that it vectorises; the
// empty one at 32000 Hz is kept isolated and so disturbs nothing.
#include "nodes/excitation/regulator_core.h"

#include <algorithm>
#include <array>

namespace talvo {
namespace {

constexpr float kKnee = level_from_db(12) / 2;  // the least distance between a band's two thresholds
constexpr float kRestingCeiling = 0.06922409f;  // about 9 dB

struct are_thresholds {
  band_array<float> low;   // where the knee begins
  band_array<float> high;  // the level at which a loud band is held
};

// What is left of a value after one block, by half-life.
struct decays {
  float ms25;
  float ms50;
  float ms100;
  float ms500;
  float ms1000;
};
constexpr per_rate<decays> kDecays = {
    .at_48000 = {0.86254203f, 0.9287314f, 0.9637071f, 0.9926337f, 0.99631006f},
    .at_44100 = {0.85133594f, 0.9226787f, 0.96056163f, 0.99198484f, 0.9959844f},
    .at_32000 = {0.80106986f, 0.8950251f, 0.9460577f, 0.98897094f, 0.9944702f},
};

constexpr float half_level_from_q4(int q4) { return 0.5f * kLevelPerQ4 * static_cast<float>(q4); }

// A seventh is rounded down rather than to the nearest float.
constexpr float reciprocal(size_t count) {
  return count == 7 ? 0.14285713f : 1.0f / static_cast<float>(count);
}

// Never below -120 dB.
float half_level_of(float power) {
  constexpr float kPowerFloor = 1e-12f;
  constexpr bfp_value kLevelPerOctave = {24281.0f / 32768, -5};
  return 0.5f * bfp_log2(power + kPowerFloor, 0, kLevelPerOctave);
}

// A float spans far more than the trackers' 120 dB, so they need no shifts of their own.
void are_track_bands(are_core& core, std::span<const exc_lin_record> records) {
  constexpr int32_t kLowestShift = 1 - kFloatExponentBias;
  band_array<float> loudest{};
  for (const exc_lin_record& record : records) {
    for (size_t band = 0; band < kBands; ++band) loudest[band] = max_of(loudest[band], record.level[band]);
  }

  const decays decay = kDecays[core.rate];
  const band_array<int32_t> shifts = records.front().level_shift;
  for (size_t band = 0; band < kBands; ++band) {
    const float scale = pow2(std::max(shifts[band] + core.lbst_power.exponent, kLowestShift));
    const float power = loudest[band] * core.lbst_power.mantissa * scale;
    const float fast = core.fast_power[band];
    core.fast_power[band] = blend(fast, power, power > fast ? decay.ms50 : decay.ms100);
    core.slow_power[band] = blend(core.slow_power[band], power, decay.ms1000);
  }
}

// Once the ceiling is below -3 dB it sinks more slowly, and it lingers there on the way back.
void move_ceiling(are_core& core) {
  constexpr float kToleratedLimiting = level_from_db(-1);
  constexpr float kLowCeiling = level_from_db(-3);
  constexpr float kLingeringTarget = level_from_db(-2.9);

  const decays& decay = kDecays[core.rate];
  if (core.lim_gain < kToleratedLimiting) {
    const float share = 1.0f - (core.ceiling > kLowCeiling ? decay.ms25 : decay.ms100);
    core.ceiling += (core.lim_gain - kToleratedLimiting) * share;
  } else {
    const float target = core.ceiling < kLowCeiling ? kLingeringTarget : kRestingCeiling;
    core.ceiling = blend(core.ceiling, target, decay.ms1000);
  }
}

are_thresholds are_ceiling_thresholds(are_core& core) {
  move_ceiling(core);
  const float ceiling = 0.5f * core.ceiling - max_of(core.polg_half, 0.0f);
  are_thresholds effective;
  effective.high.fill(ceiling);
  effective.low.fill(ceiling - kKnee);
  if (core.mode == kPeakOnly) return effective;

  const float offset = core.ovdr_half - core.polg_half;
  for (size_t band = 0; band < kBands; ++band) {
    const float high = core.thr_high[band] + offset;
    const float low = min_of(high - kKnee, core.thr_low[band] + offset);
    effective.high[band] = min_of(high, ceiling);
    effective.low[band] = high < ceiling ? low : ceiling - kKnee;
  }
  return effective;
}

// A blend of the largest and the mean excess of the linked bands.
float typical_excess(const are_core& core, const band_array<float>& excess) {
  constexpr float kWeightOfLargest = 0.56383407f;
  constexpr float kWeightOfMean = 0.4361659f;

  float least = 1.0f;
  for (size_t band = 0; band < kBands; ++band) {
    if (!core.iso[band]) least = min_of(least, excess[band]);
  }
  float largest = 0.0f;
  float sum = 0.0f;
  for (size_t band = 0; band < kBands; ++band) {
    if (core.iso[band]) continue;
    largest = max_of(largest, excess[band] - least);
    sum += excess[band] - least;
  }
  return least + largest * kWeightOfLargest + kWeightOfMean * reciprocal(core.linked_count) * sum;
}

void are_timbre_thresholds(const are_core& core, are_thresholds& thresholds) {
  if (core.linked_count == 0) return;
  band_array<float> excess;
  for (size_t band = 0; band < kBands; ++band) {
    excess[band] = half_level_of(core.slow_power[band]) - thresholds.high[band];
  }

  const float typical = typical_excess(core, excess);
  const float blend_new = core.mode == kPeakOnly ? 1.0f : core.tpa_factor;
  for (size_t band = 0; band < kBands; ++band) {
    const float high = thresholds.high[band];
    const float low = thresholds.low[band];
    const float lowered = min_of(high, (high - typical) + excess[band]);
    const float new_high = core.iso[band] ? high : lowered;
    thresholds.high[band] = blend(new_high, high, blend_new);
    thresholds.low[band] = blend(min_of((low + new_high) - high, new_high - kKnee), low, blend_new);
  }
}

// Nothing up to `low`; then a parabola, which ends as far above `high` as it began below it; from there on
// whatever holds the level at `high`. The knee is worked out in quarters.
float are_soft_knee_gain(float level, float low, float high) {
  const float knee_end = 0.5f * high - 0.25f * low;
  const auto [width, shift] = normalise(knee_end - 0.25f * low);
  const float depth = 0.25f * level - 0.25f * low;
  const float in_knee = -(recip_norm_newton(width) * depth * depth) * pow2(shift + 2);
  return level <= low ? 0.0f : knee_end <= 0.25f * level ? high - level : in_knee;
}

void move_common_gain(are_core& core, const band_array<float>& gains) {
  if (core.linked_count == 0) {
    core.common = 0.0f;
    return;
  }
  float sum = 0.0f;
  for (size_t band = 0; band < kBands; ++band) {
    if (!core.iso[band]) sum += gains[band];
  }
  const float target = reciprocal(core.linked_count) * sum * core.tpa_factor;
  core.common = blend(core.common, target, kDecays[core.rate].ms500);
}

// Returns the amplitude gains.
band_array<float> are_band_gains(are_core& core, const are_thresholds& thresholds) {
  // Only a ceiling that has sunk for very long asks for less, and the amplitude would soon leave a float's
  // range.
  constexpr float kLowestGain = level_from_db(-650);

  const float common = core.common;
  band_array<float> own_gains;
  std::array<float, 1 + kBands + 1> gain_log{};  // with a neighbour for the bands at both ends
  for (size_t band = 0; band < kBands; ++band) {
    const float level = (core.gain_half + common) + half_level_of(core.fast_power[band]);
    core.pwr_disp[band] = level - common;
    own_gains[band] = are_soft_knee_gain(level, thresholds.low[band], thresholds.high[band]);
    gain_log[1 + band] = common + own_gains[band];
  }
  move_common_gain(core, own_gains);

  band_array<float> gain_lin;
  for (size_t band = 0; band < kBands; ++band) {
    const float own = gain_log[1 + band];
    const float smoothed = core.weight_below[band] * gain_log[band] + core.weight_own[band] * own +
                           core.weight_above[band] * gain_log[2 + band];
    core.gain_disp[band] = max_of(2.0f * min_of(own, smoothed), kLowestGain);
    gain_lin[band] = to_float(amplitude_from_level(core.gain_disp[band]));
  }
  return gain_lin;
}

// Moves the gains' mantissas up again, though not their shift past -24.
void renormalise_gains(std::span<exc_lin_record> records, float largest) {
  constexpr int32_t kLowestShift = -24;
  const int32_t old_shift = records.front().gain_shift;
  const int32_t shift = old_shift - bfp_headroom(largest);
  for (exc_lin_record& record : records) {
    record.move_gains_to(old_shift < kLowestShift ? shift : std::max(shift, kLowestShift));
  }
}

// An empty last band keeps what it showed.
void to_display(band_array<zr_fixed>& out, const band_array<float>& values, float db_per_unit, size_t bands) {
  const zr_fixed unused = out.back();
  for (size_t band = 0; band < kBands; ++band) {
    out[band] = q4_from_db(floor_to_int(values[band] * db_per_unit));
  }
  if (bands < kBands) out.back() = unused;
}

}  // namespace

void are_configure(are_core& core, const are_config& config, zr_rate_index rate, uint32_t channels) {
  if (rate != core.rate || channels != core.channels) {
    core = {.rate = rate, .channels = channels, .bands = band_count(rate), .ceiling = kRestingCeiling};
    core.thr_low.fill(-kKnee);
  }
  if (config.mode != core.mode) core.common = 0.0f;
  core.mode = config.mode;

  core.ovdr_half = half_level_from_q4(config.ovdr);
  core.polg_half = half_level_from_q4(config.polg);
  core.gain_half = half_level_from_q4(config.gain);
  core.lbst_power = amplitude_from_q4(2 * config.lbst);  // a power ratio is the amplitude of twice the dB
  core.tpa_factor = static_cast<float>(config.tpa) / kFullTimbre;
}

void are_set_high_thresholds(are_core& core, const band_array<zr_fixed>& q4) {
  std::ranges::transform(q4, core.thr_high.begin(), half_level_from_q4);
}

void are_set_low_thresholds(are_core& core, const band_array<zr_fixed>& q4) {
  std::ranges::transform(q4, core.thr_low.begin(), half_level_from_q4);
}

void are_set_isolates(are_core& core, const band_array<zr_fixed>& flags) {
  std::ranges::copy(flags, core.iso_user.begin());
}

void are_link_bands(are_core& core) {
  constexpr float kNeighbourWeight = 0.333f;
  constexpr float kOwnWeights[] = {1.0f, 0.667f, 0.334f};  // by the number of neighbours

  const auto is_linked = [&](size_t band) {
    return band < core.bands && (core.mode == kPeakOnly || !core.iso_user[band]);
  };
  core.linked_count = 0;
  for (size_t band = 0; band < kBands; ++band) {
    const bool below = is_linked(band) && band > 0 && is_linked(band - 1);
    const bool above = is_linked(band) && is_linked(band + 1);
    core.iso[band] = !is_linked(band);
    core.linked_count += is_linked(band);
    core.weight_below[band] = below ? kNeighbourWeight : 0.0f;
    core.weight_own[band] = kOwnWeights[below + above];
    core.weight_above[band] = above ? kNeighbourWeight : 0.0f;
  }
}

void are_regulate(are_core& core, std::span<exc_lin_record> records) {
  are_track_bands(core, records);
  are_thresholds thresholds = are_ceiling_thresholds(core);
  are_timbre_thresholds(core, thresholds);
  const band_array<float> gains = are_band_gains(core, thresholds);

  band_array<float> largest{};
  for (exc_lin_record& record : records) {
    for (size_t band = 0; band < kBands; ++band) {
      record.level[band] *= gains[band] * gains[band];
      record.gain[band] *= gains[band];
      largest[band] = max_of(largest[band], record.gain[band]);
    }
  }
  renormalise_gains(records, largest_of(largest, core.bands));
}

void are_power_to_display(band_array<zr_fixed>& out, const are_core& core) {
  to_display(out, core.pwr_disp, 2 * kFullScaleDb, core.bands);
}

void are_gain_to_display(band_array<zr_fixed>& out, const are_core& core) {
  to_display(out, core.gain_disp, kFullScaleDb, core.bands);
}

}  // namespace talvo
