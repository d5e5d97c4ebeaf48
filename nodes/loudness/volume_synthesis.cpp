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
void tvle_add_loudness(const tvle_row& gain, tvle_row& target, tvle_row& residual) {
  constexpr float kLevelPerLoudness = 0.25406066f;  // at the foot of the curves
  constexpr float kLoudnessPerLevel = 4 * 0.984017f;
  for (size_t b = 0; b < kBands; ++b) {
    const float room = target[b] + gain[b] + kNearlyOne;  // negative below the floor
    const float balance = residual[b] + kLevelPerLoudness * room;
    const float overpaid =
        choose(residual[b] < 0.0f, clamp_to(kLoudnessPerLevel * balance, 0.0f, 1.0f), 0.0f);
    target[b] = saturate(max_of(target[b] - overpaid, -kNearlyOne) + gain[b]);
    residual[b] = min_of(balance, 0.0f);
  }
}

// The level at which each band of a row would have its present loudness plus all the gains.
tvle_row needed_level(const tvle_settings& settings, const tvle_scratch& scratch, size_t row) {
  tvle_row model_gains;
  model_gains.fill(scratch.model_gain);
  tvle_row target = scratch.band_loudness[row];
  tvle_row residual{};
  tvle_add_loudness(model_gains, target, residual);
  tvle_add_loudness(scratch.leveller_gains[row], target, residual);
  tvle_add_loudness(scratch.eq_gains, target, residual);

  const float unmodelled_volume = settings.model_active() ? 0.0f : settings.model_volume();
  tvle_row level = tvle_level_from_loudness(target);
  for (size_t b = 0; b < kBands; ++b)
    level[b] = saturate(saturate(level[b] + residual[b]) + unmodelled_volume);
  return level;
}

// 1 for a band of a group that just follows the wide-band gain, 0 for one that is levelled in its own right.
float group_weight(float group_gain, float total_gain, float wide_band_gain) {
  const float distance = magnitude(group_gain - wide_band_gain) + magnitude(group_gain - total_gain);
  const float closeness = kNearlyOne - 40.0f * distance;
  return distance < 0.024999997f ? closeness * closeness : 0.0f;
}

// The curves are not straight, so groups that each have the right loudness can be too loud together. They are
// then turned down to the level that their sum needs.
void shape_gains(const tvle_settings& settings, float wide_band_gain, tvle_scratch& scratch) {
  const size_t total = settings.total_row();
  per_row<tvle_row> needed;
  for (size_t r = 0; r < settings.rows(); ++r) needed[r] = needed_level(settings, scratch, r);
  const tvle_row together = tvle_sum_groups({needed.data(), settings.groups});

  for (size_t g = 0; g < settings.groups; ++g) {
    tvle_row weight;
    if (settings.leveller_on) {
      for (size_t b = 0; b < kBands; ++b) {
        weight[b] =
            group_weight(scratch.leveller_gains[g][b], scratch.leveller_gains[total][b], wide_band_gain);
      }
    } else {
      weight.fill(kNearlyOne);
    }
    for (size_t b = 0; b < kBands; ++b) {
      const float correction = min_of(saturate(needed[total][b] - together[b]), 0.0f);
      scratch.gains[g][b] =
          saturate(saturate(needed[g][b] - scratch.band_level[g][b]) + weight[b] * correction);
    }
  }
}

void find_gains(const tvle_settings& settings, float wide_band_gain, tvle_scratch& scratch) {
  const std::span<tvle_row> gains(scratch.gains.data(), settings.groups);
  if (scratch.model_gain == kMuted) {
    for (tvle_row& row : gains) row.fill(kMuted);
    return;
  }

  if (settings.leveller_on || settings.model_active() || settings.deq_on) {
    shape_gains(settings, wide_band_gain, scratch);
  } else {
    for (tvle_row& row : gains) row.fill(settings.digital_volume);
  }

  const float unshaped = settings.target_difference() + settings.analog_offset();
  for (size_t g = 0; g < settings.groups; ++g) {
    for (size_t b = 0; b < kBands; ++b)
      scratch.gains[g][b] = saturate(scratch.gains[g][b] + unshaped + scratch.shaping[b]);
  }
}

}  // namespace

void tvle_modeller(const tvle_settings& settings, float wide_band_gain, tvle_scratch& scratch) {
  scratch.model_gain = settings.model_active() ? model_gain_at(settings.model_volume()) : 0.0f;

  // A cut darkens the top a little; a boost does not brighten it.
  const float cut = min_of(saturate(wide_band_gain + scratch.model_gain), 0.0f);
  scratch.shaping = {};
  for (size_t b = kFirstShapedBand; b < kBands; ++b) {
    scratch.shaping[b] = kShapingWeights[b - kFirstShapedBand] * kShapingScale * cut;
  }
}

void tvle_gain_synthesis(const tvle_settings& settings, float wide_band_gain, tvle_scratch& scratch,
                         std::span<exc_log_record> records) {
  find_gains(settings, wide_band_gain, scratch);
  const size_t bands = settings.bands;
  for (size_t g = 0; g < settings.groups; ++g) {
    for (size_t b = 0; b < bands; ++b) records[g].add_gain(b, scratch.gains[g][b]);
  }
}

}  // namespace talvo
