#include "nodes/loudness/volume_synthesis.h"

#include "nodes/loudness/volume_curves.h"

namespace talvo {
namespace {

// ---- Modeller

constexpr float kMuteLevel = level_from_db(-108);
constexpr float kMuted = -1.0f;  // as a gain on either scale

// The loudness that is lost at playback levels from -102 dB to 0, in steps of 6 dB.
constexpr float kModelGains[] = {-0.9967387f, -0.8627721f, -0.7390041f, -0.6256358f, -0.5225923f, -0.4294817f,
                                 -0.3476484f, -0.2815039f, -0.2337943f, -0.1967109f, -0.1659641f, -0.1385838f,
                                 -0.1134218f, -0.0894636f, -0.0663717f, -0.0438906f, -0.0218151f, 0.0f};

// The share of a cut that the top bands get once more, in level.
constexpr size_t kFirstShapedBand = 12;
constexpr float kShapingWeights[kBands - kFirstShapedBand] = {
    0.000730803f, 0.02645169f, 0.08895066f, 0.1882279f, 0.3242830f, 0.4971163f, 0.7067280f, 0.9531176f};
constexpr float kShapingScale = 0.26953775f;

float model_gain_at(float playback_level) {
  if (playback_level <= kMuteLevel) return kMuted;
  return saturate(tvle_interpolate(kModelGains, (playback_level * kFullScaleDb + 102.0f) / 6.0f));
}

// ---- Gain synthesis

// What the floor of the loudness scale keeps back of a cut goes into `residual`, as a level. Later gains that
// leave room above the floor pay it off.
void tvle_add_loudness(f32x4 gain, f32x4& target, f32x4& residual) {
  constexpr float kLevelPerLoudness = 0.25406066f;  // at the foot of the curves
  constexpr float kLoudnessPerLevel = 4 * 0.984017f;
  const f32x4 room = target + gain + kNearlyOne;  // negative below the floor
  const f32x4 balance = residual + kLevelPerLoudness * room;
  const f32x4 overpaid = residual < 0.0f ? clamp_to(kLoudnessPerLevel * balance, 0.0f, 1.0f) : f32x4{};
  target = saturate(max_of(target - overpaid, splat4(-kNearlyOne)) + gain);
  residual = min_of(balance, f32x4{});
}

// The level at which each band of a row would have its present loudness plus all the gains.
band_row needed_level(const tvle_settings& settings, const tvle_scratch& scratch, size_t row) {
  band_row targets;
  band_row residuals;
  for (size_t band = 0; band < kBands; band += kLanes) {
    f32x4 target = load4(&scratch.band_loudness[row][band]);
    f32x4 residual{};
    tvle_add_loudness(splat4(scratch.model_gain), target, residual);
    tvle_add_loudness(load4(&scratch.leveller_gains[row][band]), target, residual);
    tvle_add_loudness(load4(&scratch.eq_gains[band]), target, residual);
    store4(&targets[band], target);
    store4(&residuals[band], residual);
  }

  const float unmodelled_volume = settings.model_active() ? 0.0f : settings.model_volume();
  band_row level = tvle_level_from_loudness(targets);
  for (size_t band = 0; band < kBands; band += kLanes) {
    store4(&level[band],
           saturate(saturate(load4(&level[band]) + load4(&residuals[band])) + unmodelled_volume));
  }
  return level;
}

// 1 for a band of a group that just follows the wide-band gain, 0 for one that is levelled in its own right.
f32x4 group_weight(f32x4 group_gain, f32x4 total_gain, float wide_band_gain) {
  constexpr float kOwnDistance = 0.024999997f;  // 0.6 doublings
  const f32x4 distance = magnitude(group_gain - wide_band_gain) + magnitude(group_gain - total_gain);
  const f32x4 closeness = kNearlyOne - 40.0f * distance;
  return distance < kOwnDistance ? closeness * closeness : f32x4{};
}

// The curves are not straight, so groups that each have the right loudness can be too loud together. They are
// then turned down to the level that their sum needs.
void shape_gains(const tvle_settings& settings, float wide_band_gain, tvle_scratch& scratch) {
  const size_t total = settings.total_row();
  per_row<band_row> needed;
  for (size_t row = 0; row < settings.rows(); ++row) needed[row] = needed_level(settings, scratch, row);
  const band_row together = tvle_sum_groups({needed.data(), settings.groups});

  for (size_t band = 0; band < kBands; band += kLanes) {
    const f32x4 correction =
        clamp_to(load4(&needed[total][band]) - load4(&together[band]), -kNearlyOne, 0.0f);
    const f32x4 total_gain = load4(&scratch.leveller_gains[total][band]);
    for (size_t group = 0; group < settings.groups; ++group) {
      const f32x4 group_gain = load4(&scratch.leveller_gains[group][band]);
      const f32x4 weight =
          settings.leveller_on ? group_weight(group_gain, total_gain, wide_band_gain) : splat4(kNearlyOne);
      const f32x4 gain = saturate(load4(&needed[group][band]) - load4(&scratch.band_level[group][band]));
      store4(&scratch.gains[group][band], saturate(gain + weight * correction));
    }
  }
}

void find_gains(const tvle_settings& settings, float wide_band_gain, tvle_scratch& scratch) {
  const std::span<band_row> gains(scratch.gains.data(), settings.groups);
  if (scratch.model_gain == kMuted) {
    for (band_row& row : gains) row.fill(kMuted);
    return;
  }

  if (settings.leveller_on || settings.model_active() || settings.deq_on) {
    shape_gains(settings, wide_band_gain, scratch);
  } else {
    for (band_row& row : gains) row.fill(settings.digital_volume);
  }

  const float unshaped = settings.target_difference() + settings.analog_offset();
  for (band_row& row : gains) {
    for (size_t band = 0; band < kBands; band += kLanes) {
      store4(&row[band], saturate(load4(&row[band]) + unshaped + load4(&scratch.shaping[band])));
    }
  }
}

}  // namespace

void tvle_modeller(const tvle_settings& settings, float wide_band_gain, tvle_scratch& scratch) {
  scratch.model_gain = settings.model_active() ? model_gain_at(settings.model_volume()) : 0.0f;

  // A cut darkens the top a little; a boost does not brighten it.
  const float cut = min_of(saturate(wide_band_gain + scratch.model_gain), 0.0f);
  scratch.shaping = {};
  for (size_t band = kFirstShapedBand; band < kBands; ++band) {
    scratch.shaping[band] = kShapingWeights[band - kFirstShapedBand] * kShapingScale * cut;
  }
}

void tvle_gain_synthesis(const tvle_settings& settings, float wide_band_gain, tvle_scratch& scratch,
                         std::span<exc_log_record> records) {
  find_gains(settings, wide_band_gain, scratch);
  for (size_t group = 0; group < settings.groups; ++group) {
    add_gains(records[group], scratch.gains[group], settings.bands);
  }
}

}  // namespace talvo
