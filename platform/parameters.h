// The root's own parameters, which are all that a host sets. This one table gives their descriptors, their
// defaults and their texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "platform/platform.h"
#include "platform/root.h"

namespace talvo {

// The reset mode that restores a parameter's default. The root goes by this and not by the flags.
enum reset_group : uint32_t {
  // The group of `vnnb` and of the entries that computed() builds. These are results for the host
  // to read, not choices of its own, so they belong to neither the listener's settings nor the
  // device's.
  kOutput = 0,
  // Membership does not follow from the flags of a row. `tvli`, `genb` and `ven` are in this group
  // although their traits carry kResetClass2, while `tvla` and `dea` are in it without that flag.
  // When adding a row, choose the group by whose decision the value is, and the flags separately.
  kPreference = kResetModeClass1,  // what a listener chooses
  // Here too the flags may differ from the group: `endp`, `vol`, `tssa` and `tssf` are device
  // parameters without kResetClass2. The speaker angle `tssa`, for instance, describes the
  // hardware and belongs here, while the surround boost `tssb` of the same virtualizer is a matter
  // of taste and is a preference.
  kDevice = kResetModeClass2,      // what describes the device and the stream
};

// One row of kUserParameters. The rows fill these members by position and only the nested traits
// and info by name, so changing the order of the members here means changing the rows as well.
// Inside the braces of the traits and the info, C++ requires the names in the order in which their
// types declare them, which is why the rows go from `min` and `max` through `fraction_bits`,
// `initial` and `count` to `flags` and `callbacks`, leaving out what they do not need.
struct user_parameter {
  // Three or four characters in the rows below. This is the name that descriptor() hands on, so
  // code that looks a parameter up by it depends on the spelling. The help texts do as well:
  // kOptimizerGainsHelp mentions `aocc` and `aonb` by name, and renaming either row would leave
  // that text pointing at nothing.
  zr_id id;
  // Most rows take it from `user_values`, which gives the right place only as long as that is the
  // first thing in `root_state`. The rows `iebf`, `gebf`, `aobf` and `arbf` take it from
  // `root_state` itself and name a whole member, not a field in it, so their frequencies have to
  // lie at the very start of that member. For band_context this means that `frequencies` must stay
  // its first field. Rows from computed() carry 0, which is a placeholder and not the address of
  // the first value.
  size_t offset;  // within `root_state`, which begins with the `user_values`
  // Stays in this table: descriptor() does not pass it on, so an entry made from the row shows
  // only the flags. Code that resets by group has to read it from here. Changing the group of a
  // row therefore changes what a reset restores without any change in the descriptor.
  reset_group group;
  // Limits and defaults are in the stored unit, not in the one that the info names. With four
  // fraction bits a step is 1/16, so the range of `preg`, -2080 to 480, is -130 to 30 dB, and the
  // default of `vmb`, 144, is 9 dB. Amounts work the same way: `iea` runs from 0 to 16, which is 0
  // to 1, and starts at 10, which is 0.625. Without fraction bits the numbers are plain, as in the
  // 20 to 20000 Hz of the frequencies.
  zr_value_traits traits;
  // For a parameter that is a choice, `unit` holds one label for each value, in order from 0 and
  // each closed by a semicolon. The number of labels has to agree with the traits: `ocf` has a
  // maximum of 2 and three labels, and `plmd` has a maximum of 4 and five. A new choice needs both
  // a higher maximum and another label, and one inserted in the middle would shift the meaning of
  // the values after it.
  zr_info info;

  // Turns the row into what the framework takes, by one of two routes. A computed row passes on
  // its count and its callbacks and drops the offset and the limits, as there is no stored value
  // behind it; any other row passes on its offset and all its traits. The test is for equality, so
  // a row that adds another flag to those of kReadOnly counts as stored and needs a real offset.
  // The first route dereferences `callbacks`, so a row with exactly these flags must set them.
  constexpr zr_entry_desc descriptor() const {
    return traits.flags == kReadOnly ? zr_computed(id, traits.count, *traits.callbacks, info)
                                     : zr_param(id, offset, traits, info);
  }
};

// Builds the row of an array that is worked out and not stored. It serves `vnbf` with
// native_centre_callbacks, and `vnbg`, `vnbe`, `vcbg` and `vcbe` with display_callbacks. The row
// keeps the address of the callbacks, not a copy, so they must have static storage; a constexpr
// table could not hold the address of anything shorter-lived.
constexpr user_parameter computed(zr_id id, const zr_param_callbacks& callbacks, const zr_info& info) {
  // The flags must be exactly kReadOnly, because that is what descriptor() recognizes a computed
  // row by; with anything added it would take the stored route and use the offset 0, which is the
  // start of `root_state`. The count is the full kBands, whatever number of bands is in use, so
  // the size of the array does not follow `vnnb` or `vcnb`.
  return {id, 0, kOutput, {.count = kBands, .flags = kReadOnly, .callbacks = &callbacks}, info};
}

// Value 0 shows the first label and 1 the second, so this goes with a maximum of 1, as in `tvle`,
// `ieon` and `ven`. A parameter that gains an automatic setting has to move to kOffOnAuto and to a
// maximum of 2 at the same time.
inline constexpr char16_t kOffOn[] = u"TVX_FEATURE_OFF;TVX_FEATURE_ON;";
// The same order as kOffOn with a third label for the value 2, so that 0 and 1 mean the same in
// both. The rows that use it have a maximum of 2. Some of them, `scpe`, `ngon` and `vmon`, also
// start at TVX_FEATURE_AUTO, while `vthe`, `vspe` and `aoon` name no initial value.
inline constexpr char16_t kOffOnAuto[] = u"TVX_FEATURE_OFF;TVX_FEATURE_ON;TVX_FEATURE_AUTO;";
// The layout described here is the one that root_map_bands reads when `channel_prefixed` is set.
// With 10 bands and gains for left and right, the array holds 1 + 10 values for each channel and
// the closing ZR_CHAN_EMPTY, 23 in all. Both ways to stop are in that function: its loop ends
// after `lists` channels, or earlier at the terminator. kOptimizerValues is sized for the longest
// case, 41 values for each of kMaxChannels channels and one more. A change to the format has to be
// made in all three places.
inline constexpr char16_t kOptimizerGainsHelp[] =
    u"This data is stored channel by channel. Each data set is preceeded by an ZR_CHAN_* identifier for that "
    u"particular set of gains. The data set will be parsed until either 'aocc' channels worth of data has "
    u"been read or the channel ID ZR_CHAN_EMPTY is encountered. All other channels (if applicable) will be "
    u"set to have a gain of 0dB. For example:\n\n"
    u"ZR_CHAN_L ( 'aonb' number of left channel gains )\n"
    u"ZR_CHAN_R ( 'aonb' number of right channel gains )\n"
    u"ZR_CHAN_EMPTY\n\n"
    u"provides Audio Optimizer coefficients for the left and right channel outputs. No other channels will "
    u"be affected by the Audio Optimizer.";

// clang-format off
inline constexpr user_parameter kUserParameters[] = {
    {"endp", offsetof(user_values, endp), kDevice, {.min = 0, .max = 6},
     {.name = u"Endpoint", .help = u"Specifies the endpoint of the signal chain.",
      .unit = u"TVX_ENDP_INT_SPEAKERS;TVX_ENDP_EXT_SPEAKERS;TVX_ENDP_HEADPHONES;TVX_ENDP_HDMI;"
              u"TVX_ENDP_SPDIF;TVX_ENDP_DLNA;TVX_ENDP_ANALOG;"}},
    {"ocf", offsetof(user_values, ocf), kDevice, {.min = 0, .max = 2, .flags = kResetClass2},
     {.name = u"Output Channel Format",
      .help = u"Specifies the output channel configuration of the Audio Processing Platform.",
      .unit = u"TVX_OCF_STEREO;TVX_OCF_5DOT1;TVX_OCF_7DOT1;"}},
    {"preg", offsetof(user_values, preg), kDevice,
     {.min = -2080, .max = 480, .fraction_bits = 4, .flags = kResetClass2},
     {.name = u"Pre-gain",
      .help = u"The gain applied to the signal prior to entering the Audio Processing Platform.",
      .unit = u"dB"}},
    {"pstg", offsetof(user_values, pstg), kDevice,
     {.min = -2080, .max = 480, .fraction_bits = 4, .flags = kResetClass2},
     {.name = u"Post-gain",
      .help = u"The gain applied to the signal after leaving the Audio Processing Platform.For example: by "
              u"an analog volume control.", .unit = u"dB"}},
    {"vol", offsetof(user_values, vol), kDevice, {.min = -2080, .max = 480, .fraction_bits = 4},
     {.name = u"Volume",
      .help = u"The gain the user would like the Audio Processing Platform to apply to the signal.",
      .unit = u"dB"}},
    {"vthe", offsetof(user_values, vthe), kPreference, {.min = 0, .max = 2},
     {.name = u"Talvo Headphone Virtualizer Control",
      .help = u"Specifies the preferential enable for the Talvo Headphone feature.", .unit = kOffOnAuto}},
    {"vspe", offsetof(user_values, vspe), kPreference, {.min = 0, .max = 2},
     {.name = u"Talvo Virtual Speaker Virtualizer Control",
      .help = u"Specifies the preferential enable for the Talvo Virtual Speaker feature.",
      .unit = kOffOnAuto}},
    {"thsb", offsetof(user_values, thsb), kPreference,
     {.min = 0, .max = 96, .fraction_bits = 4, .initial = 96},
     {.name = u"Talvo Headphone Surround Boost",
      .help = u"Amount of boost applied to the surround channels when Talvo Headphone is enabled as the "
              u"virtualizer, or when the Surround Compressor is active and no virtualizer is active.",
      .unit = u"dB"}},
    {"thrg", offsetof(user_values, thrg), kPreference, {.min = -2080, .max = 192, .fraction_bits = 4},
     {.name = u"Talvo Headphone Reverberation Gain",
      .help = u"Amount of reverberation to add to the signal when Talvo Headphone is being used as the "
              u"virtualizer.", .unit = u"dB"}},
    {"tssb", offsetof(user_values, tssb), kPreference,
     {.min = 0, .max = 96, .fraction_bits = 4, .initial = 96},
     {.name = u"Talvo Virtual Speaker Surround Boost",
      .help = u"Amount of boost applied to the surround channels when Talvo Virtual Speaker is enabled as "
              u"the virtualizer.", .unit = u"dB"}},
    {"tssa", offsetof(user_values, tssa), kDevice, {.min = 5, .max = 30, .initial = 10},
     {.name = u"Talvo Virtual Speaker Angle",
      .help = u"Informs Talvo Virtual Speaker of the physical angle of each loudspeaker from the central "
              u"listening position.", .unit = u"Degrees"}},
    {"tssf", offsetof(user_values, tssf), kDevice, {.min = 20, .max = 20000, .initial = 20},
     {.name = u"Talvo Virtual Speaker Start Frequency",
      .help = u"Frequencies below this value will not get virtualized.", .unit = u"Hertz"}},
    {"scpe", offsetof(user_values, scpe), kPreference, {.min = 0, .max = 2, .initial = TVX_FEATURE_AUTO},
     {.name = u"Surround Compressor enable",
      .help = u"Specifies the preferential enable for the Surround Compressor feature.",
      .unit = kOffOnAuto}},
    {"tvla", offsetof(user_values, tvla), kPreference, {.min = 0, .max = 10, .initial = 7},
     {.name = u"Talvo Volume Leveling Amount",
      .help = u"Sets how much the leveler adjusts the loudness to normalize different audio content."}},
    {"tvli", offsetof(user_values, tvli), kPreference,
     {.min = -640, .max = 0, .fraction_bits = 4, .initial = -320, .flags = kResetClass2},
     {.name = u"Talvo Volume Leveler Input Target",
      .help = u"Sets the target average loudness level of the Talvo Volume Leveler.", .unit = u"dB LKFS"}},
    {"tvlo", offsetof(user_values, tvlo), kPreference,
     {.min = -640, .max = 0, .fraction_bits = 4, .initial = -320, .flags = kResetClass2},
     {.name = u"Talvo Volume Leveler Output Target",
      .help = u"The Leveler Output Target is adjusted at manufacture to calibrate the system to a reference "
              u"playback sound pressure level.", .unit = u"dB"}},
    {"tvle", offsetof(user_values, tvle), kPreference, {.min = 0, .max = 1, .initial = TVX_FEATURE_ON},
     {.name = u"Talvo Volume Leveler Enable",
      .help = u"Specifies the preferential enable for the Talvo Volume Leveler feature.", .unit = kOffOn}},
    {"tvmc", offsetof(user_values, tvmc), kPreference,
     {.min = -320, .max = 320, .fraction_bits = 4, .flags = kResetClass2},
     {.name = u"Talvo Volume Modeler Calibration",
      .help = u"Use this parameter to fine-tune the manufacturer calibrated reference level to the "
              u"listening environment.", .unit = u"dB"}},
    {"tvme", offsetof(user_values, tvme), kPreference, {.min = 0, .max = 1},
     {.name = u"Talvo Volume Modeler Enable",
      .help = u"Specifies the preferential enable for the Talvo Volume Modeler feature.", .unit = kOffOn}},
    {"ienb", offsetof(user_values, ienb), kPreference,
     {.min = 1, .max = 40, .initial = 10, .flags = kResetClass2},
     {.name = u"Intelligent Equalizer Band Count",
      .help = u"Specifies the number of target band gains and center frequencies that will be provided to "
              u"the Intelligent Equalizer."}},
    {"iebf", offsetof(root_state, intelligent_eq), kPreference,
     {.min = 20, .max = 20000, .count = kMaxUserBands, .flags = kResetClass2,
      .callbacks = &frequency_callbacks},
     {.name = u"Intelligent Equalizer Band Frequencies",
      .help = u"Specifies the band center frequencies for the Intelligent Equalizer target levels.",
      .unit = u"Hertz"}},
    {"iebt", offsetof(user_values, iebt), kPreference,
     {.min = -480, .max = 480, .fraction_bits = 4, .count = kMaxUserBands, .flags = kResetClass2,
      .callbacks = &band_value_callbacks},
     {.name = u"Intelligent Equalizer Band Targets",
      .help = u"Specifies the band target levels for the Intelligent Equalizer.", .unit = u"dBFS"}},
    {"ieon", offsetof(user_values, ieon), kPreference, {.min = 0, .max = 1},
     {.name = u"Intelligent Equalizer Enable",
      .help = u"Specifies the preferential enable for the Intelligent Equalizer feature.", .unit = kOffOn}},
    {"iea", offsetof(user_values, iea), kPreference, {.min = 0, .max = 16, .fraction_bits = 4, .initial = 10},
     {.name = u"Intelligent Equalizer Amount",
      .help = u"Specifies the strength of the Intelligent Equalizer effect to apply."}},
    {"deon", offsetof(user_values, deon), kPreference, {.min = 0, .max = 1},
     {.name = u"Dialog Enhancement Enable",
      .help = u"Specifies the preferential enable for the Dialog Enhancement feature.", .unit = kOffOn}},
    {"dea", offsetof(user_values, dea), kPreference, {.min = 0, .max = 16, .fraction_bits = 4},
     {.name = u"Dialog Enhancement Amount",
      .help = u"Specifies the strength of the Dialog Enhancement effect."}},
    {"ded", offsetof(user_values, ded), kPreference, {.min = 0, .max = 16, .fraction_bits = 4},
     {.name = u"Dialog Enhancement Ducking",
      .help = u"Controls the degree of suppresion of channels that don't contain dialog."}},
    {"ngon", offsetof(user_values, ngon), kPreference, {.min = 0, .max = 2, .initial = TVX_FEATURE_AUTO},
     {.name = u"Next Gen Surround Enable",
      .help = u"Specifies the preferential enable for Next Gen Surround (NGS) feature.",
      .unit = kOffOnAuto}},
    {"geon", offsetof(user_values, geon), kPreference, {.min = 0, .max = 1},
     {.name = u"Graphic Equalizer Enable",
      .help = u"Specifies the preferential enable for the Graphic Equalizer feature.", .unit = kOffOn}},
    {"genb", offsetof(user_values, genb), kPreference,
     {.min = 1, .max = 40, .initial = 10, .flags = kResetClass2},
     {.name = u"Graphic Equalizer Band Count",
      .help = u"The number of band gains that will be supplied to the Graphic Equalizer."}},
    {"gebf", offsetof(root_state, graphic_eq), kPreference,
     {.min = 20, .max = 20000, .count = kMaxUserBands, .flags = kResetClass2,
      .callbacks = &frequency_callbacks},
     {.name = u"Graphic Equalizer Band Frequencies",
      .help = u"The band center frequencies for the Graphic Equalizer.", .unit = u"Hertz"}},
    {"gebg", offsetof(user_values, gebg), kPreference,
     {.min = -576, .max = 576, .fraction_bits = 4, .count = kMaxUserBands,
      .callbacks = &band_value_callbacks},
     {.name = u"Graphic Equalizer Band Gains", .help = u"The band gains for the Graphic Equalizer.",
      .unit = u"dB"}},
    {"aocc", offsetof(user_values, aocc), kDevice, {.min = 0, .max = 8, .initial = 1, .flags = kResetClass2},
     {.name = u"Audio Optimizer Channel Count",
      .help = u"The maximum number of channels of configuration data that will be provided to the Audio "
              u"Optimizer."}},
    {"aonb", offsetof(user_values, aonb), kDevice,
     {.min = 1, .max = 40, .initial = 10, .flags = kResetClass2},
     {.name = u"Audio Optimizer Band Count",
      .help = u"The number of frequency bands per channel that will be provided to the Audio Optimizer."}},
    {"aobf", offsetof(root_state, optimizer), kDevice,
     {.min = 20, .max = 20000, .count = kMaxUserBands, .flags = kResetClass2,
      .callbacks = &frequency_callbacks},
     {.name = u"Audio Optimizer Band Frequencies",
      .help = u"The center frequencies of the Audio Optimizer bands.", .unit = u"Hertz"}},
    {"aobg", offsetof(user_values, aobg), kDevice,
     {.min = -480, .max = 480, .fraction_bits = 4, .count = kOptimizerValues, .flags = kResetClass2,
      .callbacks = &band_value_callbacks},
     {.name = u"Audio Optimizer Band Gains",
      .help = u"The Audio Optimizer gains for each band for each channel.", .long_help = kOptimizerGainsHelp,
      .unit = u"dB"}},
    {"aoon", offsetof(user_values, aoon), kDevice, {.min = 0, .max = 2, .flags = kResetClass2},
     {.name = u"Audio Optimizer Enable",
      .help = u"Specifies the preferential enable for the Audio Optimizer feature.", .unit = kOffOnAuto}},
    {"arnb", offsetof(user_values, arnb), kDevice,
     {.min = 1, .max = 40, .initial = 10, .flags = kResetClass2},
     {.name = u"Audio Regulator Band Count",
      .help = u"Specifies the number of frequency bands that will be supplied to the Audio Regulator."}},
    {"arbf", offsetof(root_state, regulator), kDevice,
     {.min = 20, .max = 20000, .count = kMaxUserBands, .flags = kResetClass2,
      .callbacks = &frequency_callbacks},
     {.name = u"Audio Regulator Band Frequencies",
      .help = u"Specifies the center frequencies of the audio regulator bands.", .unit = u"Hertz"}},
    {"arbi", offsetof(user_values, arbi), kDevice,
     {.min = 0, .max = 1, .count = kMaxUserBands, .flags = kResetClass2, .callbacks = &band_value_callbacks},
     {.name = u"Audio Regulator Band Isolates",
      .help = u"Specifies each Audio regulator band as isolated or not.",
      .unit = u"Not Isolated;Isolated;"}},
    {"arbl", offsetof(user_values, arbl), kDevice,
     {.min = -2080, .max = 0, .fraction_bits = 4, .initial = -192, .count = kMaxUserBands, .flags = kResetClass2,
      .callbacks = &band_value_callbacks},
     {.name = u"Audio Regulator Band Low Thresholds",
      .help = u"Sets the low onset point of the compression curve for each band.", .unit = u"dBFS"}},
    {"arbh", offsetof(user_values, arbh), kDevice,
     {.min = -2080, .max = 0, .fraction_bits = 4, .count = kMaxUserBands, .flags = kResetClass2,
      .callbacks = &band_value_callbacks},
     {.name = u"Audio Regulator Band High Thresholds",
      .help = u"Sets the high limiting point of the compression curve for each band.", .unit = u"dBFS"}},
    {"arod", offsetof(user_values, arod), kDevice,
     {.min = 0, .max = 192, .fraction_bits = 4, .flags = kResetClass2},
     {.name = u"Audio Regulator Overdrive",
      .help = u"The amount the signal is allowed to push past the distortion thresholds.", .unit = u"dB"}},
    {"artp", offsetof(user_values, artp), kDevice,
     {.min = 0, .max = 16, .fraction_bits = 4, .initial = 16, .flags = kResetClass2},
     {.name = u"Audio Regulator Timbre Preservation Amount",
      .help = u"Controls the compromise between loudness and timbre preservation at high volume levels."}},
    {"plb", offsetof(user_values, plb), kDevice,
     {.min = 0, .max = 192, .fraction_bits = 4, .flags = kResetClass2},
     {.name = u"Peak Limiter Boost", .help = u"Specifies a limited gain to be applied to the signal.",
      .unit = u"dB"}},
    {"plmd", offsetof(user_values, plmd), kDevice,
     {.min = 0, .max = 4, .initial = TVX_PLMD_AUTO, .flags = kResetClass2},
     {.name = u"Peak Limiting and Protection Mode",
      .help = u"Controls the state of the Peak Limiter and Audio Regulator.",
      .unit = u"TVX_PLMD_DISABLE_ALL;TVX_PLMD_PEAK_ONLY;TVX_PLMD_REGULATED_PEAK;"
              u"TVX_PLMD_REGULATED_DISTORTION;TVX_PLMD_AUTO;"}},
    {"test", offsetof(user_values, test), kDevice, {.min = 0, .max = 1, .flags = kResetClass2},
     {.name = u"Peak Limiter Test Mode Enable", .help = u"Enable for test mode in the Peak Limiter.",
      .unit = u"TVX_PLIM_TEST_DISABLE;TVX_PLIM_TEST_ENABLE;"}},
    {"ven", offsetof(user_values, ven), kPreference, {.min = 0, .max = 1, .flags = kResetClass2},
     {.name = u"Visualization Support Enable", .help = u"Enable for visualization.", .unit = kOffOn}},
    {"vnnb", offsetof(user_values, vnnb), kOutput, {.min = 1, .max = 20, .flags = kResetClass2 | ZR_READONLY},
     {.name = u"Native Visualization Band Count",
      .help = u"Returns the number of bands that are natively supported by the visualizer."}},
    computed("vnbf", native_centre_callbacks,
     {.name = u"Native Visualization Band Center Frequencies",
      .help = u"Contains the center frequencies of the native visualizer bands.", .unit = u"Hertz"}),
    computed("vnbg", display_callbacks,
     {.name = u"Native Visualizer Band Gains",
      .help = u"Contains the visualizer gains for the native visualizer bands.", .unit = u"dB"}),
    computed("vnbe", display_callbacks,
     {.name = u"Native Visualizer Band Excitations",
      .help = u"Contains the excitation (power) data for the native visualizer bands.", .unit = u"dB"}),
    {"vcnb", offsetof(user_values, vcnb), kPreference, {.min = 0, .max = 20, .flags = kResetClass2},
     {.name = u"Custom Visualizer Band Count",
      .help = u"Configures the number of frequency bands for the custom visualization."}},
    {"vcbf", offsetof(user_values, vcbf), kPreference,
     {.min = 20, .max = 20000, .count = kBands, .flags = kResetClass2, .callbacks = &custom_centre_callbacks},
     {.name = u"Custom Visualizer Band Center Frequencies",
      .help = u"Specifies the centre frequencies of the Custom Visualizer bands.", .unit = u"Hertz"}},
    computed("vcbg", display_callbacks,
     {.name = u"Custom Visualizer Band Gains",
      .help = u"Contains the gains applied by the Audio Processing Platform in the custom visualizer bands.",
      .unit = u"dB"}),
    computed("vcbe", display_callbacks,
     {.name = u"Custom Visualizer Band Excitations",
      .help = u"Contains the visualization of excitation (power) in each of the custom visualizer bands.",
      .unit = u"dB"}),
    {"vmon", offsetof(user_values, vmon), kPreference, {.min = 0, .max = 2, .initial = TVX_FEATURE_AUTO},
     {.name = u"Volume Maximizer Enable",
      .help = u"Specifies the preferential enable for the Volume Maximizer feature.", .unit = kOffOnAuto}},
    {"vmb", offsetof(user_values, vmb), kPreference,
     {.min = 0, .max = 192, .fraction_bits = 4, .initial = 144},
     {.name = u"Volume Maximizer Boost", .help = u"The boost to be applied by Volume Maximizer.",
      .unit = u"dB"}},
};
// clang-format on

}  // namespace talvo
