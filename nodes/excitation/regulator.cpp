// The audio regulator.
#include <cstddef>

#include "nodes/excitation/bus_ends.h"
#include "nodes/excitation/records.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

struct are_state {
  zr_fixed on;
  struct {
    zr_fixed ovdr, lbst, gain, polg, mode, tpa, thrh[kBands], thrl[kBands], biso[kBands];
  } config;
  zr_fixed hlmg, hdrm, high[kBands], comg[kBands], pwr[kBands];
};

// ---- Descriptors

constexpr zr_info kOverdriveInfo{
    .name = u"OverDrive.",
    .help = u"The amount the signal is allowed to push past the distortion thresholds.",
    .unit = u"dB"};
constexpr zr_info kBoostInfo{
    .name = u"Limiter Boost",
    .help = u"The amount of boost that the external peak limiter is asked to apply."};
constexpr zr_info kGainInfo{
    .name = u"Regulator Gain",
    .help = u"Estra wide band gain to be applied after the audio regulator before limiter."};
constexpr zr_info kPostGainInfo{
    .name = u"Post-limiter Gain",
    .help = u"The gain that will be applied to the signal after the external peak limiter."};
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
constexpr zr_info kTimbreInfo{.name = u"Timbre Preservation Amount",
                              .help = u"Timbre Preservation Amount control."};
constexpr zr_info kShownThresholdsInfo{.name = u"High Thresholds set by user ",
                                       .help = u"Band high threholds exposed to visiualization.",
                                       .unit = u"dB"};
constexpr zr_info kShownGainsInfo{
    .name = u"Final compressing gain", .help = u"Final compressing gain for each band .", .unit = u"dB"};
constexpr zr_info kShownPowersInfo{
    .name = u"Signal Power", .help = u"Signal Power in each band.", .unit = u"dB"};

constexpr uint16_t kTuning = kResetClass2 | ZR_PRIVATE;
constexpr zr_value_traits kThresholds{
    .min = -2080, .max = 0, .fraction_bits = 4, .count = kBands, .flags = kTuning};
constexpr zr_value_traits kShownLevels{
    .min = -2080, .max = 0, .fraction_bits = 4, .count = kBands, .flags = kReadOnly};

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
    zr_param("thrh", offsetof(are_state, config.thrh), kThresholds, kHighThresholdsInfo),
    zr_param("thrl", offsetof(are_state, config.thrl), kThresholds, kLowThresholdsInfo),
    zr_param("biso", offsetof(are_state, config.biso),
             {.min = 0, .max = 1, .count = kBands, .flags = kTuning}, kIsolatesInfo),
    zr_param("hlmg", offsetof(are_state, hlmg), {.flags = kReadOnly}, kLimiterHandleInfo),
    zr_param("tpa", offsetof(are_state, config.tpa),
             {.min = 0, .max = 16, .fraction_bits = 4, .flags = kTuning}, kTimbreInfo),
    zr_headroom(offsetof(are_state, hdrm)),
    zr_param("high", offsetof(are_state, high), kShownLevels, kShownThresholdsInfo),
    zr_param("comg", offsetof(are_state, comg), kShownLevels, kShownGainsInfo),
    zr_param("pwr", offsetof(are_state, pwr), kShownLevels, kShownPowersInfo),
};

}  // namespace

constexpr zr_node_type are_node = {
    .info = {.name = u"Audio Regulator.",
             .help = u"Spectrally regulates the signal to minimize distortion for loud signals.",
             .long_help = u"The regulator allows device specific distortion limits and compression "
                          u"characteristics to be specified per frequency band. There is some smoothing of "
                          u"these characterestics across bands to maintain spectral balance. Bands marked as "
                          u"isolated act independently and are not subject to this smoothing."},
    .methods = {.size = zr_size_of<are_state>, .reset = zr_default_reset, .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
