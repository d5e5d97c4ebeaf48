// The tail of the linear bus: applies each channel's band gains to the QMF frame, together with a wide-band
// gain. The gains step at the band edges; nothing smooths them.
#include <cstddef>
#include <span>

#include "nodes/excitation/band_kernels.h"
#include "nodes/excitation/bus_ends.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

struct egq_state {
  zr_fixed on;
  zr_fixed nbus;
  zr_fixed gain;  // 1/16 dB
  zr_fixed hdrm;  // stays 0

  bus_end end;
  // Mantissa and exponent of `gain`, worked out in update so that process needs no conversion.
  bfp_value wide_gain;
};

// ---- Signal processing

void egq_apply_gains(const egq_state& state, const exc_lin_record* records) {
  const qmf_frame frame = frame_of(state.end.signal());
  for (size_t channel = 0; channel < frame.size(); ++channel) {
    const exc_lin_record& record = records[channel];
    // Both exponents are added first, so one power of two serves all bands of the channel. A
    // record at unity holds a gain of 0.5 and a shift of 1; with a wide gain of mantissa 0.5 and
    // exponent 1, each band gets 0.5 * 0.5 * 2^2 = 1.
    const float scale = bounded_pow2(record.gain_shift + state.wide_gain.exponent);
    band_array<float> gains;
    for (size_t band = 0; band < kBands; ++band) {
      gains[band] = record.gain[band] * state.wide_gain.mantissa * scale;
    }
    apply_band_gains(frame[channel], state.end.signal().rate, gains);
  }
}

// ---- Methods

constexpr auto egq_size = zr_size_of<egq_state>;
constexpr auto egq_init = init_bus_end<egq_state>;
constexpr auto egq_reset = zr_default_reset;
constexpr auto egq_close = zr_default_close;

zr_status egq_update(zr_instance* zr, zr_handle, egq_state& state) {
  bus_end& end = state.end;
  if (const zr_status status = fetch_bus_end(zr, end, state.nbus == kSingleBus)) return status;
  // The gains are applied by the signal's rate, so records made for another rate would not fit its
  // bands.
  if (end.own.rate != end.signal().rate) return ZR_ERR_RATE;
  state.wide_gain = amplitude_from_q4(state.gain);
  // Comes last, so its refusal is seen only once the rates agree.
  return check_linear_room(zr, end);
}

// On a single bus the records travel inside the frame and are copied out before use, even when the
// node is off; `on` decides only whether the gains are applied. On a separate bus they are read in
// place, and a node that is off does nothing.
zr_status egq_process(egq_state& state) {
  if (state.end.single) {
    exc_lin_record records[kMaxChannels];
    const qmf_frame frame = frame_of(state.end.own);
    extract_records(frame, std::as_writable_bytes(std::span(records, frame.size())));
    if (state.on) egq_apply_gains(state, records);
  } else if (state.on) {
    egq_apply_gains(state, lin_records_of(state.end.own).data());
  }
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_info kBusCountInfo{.name = u"Bus Number",
                                .help = u"The total input/output bus number of this node."};
constexpr zr_info kGainInfo{.name = u"Wide band gain",
                            .help = u"A wide band gain to apply in conjunction with each QMF gain.",
                            .unit = u"dB"};

// The wide-band gain runs from -288/16 = -18 dB to 960/16 = 60 dB, so unlike the limiter's boost
// it can also turn the signal down.
constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(egq_state, on), kResetClass2),
    zr_bus_mode(offsetof(egq_state, nbus), kLocked | ZR_PRIVATE, kBusCountInfo),
    zr_param("gain", offsetof(egq_state, gain),
             {.min = -288, .max = 960, .fraction_bits = 4, .flags = kLocked}, kGainInfo),
    zr_headroom(offsetof(egq_state, hdrm)),
};

}  // namespace

constexpr zr_node_type egq_node = {
    .info = {.name = u"QMF Gain (E)", .help = u"Apply linear excitation bus gains to the QMF domain."},
    .methods = {.size = egq_size,
                .init = zr_typed<egq_init>,
                .reset = egq_reset,
                .update = zr_typed<egq_update>,
                .process = zr_typed<egq_process>,
                .close = egq_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
