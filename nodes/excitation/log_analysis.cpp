// The head of the log bus: measures the level of each group of channels in each critical band, as it was
// before the gain that the chain has applied so far.
#include <array>
#include <cstddef>
#include <span>

#include "nodes/excitation/band_kernels.h"
#include "nodes/excitation/bus_ends.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

struct q2le_state {
  zr_fixed on;
  zr_fixed nbus;
  zr_fixed preg;  // 1/16 dB
  zr_fixed hdrm;  // stays 0

  bus_end end;
};

using group_energies = std::array<band_array<double>, kMaxGroups>;

// ---- Signal processing

constexpr float kLowestLevel = -1.0f;
constexpr float kHighestLevel = level_from_db(30);

// The doublings that take each band of the frame as close to full scale as its sums allow.
band_array<int32_t> block_exponents(qmf_frame frame, zr_rate_index rate) {
  constexpr float kSmallestPeak = pow2(-23);
  const int32_t group_shift = frame.size() == kStereo ? 0 : 1;  // up to four channels add up
  const band_array<float> peaks = band_peaks(frame, rate);
  band_array<int32_t> exponents;
  for (size_t band = 0; band < kBands; ++band) {
    exponents[band] =
        bfp_headroom(max_of(peaks[band], kSmallestPeak)) - exc_band_shift[rate][band] - group_shift;
  }
  return exponents;
}

// The logarithm is taken in fractions of 260 dB and at the block exponent. One doubling more than that is
// then taken off, which turns the energy of four slots into their mean power.
float level_of_energy(float energy, int32_t exponent) {
  constexpr bfp_value kOctave = {24281.0f / 32768, -6};  // 3.01 dB
  constexpr float kExactOctave = 0.0115780765f;          // the same, to full precision
  constexpr float kSmallestEnergy = 1e-18f;
  constexpr float kSmallestLog = -0.6923077f;  // its -180 dB

  const float scaled = energy * pow2(2 * exponent);
  const float log = scaled <= kSmallestEnergy ? kSmallestLog : bfp_log2(scaled, 0, kOctave);
  return clamp_to(4.0f * (0.5f * log - kExactOctave * static_cast<float>(exponent + 1)), kLowestLevel, 1.0f);
}

void q2le_compute(const q2le_state& state, exc_log_record* records, group_energies& energies) {
  const qmf_frame frame = frame_of(state.end.signal());
  const zr_rate_index rate = state.end.signal().rate;
  energies = {};
  for (size_t channel = 0; channel < frame.size(); ++channel) {
    add_band_energies(frame[channel], rate, energies[group_of(channel, frame.size())]);
  }

  const band_array<int32_t> exponents = block_exponents(frame, rate);
  const float pre_gain = kLevelPerQ4 * static_cast<float>(state.preg);
  for (uint32_t group = 0; group < q2le_group_count(frame.size()); ++group) {
    exc_log_record& record = records[group];
    for (size_t band = 0; band < kBands; ++band) {
      const float level = level_of_energy(static_cast<float>(energies[group][band]), exponents[band]);
      record.level[band] = min_of(level - pre_gain, kHighestLevel);
    }
    if (band_count(rate) < kBands) record.level.back() = kLowestLevel;
    record.gain = {};
  }
}

// ---- Methods

constexpr auto q2le_size = zr_size_of<q2le_state>;
constexpr auto q2le_scratch = zr_scratch_of<group_energies>;
constexpr auto q2le_init = init_bus_end<q2le_state>;
constexpr auto q2le_reset = zr_default_reset;

zr_status q2le_update(zr_instance* zr, zr_handle, q2le_state& state) {
  bus_end& end = state.end;
  if (const zr_status status = fetch_bus_end(zr, end, state.nbus == kSingleBus)) return status;
  const zr_input& signal = end.signal();
  if (!end.single) zr_port_set_rate(zr, end.own.port, signal.rate);

  // The shuffle ahead of the bus is switched together with this node.
  const bool shuffled = state.on && signal.channels == kStereo;
  if (!is_supported_count(signal.channels)) return ZR_ERR_CHANCOUNT;
  if (!has_ids(signal, shuffled ? kMidSideIds : kSpeakerIds)) return ZR_ERR_CHANID;

  const uint32_t groups = q2le_group_count(signal.channels);
  const size_t record_bytes = end.single ? kLogRecordsBytes : groups * sizeof(exc_log_record);
  if (const zr_status status = check_room(zr, end, record_bytes, signal.channels)) return status;
  zr_port_set_channels(zr, end.own.port, groups, &kGroupIds);
  return ZR_OK;
}

zr_status q2le_process(q2le_state& state, group_energies& scratch) {
  if (state.end.single) {
    exc_log_record records[kMaxGroups]{};
    if (state.on) q2le_compute(state, records, scratch);
    insert_records(frame_of(state.end.own), std::as_bytes(std::span(records)));
  } else if (state.on) {
    q2le_compute(state, static_cast<exc_log_record*>(state.end.own.buffer), scratch);
  }
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_info kPreGainInfo{.name = u"Pre-gain.",
                               .help = u"The gain applied to the signal prior to entering the q2le node.",
                               .unit = u"dB"};

constexpr zr_entry_desc kChildren[] = {
    zr_version(kAnalysisVersion),
    zr_enable(offsetof(q2le_state, on)),
    zr_bus_mode(offsetof(q2le_state, nbus)),
    zr_param("preg", offsetof(q2le_state, preg),
             {.min = -2080, .max = 480, .fraction_bits = 4, .flags = kLocked}, kPreGainInfo),
    zr_headroom(offsetof(q2le_state, hdrm), kNodeHeadroomInfo),
};

}  // namespace

constexpr zr_node_type q2le_node = {
    .info = {.name = u"QMF to LogExcitation.",
             .help = u"Convert from 77 band complex data to (real) log power on 20 critical bands."},
    .methods = {.size = q2le_size,
                .scratch = q2le_scratch,
                .init = zr_typed<q2le_init>,
                .reset = q2le_reset,
                .update = zr_typed<q2le_update>,
                .process = zr_typed<q2le_process>,
                .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
