// The equalizer.
#include <cstddef>

#include "nodes/excitation/bus_ends.h"
#include "nodes/excitation/records.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

constexpr uint32_t kStaticListLength = 169;
constexpr zr_fixed kMaxDisplayShift = 23;
struct eqe_state {
  zr_fixed onst, ondy, even, gsta[kStaticListLength], gdyn[kBands], dig[kBands], dlxs;
  float dlix[kBands];
};

// ---- Descriptors

constexpr zr_info kStaticEnableInfo{
    .name = u"Static Equalization", .help = u"Turns static equalization on or off.", .unit = u"off;on"};
constexpr zr_info kDynamicEnableInfo{
    .name = u"Dynamic Equalization", .help = u"Turns dynamic equalization on or off.", .unit = u"off;on"};
constexpr zr_info kStaticGainsInfo{
    .name = u"Static gains",
    .help = u"Gains for speaker equalization.",
    .long_help =
        u"The static gains can be used to compensate for imperfections in a loudspeaker's frequency "
        u"response by applying static gains in 20 frequency bands. The gain values may be specified "
        u"for each channel being processed.",
    .unit = u"dB"};
constexpr zr_info kDynamicGainsInfo{
    .name = u"Dynamic gains",
    .help = u"Sets the gains for the Std. Equalizer.",
    .long_help =
        u"The parameter is used for setting the gains in each of the three different equalizer "
        u"modes. When changing the mode, the gains must also be updated accordingly.",
    .unit = u"dB"};
constexpr zr_info kDisplayGainsInfo{
    .name = u"Display Gains.",
    .help =
        u"Gains to be applied to the audio in a format suitable for representation using a visualizer. "
        u"This does not include gains applied by the static equalizer.",
    .unit = u"dB"};
constexpr zr_info kDisplayPowersInfo{
    .name = u"Display Linear Excitations.",
    .help =
        u"Excitations on the bus after the application of the dynamic gains (but before the static "
        u"gains).",
    .long_help = u"This is for use with a visualizer."};
constexpr zr_info kDisplayShiftInfo{.name = u"Display Linear Excitations shift.",
                                    .help = u"Shift to be applied to the display excitations.",
                                    .long_help = kDisplayPowersInfo.long_help};
constexpr zr_info kDisplayEnableInfo{.name = u"Visualiser On parameter",
                                     .help = u"Enables display gains to be calculated.",
                                     .unit = u"off;on"};

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_param("onst", offsetof(eqe_state, onst), {.min = 0, .max = 1}, kStaticEnableInfo),
    zr_param("ondy", offsetof(eqe_state, ondy), {.min = 0, .max = 1}, kDynamicEnableInfo),
    zr_param("gsta", offsetof(eqe_state, gsta),
             {.min = -480, .max = 480, .count = kStaticListLength, .flags = kResetClass2 | ZR_PRIVATE},
             kStaticGainsInfo),
    zr_param("gdyn", offsetof(eqe_state, gdyn),
             {.min = -576, .max = 576, .fraction_bits = 4, .count = kBands}, kDynamicGainsInfo),
    zr_display_gains(offsetof(eqe_state, dig), kDisplayGainsInfo),
    zr_param(
        "dlix", offsetof(eqe_state, dlix),
        {.min = 0, .max = 0, .count = kBands, .flags = kReadOnly | ZR_PRIVATE, .data_type = ZR_DATATYPE_RAW},
        kDisplayPowersInfo),
    zr_param("dlxs", offsetof(eqe_state, dlxs),
             {.min = -kMaxDisplayShift, .max = kMaxDisplayShift, .flags = kReadOnly}, kDisplayShiftInfo),
    zr_param("even", offsetof(eqe_state, even), {.min = 0, .max = 1}, kDisplayEnableInfo),
};

}  // namespace

constexpr zr_node_type eqe_node = {
    .info = {.name = u"Equalizer",
             .help = u"Adjusts the spectrum in a configurable number of frequency bands.",
             .long_help = u"The equalizer provides a number of options for modifying the frequency bands.The "
                          u"options includes manual band adjustment, basic tone controls (bass/treble) and "
                          u"multiband graphic EQ. The equalizer may also apply a static set of gains to "
                          u"compensate for a loudspeaker's frequency response. Separate sets of static gains "
                          u"may be provided for each channel."},
    .methods = {.size = zr_size_of<eqe_state>, .reset = zr_default_reset, .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
