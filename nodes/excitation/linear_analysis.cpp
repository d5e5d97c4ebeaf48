// The head of the linear bus: measures the power of each channel in each critical band, and starts all gains
// at unity.
#include <algorithm>
#include <cstddef>
#include <span>

#include "nodes/excitation/band_kernels.h"
#include "nodes/excitation/bus_ends.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

struct q2e_state {
  zr_fixed on;
  zr_fixed nbus;
  zr_fixed hdrm;  // stays 0

  bus_end end;
};

// ---- Signal processing

constexpr int32_t kSlotsShift = 2;  // from the energy of four slots to their mean power
static_assert(kQmfSlots == 1 << kSlotsShift);

void set_unity_gains(exc_lin_record& record) {
  record.gain.fill(0.5f);
  record.gain_shift = 1;
}

// The doublings that bring a band's energy into [0.5, 1). They stop where a fixed-point sum would: faint
// energies stay below that range, and those of parts beyond full scale above it.
int32_t energy_shift(float energy, int32_t band_shift) {
  constexpr int32_t kMostDoublings = 2 * 14 + 23;  // 14 of the parts, then 23 of the sum of their squares
  return std::max(normalise(max_of(energy, pow2(-kMostDoublings - 1))).shift, -2 * band_shift);
}

void q2e_compute(qmf_frame frame, zr_rate_index rate, std::span<exc_lin_record> records) {
  band_array<float> largest{};
  for (size_t channel = 0; channel < frame.size(); ++channel) {
    band_array<double> energies{};
    add_band_energies(frame[channel], rate, energies);
    for (size_t band = 0; band < kBands; ++band) {
      records[channel].level[band] = static_cast<float>(energies[band]);
      largest[band] = max_of(largest[band], records[channel].level[band]);
    }
  }

  band_array<int32_t> shifts;
  for (size_t band = 0; band < kBands; ++band) {
    shifts[band] = energy_shift(largest[band], exc_band_shift[rate][band]);
  }
  for (exc_lin_record& record : records) {
    for (size_t band = 0; band < kBands; ++band) {
      record.level[band] *= pow2(shifts[band]);
      record.level_shift[band] = -shifts[band] - kSlotsShift;
    }
    set_unity_gains(record);
  }
}

// ---- Methods

constexpr auto q2e_size = zr_size_of<q2e_state>;
constexpr auto q2e_init = init_bus_end<q2e_state>;
constexpr auto q2e_reset = zr_default_reset;
constexpr auto q2e_close = zr_default_close;

zr_status q2e_update(zr_instance* zr, zr_handle, q2e_state& state) {
  bus_end& end = state.end;
  if (const zr_status status = fetch_bus_end(zr, end, state.nbus == kSingleBus)) return status;
  const zr_input& signal = end.signal();
  // Before the count is checked, or the nodes that follow would hide its refusal behind one of the rate.
  zr_port_set_rate(zr, end.own.port, signal.rate);
  if (const zr_status status = check_linear_room(zr, end)) return status;
  zr_port_set_channels(zr, end.own.port, signal.channels, &signal.ids);
  return ZR_OK;
}

zr_status q2e_process(q2e_state& state) {
  const qmf_frame frame = frame_of(state.end.signal());
  const zr_rate_index rate = state.end.signal().rate;
  if (state.end.single) {
    exc_lin_record room[kMaxChannels]{};
    const std::span records(room, frame.size());
    std::ranges::for_each(records, set_unity_gains);
    if (state.on) q2e_compute(frame, rate, records);
    insert_records(frame, std::as_bytes(records));
  } else if (state.on) {
    q2e_compute(frame, rate, {static_cast<exc_lin_record*>(state.end.own.buffer), frame.size()});
  }
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_entry_desc kChildren[] = {
    zr_version(kAnalysisVersion),
    zr_enable(offsetof(q2e_state, on), kResetClass2),
    zr_bus_mode(offsetof(q2e_state, nbus)),
    zr_headroom(offsetof(q2e_state, hdrm)),
};

}  // namespace

constexpr zr_node_type q2e_node = {
    .info = {.name = u"QMF to Linear Excitation.",
             .help = u"Convert from 77 band complex data to (real) linear power on 20 critical bands "
                     u"averaged over the 4 blocks."},
    .methods = {.size = q2e_size,
                .init = zr_typed<q2e_init>,
                .reset = q2e_reset,
                .update = zr_typed<q2e_update>,
                .process = zr_typed<q2e_process>,
                .close = q2e_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
