// `fqmf` turns each block of samples into the QMF frame. From here to `rqmf` the port carries the frame.
#include <array>
#include <cstddef>

#include "nodes/nodes.h"
#include "nodes/qmf/bank.h"
#include "nodes/qmf/frame.h"
#include "nodes/qmf/hybrid.h"

namespace talvo {
namespace {

// The bank's share of the delay of both banks, and all of the hybrid split's.
constexpr uint32_t kLatency = 289 + kHybridDelay * kQmfBands;

// The bands that are not split wait for the hybrid filters in a ring of slots.
constexpr size_t kRingSlots = kHybridDelay + kQmfSlots;

struct analysis_channel {
  qmf_history history;
  qmf_hybrid hybrid;
  std::array<qmf_bands, kRingSlots> ring;
};

struct fqmf_state {
  zr_fixed on;

  zr_input input;
  uint32_t latency;
  qmf_frame_header header;
  qmf_bank bank;
  size_t oldest_slot;
  std::array<analysis_channel, kMaxChannels> channels;
};

// ---- Signal processing

// All of a channel's samples are read before any of its slots is written, so the two may overlap.
void fqmf_analyse(const qmf_bank& bank, analysis_channel& channel, size_t oldest_slot, const float* samples,
                  qmf_channel& out) {
  const auto ring_slot = [&](size_t index) { return &channel.ring[(oldest_slot + index) % kRingSlots]; };
  std::array<qmf_bands*, kQmfSlots> newest;
  for (size_t slot = 0; slot < kQmfSlots; ++slot) newest[slot] = ring_slot(kHybridDelay + slot);

  qmf_analysis_block(bank, channel.history, newest, samples);
  qmf_hybrid_analysis(channel.hybrid, out, newest);
  for (size_t slot = 0; slot < kQmfSlots; ++slot) {
    copy_unsplit_bands(&out[slot].re(kHybridValues), ring_slot(slot)->parts + 2 * kSplitBands);
    out[slot].clear_padding();
  }
}

// ---- Methods

constexpr auto fqmf_size = zr_size_of<fqmf_state>;

zr_status fqmf_init(zr_instance* zr, zr_handle node, fqmf_state& state) {
  state.on = 1;
  return zr_init_input(zr, node, state);
}

// The bank itself does not depend on the format, so only the first call allocates.
bool fqmf_open_banks(fqmf_state& state) {
  if (!state.bank.transform && !qmf_analysis_init(state.bank)) return false;
  for (analysis_channel& channel : std::span(state.channels).first(state.input.channels)) {
    channel = {};
    qmf_hybrid_analysis_init(kHybridSplit844 | kHybridByFrequency, channel.hybrid);
  }
  state.header = header_of(state.input);
  return true;
}

std::byte* frame_base(const fqmf_state& state) {
  return static_cast<std::byte*>(state.input.buffer) - kQmfInputOffset;
}

zr_status fqmf_update(zr_instance* zr, zr_handle, fqmf_state& state) {
  zr_fetch(zr, state.input);
  zr_port_set_buffer(zr, state.input.port, frame_base(state));
  if (state.header != header_of(state.input) && !fqmf_open_banks(state)) return ZR_ERR_MEMORY;
  report_latency(zr, state.input, state.latency, state.on ? kLatency : 0);
  return ZR_OK;
}

zr_status fqmf_process(fqmf_state& state) {
  if (!state.on) return ZR_OK;
  const auto* const samples = static_cast<const float*>(state.input.buffer);
  auto* const frame = reinterpret_cast<qmf_channel*>(frame_base(state));
  for (size_t c = 0; c < state.header.channels; ++c) {
    fqmf_analyse(state.bank, state.channels[c], state.oldest_slot, samples + c * kBlockFrames, frame[c]);
  }
  state.oldest_slot = (state.oldest_slot + kQmfSlots) % kRingSlots;
  return ZR_OK;
}

void fqmf_close(zr_instance*, zr_handle, fqmf_state& state) { qmf_bank_release(state.bank); }

// ---- Descriptors

constexpr zr_info kCapacityInfo{.name = u"Maximum input channel count"};  // there is always room for eight

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(fqmf_state, on), kLocked),
    zr_config("mxin", 1, kMaxChannels, kCapacityInfo),
};

}  // namespace

constexpr zr_node_type fqmf_node = {
    .info = {.name = u"Forward HCQMF",
             .help = u"Performs a forward hybrid QMF transform with 8:4:4 splitting",
             .long_help = u"Converts from the time domain to the 77 band HCQMF domain, using 8:4:4 splitting "
                          u"on the low 3 bands of 64-band QMF data"},
    .methods = {.size = fqmf_size,
                .init = zr_typed<fqmf_init>,
                .update = zr_typed<fqmf_update>,
                .process = zr_typed<fqmf_process>,
                .close = zr_typed<fqmf_close>},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
