#include "nodes/loudness/dialog_ducking.h"

namespace talvo {
namespace {

// The step is 0.05 dB at 48000 Hz, and less at the lower rates despite longer blocks. The memories are
// 2.7 and 0.26 s.
constexpr float kStepUnit = pow2(-11);
constexpr per_rate<dele_ducker_tuning> kDuckerTuning = {
    .at_48000 = {0.7876923f * kStepUnit, 0.998f, 0.98f},
    .at_44100 = {0.7236923f * kStepUnit, 0.9978233f, 0.9782507f},
    .at_32000 = {0.5251282f * kStepUnit, 0.9970015f, 0.9701505f},
};

// A quarter of the distance that the background is to keep from the dialog: that is 20 dB from 1 to 3 kHz,
// where speech is understood, and falls to nothing at both ends.
// clang-format off
constexpr per_rate<band_row> kQuarterMargins = {
    .at_48000 = {0.001492308, 0.003318062, 0.006134219,  0.01360284, 0.02318449,
                 0.02863101,  0.03177415,  0.03473172,   0.03678289, 0.03808573,
                 0.03800428,  0.03651189,  0.0337261,    0.02607062, 0.018186,
                 0.01176086,  0.00421528,  0,            0,          0},
    .at_44100 = {0.001492308, 0.003043383, 0.005100843,  0.01147895, 0.02064937,
                 0.02730383,  0.03062669,  0.03341005,   0.03628659, 0.03767187,
                 0.03819513,  0.03708506,  0.03458768,   0.02632921, 0.01897187,
                 0.0120649,   0.004334631, 0.0003122429, 0,          0},
    .at_32000 = {0.001492308, 0.002186918, 0.004436669,  0.01235807, 0.0211162,
                 0.02798139,  0.03226708,  0.03591027,   0.03707376, 0.03827439,
                 0.03800428,  0.03685895,  0.03456455,   0.02751878, 0.01850752,
                 0.01119802,  0.00421528,  0.0001195003, 0,          0},
};
// clang-format on

constexpr float kFirstBackground = level_from_db(-60);
constexpr float kLowestBackground = level_from_db(-100);

// A background is ducked not at all up to this level, and fully from 10 dB above it.
constexpr float kInaudibleBackground = level_from_db(-90);
constexpr float kAudibilityPerLevel = 13;

// `confidence`, up to 1, is how sure it is that there is dialog to make room for.
void dele_ducker_target(dele_ducked_group& group, const dele_ducker& ducker, const band_row& level,
                        const dele_analysis& dialog, const band_row& dialog_level, float confidence) {
  const dele_ducker_tuning tuning = ducker.tuning;
  for (size_t band = 0; band < kBands; ++band) {
    // Dialog spills into the other groups, so their background can only be measured in its pauses.
    const float held = group.background[band];
    const float learnt = blend(held, max_of(level[band], kLowestBackground), tuning.slow_memory);
    const float background = dialog.threshold[band] > dialog.level[band] ? learnt : held;
    group.background[band] = background;

    const float needed = min_of(0.0f, dialog_level[band] - ducker.margin[band] - background);
    const float audibility = (background - kInaudibleBackground) * kAudibilityPerLevel;
    const float weight = max_of(0.0f, min_of(confidence, audibility));
    group.target[band] =
        tuning.target_memory * group.target[band] + (1.0f - tuning.target_memory) * needed * weight;
  }
}

// Whether more than a quarter of the bands carry dialog.
bool is_speaking(const dele_analysis& dialog, size_t bands) {
  constexpr float kFaintestDialog = level_from_db(-75);
  uint32_t carrying = 0;
  for (size_t band = 0; band < bands; ++band) {
    carrying += dialog.level[band] > max_of(dialog.threshold[band], kFaintestDialog);
  }
  return carrying > bands / 4;
}

// Takes one step towards the target while somebody speaks, and one back towards 0 dB while nobody does.
// Within a step of the target, the gain is the target itself.
void dele_ducker_output(dele_ducked_group& group, const dele_ducker& ducker, bool speaking) {
  constexpr float kDeepest = -32768;
  const float step = ducker.tuning.step;
  const float factor = ducker.factor;
  for (size_t band = 0; band < kBands; ++band) {
    const float reached = group.steps[band] * step;
    const float above_target = reached - group.target[band];
    const float towards_target = above_target < -step ? 1.0f : above_target > step ? -1.0f : 0.0f;
    const float direction = speaking ? towards_target : 1.0f;
    const float gain = direction == 0.0f ? group.target[band] : reached + direction * step;
    group.steps[band] = clamp_to(group.steps[band] + direction, kDeepest, 0.0f);
    group.gain[band] = min_of(gain, 0.0f) * factor;
  }
}

}  // namespace

void dele_ducker_setup(dele_ducker& ducker, zr_rate_index rate) {
  ducker = {.tuning = kDuckerTuning[rate], .bands = band_count(rate)};
  for (size_t band = 0; band < kBands; ++band) ducker.margin[band] = 4.0f * kQuarterMargins[rate][band];
  dele_ducker_clear(ducker);
}

void dele_ducker_set_amount(dele_ducker& ducker, int sixteenths) {
  ducker.factor = static_cast<float>(sixteenths) / 16;
}

void dele_ducker_clear(dele_ducker& ducker) {
  ducker.slow_score = 0.0f;
  ducker.dominance = 0.0f;
  ducker.side = {};
  ducker.side.background.fill(kFirstBackground);
  ducker.surrounds = ducker.side;
}

void dele_ducker_process(dele_ducker& ducker, const band_row& dialog_level, const dele_analysis& dialog,
                         const dele_analysis& side, const band_row* surround_level) {
  constexpr float kDominanceMemory = 0.95f;
  constexpr float kDominanceUptake = 0.05f;
  const float lead = clamp_to(dialog.speech_score - side.speech_score, 0.0f, 1.0f);
  ducker.dominance = kDominanceMemory * ducker.dominance + kDominanceUptake * lead;
  ducker.slow_score = blend(ducker.slow_score, dialog.speech_score, ducker.tuning.slow_memory);

  const float confidence = 1.0f + min_of(ducker.slow_score, 0.0f);
  const bool speaking = is_speaking(dialog, ducker.bands);

  // A side group that sounds as much like speech as the first may hold a voice too, and is spared.
  dele_ducker_target(ducker.side, ducker, side.level, dialog, dialog_level,
                     min_of(confidence, ducker.dominance));
  dele_ducker_output(ducker.side, ducker, speaking);
  if (surround_level) {
    dele_ducker_target(ducker.surrounds, ducker, *surround_level, dialog, dialog_level, confidence);
    dele_ducker_output(ducker.surrounds, ducker, speaking);
  }
}

void dele_group1_crossfade_setup(dele_group1_crossfade& crossfade, zr_rate_index rate) {
  // A whole fade takes 0.5, 0.6 and 1.2 s.
  constexpr per_rate<float> kFadeStep = {0.01000977f, 0.009185791f, 0.006652832f};
  crossfade = {.step = kFadeStep[rate]};
}

void dele_group1_crossfade_clear(dele_group1_crossfade& crossfade) { crossfade.mix = 0.0f; }

void dele_group1_crossfade_process(dele_group1_crossfade& crossfade, const band_row& dialog_power,
                                   const band_row& side_power) {
  constexpr float kQuietPower = 1e-9f;   // -90 dB
  constexpr float kBuriedRatio = 1e-6f;  // -60 dB
  const float dialog = sum_of(dialog_power);
  const float side = sum_of(side_power);
  const bool only_side = dialog < kQuietPower && dialog < kBuriedRatio * side;
  crossfade.mix = clamp_to(crossfade.mix + (only_side ? crossfade.step : -crossfade.step), 0.0f, 1.0f);
}

}  // namespace talvo
