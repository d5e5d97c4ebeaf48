// Turns a stereo frame into mid and side ahead of the log-excitation bus (`fshq`) and back after it (`rshq`).
// Any other layout passes through.
#include <cstddef>

#include "nodes/nodes.h"
#include "nodes/qmf/frame.h"

namespace talvo {
namespace {

struct shuffle_state {
  zr_fixed on;
  zr_fixed hdrm;  // stays 0

  zr_input input;
  bool has_pair;  // the input is the pair that this node converts
};

// ---- Signal processing

// Just below the square root of one half. The matrix is its own inverse but for the 0.003 dB that this loses.
constexpr float kShuffleWeight = 23167.0f / 32768;

void qmf_shuffle_2x2(qmf_slot& __restrict first, qmf_slot& __restrict second) {
  for (size_t i = 0; i < kSlotParts; ++i) {
    const float x = kShuffleWeight * first.parts[i];
    const float y = kShuffleWeight * second.parts[i];
    first.parts[i] = x + y;
    second.parts[i] = x - y;
  }
}

// ---- Methods

constexpr auto fshq_init = zr_init_input<shuffle_state>;
constexpr auto rshq_init = fshq_init;
constexpr auto fshq_reset = zr_default_reset;

zr_status update(zr_instance* zr, shuffle_state& state, const zr_channel_ids& from,
                 const zr_channel_ids& to) {
  zr_input& input = state.input;
  zr_fetch(zr, input);
  state.has_pair = input.channels == kStereo && has_ids(input, from);
  zr_port_set_channels(zr, input.port, input.channels, state.on && state.has_pair ? &to : &input.ids);
  return ZR_OK;
}

zr_status fshq_update(zr_instance* zr, zr_handle, shuffle_state& state) {
  return update(zr, state, kSpeakerIds, kMidSideIds);
}

zr_status rshq_update(zr_instance* zr, zr_handle, shuffle_state& state) {
  return update(zr, state, kMidSideIds, kSpeakerIds);
}

zr_status fshq_process(shuffle_state& state) {
  if (!state.on || !state.has_pair) return ZR_OK;
  const qmf_frame frame = frame_of(state.input);
  for (size_t slot = 0; slot < kQmfSlots; ++slot) qmf_shuffle_2x2(frame[0][slot], frame[1][slot]);
  return ZR_OK;
}
constexpr auto rshq_process = fshq_process;

// ---- Descriptors

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(shuffle_state, on)),
    zr_headroom(offsetof(shuffle_state, hdrm)),
};

}  // namespace

constexpr zr_node_type fshq_node = {
    .info = {.name = u"QMF Forward Shuffle",
             .help = u"Shuffles the QMF data from Left and Right into Mide/Side.",
             .long_help = u"Shuffles the stereo QMF data from Left and Right to Mid (Sum) and Side (Diff)."},
    .methods = {.size = zr_size_of<shuffle_state>,
                .init = zr_typed<fshq_init>,
                .reset = fshq_reset,
                .update = zr_typed<fshq_update>,
                .process = zr_typed<fshq_process>,
                .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

constexpr zr_node_type rshq_node = {
    .info = {.name = u"QMF Reverse Shuffle.",
             .help = u"Deshuffles QMF data from Mid/Side back to Left and Right",
             .long_help = u"Deshuffles QMF data from Mid (Sum) and Side (Diff) back to Left and Right."},
    .methods = {.size = zr_size_of<shuffle_state>,
                .init = zr_typed<rshq_init>,
                .reset = fshq_reset,
                .update = zr_typed<rshq_update>,
                .process = zr_typed<rshq_process>,
                .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
