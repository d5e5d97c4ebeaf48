// The visualisation node. It touches no audio: through handles it watches the gains that other nodes publish
// and the band powers that the equalizer does, and turns them into values for the host to draw.
#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <span>

#include "nodes/excitation/visualisation_core.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

// Publishes summed gains and smoothed band levels for display, and both again for bands that the
// host chooses. Updates fetch the input format and turn handles into pointers held in
// `visq_state`; `visq_process` reads through those pointers and leaves its results in `core`,
// `disg` and `excd`. Custom bands take another path: writes of the centres, resets and rate
// changes only raise `bands_changed`, `visq_postupdate` does the mapping, and `get_custom` works
// out values from `core` when they are read. The mapping depends on `core.rate`, so `visq_update`
// has to come before `visq_postupdate`.
constexpr uint32_t kMaxGainSources = 10;
constexpr zr_fixed kDefaultCentres[] = {100, 300, 1000, 3000, 10000};  // Hz

// The members down to `cben` are the storage of the parameters, tied to their names by `offsetof`
// in `kChildren`. The rest is working state and has no entry there.
struct visq_state {
  zr_fixed on;
  band_array<zr_fixed> excd;
  display_gains disg;
  std::array<attenuation_handle, kMaxGainSources> ghnd;  // 0 for none, like the next two
  attenuation_handle ehnd;
  attenuation_handle shnd;
  zr_fixed offe;  // 1/16 dB
  zr_fixed offg;  // 1/16 dB
  zr_fixed hdrm;  // stays 0
  zr_fixed dcnb;
  band_array<zr_fixed> dcbf;  // Hz
  // Gates only what reads of `dcg` and `dce` return; the mapping is kept up even while this is 0.
  zr_fixed cben;

  zr_input input;
  // Borrowed pointers, parallel to `ghnd`. They are read again for each block, so a changed gain
  // shows without an update here.
  std::array<const zr_fixed*, kMaxGainSources> gain_sources;
  const float* powers;
  const zr_fixed* power_shift;
  bool has_gain_sources;
  bool bands_changed;  // the custom bands are shared out again at the end of the update
  bool count_pending;  // `dcnb` waits for its centres
  visq_core core;
};

// ---- Methods

constexpr auto visq_size = zr_size_of<visq_state>;
constexpr auto visq_init = zr_init_input<visq_state>;
constexpr auto visq_close = zr_default_close;

// Leaves `source` alone if the handle leads nowhere.
template <class Value>
zr_status resolve(const zr_instance* zr, attenuation_handle handle, const Value*& source) {
  const Value* const found = zr_watch<Value>(zr, handle);
  // A zero handle is no error. Only a nonzero one that finds nothing fails, and it does so before
  // `source` is written.
  if (handle != 0 && !found) return ZR_ERR_NOTFOUND;
  source = found;
  return ZR_OK;
}

// The count and the centres of the custom bands are only reset together.
zr_status visq_reset(zr_instance* zr, zr_handle node, visq_state& state, uint32_t mode) {
  const auto applies = [&](zr_id id) { return zr_reset_applies(zr, mode, zr_find(zr, node, id)); };
  // The default reset comes first, because the lines below must overwrite what it leaves in `dcnb`
  // and `dcbf`. Its status is handed on only at the end, so the pair is set even if it failed.
  const zr_status status = zr_default_reset(zr, node, &state, mode);
  if (applies("dcnb") || applies("dcbf")) {
    state.dcnb = std::size(kDefaultCentres);
    std::ranges::copy(kDefaultCentres, state.dcbf.begin());
    state.bands_changed = true;
    state.count_pending = false;
  }
  return status;
}

// The custom bands follow a new rate, unless a new count is still waiting for its centres.
zr_status visq_update(zr_instance* zr, zr_handle, visq_state& state) {
  // Has to be taken before the fetch, which overwrites `input`.
  const zr_rate_index last_rate = state.input.rate;
  zr_fetch(zr, state.input);
  // Returns before `core.rate` changes, so the core, which indexes its tables with it, never gets
  // an unsupported rate from here.
  if (!is_supported(state.input.rate)) return ZR_ERR_RATE;
  if (state.input.rate != last_rate && !state.count_pending) state.bands_changed = true;
  state.core.rate = state.input.rate;
  visq_set_exc_offset(state.core, state.offe);
  if (const zr_status status = resolve(zr, state.ehnd, state.powers)) return status;
  return resolve(zr, state.shnd, state.power_shift);
}

// All the handles are resolved again, whichever of them was written. The first that leads nowhere
// ends the walk with its status, before the flag and `disg` are touched.
zr_status visq_on_set_ghnd(zr_instance* zr, zr_handle parameter, void*) {
  auto& state = zr_owner<visq_state>(zr, parameter);
  for (size_t n = 0; n < kMaxGainSources; ++n) {
    if (const zr_status status = resolve(zr, state.ghnd[n], state.gain_sources[n])) return status;
  }
  state.has_gain_sources = state.ghnd != decltype(state.ghnd){};
  // Without sources `visq_process` no longer writes `disg`, so the last sums would stay on show if
  // they were not cleared here.
  if (!state.has_gain_sources) state.disg = {};
  return ZR_OK;
}

// The update walk calls this after any change of format as well; only a write of the centres counts.
zr_status visq_on_set_dcbf(zr_instance* zr, zr_handle parameter, void*) {
  if (zr_get_flags(zr, parameter) & ZR_DIRTY) zr_owner<visq_state>(zr, parameter).bands_changed = true;
  return ZR_OK;
}

// A new count by itself keeps the bands as they are until the centres are written.
zr_status visq_postupdate(zr_instance*, zr_handle, visq_state& state) {
  // Raising `dcnb` from 5 to 8 alone sets this flag and returns below, so reads still use the five
  // old bands. Once `dcbf` is written too, in the same update or a later one, eight bands are
  // mapped and both flags fall.
  if (state.dcnb != state.core.custom_count) state.count_pending = true;
  if (!state.bands_changed) return ZR_OK;
  // `first` needs a count of no more than `kBands`; the range declared for `dcnb` in `kChildren`
  // ends there.
  visq_map_custom_bands(state.core, std::span(state.dcbf).first(state.dcnb));
  state.bands_changed = state.count_pending = false;
  return ZR_OK;
}

// While the node is off nothing is written here: `excd` and `disg` keep their last values and the
// smoothing stands still.
zr_status visq_process(visq_state& state) {
  if (!state.on) return ZR_OK;
  if (state.has_gain_sources) {
    visq_sum_gains(state.core, state.offg, state.gain_sources);
    state.disg = state.core.gain_sums;
  }
  // Levels need both pointers; with either one null, `excd` and the smoothed powers stay as they
  // are.
  if (state.powers && state.power_shift) {
    // A bare pointer carries no length, so `ehnd` must name an array of at least `kBands` floats.
    visq_smooth_excitations(state.core, std::span<const float, kBands>(state.powers, kBands),
                            *state.power_shift);
    visq_excitations_to_display(state.core, state.excd);
  }
  return ZR_OK;
}

// The custom bands cost nothing until somebody reads them.
template <auto ValueOf>
zr_status get_custom(zr_instance* zr, zr_handle parameter, uint32_t start, uint32_t count, zr_fixed* out) {
  const auto& state = zr_owner<visq_state>(zr, parameter);
  for (uint32_t i = 0; i < count; ++i) {
    // `start` shifts only the side that is read: two values from 3 onwards put custom bands 3 and
    // 4 into `out[0]` and `out[1]`. Bands beyond the mapped count are empty and give 0.
    out[i] = state.cben ? ValueOf(state.core, state.core.custom_bands[start + i]) : zr_fixed{0};
  }
  return ZR_OK;
}
constexpr auto visq_get_dcg = get_custom<visq_custom_gain>;
constexpr auto visq_get_dce = get_custom<visq_custom_excitation>;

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
// With four fraction bits, 2080 stands for 130 dB, so the offsets run from -130 to +130 dB.
constexpr zr_value_traits kOffset{.min = -2080, .max = 2080, .fraction_bits = 4, .flags = kWiring};

// `visq_reset` finds "dcnb" and "dcbf" by these names, so a renaming must be made in both places.
// `dcg` and `dce` have no offset because nothing is stored for them; their callbacks compute each
// read.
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
    .methods = {.size = visq_size,
                .init = zr_typed<visq_init>,
                .reset = zr_typed<visq_reset>,
                .update = zr_typed<visq_update>,
                .postupdate = zr_typed<visq_postupdate>,
                .process = zr_typed<visq_process>,
                .close = visq_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
