// The audio regulator on the linear bus. It keeps each band below what the loudspeaker reproduces cleanly,
// and relieves the peak limiter at the end of the chain, whose gain it reads one block late.
#include <cstddef>

#include "nodes/excitation/regulator_core.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

// Parameters come first, then the outputs, then what the methods keep. Settings reach the core by
// two ways: `config` as a whole in update, the three band arrays through their callbacks.
// Postupdate then links the bands, and process runs the core on the bus's records.
struct are_state {
  zr_fixed on;
  are_config config;
  attenuation_handle hlmg;
  zr_fixed hdrm;              // stays 0
  band_array<zr_fixed> thrh;  // 1/16 dB
  band_array<zr_fixed> thrl;  // 1/16 dB
  // A nonzero entry isolates its band, though the core ignores this in peak-only mode.
  band_array<zr_fixed> biso;
  band_array<zr_fixed> high;  // this and the next two are outputs, in 1/16 dB
  band_array<zr_fixed> comg;
  band_array<zr_fixed> pwr;

  zr_input bus;
  const zr_fixed* limiter_gain;  // 1/128 dB; null without a limiter
  // Carries the power trackers, the ceiling and the common gain from block to block. They start
  // afresh when the rate or the channel count changes.
  are_core core;
};

// ---- Methods

constexpr auto are_size = zr_size_of<are_state>;
constexpr auto are_reset = zr_default_reset;
constexpr auto are_close = zr_default_close;

zr_status are_init(zr_instance* zr, zr_handle node, are_state& state) {
  state.bus = zr_input_of(zr, node);
  // The handle is looked up only here, while the value behind the pointer is read anew in each
  // block.
  state.limiter_gain = zr_watch(zr, state.hlmg);
  return ZR_OK;
}

zr_status are_update(zr_instance* zr, zr_handle, are_state& state) {
  zr_fetch(zr, state.bus);
  // Both checks must precede are_configure, which takes supported formats only. After an error the
  // core keeps its former format and state.
  if (!is_supported(state.bus.rate)) return ZR_ERR_RATE;
  if (!is_supported_count(state.bus.channels)) return ZR_ERR_CHANCOUNT;
  // With an unchanged format this only converts the parameters and keeps the trackers and the
  // tuning. A new format clears the band thresholds and isolates, and a new mode clears the common
  // gain.
  are_configure(state.core, state.config, state.bus.rate, state.bus.channels);
  return ZR_OK;
}

// The callbacks also fire after a change of format, and so give a fresh core its tuning back.
zr_status are_on_set_thrh(zr_instance* zr, zr_handle parameter, void*) {
  auto& state = zr_owner<are_state>(zr, parameter);
  // The display gets the thresholds as they were set, not as the ceiling or the timbre step later
  // lower them.
  state.high = state.thrh;
  // The core stores fractions of 260 dB: a setting of -160 is -10 dB and becomes about -0.038.
  are_set_high_thresholds(state.core, state.thrh);
  return ZR_OK;
}

// The core keeps the knee's start at least 12 dB below the high threshold. With no overdrive or
// post-limiter gain and the ceiling out of reach, a high threshold of -10 dB and a low one of -15
// dB make the knee begin at -22 dB.
zr_status are_on_set_thrl(zr_instance* zr, zr_handle parameter, void*) {
  auto& state = zr_owner<are_state>(zr, parameter);
  are_set_low_thresholds(state.core, state.thrl);
  return ZR_OK;
}

// Only stores the flags. They have no effect on the gains until are_link_bands has turned them
// into weights and a count of linked bands.
zr_status are_on_set_biso(zr_instance* zr, zr_handle parameter, void*) {
  auto& state = zr_owner<are_state>(zr, parameter);
  are_set_isolates(state.core, state.biso);
  return ZR_OK;
}

// Has to run after update and the callbacks, because linking depends on the mode, the number of
// bands and the isolates. A fresh core has all its weights at zero until then.
zr_status are_postupdate(zr_instance*, zr_handle, are_state& state) {
  are_link_bands(state.core);
  return ZR_OK;
}

zr_status are_process(are_state& state) {
  // While the node is off the records pass unchanged, and the trackers and the displayed values
  // stand still.
  if (!state.on) return ZR_OK;
  // A reading of -384 is -3 dB, which is past the -1 dB that the core tolerates, so the ceiling
  // sinks. Without a limiter the gain stays at a fresh core's 0 and the ceiling never sinks.
  if (state.limiter_gain) are_set_limiter_gain(state.core, *state.limiter_gain);
  // Changes the records in place: gains are multiplied by the regulator's amplitude gain and
  // levels by its square.
  are_regulate(state.core, lin_records_of(state.bus));
  // Both displays read what are_regulate has just stored, so they must follow it to show this
  // block.
  are_power_to_display(state.pwr, state.core);
  are_gain_to_display(state.comg, state.core);
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_info kOverdriveInfo{
    .name = u"OverDrive.",
    .help = u"The amount the signal is allowed to push past the distortion thresholds.",
    .unit = u"dB"};
constexpr zr_info kBoostInfo{
    .name = u"Limiter Boost",
    .help = u"The amount of boost that the external peak limiter is asked to apply."};
// The regulator only reckons with this gain when it compares levels with thresholds. It doesn't
// put it into the records.
constexpr zr_info kGainInfo{
    .name = u"Regulator Gain",
    .help = u"Estra wide band gain to be applied after the audio regulator before limiter."};
// Lowers the device's thresholds by its amount, less the overdrive: 6 dB here and 2 dB there move
// them down by 4 dB. The ceiling gives way to a positive value only.
constexpr zr_info kPostGainInfo{
    .name = u"Post-limiter Gain",
    .help = u"The gain that will be applied to the signal after the external peak limiter."};
// In peak-only mode the thresholds come from the ceiling alone, and all bands in use are linked.
constexpr zr_info kModeInfo{
    .name = u"Mode",
    .help = u"Specify the Mode in Audio Regulator.",
    .long_help =
        u"The Audio Regulator has two modes of operation. The first mode is simple peak limit "
        u"protection without applying any per band device specific information.The second mode is "
        u"full distortion and peak limiting.",
    .unit = u"Peak Only; Distortion and Peak"};
constexpr zr_info kHighThresholdsInfo{
    .name = u"High Thresholds",
    .help = u"Band high threholds. These must be updated on a sample-rate change.",
    .unit = u"dB"};
constexpr zr_info kLowThresholdsInfo{
    .name = u"Low Thresholds",
    .help = u"Band low threholds. These must be updated on a sample-rate change.",
    .unit = u"dB"};
constexpr zr_info kIsolatesInfo{
    .name = u"Band Isolates", .help = u"Band isolate control.", .unit = u"Off;On;"};
constexpr zr_info kLimiterHandleInfo{
    .name = u"Limiting Handle",
    .help =
        u"A handle to a parameter holding the amount of limiting the external peak limiter is applying "
        u"to the signal."};
// The share is this value over 16, so 8 means one half. It scales the common gain in both modes,
// but the lowering of thresholds is always full in peak-only mode.
constexpr zr_info kTimbreInfo{.name = u"Timbre Preservation Amount",
                              .help = u"Timbre Preservation Amount control."};
constexpr zr_info kShownThresholdsInfo{.name = u"High Thresholds set by user ",
                                       .help = u"Band high threholds exposed to visiualization.",
                                       .unit = u"dB"};
constexpr zr_info kShownGainsInfo{
    .name = u"Final compressing gain", .help = u"Final compressing gain for each band .", .unit = u"dB"};
constexpr zr_info kShownPowersInfo{
    .name = u"Signal Power", .help = u"Signal Power in each band.", .unit = u"dB"};

constexpr zr_param_callbacks kHighCallbacks{.update = are_on_set_thrh};
constexpr zr_param_callbacks kLowCallbacks{.update = are_on_set_thrl};
constexpr zr_param_callbacks kIsolateCallbacks{.update = are_on_set_biso};

// `tpa` has these flags too, but no callback, since it travels in `config`.
constexpr uint16_t kTuning = kResetClass2 | ZR_PRIVATE;

// One range, from -130 dB to 0 dB, serves both the thresholds and the displays. Only the
// thresholds pass callbacks.
constexpr zr_value_traits band_levels(uint16_t flags, const zr_param_callbacks* callbacks = nullptr) {
  return {
      .min = -2080, .max = 0, .fraction_bits = 4, .count = kBands, .flags = flags, .callbacks = callbacks};
}

// Parameters inside `config` have no callbacks and reach the core only when update runs.
constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(are_state, on)),
    zr_param("ovdr", offsetof(are_state, config.ovdr),
             {.min = 0, .max = 192, .fraction_bits = 4, .flags = kResetClass2}, kOverdriveInfo),
    zr_param("lbst", offsetof(are_state, config.lbst),
             {.min = 0, .max = 288, .fraction_bits = 4, .flags = kLocked}, kBoostInfo),
    zr_param("gain", offsetof(are_state, config.gain),
             {.min = 0, .max = 960, .fraction_bits = 4, .flags = kLocked}, kGainInfo),
    zr_param("polg", offsetof(are_state, config.polg),
             {.min = -2080, .max = 480, .fraction_bits = 4, .flags = kLocked}, kPostGainInfo),
    zr_param("mode", offsetof(are_state, config.mode), {.min = 0, .max = 1, .flags = kResetClass2},
             kModeInfo),
    zr_param("thrh", offsetof(are_state, thrh), band_levels(kTuning, &kHighCallbacks), kHighThresholdsInfo),
    zr_param("thrl", offsetof(are_state, thrl), band_levels(kTuning, &kLowCallbacks), kLowThresholdsInfo),
    zr_param("biso", offsetof(are_state, biso),
             {.min = 0, .max = 1, .count = kBands, .flags = kTuning, .callbacks = &kIsolateCallbacks},
             kIsolatesInfo),
    zr_param("hlmg", offsetof(are_state, hlmg), {.flags = kReadOnly}, kLimiterHandleInfo),
    zr_param("tpa", offsetof(are_state, config.tpa),
             {.min = 0, .max = kFullTimbre, .fraction_bits = 4, .flags = kTuning}, kTimbreInfo),
    zr_headroom(offsetof(are_state, hdrm)),
    zr_param("high", offsetof(are_state, high), band_levels(kReadOnly), kShownThresholdsInfo),
    zr_param("comg", offsetof(are_state, comg), band_levels(kReadOnly), kShownGainsInfo),
    zr_param("pwr", offsetof(are_state, pwr), band_levels(kReadOnly), kShownPowersInfo),
};

}  // namespace

constexpr zr_node_type are_node = {
    .info = {.name = u"Audio Regulator.",
             .help = u"Spectrally regulates the signal to minimize distortion for loud signals.",
             .long_help = u"The regulator allows device specific distortion limits and compression "
                          u"characteristics to be specified per frequency band. There is some smoothing of "
                          u"these characterestics across bands to maintain spectral balance. Bands marked as "
                          u"isolated act independently and are not subject to this smoothing."},
    .methods = {.size = are_size,
                .init = zr_typed<are_init>,
                .reset = are_reset,
                .update = zr_typed<are_update>,
                .postupdate = zr_typed<are_postupdate>,
                .process = zr_typed<are_process>,
                .close = are_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
