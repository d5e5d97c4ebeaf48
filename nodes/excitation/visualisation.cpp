// The visualisation.
#include <cstddef>

#include "nodes/excitation/bus_ends.h"
#include "nodes/excitation/records.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

constexpr uint32_t kMaxGainSources = 10;
constexpr zr_fixed kDefaultCentres[] = {100, 300, 1000, 3000, 10000};
struct visq_state {
  zr_fixed on, excd[kBands], disg[kBands], ghnd[kMaxGainSources], ehnd, shnd, offe, offg, hdrm, dcnb,
      dcbf[kBands], cben;
};
constexpr auto visq_on_set_ghnd = nullptr;
constexpr auto visq_on_set_dcbf = nullptr;
constexpr auto visq_get_dcg = nullptr;
constexpr auto visq_get_dce = nullptr;

// ---- Descriptors

constexpr zr_info kLevelsInfo{
    .name = u"Display Excitation Data",
    .help =
        u"Contains the 20 band linear excitation data. The data has been modified to make it suitable "
        u"for displaying.",
    .unit = u"dB"};
constexpr zr_info kGainsInfo{
    .name = u"Display Excitation Gain",
    .help =
        u"Contains the gain values being applied to the excitation data.The gain values have been "
        u"transformed to make them suitable for displaying.",
    .unit = u"dB"};
constexpr zr_info kGainHandlesInfo{
    .name = u"Array of gain data handles.",
    .help =
        u"An array of handles to gain arrays. These arrays will be summed to produce the visualizer "
        u"gains property."};
constexpr zr_info kPowerHandleInfo{
    .name = u"Handle to zr parameter containing excitation data.",
    .help = u"The values in this array will be smoothed over time. The values are in dB scaled by 16."};
constexpr zr_info kShiftHandleInfo{
    .name = u"Handle to zr parameter holding the excitation shift.",
    .help = u"Points to the left shift that should be applied to the excitation data."};
constexpr zr_info kGainOffsetInfo{.name = u"Fixed offset to apply to all gains.", .unit = u"dB"};
constexpr zr_info kLevelOffsetInfo{.name = u"Fixed offset to apply to all excitations.", .unit = u"dB"};
constexpr zr_info kCustomCountInfo{
    .name = u"Number of bands to provide custom interpolated visualizer data for."};
constexpr zr_info kCustomEnableInfo{.name = u"Customer Band Enable.",
                                    .help = u"Enables custom band visualiser gain and excitations."};
constexpr zr_info kCustomCentresInfo{
    .name = u"Center frequencies of the custom visualizer bands.",
    .help = u"The 'dcg' and 'dce' parameters will use these bands as center frequencies.",
    .unit = u"Hz"};
constexpr zr_info kCustomGainsInfo{.name = u"Interpolated visualizer gains.", .unit = u"dB"};
constexpr zr_info kCustomLevelsInfo{.name = u"Interpolated visualizer excitations.", .unit = u"dB"};

constexpr zr_param_callbacks kGainHandleCallbacks{.update = visq_on_set_ghnd};
constexpr zr_param_callbacks kCustomCentreCallbacks{.update = visq_on_set_dcbf};
constexpr zr_param_callbacks kCustomGainCallbacks{.get = visq_get_dcg};
constexpr zr_param_callbacks kCustomLevelCallbacks{.get = visq_get_dce};

constexpr uint16_t kWiring = kResetClass2 | ZR_PRIVATE;
constexpr zr_value_traits kDisplay{.min = kDisplayMin,
                                   .max = kDisplayMax,
                                   .fraction_bits = 4,
                                   .count = kBands,
                                   .flags = kReadOnly | ZR_PRIVATE};
constexpr zr_value_traits kOffset{.min = -2080, .max = 2080, .fraction_bits = 4, .flags = kWiring};

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(visq_state, on)),
    zr_param("excd", offsetof(visq_state, excd), kDisplay, kLevelsInfo),
    zr_param("disg", offsetof(visq_state, disg), kDisplay, kGainsInfo),
    zr_param("ghnd", offsetof(visq_state, ghnd),
             {.count = kMaxGainSources, .flags = kWiring, .callbacks = &kGainHandleCallbacks},
             kGainHandlesInfo),
    zr_param("ehnd", offsetof(visq_state, ehnd), {.flags = kWiring}, kPowerHandleInfo),
    zr_param("shnd", offsetof(visq_state, shnd), {.flags = kWiring}, kShiftHandleInfo),
    zr_param("offg", offsetof(visq_state, offg), kOffset, kGainOffsetInfo),
    zr_param("offe", offsetof(visq_state, offe), kOffset, kLevelOffsetInfo),
    zr_param("dcnb", offsetof(visq_state, dcnb),
             {.min = 1, .max = kBands, .initial = std::size(kDefaultCentres), .flags = kResetClass2},
             kCustomCountInfo),
    zr_param("cben", offsetof(visq_state, cben), {.min = 0, .max = 1, .flags = kResetClass2},
             kCustomEnableInfo),
    zr_param("dcbf", offsetof(visq_state, dcbf),
             {.min = 20,
              .max = 20000,
              .count = kBands,
              .flags = kResetClass2,
              .callbacks = &kCustomCentreCallbacks},
             kCustomCentresInfo),
    zr_headroom(offsetof(visq_state, hdrm), kNodeHeadroomInfo),
    zr_computed("dcg", kBands, kCustomGainCallbacks, kCustomGainsInfo),
    zr_computed("dce", kBands, kCustomLevelCallbacks, kCustomLevelsInfo),
};

}  // namespace

constexpr zr_node_type visq_node = {
    .info = {.name = u"Visualization",
             .help = u"Provides visualization that the can be used to display the frequency contend of the "
                     u"audio being played as well as the gains being applied tothat data."},
    .methods = {.size = zr_size_of<visq_state>, .reset = zr_default_reset, .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
