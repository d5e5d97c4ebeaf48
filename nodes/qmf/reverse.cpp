// `rqmf` turns the QMF frame back into samples, which it writes over the start of the frame.
#include <algorithm>
#include <array>
#include <cstddef>

#include "nodes/nodes.h"
#include "nodes/qmf/bank.h"
#include "nodes/qmf/frame.h"
#include "nodes/qmf/hybrid.h"

namespace talvo {
namespace {

constexpr uint32_t kLatency = 288;  // this bank's share of the delay of both

// A channel that has become padding is still synthesised for this many blocks, to let its sound die away.
constexpr uint32_t kRunOutBlocks = 2;

struct synthesis_channel {
  qmf_history history;
  bool padding;
  uint32_t run_out;  // blocks left
};

struct rqmf_state {
  zr_fixed on;  // only decides whether the latency is reported
  std::array<zr_fixed, kMaxChannels> zero;

  zr_input input;
  uint32_t latency;
  qmf_frame_header header;
  qmf_bank bank;
  qmf_hybrid_synthesis_record hybrid;
  std::array<synthesis_channel, kMaxChannels> channels;
};

// ---- Signal processing

// All of a channel's slots are read before any of its samples is written, so the two may overlap.
void rqmf_synthesise(const rqmf_state& state, synthesis_channel& channel, const qmf_channel& in,
                     float* samples) {
  if (channel.padding && channel.run_out == 0) {
    std::fill_n(samples, kBlockFrames, 0.0f);
    return;
  }
  if (channel.padding) --channel.run_out;

  std::array<qmf_bands, kQmfSlots> slots;
  for (size_t slot = 0; slot < kQmfSlots; ++slot) {
    qmf_hybrid_synthesis(state.hybrid, slots[slot], in[slot]);
    copy_unsplit_bands(slots[slot].parts + 2 * kSplitBands, in[slot].parts + 2 * kHybridValues);
  }
  qmf_synthesis_block(state.bank, channel.history, samples, slots);
}

// ---- Methods

constexpr auto rqmf_size = zr_size_of<rqmf_state>;

zr_status rqmf_init(zr_instance* zr, zr_handle node, rqmf_state& state) {
  state.on = 1;
  return zr_init_input(zr, node, state);
}

// The bank itself does not depend on the format, so only the first call allocates.
bool rqmf_open_banks(rqmf_state& state) {
  if (!state.bank.transform && !qmf_synthesis_init(state.bank)) return false;
  qmf_hybrid_synthesis_init(kHybridSplit844 | kHybridByFrequency, state.hybrid);
  for (synthesis_channel& channel : state.channels) channel.history = {};
  state.header = header_of(state.input);
  return true;
}

zr_status rqmf_update(zr_instance* zr, zr_handle, rqmf_state& state) {
  zr_fetch(zr, state.input);
  if (state.header != header_of(state.input) && !rqmf_open_banks(state)) return ZR_ERR_MEMORY;
  report_latency(zr, state.input, state.latency, state.on ? kLatency : 0);
  for (size_t c = 0; c < state.header.channels; ++c) {
    synthesis_channel& channel = state.channels[c];
    if (!channel.padding) channel.run_out = kRunOutBlocks;
    channel.padding = state.zero[c];
  }
  return ZR_OK;
}

zr_status rqmf_process(rqmf_state& state) {
  const qmf_frame frame = frame_of(state.input);
  auto* const samples = static_cast<float*>(state.input.buffer);
  for (size_t c = 0; c < frame.size(); ++c) {
    rqmf_synthesise(state, state.channels[c], frame[c], samples + c * kBlockFrames);
  }
  return ZR_OK;
}

void rqmf_close(zr_instance*, zr_handle, rqmf_state& state) { qmf_bank_release(state.bank); }

// ---- Descriptors

constexpr zr_info kPaddingInfo{
    .name = u"Zero Padded Channels.",
    .help = u"Indicates which channels are zero padded and do not have to be processed."};

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(rqmf_state, on), kLocked),
    zr_param("zero", offsetof(rqmf_state, zero),
             {.min = 0, .max = 1, .count = kMaxChannels, .flags = kResetClass2}, kPaddingInfo),
};

}  // namespace

constexpr zr_node_type rqmf_node = {
    .info = {.name = u"Reverse Hybrid QMF",
             .help = u"Performs a reverse hybrid QMF transform with 8:4:4 splitting",
             .long_help = u"Converts from the 77 band HCQMF domain to the time domain."},
    .methods = {.size = rqmf_size,
                .init = zr_typed<rqmf_init>,
                .update = zr_typed<rqmf_update>,
                .process = zr_typed<rqmf_process>,
                .close = zr_typed<rqmf_close>},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
