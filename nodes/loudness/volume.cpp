// The volume node `tvle`: a loudness leveller, a loudness modeller and a dynamic equalizer on the log bus.
// This file connects the core to its parameters and publishes its gains.
#include <cstddef>
#include <utility>

#include "nodes/loudness/volume_core.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

// Holds the parameters in the fixed point that the framework stores, next to the core that works
// in floats. The table `kChildren` reaches these fields by `offsetof`, so a field's type and its
// entry there must change together.
struct tvle_state {
  zr_fixed tve;
  zr_fixed dvm;
  zr_fixed avm;
  zr_fixed lvle;
  zr_fixed lvla;
  zr_fixed ilt;
  zr_fixed olt;
  zr_fixed mode;
  zr_fixed mcal;
  zr_fixed deqe;
  zr_fixed deqa;
  band_array<zr_fixed> coef;
  // Written while the core runs, and zeroed in `tvle_update` when the core is configured anew or
  // switched off.
  display_gains dig;
  zr_fixed agc;
  zr_fixed rst;

  // These two are passed on only when they change, because `tve` clears them in the core.
  zr_fixed applied_lvle;
  zr_fixed applied_mode;

  // Set by a write to `coef` and by each successful configuration, and consumed in
  // `tvle_postupdate`.
  bool coef_pending;
  zr_input input;
  tvle_compute_state core;
};

// Both parameters range from 0 to 1, so -1 differs from either value and the next
// `apply_parameters` passes them on, even when they are 0.
constexpr zr_fixed kNotApplied = -1;

// ---- Parameters in, gains out

void apply_parameters(tvle_state& state) {
  tvle_compute_state& core = state.core;
  // This comes before the leveller and modeller switches, so that a change to one of them in the
  // same update is not cleared again.
  tvle_set_enable(core, state.tve);
  if (!state.tve) state.agc = 0;
  // `std::exchange` records the new value and returns the old one. With 0 applied and `lvle` at 1
  // it yields 0, which differs, so the core is told; in the next update it yields 1 and nothing is
  // passed on.
  if (std::exchange(state.applied_lvle, state.lvle) != state.lvle) tvle_set_leveller_enable(core, state.lvle);
  if (std::exchange(state.applied_mode, state.mode) != state.mode) tvle_set_modeller_enable(core, state.mode);
  tvle_set_deq_enable(core, state.deqe);
  tvle_set_digital_volume(core, level_from_q4(state.dvm));
  // Calibration acts as further analog volume. Both are Q4, so they can be added before the
  // conversion: -160 and 32 make -128, which is -8 dB.
  tvle_set_analog_volume(core, level_from_q4(state.avm + state.mcal));
  tvle_set_leveller_amount(core, state.lvla);
  tvle_set_input_target(core, level_from_q4(state.ilt));
  tvle_set_output_target(core, level_from_q4(state.olt));
  // `deqa` runs from 0 to 16, which becomes 0 to 1 here; the initial 10 gives 0.625.
  tvle_set_deq_amount(core, static_cast<float>(state.deqa) / 16);
}

// What is published takes a doubling of loudness for 10 dB.
constexpr float kQ15PerLoudness = 0.90939605f;  // Q7 decibels, as fractions of 2^15
constexpr float kQ15PerLevel = kFullScaleQ7 / 32768.0f;

// Adds the difference of the targets, which is a level, to the leveller's gain, which is a
// loudness, so each needs its own factor. A leveller gain of 0.0429553, one doubling, gives
// 0.0390634, and 32768 times that is 1280 after rounding down, or 10 dB in Q7. With the leveller
// off the difference of the targets remains.
zr_fixed agc_of(const tvle_compute_state& core) {
  if (!core.settings.enable) return 0;
  const float levelling = core.settings.leveller_on ? core.leveller.gain * kQ15PerLoudness : 0.0f;
  return static_cast<zr_fixed>(
      floor_to_int(32768.0f * (kQ15PerLevel * core.settings.target_difference() + levelling)));
}

// ---- Methods

constexpr auto tvle_init = zr_init_input<tvle_state>;

// `rst` is a request, not a setting, and has no default.
zr_status tvle_reset(zr_instance* zr, zr_handle node, tvle_state& state, uint32_t mode) {
  // The default reset may overwrite the parameters, so the request is kept across it and still
  // reaches the next `tvle_update`.
  const zr_fixed rst = state.rst;
  const zr_status status = zr_default_reset(zr, node, &state, mode);
  state.rst = rst;
  return status;
}

// Brings the core in line with the input's format first and the parameters last, with any reset
// requested in between. The preset gains wait for `tvle_postupdate`.
zr_status tvle_update(zr_instance* zr, zr_handle, tvle_state& state) {
  zr_fetch(zr, state.input);
  const tvle_settings& settings = state.core.settings;

  const bool configured = settings.groups != 0;
  if (!configured || state.input.channels != settings.groups || state.input.rate != settings.rate) {
    // Each channel becomes a group. A failure leaves at once, so `rst` is not consumed and no
    // parameter is passed on.
    const zr_status status = tvle_configure(state.core, state.input.channels, state.input.rate);
    if (status != ZR_OK) return status;
    // The presets are applied with the core's settings, so a new format calls for them again even
    // if no client wrote `coef`.
    state.coef_pending = true;
    // Forces both switches through in `apply_parameters` below, whatever the core was last told.
    state.applied_lvle = state.applied_mode = kNotApplied;
    state.dig = {};
  }

  // Compares what the core still runs with to what the parameters now ask for, so it must be
  // computed before `apply_parameters`. Either `tve` or `deqe` alone keeps the node going.
  const bool switching_off = settings.running() && !state.tve && !state.deqe;
  // `tvle_process` leaves `dig` alone once the core has stopped, so the last gains would otherwise
  // stay on display.
  if (switching_off) state.dig = {};
  // Switching off makes the same request as `rst`, without a client having to ask.
  if (switching_off || state.rst) tvle_request_reset(state.core);
  // Makes the request a single shot: left set, it would reset the core again in every later
  // update.
  state.rst = 0;

  apply_parameters(state);
  return ZR_OK;
}

// Applies the presets once `tvle_update` has matched the core's settings to the input. The flag
// spares the work when neither `coef` nor the format has changed.
zr_status tvle_postupdate(zr_instance*, zr_handle, tvle_state& state) {
  if (state.coef_pending) tvle_apply_coef(state.core.settings, state.core.deq, state.coef);
  state.coef_pending = false;
  return ZR_OK;
}

// The display gains come from the scratch memory that the core has just filled, and `agc` from the
// leveller's new gain, so `tvle_compute` must stay first.
zr_status tvle_process(tvle_state& state, tvle_scratch& scratch) {
  tvle_compute(state.core, log_records_of(state.input), scratch);
  if (state.core.settings.running()) tvle_show_gains(state.core.settings, scratch, state.dig);
  state.agc = agc_of(state.core);
  return ZR_OK;
}

// Marks the presets and leaves the work to `tvle_postupdate`, so several writes between two
// updates cost one conversion. The handle is that of the parameter, and `zr_owner` leads from it
// to the node's state.
zr_status on_coef_set(zr_instance* zr, zr_handle coef, void*) {
  zr_owner<tvle_state>(zr, coef).coef_pending = true;
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_info kVolumeEnableInfo{.name = u"Talvo Volume Enable.",
                                    .help = u"Enable for the Talvo Volume feature"};
constexpr zr_info kResetNowInfo{.name = u"Talvo Volume Reset Now",
                                .help = u"Single shot reset of Talvo Volumes time constants."};
constexpr zr_info kDigitalVolumeInfo{
    .name = u"Digital Volume",
    .help =
        u"The desired volume relative to cinematic reference applied digitally within the Talvo Volume node.",
    .long_help =
        u"The analog volume is added to the digital volume to set the playback level for Talvo Volume. "
        u"Depending on how a system applies gain, the level is set using the analog volume parameter, the "
        u"digital volume parameter, or both. The sum of these two parameters is equal to the playback level "
        u"with respect to the reference level. When the sum is equal to 0 dB, audio is played back with a "
        u"flat frequency response at the reference SPL",
    .unit = u"dB"};
constexpr zr_info kAnalogVolumeInfo{
    .name = u"Static Analog Volume",
    .help = u"The amount of gain applied externally after Talvo volume.",
    .long_help =
        u"Analog volume is added to the digital volume to set the playback level for Talvo Volume. Depending "
        u"on how a system applies gain, the level is set using the analog volume parameter, the digital "
        u"volume parameter, or both. The sum of these two parameters is equal to the playback level with "
        u"respect to the reference level. When the sum is equal to 0 dB, audio is played back with a flat "
        u"frequency response at the reference SPL",
    .unit = u"dB"};
constexpr zr_info kAgcInfo{
    .name = u"AGC(dB).",
    .help = u"The slow moving AGC gain applied by Talvo Volume.",
    .long_help =
        u"The AGC gain applied by Talvo Volume is composed of the difference between the leveler output "
        u"target and the leveler input target, as well as the leveler gain while the leveler is enabled",
    .unit = u"dB"};
constexpr zr_info kLevellerAmountInfo{
    .name = u"Leveler Amount.",
    .help = u"Sets how much the leveler adjusts the loudness to normalize different audio content."};
constexpr zr_info kLevellerEnableInfo{
    .name = u"Leveler Enable.",
    .help =
        u"When the leveler is enabled, Talvo volume will normalize the loudness of different audio content."};
constexpr zr_info kModellerEnableInfo{
    .name = u"Modeler Enable.",
    .help =
        u"Enables modeling to maintain the same perceptual loudness of all frequencies at different volume "
        u"levels.",
    .long_help =
        u"When the modeler is enabled, dynamic, signal dependent, spectral shaping is applied to the audio "
        u"to maintain the same relative perceptual loudness of all frequencies at the current listening "
        u"level, as if the audio were played back at reference level. Even when the modeler is off some "
        u"spectral shaping will be applied due to the loudness changes requested by the leveler. However in "
        u"this case the shaping will be independent of playback level."};
constexpr zr_info kInputTargetInfo{
    .name = u"Leveler Input Target.",
    .help = u"Sets the target average loudness level.",
    .long_help =
        u"Talvo Volume will level the audio to the average loudness level specified by the Leveler Input "
        u"Target. The level is specified  according to a K loudness weighting.",
    .unit = u"dB LKFS"};
constexpr zr_info kOutputTargetInfo{
    .name = u"Leveler Output Target.",
    .help =
        u" The Leveler Output Target is set by a system designer in order to calibrate the system to the "
        u"proper playback SPL.",
    .long_help =
        u" To compensate for the difference between mastering and playback levels, Talvo Volume applies an "
        u"un-shaped digital gain of Leveler Output Target minus Leveler Input Target so that zero digital "
        u"and analog volume produces reference  loudness levels.",
    .unit = u"dB"};
constexpr zr_info kCalibrationInfo{
    .name = u"Modeler Calibration.",
    .help =
        u"The calibration offset provides the ability to fine-tune the actual playback-level after the "
        u"Leveler Output Target has been set by the system manufacturer.",
    .long_help =
        u" This input parameter allows end users to adjust for variables such as listening positions or "
        u"differing speaker sensitivities. For example, the end user of an A/V receiver (AVR) with Talvo "
        u"Volume can recalibrate an AVR to optimize the reference level for the user's actual listening "
        u"position.",
    .unit = u"dB"};
constexpr zr_info kDeqEnableInfo{.name = u"Dynamic Equalizer Enable.",
                                 .help = u"Enable for the Dynamic Equalizer feature"};
constexpr zr_info kDeqAmountInfo{.name = u"Dynamic Equalizer Amount.",
                                 .help = u"The amount of dynamic eq to be applied to the signal"};
constexpr zr_info kPresetInfo{.name = u"Dynamic Equalizer Preset Gain",
                              .help = u"An array to store preset gains for the Dynamic Equalizer.",
                              .unit = u"dB"};
constexpr zr_info kDisplayInfo{.name = u"Talvo Volume Display Gains",
                               .help =
                                   u"An array containing the gains applied by the Talvo Volume and the "
                                   u"Intelligent Equalizer in a format suitable for visualization.",
                               .unit = u"dB"};

// In Q4, from -130 to 30 dB. `dvm` and `avm` each have the full range, so their sum with `mcal`
// can reach from -280 to 80 dB.
constexpr zr_value_traits kVolumeRange{.min = -2080, .max = 480, .fraction_bits = 4};
// From -40 to 0 dB, starting at -20. Both targets share it, so a node left at its defaults has
// equal targets.
constexpr zr_value_traits kTargetRange{
    .min = -640, .max = 0, .fraction_bits = 4, .initial = -320, .flags = kResetClass2};
constexpr zr_param_callbacks kCoefCallbacks{.update = on_coef_set};

// Ties each public name to its field, range and help. Mind the scales: volumes, targets,
// calibration and presets are Q4, while `agc` is Q7, so its -16640 to 3840 stands for -130 to 30
// dB. `lvla` is a whole number.
constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_param("tve", offsetof(tvle_state, tve), {.min = 0, .max = 1, .initial = 1}, kVolumeEnableInfo),
    zr_param("rst", offsetof(tvle_state, rst), {.min = 0, .max = 1}, kResetNowInfo),
    zr_param("dvm", offsetof(tvle_state, dvm), kVolumeRange, kDigitalVolumeInfo),
    zr_param("avm", offsetof(tvle_state, avm), kVolumeRange, kAnalogVolumeInfo),
    zr_param("agc", offsetof(tvle_state, agc),
             {.min = -16640, .max = 3840, .fraction_bits = 7, .flags = kReadOnly}, kAgcInfo),
    zr_param("lvla", offsetof(tvle_state, lvla), {.min = 0, .max = 10, .initial = 7}, kLevellerAmountInfo),
    zr_param("lvle", offsetof(tvle_state, lvle), {.min = 0, .max = 1, .initial = 1}, kLevellerEnableInfo),
    zr_param("mode", offsetof(tvle_state, mode), {.min = 0, .max = 1, .flags = kResetClass2},
             kModellerEnableInfo),
    zr_param("ilt", offsetof(tvle_state, ilt), kTargetRange, kInputTargetInfo),
    zr_param("olt", offsetof(tvle_state, olt), kTargetRange, kOutputTargetInfo),
    zr_param("mcal", offsetof(tvle_state, mcal), {.min = -320, .max = 320, .fraction_bits = 4},
             kCalibrationInfo),
    zr_param("deqe", offsetof(tvle_state, deqe), {.min = 0, .max = 1}, kDeqEnableInfo),
    zr_param("deqa", offsetof(tvle_state, deqa), {.min = 0, .max = 16, .fraction_bits = 4, .initial = 10},
             kDeqAmountInfo),
    zr_param("coef", offsetof(tvle_state, coef),
             {.min = -480,
              .max = 480,
              .fraction_bits = 4,
              .count = kBands,
              .flags = kResetClass2 | ZR_PRIVATE,
              .callbacks = &kCoefCallbacks},
             kPresetInfo),
    zr_display_gains(offsetof(tvle_state, dig), kDisplayInfo),
};

}  // namespace

// A `constexpr` variable has internal linkage unless an earlier declaration makes it `extern`, so
// other files can refer to this one only if such a declaration is visible here.
constexpr zr_node_type tvle_node = {
    .info = {.name = u"Talvo Volume",
             .help = u"Intelligent Volume control featuring leveling and modeling.",
             .long_help =
                 u"Conceptually Talvo Volume is an intelligent volume control consisting of two aspects, "
                 u"perceptual loudness modeling and leveling.\nThe modeling aspect of Talvo Volume allows a "
                 u"callibrated listening experience from content mastering through to the listening "
                 u"environment. Talvo volume continually analyzes the perceptual loudness of the audio, and "
                 u"applies content dependent, dynamic spectral shaping to compensate for the difference "
                 u"between mastering and playback listening levels to maintain the same relative loudness "
                 u"levels across the frequency spectrum.\nThe leveling aspect provides a consistent "
                 u"listening experience  across different audio material and channels, dropping the loudness "
                 u"of material that is louder than the reference level, and boosting quieter material."},
    .methods = {.size = zr_size_of<tvle_state>,
                .scratch = zr_scratch_of<tvle_scratch>,
                .init = zr_typed<tvle_init>,
                .reset = zr_typed<tvle_reset>,
                .update = zr_typed<tvle_update>,
                .postupdate = zr_typed<tvle_postupdate>,
                .process = zr_typed<tvle_process>},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
