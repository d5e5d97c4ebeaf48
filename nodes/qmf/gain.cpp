// Fixed gains: `gndb` scales the samples ahead of the forward bank, `gq` scales the QMF frame.
#include <algorithm>
#include <cstddef>

#include "nodes/nodes.h"
#include "nodes/qmf/frame.h"
#include "nodes/units.h"

namespace talvo {
namespace {

// Two node types share this state and most of their code. Each update turns the gain in decibels
// into a multiplier, and process then only multiplies the buffer in place, so a new gain takes
// effect once update has run. The frame variant reuses the sample variant's update and then
// coarsens the mantissa. With `on` at zero, both leave the buffer untouched.
struct gain_state {
  zr_fixed on;
  zr_fixed gain;  // 1/16 dB
  zr_fixed hdrm;  // `gq` only; stays 0

  zr_input input;
  bfp_value factor;
};

// ---- Signal processing

constexpr size_t kRunLength = 32;  // samples; block sizes are multiples of it

void gndb_scale_block32(float* samples, float factor) {
  for (size_t i = 0; i < kRunLength; ++i) samples[i] *= factor;
}

// Scaling by a power of two is exact, so the shift can ride on the mantissa.
void qmf_gain_shift(qmf_slot& slot, bfp_value gain) {
  const float factor = to_float(gain);
  // This runs over the padding at the end of the slot too, whose zeros stay zero.
  for (float& part : slot.parts) part *= factor;
}

// Rounds down to a multiple of 1/32768: 0.3 gives 9830.4, which becomes 9830/32768. The result
// stops at 32767/32768, so a mantissa of 1 comes out just below 1.
float truncate_to_q15(float mantissa) {
  constexpr int32_t kOne = 1 << 15;
  return static_cast<float>(std::min(floor_to_int(mantissa * kOne), kOne - 1)) / kOne;
}

// ---- Methods

constexpr auto gndb_size = zr_size_of<gain_state>;
constexpr auto gndb_init = zr_init_input<gain_state>;
constexpr auto gq_init = gndb_init;
constexpr auto gndb_reset = zr_default_reset;
constexpr auto gq_reset = zr_default_reset;

zr_status gndb_update(zr_instance* zr, zr_handle, gain_state& state) {
  zr_fetch(zr, state.input);
  state.factor = amplitude_from_q4(state.gain);
  return ZR_OK;
}

zr_status gq_update(zr_instance* zr, zr_handle node, gain_state& state) {
  const zr_status status = gndb_update(zr, node, state);
  // The exponent is kept, so the rounding step scales with it instead of being fixed for the final
  // factor.
  state.factor.mantissa = truncate_to_q15(state.factor.mantissa);
  return status;
}

zr_status gndb_process(gain_state& state) {
  if (!state.on) return ZR_OK;
  auto* const samples = static_cast<float*>(state.input.buffer);
  // One factor serves all channels, so they are treated as a single stretch: two channels of 256
  // samples make 512, or 16 runs. A count that is no multiple of 32 would let the last run write
  // past the end.
  const size_t count = size_t{state.input.channels} * state.input.block;
  const float factor = to_float(state.factor);
  for (size_t i = 0; i < count; i += kRunLength) gndb_scale_block32(samples + i, factor);
  return ZR_OK;
}

zr_status gq_process(gain_state& state) {
  if (!state.on) return ZR_OK;
  for (qmf_channel& channel : frame_of(state.input)) {
    for (qmf_slot& slot : channel) qmf_gain_shift(slot, state.factor);
  }
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_info kSampleGainInfo{
    .name = u"gain", .help = u"Amount of gain to apply. Must be -ve", .unit = u"dB"};
constexpr zr_info kFrameGainInfo{
    .name = u"Gain", .help = u"Amount of gain to apply to the QMF data.", .unit = u"dB"};

// In sixteenths of a dB, the range is -130 dB to 0 dB, so this node can only attenuate.
constexpr zr_entry_desc kSampleGainChildren[] = {
    zr_version(),
    zr_enable(offsetof(gain_state, on)),
    zr_param("gain", offsetof(gain_state, gain), {.min = -2080, .max = 0, .fraction_bits = 4},
             kSampleGainInfo),
};

// The upper limit of 480 is +30 dB, so unlike the sample gain this one can also amplify.
constexpr zr_entry_desc kFrameGainChildren[] = {
    zr_version(),
    zr_enable(offsetof(gain_state, on)),
    zr_headroom(offsetof(gain_state, hdrm)),
    zr_param("gain", offsetof(gain_state, gain), {.min = -2080, .max = 480, .fraction_bits = 4},
             kFrameGainInfo),
};

}  // namespace

constexpr zr_node_type gndb_node = {
    .info = {.help = u"Applies a db gain to all channels of audio."},
    .methods = {.size = gndb_size,
                .init = zr_typed<gndb_init>,
                .reset = gndb_reset,
                .update = zr_typed<gndb_update>,
                .process = zr_typed<gndb_process>},
    .children = zr_children_of(kSampleGainChildren),
};

constexpr zr_node_type gq_node = {
    .info = {.name = u"QMF Gain", .help = u"Applies a fixed gain to QMF data."},
    .methods = {.size = gndb_size,
                .init = zr_typed<gq_init>,
                .reset = gq_reset,
                .update = zr_typed<gq_update>,
                .process = zr_typed<gq_process>},
    .children = zr_children_of(kFrameGainChildren),
};

}  // namespace talvo
