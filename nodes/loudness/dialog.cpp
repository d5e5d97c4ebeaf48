// The dialog enhancer `dele`: lifts the group that carries dialog and ducks the others, on the log bus.
// This file connects the core to its parameters.
#include <cstddef>

#include "nodes/loudness/dialog_core.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

// Holds the parameters of the node, its view of the bus and the core that does the work.
// `dele_init` finds the watched gain and configures the core for the rate of the bus;
// `dele_update` then carries changed settings into the core, and `dele_process` hands it the log
// records of each block. The core receives `dig` in the same call, for the gains to display. The
// attenuation comes from `watched_gain` if there is one and from `preg` otherwise.
struct dele_state {
  zr_fixed on;
  zr_fixed preg;  // 1/16 dB
  zr_fixed amou;  // sixteenths
  zr_fixed duck;  // sixteenths
  attenuation_handle hatt;
  display_gains dig;

  zr_input bus;
  const zr_fixed* watched_gain;  // what `hatt` names, in 1/128 dB, or null
  bool was_on;
  dele_core core;
};

// ---- Methods

constexpr auto dele_size = zr_size_of<dele_state>;
constexpr auto dele_reset = zr_default_reset;
constexpr auto dele_close = zr_default_close;

zr_status dele_init(zr_instance* zr, zr_handle node, dele_state& state) {
  state.bus = zr_input_of(zr, node);
  // Of the methods here only this one looks `hatt` up, so the handle has to be in place before the
  // node is initialised. A null result is no error: it selects `preg`.
  state.watched_gain = zr_watch(zr, state.hatt);
  dele_configure(state.core, state.bus.rate);
  return ZR_OK;
}

// Nothing is refused here: the head of the bus has already judged the format.
zr_status dele_update(zr_instance* zr, zr_handle, dele_state& state) {
  zr_fetch(zr, state.bus);
  // Comes after the fetch, which supplies the rate, and before the settings below, so a newly
  // configured core receives them as well.
  if (state.bus.rate != state.core.rate) dele_configure(state.core, state.bus.rate);
  // Acts once, on the update that switches the node off. `dele_process` leaves `dig` alone while
  // off, so the last gains would otherwise stay on show.
  if (state.was_on && !state.on) {
    dele_clear(state.core);
    state.dig = {};
  }
  state.was_on = state.on;
  dele_set_amount(state.core, state.amou);
  dele_set_ducking(state.core, state.duck);
  return ZR_OK;
}

// The watched gain is that of the volume node, which comes later in the chain, so it is one block old.
float attenuation_of(const dele_state& state) {
  // The two sources have opposite signs. The watched value is already an attenuation and is used
  // as it stands, while `preg` is a gain and is negated: 160, or +10 dB, becomes -10 dB, about
  // -0.077 as a fraction of 130 dB.
  return state.watched_gain ? level_from_q7(*state.watched_gain)
                            : -kLevelPerQ4 * static_cast<float>(state.preg);
}

zr_status dele_process(dele_state& state) {
  const uint32_t groups = state.bus.channels;
  // As the update refuses no format, unsuitable group counts are turned away here. The block then
  // passes with its records and `dig` untouched, and the status is still ZR_OK.
  if (!state.on || groups < kStereoGroups || groups > kMaxGroups) return ZR_OK;
  // The attenuation is worked out anew for each block, since the watched gain can change without
  // an update of this node.
  dele_compute(state.core, log_records_of(state.bus), state.dig, attenuation_of(state));
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_info kPregainInfo{
    .name = u"Pregain",
    .help = u"Informs Dialog Enhancer of the amount of gain applied to the signal prior to processing.",
    .unit = u"dB"};
constexpr zr_info kAttenuationInfo{
    .name = u"Attenuation Handle",
    .help =
        u"This is a handle to another ZR parameter which represents the attenuation of the signal prior to "
        u"Dialog Enhancer. If this value is supplied, the value of the 'preg' parameter will not be used.",
    .unit = u"dB"};
constexpr zr_info kAmountInfo{.name = u"Amount", .help = u"Controls the amount of dialog boost."};
constexpr zr_info kDuckingInfo{
    .name = u"Ducking",
    .help = u"Controls the amount of attenuation to apply to channels that do not contain dialog."};
constexpr zr_info kDisplayInfo{.name = u"Display Gains",
                               .help =
                                   u"A buffer containing the gains applied by Dialog Enhancer suitable for "
                                   u"use in a visualization context.",
                               .unit = u"dB"};

// Both settings run from 0 to 1 in steps of 1/16: a stored 8 is one half, 16 the full amount.
constexpr zr_value_traits kSixteenths{.min = 0, .max = 16, .fraction_bits = 4};

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(dele_state, on)),
    zr_param("preg", offsetof(dele_state, preg),
             {.min = -480, .max = 480, .fraction_bits = 4, .flags = kLocked}, kPregainInfo),
    zr_param("hatt", offsetof(dele_state, hatt), {.flags = kReadOnly}, kAttenuationInfo),
    zr_param("amou", offsetof(dele_state, amou), kSixteenths, kAmountInfo),
    zr_param("duck", offsetof(dele_state, duck), kSixteenths, kDuckingInfo),
    zr_display_gains(offsetof(dele_state, dig), kDisplayInfo),
};

}  // namespace

constexpr zr_node_type dele_node = {
    .info = {.name = u"Dialog Enhancer",
             .help = u"Improves the clarity and intelligibility of dialog.",
             .long_help =
                 u"Dialog Enhancer improves intelligibility by dynamically adjusting dialog equalisation and "
                 u"ducking background sounds."},
    .methods = {.size = dele_size,
                .init = zr_typed<dele_init>,
                .reset = dele_reset,
                .update = zr_typed<dele_update>,
                .process = zr_typed<dele_process>,
                .close = dele_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
