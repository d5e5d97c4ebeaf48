// `dmxq` folds 5.1 or 7.1 down to stereo, without the low-frequency channel, or 7.1 down to 5.1. It relies
// on the standard channel order, which is the only one that the root admits.
#include <algorithm>
#include <cstddef>

#include "nodes/nodes.h"
#include "nodes/qmf/frame.h"
#include "nodes/qmf/vector_kernels.h"

namespace talvo {
namespace {

// `ofmt` counts only while `on` is set; otherwise the input's own channel count and ids go
// through.
struct dmxq_state {
  zr_fixed on;
  zr_fixed hdrm;  // stays 0
  zr_fixed ofmt;  // 0 stereo, 1 5.1

  zr_input input;
};

// ---- Signal processing

constexpr float kFull = 32767.0f / 32768;
// 0.7071, which gives each side half of the centre's power.
constexpr float kMinus3Db = 23170.0f / 32768;

// Works in place on `front`. The centre goes into both sides and therefore has to stay unchanged.
// The weights are not scaled to add up to 1: equal signals in all three channels come out about
// 2.7 times as large.
void dmxq_mix3(qmf_slot& front, float front_weight, const qmf_slot& centre, const qmf_slot& surround) {
  for (size_t i = 0; i < kSlotParts; ++i) {
    front.parts[i] = front_weight * front.parts[i] + kMinus3Db * centre.parts[i] + kFull * surround.parts[i];
  }
}

void dmxq_mix2(qmf_slot& surround, const qmf_slot& back) {
  qmf_mix2(surround.parts, surround.parts, back.parts, kFull, kFull, kSlotValues);
}

// `side` is kLeft or kRight.
void mix_side(qmf_frame frame, uint32_t outputs, uint32_t side, size_t slot, qmf_slot& scratch) {
  // `side` is both the index of the front channel and the offset from the left channel of each
  // other pair, so left and right must be neighbours in every pair.
  qmf_slot& front = frame[side][slot];
  qmf_slot& surround = frame[kLeftSurround + side][slot];
  // Six channels can only be on their way to stereo, because `dmxq_process` mixes only when there
  // are more inputs than outputs.
  if (frame.size() == k5Point1) return dmxq_mix3(front, kFull, frame[kCentre][slot], surround);

  const qmf_slot& back = frame[kLeftBack + side][slot];
  if (outputs == k5Point1) return dmxq_mix2(surround, back);
  // The sum goes through the scratch slot so that surround and back both reach the front at the
  // same weight.
  qmf_add(scratch.parts, surround.parts, back.parts, kSlotValues);
  dmxq_mix3(front, 1.0f, frame[kCentre][slot], scratch);
}

// ---- Methods

constexpr auto dmxq_size = zr_size_of<dmxq_state>;
// One slot is enough, as nothing in it outlives a single call of `mix_side`.
constexpr auto dmxq_scratch = zr_scratch_of<qmf_slot>;
constexpr auto dmxq_init = zr_init_input<dmxq_state>;
constexpr auto dmxq_reset = zr_default_reset;
constexpr auto dmxq_close = zr_default_close;

// Shared by `dmxq_update` and `dmxq_process`, so that the count given to the port is the one the
// frame is filled for.
uint32_t output_channels(const dmxq_state& state) {
  return !state.on ? state.input.channels : state.ofmt ? k5Point1 : kStereo;
}

// The input is fetched first, since the output count depends on it while the node is off.
zr_status dmxq_update(zr_instance* zr, zr_handle, dmxq_state& state) {
  zr_fetch(zr, state.input);
  zr_port_set_channels(zr, state.input.port, output_channels(state),
                       state.on ? &kSpeakerIds : &state.input.ids);
  return ZR_OK;
}

// With equal counts, as when the node is off, the frame stays as it is. With fewer inputs the
// missing channels are silenced: stereo with `ofmt` at 1 gets channels 2 to 5 zeroed. An
// unsupported larger count is not mixed.
zr_status dmxq_process(dmxq_state& state, qmf_slot& scratch) {
  const uint32_t inputs = state.input.channels;
  const uint32_t outputs = output_channels(state);
  if (inputs < outputs) {
    std::ranges::fill(frame_of(state.input, outputs).subspan(inputs), qmf_channel{});
  } else if (inputs > outputs && is_supported_count(inputs)) {
    for (size_t slot = 0; slot < kQmfSlots; ++slot) {
      for (const uint32_t side : {kLeft, kRight}) {
        mix_side(frame_of(state.input), outputs, side, slot, scratch);
      }
    }
  }
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_info kFormatInfo{.name = u"Output Format",
                              .help = u"Configures the downmixer to output either 2 or 6 channels.",
                              .unit = u"2 Channels; 5.1 Channels"};

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(dmxq_state, on)),
    zr_headroom(offsetof(dmxq_state, hdrm)),
    zr_param("ofmt", offsetof(dmxq_state, ofmt), {.min = 0, .max = 1}, kFormatInfo),
};

}  // namespace

constexpr zr_node_type dmxq_node = {
    .info = {.name = u"Downmixer",
             .help = u"Performs a downmix from 6 or 8 channels to either 2 or 6 channels.",
             .long_help =
                 u"The downmixer performs a Lo/Ro downmix in the QMF domain. It supports the following three "
                 u"input/output channel configurations:5.1 ch -> 2 ch7.1 ch -> 2 ch7.1 ch -> 5.1 ch"},
    .methods = {.size = dmxq_size,
                .scratch = dmxq_scratch,
                .init = zr_typed<dmxq_init>,
                .reset = dmxq_reset,
                .update = zr_typed<dmxq_update>,
                .process = zr_typed<dmxq_process>,
                .close = dmxq_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
