/*
 * Holds the settings of the volume node and drives its stages over one block. The setters clamp or
 * gate what they are given and write it to the shared settings, which the stages then read.
 * tvle_configure has to come first, since it replaces the whole state. The stages of tvle_compute
 * hand their results on through the scratch and the detector, so their order is fixed.
 */
#include "nodes/loudness/volume_core.h"

#include "nodes/loudness/volume_synthesis.h"

namespace talvo {
namespace {

// With levels in fractions of 130 dB, the upper limit is 30 / 130, about 0.231: a request for 40
// dB, 0.308, comes out as 30 dB.
float limit_volume(float level) { return clamp_to(level, -kNearlyOne, level_from_db(30)); }
float limit_target(float level) { return clamp_to(level, level_from_db(-40), 0.0f); }

}  // namespace

zr_status tvle_configure(tvle_compute_state& core, uint32_t groups, zr_rate_index rate) {
  if (groups != kStereoGroups && groups != kMaxGroups) return ZR_ERR_CHANCOUNT;
  if (!is_supported(rate)) return ZR_ERR_RATE;

  core = {.settings = {.rate = rate,
                       .groups = groups,
                       .bands = band_count(rate),
                       .leveller_amount = 7,
                       .deq_amount = 0.625f,
                       .input_target = level_from_db(-20),
                       .output_target = level_from_db(-20)}};
  // These read the rate and the other settings, so they must follow the assignment above.
  tvle_init_detector(core.settings, core.detector);
  tvle_init_leveller(core.settings, core.leveller);
  tvle_init_band_leveller(core.settings, core.band_leveller);
  return ZR_OK;
}

void tvle_set_enable(tvle_compute_state& core, bool on) {
  core.settings.enable = on;
  // The mask can only clear: switching on again brings neither back. The equalizer's own switch
  // keeps its value.
  core.settings.leveller_on &= on;
  core.settings.modeller_on &= on;
}

void tvle_set_leveller_enable(tvle_compute_state& core, bool on) {
  // A request made while the node is off is dropped, not remembered.
  core.settings.leveller_on = on && core.settings.enable;
}

void tvle_set_modeller_enable(tvle_compute_state& core, bool on) {
  core.settings.modeller_on = on && core.settings.enable;
}

void tvle_set_deq_enable(tvle_compute_state& core, bool on) { core.settings.deq_on = on; }

void tvle_set_leveller_amount(tvle_compute_state& core, uint32_t amount) {
  core.settings.leveller_amount = std::min(amount, kMaxLevellerAmount);
  tvle_leveller_select_curve(core.settings.leveller_amount, core.leveller);
  tvle_band_leveller_select_curve(core.band_leveller, core.settings.leveller_amount);
}

void tvle_set_deq_amount(tvle_compute_state& core, float amount) {
  core.settings.deq_amount = clamp_to(amount, 0.0f, 1.0f);
}

void tvle_set_digital_volume(tvle_compute_state& core, float level) {
  core.settings.digital_volume = limit_volume(level);
}

void tvle_set_analog_volume(tvle_compute_state& core, float level) {
  core.settings.analog_volume = limit_volume(level);
}

void tvle_set_input_target(tvle_compute_state& core, float level) {
  core.settings.input_target = limit_target(level);
}

void tvle_set_output_target(tvle_compute_state& core, float level) {
  core.settings.output_target = limit_target(level);
}

// Stays pending while the node is not running, until the next tvle_detect_events turns it into a
// reset mark and clears it. Several requests before that count as one.
void tvle_request_reset(tvle_compute_state& core) { core.detector.reset_request = true; }

void tvle_compute(tvle_compute_state& core, std::span<exc_log_record> records, tvle_scratch& scratch) {
  const tvle_settings& settings = core.settings;
  if (!settings.running()) return;

  tvle_excitation(settings, records, scratch);
  // Comes before the loudness analysis, which needs to know whether this block restarts.
  tvle_detect_events(settings, core.detector, scratch);
  tvle_loudness_analysis(settings, core.smoothers, core.detector.restarting(), scratch);
  tvle_detect_change(settings, core.detector, scratch);
  tvle_leveller_step(settings, core.leveller, core.detector, scratch);
  tvle_band_leveller_step(settings, core.band_leveller, core.detector, core.leveller, scratch);
  tvle_dyn_eq_step(settings, core.deq, core.detector, core.leveller, scratch);
  tvle_modeller(settings, core.leveller.gain, scratch);
  tvle_gain_synthesis(settings, core.leveller.gain, scratch, records);
}

void tvle_show_gains(const tvle_settings& settings, const tvle_scratch& scratch, display_gains& dig) {
  constexpr float kQ4PerLoudness = 3724.8f;  // a doubling of loudness for 10 dB
  for (size_t band = 0; band < settings.bands; ++band) {
    const int32_t shaped = floor_to_int(kFullScaleQ4 * scratch.gains[kMidGroup][band]);
    // Each part is rounded down by itself, so the sum can be one step lower than the rounded
    // total: -10.5 and 4.5 give -11 + 4 = -7, not -6.
    const int32_t equalized = settings.deq_on ? floor_to_int(kQ4PerLoudness * scratch.eq_gains[band]) : 0;
    dig[band] = static_cast<zr_fixed>(shaped + equalized);
  }
}

}  // namespace talvo
