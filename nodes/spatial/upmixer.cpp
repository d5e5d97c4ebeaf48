// `ngsq`, the next-generation surround upmixer. It spreads one pair of channels over more speakers, in place
// and without latency: stereo or the front pair over all of them, or the surrounds of 5.1 over those of 7.1.
// Band by band it finds the pair's direction, steers what comes from there to the nearest two speakers, and
// shares the rest among all as ambience.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "nodes/nodes.h"
#include "nodes/spatial/upmix_ambience.h"

namespace talvo {
namespace {

// The mode and the flags that ngsq_update derives from the parameters and the input format, and
// that ngsq_process_core works from.
struct ngsq_settings {
  const ngsq_mode* mode;  // null while there is nothing to do
  zr_rate_index rate;
  bool decorrelate;
  bool spread_centre;
};

// The analysis and the decorrelator carry over from block to block, so they fit only the settings
// they were built up under; ngsq_configure clears both when one of those changes.
struct ngsq_core {
  ngsq_settings settings;
  ngsq_analysis analysis;
  ngsq_decorrelator decorrelator;
};

struct ngsq_state {
  zr_fixed on;
  zr_fixed hdrm;  // 1/1024 dB
  zr_fixed dcor;
  zr_fixed cspd;
  zr_fixed ccnt;
  zr_fixed ofmt;

  zr_input input;
  ngsq_core core;
};

// ---- Signal processing

// Only the centre spread can change without a fresh start.
void ngsq_configure(ngsq_core& core, const ngsq_settings& settings) {
  const ngsq_settings& old = core.settings;
  // Modes are compared by address, and null takes part in the comparison. Switching the node off
  // and on again therefore clears the history too.
  if (settings.mode != old.mode || settings.rate != old.rate || settings.decorrelate != old.decorrelate) {
    core.analysis = {};
    core.decorrelator = {};
  }
  core.settings = settings;
}

bool renders_centre(const ngsq_mode& mode) {
  return std::ranges::find(mode.outputs, kCentre, &ngsq_output::channel) != mode.outputs.end();
}

void ngsq_process_core(ngsq_core& core, qmf_frame frame, ngsq_signals& signals) {
  const auto& [mode, rate, decorrelate, spread_centre] = core.settings;
  ngsq_analyse(core.analysis, rate, frame[mode->left], frame[mode->right]);
  // Takes the pair out of the frame and into `signals`, which has to happen before
  // ngsq_ambience_mix is handed the same frame.
  ngsq_steer(signals, *mode, rate, core.analysis, frame);
  // ngsq_steer clears the direct part of a channel only if it is among the mode's outputs. Without
  // the centre there, signals.direct[kCentre] may hold leftovers of the scratch memory, and
  // spreading them would add them to left and right.
  if (spread_centre && renders_centre(*mode)) ngsq_spread(signals, rate);
  ngsq_phase_rotate(signals, *mode);
  if (decorrelate) ngsq_decorrelate(core.decorrelator, signals);
  ngsq_ambience_mix(frame, *mode, signals, decorrelate);
  // A stereo input brings no LFE, so that channel of the widened frame holds nothing meaningful
  // until it is silenced. With more input channels it is left as it is.
  if (mode->input_channels == kStereo) frame[kLfe] = {};
}

// ---- Methods

constexpr zr_fixed kHeadroom = 6 * 1024;

constexpr auto ngsq_size = zr_size_of<ngsq_state>;
constexpr auto ngsq_scratch = zr_scratch_of<ngsq_signals>;
constexpr auto ngsq_init = zr_init_input<ngsq_state>;
constexpr auto ngsq_reset = zr_default_reset;

// Returns 1 when the headroom has changed.
zr_status ngsq_update(zr_instance* zr, zr_handle, ngsq_state& state) {
  zr_fetch(zr, state.input);
  const zr_input& input = state.input;
  if (!is_supported(input.rate)) return ZR_ERR_RATE;
  // Only supported channel counts have their identifiers checked. An input of three channels gets
  // past this line, and while the node is off it keeps its count and its identifiers.
  if (is_supported_count(input.channels) && !has_ids(input, kSpeakerIds)) return ZR_ERR_CHANID;

  const uint32_t channels = !state.on ? input.channels : state.ofmt ? k7Point1 : k5Point1;
  zr_port_set_channels(zr, input.port, channels, state.on ? &kSpeakerIds : &input.ids);
  const ngsq_mode* const mode = state.on ? ngsq_select_mode(input.channels, channels, state.ccnt) : nullptr;
  // Comes before the error return, so that a failed selection leaves a null mode in the core, and
  // ngsq_process then does nothing instead of running the previous mode.
  ngsq_configure(state.core, {mode, input.rate, state.dcor != 0, state.cspd != 0});
  if (state.on && !mode) return ZR_ERR_CHANNELS;

  const zr_fixed headroom = state.on ? kHeadroom : 0;
  // Switching on takes the headroom from 0 to 6144, which is 6 dB, and returns 1; the next update
  // while still on finds 6144 already there and returns 0.
  return std::exchange(state.hdrm, headroom) != headroom;
}

zr_status ngsq_process(ngsq_state& state, ngsq_signals& scratch) {
  if (const ngsq_mode* const mode = state.core.settings.mode) {
    ngsq_process_core(state.core, frame_of(state.input, mode->output_channels), scratch);
  }
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_value_traits kSwitch{.min = 0, .max = 1, .flags = kResetClass2};

constexpr zr_info kDecorrelatorInfo{.name = u"Decorrelator Enabled",
                                    .help = u"Makes the ambience differ from speaker to speaker.",
                                    .unit = u"Disabled;Enabled;"};
constexpr zr_info kSpreadInfo{.name = u"Centre spread",
                              .help = u"Moves the bass of the upmixed centre to the left and right speakers.",
                              .unit = u"Don't Spread;Spread;"};
constexpr zr_info kCleanCentreInfo{.name = u"Clean centre",
                                   .help = u"Keeps an input centre channel unaffected.",
                                   .unit = u"Not Clean;Clean;"};
constexpr zr_info kFormatInfo{
    .name = u"Output Format", .help = u"The speaker layout to upmix to.", .unit = u"5.1;7.1;"};

// These names are the last part of paths such as ngsq/dcor in kDrivenValues, so the two must be
// renamed together. `hdrm` has no path there, since ngsq_update computes it.
constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(ngsq_state, on)),
    zr_headroom(offsetof(ngsq_state, hdrm)),
    zr_param("dcor", offsetof(ngsq_state, dcor), kSwitch, kDecorrelatorInfo),
    zr_param("cspd", offsetof(ngsq_state, cspd), kSwitch, kSpreadInfo),
    zr_param("ccnt", offsetof(ngsq_state, ccnt), kSwitch, kCleanCentreInfo),
    zr_param("ofmt", offsetof(ngsq_state, ofmt), kSwitch, kFormatInfo),
};

}  // namespace

constexpr zr_node_type ngsq_node = {
    .info = {.name = u"Next Generation Surround",
             .help = u"Upmixes to speakers located in arbitrary positions."},
    .methods = {.size = ngsq_size,
                .scratch = ngsq_scratch,
                .init = zr_typed<ngsq_init>,
                .reset = ngsq_reset,
                .update = zr_typed<ngsq_update>,
                .process = zr_typed<ngsq_process>,
                .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
