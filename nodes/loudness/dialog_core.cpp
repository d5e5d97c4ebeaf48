/*
 * Runs one block through both dialog candidates and turns the results into gains for two or three
 * groups. Each candidate's analysis moves its own state on, and the first group's noise floor then
 * yields the bandwidth weight for the boosts. The boosted dialog level steers the ducker, so the
 * boost has to be known before the ducking. Configuring comes first, because clearing and
 * computing read the stored rate.
 */
#include "nodes/loudness/dialog_core.h"

namespace talvo {
namespace {

constexpr per_rate<float> kDialogMemory = {0.998f, 0.9978233f, 0.9970015f};  // 2.7 s
constexpr float kFirstDialogLevel = level_from_db(-60);
constexpr float kLowestDialogLevel = level_from_db(-80);

// Runs a group's stages in order.
dele_analysis analyse(dele_candidate& stages, const band_row& level, float attenuation, size_t bands) {
  // The score is taken from the powers, and the threshold from the score and the floor.
  // `dele_active_level_process` writes the threshold and active level into `group`, so the boost,
  // which takes the completed group, has to come last.
  dele_analysis group;
  group.level = dele_level_smoother_process(stages.smoother, level, attenuation);
  group.power = dele_band_powers(group.level, bands);
  group.speech_score = dele_speech_detector_process(stages.detector, group.power);
  dele_active_level_process(stages.active, dele_noise_floor_process(stages.noise, group.level), group);
  dele_boost_process(stages.boost, group);
  return group;
}

// The active level is held while a band has no foreground, so in pauses this average rests on the
// last dialog and does not sink to the background. At 48000 Hz a jump of 10 dB moves it by 0.02 dB
// in the first block.
void follow_dialog_level(dele_core& core, const band_row& active_level, const band_row& boost) {
  const float memory = kDialogMemory[core.rate];
  for (size_t band = 0; band < kBands; ++band) {
    const float boosted = max_of(active_level[band] + boost[band], kLowestDialogLevel);
    core.dialog_level[band] = blend(core.dialog_level[band], boosted, memory);
  }
}

// Needs this block's ducker and crossfade results. With a mix of 0.25, a boost of 8 dB and a
// ducking of -4 dB, the gain is 0.25 * 8 - 0.75 * 4 = -1 dB.
band_row side_gain(const dele_core& core, const dele_analysis& side, float bandwidth_weight) {
  band_row gain = core.ducker.side.gain;
  if (core.crossfade.mix == 0.0f) return gain;  // nearly always, and smoothing a boost is dear
  const band_row boost = dele_boost_output(core.side.boost, side, bandwidth_weight);
  for (size_t band = 0; band < kBands; ++band) {
    gain[band] = blend(boost[band], gain[band], core.crossfade.mix);
  }
  return gain;
}

// A boost lies between 0 and 20 dB, so it needs neither a sign nor a limit.
zr_fixed displayed(float boost) { return static_cast<zr_fixed>(boost * kFullScaleQ4 + 0.5f); }

}  // namespace

void dele_configure(dele_core& core, zr_rate_index rate) {
  core.rate = rate;
  for (dele_candidate* stages : {&core.mid, &core.side}) {
    dele_level_smoother_setup(stages->smoother, rate);
    dele_speech_detector_setup(stages->detector, rate);
    dele_noise_floor_setup(stages->noise, rate);
    dele_active_level_setup(stages->active, rate);
    dele_boost_setup(stages->boost, rate);
  }
  dele_level_smoother_setup(core.surround_smoother, rate);
  dele_bandwidth_weight_reset(core.bandwidth, band_count(rate));
  core.dialog_level.fill(kFirstDialogLevel);
  dele_ducker_setup(core.ducker, rate);
  dele_group1_crossfade_setup(core.crossfade, rate);
}

void dele_clear(dele_core& core) {
  for (dele_candidate* stages : {&core.mid, &core.side}) {
    dele_level_smoother_clear(stages->smoother);
    dele_speech_detector_clear(stages->detector);
    dele_noise_floor_clear(stages->noise);
    dele_active_level_clear(stages->active);
    dele_boost_clear(stages->boost);
  }
  dele_level_smoother_clear(core.surround_smoother);
  dele_bandwidth_weight_reset(core.bandwidth, band_count(core.rate));
  core.dialog_level.fill(kFirstDialogLevel);
  dele_ducker_clear(core.ducker);
  dele_group1_crossfade_clear(core.crossfade);
}

// Both candidates share one amount, which is why `dele_compute` can test the first one's alone.
void dele_set_amount(dele_core& core, int amount) {
  dele_boost_set_amount(core.mid.boost, amount);
  dele_boost_set_amount(core.side.boost, amount);
}

void dele_set_ducking(dele_core& core, int ducking) { dele_ducker_set_amount(core.ducker, ducking); }

void dele_compute(dele_core& core, std::span<exc_log_record> records, display_gains& display,
                  float attenuation) {
  const size_t bands = band_count(core.rate);
  const dele_analysis mid = analyse(core.mid, records[kMidGroup].level, attenuation, bands);
  const dele_analysis side = analyse(core.side, records[kSideGroup].level, attenuation, bands);
  const band_row* const surround_level =
      records.size() > kSurroundGroup
          ? &dele_level_smoother_process(core.surround_smoother, records[kSurroundGroup].level, attenuation)
          : nullptr;

  // The floor read here is the one that `analyse` has just updated for the first group, so this
  // cannot move above that call.
  const float bandwidth_weight = dele_bandwidth_weight_process(core.bandwidth, core.mid.noise.floor);
  const band_row boost = dele_boost_output(core.mid.boost, mid, bandwidth_weight);
  follow_dialog_level(core, mid.active_level, boost);
  dele_ducker_process(core.ducker, core.dialog_level, mid, side, surround_level);
  dele_group1_crossfade_process(core.crossfade, mid.power, side.power);

  // With both amounts at 0 the stages keep listening, so that they are ready when one is raised.
  display = {};
  // Either amount switches on the whole stage: with ducking raised and the boost amount at 0, the
  // first group still gets its mild boost.
  if (core.mid.boost.amount == 0 && core.ducker.factor == 0.0f) return;

  add_gains(records[kMidGroup], boost, bands);
  add_gains(records[kSideGroup], side_gain(core, side, bandwidth_weight), bands);
  if (surround_level) add_gains(records[kSurroundGroup], core.ducker.surrounds.gain, bands);
  for (size_t band = 0; band < bands; ++band) display[band] = displayed(boost[band]);
}

}  // namespace talvo
