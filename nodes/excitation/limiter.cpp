// `plim`, the last node of the chain: boosts the samples and keeps them within 0.9999. It delays them by one
// step whether it limits, clips for a test or is off, so the latency does not depend on its switches.
#include <algorithm>
#include <array>
#include <cstddef>

#include "nodes/excitation/limiter_core.h"
#include "nodes/nodes.h"
#include "nodes/stream.h"
#include "nodes/units.h"

namespace talvo {
namespace {

// The core's channels, as many as `mxin` says, follow it in memory.
struct alignas(plim_lim_channel) plim_state {
  zr_fixed on;
  zr_fixed lbst;  // 1/16 dB
  zr_fixed limg;  // the lowest gain of the last block, 1/128 dB
  zr_fixed test;

  zr_input input;
  zr_rate_index rate;  // that the core is set up for
  uint32_t latency;
  plim_lim_state core;
  std::array<sample_delay_ring, kMaxChannels> bypass;  // in `dlay`; for when the core does not run
};

// ---- Signal processing

void pass_step(plim_state& state, float* samples) {
  // Channels are planar and `block` samples apart; `samples` enters pointing at the current step
  // of the first one.
  for (uint32_t c = 0; c < state.input.channels; ++c, samples += state.input.block) {
    delay_step(state.bypass[c], samples, [](float delayed, size_t) { return delayed; });
  }
}

// The test mode takes the boost at once, without the glide.
void clip_step(plim_state& state, float* samples) {
  // `boost` itself stays where it was, so limiting later glides on from there unless a restart
  // comes first. The push also sets the ceiling to the peak divided by the boost: at a boost of 2
  // it is 0.49995, so a delayed sample of 0.7 is clamped to that and leaves at 0.9999.
  plim_lim_push_out_gain(state.core, state.core.boost_target);
  const float ceiling = state.core.ceiling;
  const float boost = kBoostScale * state.core.out_gain;
  for (uint32_t c = 0; c < state.input.channels; ++c, samples += state.input.block) {
    delay_step(state.bypass[c], samples,
               [=](float delayed, size_t) { return clamp_to(delayed, -ceiling, ceiling) * boost; });
  }
}

// The order matters: the glide moves `boost`, the push makes it this step's out gain and derives
// the ceiling, and `plim_core` limits against that ceiling.
void limit_step(plim_state& state, float* samples) {
  plim_lim_boost_step(state.core);
  plim_lim_push_out_gain(state.core, state.core.boost);
  plim_core(state.core, samples, state.input.block);
}

// Rounded down, which is why the last few units that a released gain stays short of 1 must not count.
zr_fixed q7_from_gain(float gain) {
  constexpr float kUnlimited = 0.9999f;
  constexpr bfp_value k256DbPerOctave = {0.7525749802589417f, -5};
  if (gain >= kUnlimited) return 0;
  // The logarithm is a fraction of 256 dB, and -1 is the least that the conversion to 32 bits can
  // hold. A gain of 0.5 gives -0.023518, or -770.6 in units of 1/128 dB, which the shift floors to
  // -771.
  const double fraction = max_of(bfp_log2(gain, 0, k256DbPerOctave), -1.0f);
  return static_cast<zr_fixed>(static_cast<int32_t>(fraction * 0x1p31 - 0.5) >> 16);
}

// ---- Methods

uint32_t channel_capacity(zr_instance* zr, zr_handle node) {
  return static_cast<uint32_t>(zr_get(zr, zr_find(zr, node, "mxin"), 0));
}

// Fills in the full channel count unless the user has set one. The sizes of the node and of `dlay`
// both depend on it.
zr_status plim_preneeds(zr_instance* zr, zr_handle node) {
  const zr_handle capacity = zr_find(zr, node, "mxin");
  if (!(zr_get_flags(zr, capacity) & ZR_USER_SET)) zr_set(zr, capacity, 0, kMaxChannels);
  return ZR_OK;
}

// The core's channels lie straight behind the state, where `plim_init` takes them from `&state +
// 1`. That address suits them because the state has a channel's alignment, and its size is a
// multiple of it.
int32_t plim_size(zr_instance* zr, zr_handle node) {
  return zr_size_of<plim_state>(zr, node) +
         static_cast<int32_t>(channel_capacity(zr, node) * sizeof(plim_lim_channel));
}

int32_t plim_capacity_dlay(zr_instance* zr, zr_handle dlay) {
  return static_cast<int32_t>(channel_capacity(zr, zr_parent(zr, dlay)) * sizeof(float[kLimiterRingFloats]));
}

zr_status plim_init(zr_instance* zr, zr_handle node, plim_state& state) {
  state.input = zr_input_of(zr, node);
  state.rate = ZR_RATE_NONE;
  const uint32_t capacity = channel_capacity(zr, node);
  plim_lim_create(state.core, {reinterpret_cast<plim_lim_channel*>(&state + 1), capacity});
  auto* const storage = static_cast<float*>(zr_get_state(zr, zr_find(zr, node, "dlay")));
  // Ring `c` starts at float `c * kLimiterRingFloats` of `dlay`. Rings beyond the capacity get no
  // storage and must stay unused.
  for (size_t c = 0; c < capacity; ++c) {
    delay_init(state.bypass[c], storage + c * kLimiterRingFloats, kLimiterStep);
  }
  return ZR_OK;
}

constexpr auto plim_reset = zr_default_reset;

// Goes back to silence and unity for every channel there is room for, not just the active ones.
// The boost target is reset too, so a caller that goes on running must set it again.
void restart(plim_state& state) {
  plim_lim_reset_boost(state.core);
  plim_lim_reset(state.core);
  for (size_t c = 0; c < state.core.channels.size(); ++c) delay_clear(state.bypass[c]);
  state.limg = 0;
}

zr_status plim_update(zr_instance* zr, zr_handle, plim_state& state) {
  const zr_input& input = state.input;
  plim_lim_state& core = state.core;
  zr_fetch(zr, state.input);
  // Process works in whole steps and would run past the end of a block of 100 samples. These
  // checks precede every change to the core, so a refused format leaves it as it was.
  if (input.block % kLimiterStep != 0) return ZR_ERR_BLOCKSIZE;
  if (!is_supported_count(input.channels) || input.channels > core.channels.size()) return ZR_ERR_CHANCOUNT;
  if (!is_supported(input.rate)) return ZR_ERR_RATE;

  // Compared before the setters below overwrite the old values. Switching off restarts as well, so
  // that switching on again finds the boost at unity.
  const bool new_format = input.channels != core.active_channels || input.rate != state.rate;
  if (new_format || (core.enabled && !state.on)) restart(state);
  state.rate = input.rate;
  plim_lim_set_channels(core, input.channels);
  plim_lim_set_rate(core, zr_rate_from_index(input.rate));
  // Enable goes before test: the first setter looks at the old test mode, the second at the new
  // enable. Going from off with test set to plain limiting therefore still clears the core's
  // rings.
  plim_lim_set_enable(core, state.on);
  plim_lim_set_test(core, state.test);
  // Must follow the restart, which puts the target back to unity. The highest `lbst`, 288, is 18
  // dB, an amplitude of about 7.94.
  plim_lim_set_boost(core, to_float(amplitude_from_q4(state.lbst)));
  report_latency(zr, input, state.latency, kLimiterStep);
  return ZR_OK;
}

// Picks the mode by the core's switches, which update has set, and not by the raw parameters. The
// boost is not part of the gain reported in `limg`.
zr_status plim_process(plim_state& state) {
  float lowest_gain = 1;
  for (uint32_t start = 0; start < state.input.block; start += kLimiterStep) {
    float* const samples = static_cast<float*>(state.input.buffer) + start;
    if (!state.core.enabled) {
      pass_step(state, samples);
    } else if (state.core.test) {
      clip_step(state, samples);
    } else {
      limit_step(state, samples);
    }
    lowest_gain = min_of(lowest_gain, state.core.gain);
  }
  state.limg = q7_from_gain(lowest_gain);
  return ZR_OK;
}

void plim_close(zr_instance*, zr_handle, plim_state& state) {
  state.on = 0;
  restart(state);
}

// ---- Descriptors

constexpr zr_info kCapacityInfo{
    .name = u"Maximum input channel count",
    .long_help =
        u"Call zr_set() on this parameter before calling zr_needs() to set the maximum input channel count."};
constexpr zr_info kBoostInfo{.name = u"Boost",
                             .help = u"Sets the amount in dB that the signal will be boosted.",
                             .long_help =
                                 u"The limiter will apply this maximum gain if the resulting signal is less "
                                 u"than the allowed peak level.",
                             .unit = u"dB"};
constexpr zr_info kLimitedGainInfo{
    .name = u"Limited gain",
    .help = u"The overall gain applied by the limiter in dB.",
    .long_help = u"This read-only parameter tells the amount of gain the limiter has applied to the signal.",
    .unit = u"dB"};
constexpr zr_info kTestInfo{.name = u"Enable test mode",
                            .help = u"Enable hard clip mode",
                            .long_help = u"In test mode, signal that exceeds the peak limit will be clipped"};
constexpr zr_info kDelayInfo{.name = u"Internal delay line"};
constexpr zr_param_callbacks kDelayCallbacks{.size = plim_capacity_dlay};

// Ranges are in raw fixed-point units: `lbst` runs from 0 to 288/16 = 18 dB, and `limg` from
// -2304/128 = -18 dB to 0.
constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_config("mxin", 1, kMaxChannels, kCapacityInfo),
    zr_enable(offsetof(plim_state, on)),
    zr_param("lbst", offsetof(plim_state, lbst), {.min = 0, .max = 288, .fraction_bits = 4}, kBoostInfo),
    zr_param("limg", offsetof(plim_state, limg),
             {.min = -2304, .max = 0, .fraction_bits = 7, .flags = kReadOnly}, kLimitedGainInfo),
    zr_param("test", offsetof(plim_state, test), {.min = 0, .max = 1}, kTestInfo),
    zr_block("dlay", kDelayCallbacks, kDelayInfo),
};

}  // namespace

constexpr zr_node_type plim_node = {
    .info = {.name = u"Peak Limiter",
             .help = u"Performs a boost and limit of the signal.",
             .long_help =
                 u"The limiter ensures that the signal remains below a defined peak level, without "
                 u"introducing clipping distortion. If the signal is below the peak level, the signal will "
                 u"be unaltered. However, if the signal exceeds this level, a smoothed gain curve is being "
                 u"applied, to ensure the signal remains below the configured peak level."},
    .methods = {.size = plim_size,
                .preneeds = plim_preneeds,
                .init = zr_typed<plim_init>,
                .reset = plim_reset,
                .update = zr_typed<plim_update>,
                .process = zr_typed<plim_process>,
                .close = zr_typed<plim_close>},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
