// `umxq` pads stereo or 5.1 to the output layout with silent channels.
#include <algorithm>
#include <cstddef>

#include "nodes/nodes.h"
#include "nodes/qmf/frame.h"

namespace talvo {
namespace {

// Update settles how many channels leave the node and announces them on the port; process then
// rearranges the frame in place to match. Process relies on the count and the layout check of the
// last successful update. When switched off, the node passes on the input's own count and ids and
// leaves the frame alone.
struct umxq_state {
  zr_fixed on;
  zr_fixed hdrm;  // stays 0
  zr_fixed ofmt;  // 0 5.1, 1 7.1

  zr_input input;
  uint32_t outputs;
};

// ---- Signal processing

// The surrounds of 5.1 become the second pair of 7.1, and the first pair falls silent.
void pad(qmf_frame frame, uint32_t inputs) {
  if (inputs == kStereo) {
    // Clears everything from the third channel on: four channels for 5.1, six for 7.1.
    std::ranges::fill(frame.subspan(kStereo), qmf_channel{});
    return;
  }
  // Only 5.1 to 7.1 is left here. Each surround must be copied before it is cleared, or its signal
  // would be lost.
  for (const uint32_t side : {kLeft, kRight}) {
    frame[kLeftBack + side] = frame[kLeftSurround + side];
    frame[kLeftSurround + side] = {};
  }
}

// ---- Methods

constexpr auto umxq_size = zr_size_of<umxq_state>;
constexpr auto umxq_init = zr_init_input<umxq_state>;
constexpr auto umxq_reset = zr_default_reset;

zr_status umxq_update(zr_instance* zr, zr_handle, umxq_state& state) {
  zr_input& input = state.input;
  zr_fetch(zr, input);
  const uint32_t wanted = !state.on ? input.channels : state.ofmt ? k7Point1 : k5Point1;
  // The output must be strictly wider than the input: 5.1 passes for 7.1 (6 < 8) but fails for 5.1
  // (6 < 6). A node that is off accepts any layout.
  const bool acceptable = !state.on || (is_supported_count(input.channels) && input.channels < wanted &&
                                        has_ids(input, kSpeakerIds));
  // Leaves before `outputs` and the port are changed, although the input has already been fetched.
  if (!acceptable) return ZR_ERR_CHANNELS;
  state.outputs = wanted;
  zr_port_set_channels(zr, input.port, wanted, state.on ? &kSpeakerIds : &input.ids);
  return ZR_OK;
}

zr_status umxq_process(umxq_state& state) {
  // The frame spans the output channels, more than arrived, while the input count tells `pad`
  // which case applies.
  if (state.on) pad(frame_of(state.input, state.outputs), state.input.channels);
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_info kFormatInfo{
    .name = u"Output Format",
    .help = u"Determines the output format of the upmixer: 5.1 channels or 7.1 channels",
    .unit = u"5.1;7.1;"};

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(umxq_state, on)),
    zr_headroom(offsetof(umxq_state, hdrm)),
    zr_param("ofmt", offsetof(umxq_state, ofmt), {.min = 0, .max = 1, .flags = kResetClass2}, kFormatInfo),
};

}  // namespace

constexpr zr_node_type umxq_node = {
    .info = {.name = u"Simple upmixer", .help = u"Upmix by zero padding channels that are not present."},
    .methods = {.size = umxq_size,
                .init = zr_typed<umxq_init>,
                .reset = umxq_reset,
                .update = zr_typed<umxq_update>,
                .process = zr_typed<umxq_process>,
                .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
