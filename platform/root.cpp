/*
 * Takes over the nodes' parameters at init and from then on translates the host's values into
 * them. root_update fetches and checks the input format, then writes the single settings that
 * changed; root_postupdate follows with the band arrays and custom centres. The on-set callbacks
 * just mark what has to be sent, and the get callbacks answer reads. All of them meet in
 * root_state, where `written` remembers the nodes' last settings and `band_maps` ties each user
 * array to its context and target.
 */
#include "platform/root.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/parameters.h"

namespace talvo {
namespace {

// ---- Init: binding the root to its nodes

constexpr zr_fixed kUnwritten = INT16_MAX;  // no setting takes this value

// Parameters that the root never writes but keeps from the host all the same.
constexpr std::string_view kReservedPaths[] = {"le/scle/preg", "le/scle/mode", "le/dele/preg", "le/tvle/rst",
                                               "tvsq/dcor"};

// Parameters that hold the handle of another, which their node then reads in every block.
struct wire {
  std::string_view holder;
  uint32_t element;
  std::string_view target;
};

constexpr wire kWires[] = {
    {"le/scle/hatt", 0, "le/tvle/agc"}, {"le/dele/hatt", 0, "le/tvle/agc"}, {"e/are/hlmg", 0, "plim/limg"},
    {"visq/ghnd", 0, "le/tvle/dig"},    {"visq/ghnd", 1, "le/scle/dig"},    {"visq/ghnd", 2, "e/eqe/dig"},
    {"visq/ghnd", 3, "le/dele/dig"},    {"visq/ehnd", 0, "e/eqe/dlix"},     {"visq/shnd", 0, "e/eqe/dlxs"},
};

// Finds node parameters and takes them away from the host and from the nodes' own resets.
struct claimant {
  zr_instance* zr;
  // Keeps a failure while later claims go on, so that root_init can return it at the end.
  zr_status status = ZR_OK;

  // Splits at the last slash: "le/scle/hatt" gives the node "le/scle" and the id "hatt". Claiming
  // a path twice, as the wires do with `visq/ghnd`, just sets the same flags again.
  zr_handle operator()(std::string_view path) {
    const size_t slash = path.rfind('/');
    const zr_handle node = zr_find_path(zr, path.substr(0, slash));
    const zr_handle parameter = zr_find(zr, node, zr_id(path.substr(slash + 1)));
    // The sound does not depend on these, and writes to a missing parameter are refused harmlessly.
    const bool optional = path.starts_with("visq/") || path == "fqmf/on" || path == "rqmf/on";
    if (!(optional ? node : parameter)) status = ZR_ERR_NOTFOUND;
    zr_set_flags(zr, parameter, ZR_READONLY, ZR_RESET | ZR_RESET_CLASS1);
    return parameter;
  }
};

// The rows hold pointers into root_state itself, so the state must stay at its address after init.
// A row's set number serves both the marking in on_set_band_values and the mapping in
// root_postupdate; the regulator keeps three sets, 0 to 2, in one context.
void bind_band_maps(root_state& state, claimant& claim) {
  const user_values& user = state.user;
  state.band_maps = {{
      {&state.graphic_eq, 0, false, claim("e/eqe/gdyn"), user.gebg.data()},
      {&state.intelligent_eq, 0, false, claim("le/tvle/coef"), user.iebt.data()},
      {&state.optimizer, 0, false, claim("e/eqe/gsta"), user.aobg.data()},
      {&state.regulator, 1, false, claim("e/are/thrl"), user.arbl.data()},
      {&state.regulator, 0, false, claim("e/are/thrh"), user.arbh.data()},
      {&state.regulator, 2, true, claim("e/are/biso"), user.arbi.data()},
  }};
}

void bind_visualisation(root_state& state, claimant& claim) {
  state.custom_bands_on = claim("visq/cben");
  state.custom_centres = claim("visq/dcbf");
  // Makes the first root_postupdate send the centres even if the host has not set them.
  state.custom_centres_changed = true;
  state.displays = {{
      {"vnbg", claim("visq/disg")},
      {"vnbe", claim("visq/excd")},
      {"vcbg", claim("visq/dcg")},
      {"vcbe", claim("visq/dce")},
  }};
}

// Runs before any node's init, so the nodes find their wires in place.
zr_status root_init(zr_instance* zr, zr_handle root, root_state& state) {
  claimant claim{zr};
  for (size_t i = 0; i < state.driven.size(); ++i) {
    state.driven[i] = claim(kDrivenValues[i].path);
    // Differs from whatever derive_settings yields, so the first update writes each setting it
    // derives. One that it leaves alone, such as the angle while `tvsq` is off, keeps this mark
    // and is not written.
    state.written.*kDrivenValues[i].setting = kUnwritten;
  }
  for (const std::string_view path : kReservedPaths) claim(path);
  for (const std::string_view path : {"gndb/on", "fqmf/on", "rqmf/on"}) {
    zr_set_internal(zr, claim(path), 0, 1);
  }
  for (const auto& [holder, element, target] : kWires) {
    // Claiming both ends also keeps a node's reset from wiping the stored handle.
    zr_set_internal(zr, claim(holder), element, static_cast<attenuation_handle>(claim(target)));
  }
  state.silent_channels = claim("rqmf/zero");
  bind_band_maps(state, claim);
  bind_visualisation(state, claim);

  state.input = zr_input_of(zr, root);
  zr_port_set_buffers(zr, state.input.port, state.area, &state.area[kQmfInputOffset]);
  return claim.status;
}

// `mode` is a bit mask of groups. The values go straight into the parameters' storage without
// passing through the on-set callbacks, so the band contexts are reset explicitly below.
zr_status root_reset(zr_instance* zr, zr_handle root, root_state& state, uint32_t mode) {
  for (const user_parameter& parameter : kUserParameters) {
    if (!(parameter.group & mode)) continue;
    auto* const storage = static_cast<zr_fixed*>(zr_get_state(zr, zr_find(zr, root, parameter.id)));
    std::fill_n(storage, parameter.traits.count, parameter.traits.initial);
  }
  if (mode & kPreference) {
    state.graphic_eq.reset(1, false);
    state.intelligent_eq.reset(1, false);
  }
  if (mode & kDevice) {
    // Reads `aocc`, so the loop above must have restored the user values first.
    state.optimizer.reset(state.user.aocc, true);
    state.regulator.reset(1, false);
  }
  return ZR_OK;
}

// ---- Update: single values before the nodes update, arrays after the on-set callbacks have fired

zr_status check_format(const zr_input& input) {
  // The first failure is returned. The rate has to pass before root_update goes on, because it
  // indexes the tables of band centres.
  if (!is_supported_count(input.channels)) return ZR_ERR_CHANCOUNT;
  if (!has_ids(input, kSpeakerIds)) return ZR_ERR_CHANID;
  if (input.block != kBlockFrames) return ZR_ERR_BLOCKSIZE;
  return is_supported(input.rate) ? ZR_OK : ZR_ERR_RATE;
}

void update_band_contexts(root_state& state) {
  const auto update = [&](band_context& context, uint32_t bands, uint32_t lists) {
    context.set_rate(state.input.rate);
    context.set_counts(bands, lists);
  };
  update(state.graphic_eq, state.user.genb, 1);
  update(state.intelligent_eq, state.user.ienb, 1);
  update(state.optimizer, state.user.aonb, state.user.aocc);
  update(state.regulator, state.user.arnb, 1);
}

// A write makes its node update, so only what has changed is written.
void write_settings(zr_instance* zr, root_state& state, const node_settings& settings) {
  for (size_t i = 0; i < state.driven.size(); ++i) {
    const auto setting = kDrivenValues[i].setting;
    if (settings.*setting != state.written.*setting) {
      zr_set_internal(zr, state.driven[i], 0, settings.*setting);
    }
  }
  // A switch made from a count: 20 custom bands give 1, none gives 0.
  zr_set_internal(zr, state.custom_bands_on, 0, settings.visq_dcnb > 0);
  zr_set_bulk_internal(zr, state.silent_channels, 0, kMaxChannels, ZR_DATATYPE_SHORT,
                       settings.rqmf_zero.data());
  // The basis of the next comparison; root_postupdate and get_display read it too.
  state.written = settings;
}

zr_status root_update(zr_instance* zr, zr_handle, root_state& state) {
  zr_fetch(zr, state.input);
  // A rejected format ends the update here, with `written` and the nodes' settings as they were.
  if (const zr_status status = check_format(state.input)) return status;
  state.user.vnnb = static_cast<zr_fixed>(band_count(state.input.rate));
  update_band_contexts(state);

  // Starting from the last written values lets derive_settings skip the details of nodes that are
  // off: they compare equal in write_settings and cause no write.
  node_settings settings = state.written;
  derive_settings(state.user, state.input.channels, state.input.rate, settings);
  write_settings(zr, state, settings);
  return ZR_OK;
}

zr_status root_postupdate(zr_instance* zr, zr_handle, root_state& state) {
  for (const root_band_map& map : state.band_maps) {
    mapped_values mapped;
    const auto count =
        static_cast<uint32_t>(root_map_bands(*map.context, mapped, map.values, map.stepped, map.set));
    if (count == 0) continue;
    const zr_status status = zr_set_bulk_internal(zr, map.target, 0, count, ZR_DATATYPE_SHORT, mapped.data());
    if (status != ZR_OK) return status;
  }
  // The exchange comes first, so the mark is cleared even when the optional parameter is missing.
  // An early return from the loop above leaves it set for the next call.
  if (!std::exchange(state.custom_centres_changed, false) || !state.custom_centres) return ZR_OK;
  return zr_set_bulk_internal(zr, state.custom_centres, 0, state.written.visq_dcnb, ZR_DATATYPE_SHORT,
                              state.user.vcbf.data());
}

// ---- Callbacks of the root's parameters

// The frequencies are the first member of their context.
zr_status on_set_frequencies(zr_instance*, zr_handle, band_context& context) {
  // The callback gets the address of the parameter's storage, which is also the context's address
  // only while the frequencies sit at offset 0.
  static_assert(offsetof(band_context, frequencies) == 0);
  context.mark_frequencies();
  return ZR_OK;
}

// Identifies the written array by its storage address and marks the matching set: a write to
// `arbi` marks set 2 of the regulator. The mapping itself waits for root_postupdate.
zr_status on_set_band_values(zr_instance* zr, zr_handle parameter, void* values) {
  for (const root_band_map& map : zr_owner<root_state>(zr, parameter).band_maps) {
    if (map.values == values) map.context->mark_values(map.set);
  }
  return ZR_OK;
}

// Called after a change of format too, when nothing has been written.
zr_status on_set_custom_centres(zr_instance* zr, zr_handle parameter, void*) {
  root_state& state = zr_owner<root_state>(zr, parameter);
  if (zr_get_flags(zr, parameter) & ZR_DIRTY) state.custom_centres_changed = true;
  return ZR_OK;
}

zr_status get_native_centres(zr_instance* zr, zr_handle parameter, uint32_t start, uint32_t count,
                             zr_fixed* out) {
  const auto* const state = static_cast<const root_state*>(zr_get_state(zr, zr_parent(zr, parameter)));
  // root_update stores the fetched input before checking it, so the rate held here may be one that
  // was refused and must not index the table.
  if (!state || !is_supported(state->input.rate)) return ZR_ERR_RATE;
  std::copy_n(vis_band_centres[state->input.rate].begin() + start, count, out);
  return ZR_OK;
}

// While the visualisation is off, `out` is left as it was.
zr_status get_display(zr_instance* zr, zr_handle parameter, uint32_t start, uint32_t count, zr_fixed* out) {
  const auto* const state = static_cast<const root_state*>(zr_get_state(zr, zr_parent(zr, parameter)));
  // Judged by what was last written, so a change of `ven` counts from the next update on.
  if (!state || state->written.display_on != TVX_FEATURE_ON) return ZR_OK;
  // Each parameter that uses this callback needs its id in `displays`, because the search result
  // is used as found.
  const auto display = std::ranges::find(state->displays, zr_get_id(zr, parameter), &display_source::id);
  return zr_get_bulk(zr, display->source, start, count, ZR_DATATYPE_SHORT, out);
}

// Walks the tree depth first and adds up the given element of the entries named `ver`; a null
// child ends a level. Versions 1 and 3 give 4, so different sets of versions can share one sum.
int32_t sum_versions(zr_instance* zr, zr_handle entry, uint32_t element) {
  int32_t sum = zr_get_id(zr, entry) == "ver" ? zr_get(zr, entry, element) : 0;
  for (int32_t n = 0; const zr_handle child = zr_child(zr, entry, n); ++n) {
    sum += sum_versions(zr, child, element);
  }
  return sum;
}

// The fifth element lies beyond every `ver` and so reads 0.
zr_status get_version_sum(zr_instance* zr, zr_handle, uint32_t start, uint32_t count, zr_fixed* out) {
  for (uint32_t i = 0; i < count; ++i) {
    out[i] = static_cast<zr_fixed>(sum_versions(zr, kRootHandle, start + i));
  }
  return ZR_OK;
}

}  // namespace

constexpr zr_param_callbacks version_sum_callbacks = {.get = get_version_sum};
constexpr zr_param_callbacks frequency_callbacks = {.update = zr_typed<on_set_frequencies>};
constexpr zr_param_callbacks band_value_callbacks = {.update = on_set_band_values};
constexpr zr_param_callbacks custom_centre_callbacks = {.update = on_set_custom_centres};
constexpr zr_param_callbacks native_centre_callbacks = {.get = get_native_centres};
constexpr zr_param_callbacks display_callbacks = {.get = get_display};

constexpr zr_node_type root_bus = {
    .info = {.name = u"Talvo Audio Processing"},
    .methods = {.size = zr_size_of<root_state>,
                .init = zr_typed<root_init>,
                .reset = zr_typed<root_reset>,
                .update = zr_typed<root_update>,
                .postupdate = zr_typed<root_postupdate>},
};

}  // namespace talvo
