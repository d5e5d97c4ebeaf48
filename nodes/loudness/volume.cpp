// The volume node `tvle`: a loudness leveller, a loudness modeller and a dynamic equalizer on the log bus.
#include <cstddef>

#include "nodes/excitation/records.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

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
  display_gains dig;
  zr_fixed agc;
  zr_fixed rst;

  bool coef_pending;
};

// ---- Methods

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

constexpr zr_value_traits kVolumeRange{.min = -2080, .max = 480, .fraction_bits = 4};
constexpr zr_value_traits kTargetRange{
    .min = -640, .max = 0, .fraction_bits = 4, .initial = -320, .flags = kResetClass2};
constexpr zr_param_callbacks kCoefCallbacks{.update = on_coef_set};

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
    .methods = {.size = zr_size_of<tvle_state>, .reset = zr_default_reset},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
