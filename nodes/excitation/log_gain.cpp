// The tail of the log bus: holds the gains that the bus's nodes have asked for down to a threshold of
// excitation, and applies them to the QMF frame together with a static gain.
#include <algorithm>
#include <cstddef>
#include <span>

#include "nodes/excitation/band_kernels.h"
#include "nodes/excitation/bus_ends.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

// The records don't say how many channels their three groups stand for, so on a single bus the mode does.
enum : zr_fixed { kDualBus, kSingleBus5Point1, kSingleBus7Point1 };

// 30 dB in 1/16 dB, which is 30 * 16 = 480 and so the maximum of `ethr` in the descriptors below.
constexpr zr_fixed kHighestThreshold = q4_from_db(30);

// The first four fields are parameters, which the descriptors reach by their offsets. The rest is
// derived in init and update, and process only reads it.
struct legq_state {
  zr_fixed on;
  zr_fixed gain;  // 1/16 dB
  zr_fixed ethr;  // 1/16 dB
  zr_fixed mbus;

  bus_end end;
  // The channels of the QMF frame, not the groups: with six channels this is 6 while
  // `end.own.channels` is 3.
  uint32_t channels;
  bfp_value static_gain;
};

// ---- Signal processing

// The levels include the gains. All groups give way to the loudest, so that their balance stays.
void limit_gains(std::span<exc_log_record> records, float threshold) {
  // Starting from the threshold means that `threshold - loudest` is never positive, so this step
  // can only lower a gain. With a threshold of 0.2 and groups at 0.3 and 0.1, both gains fall by
  // 0.1.
  band_array<float> loudest;
  loudest.fill(threshold);
  for (const exc_log_record& record : records) {
    for (size_t band = 0; band < kBands; ++band) loudest[band] = max_of(loudest[band], record.level[band]);
  }
  for (exc_log_record& record : records) {
    for (size_t band = 0; band < kBands; ++band) {
      const float limited = clamp_to(record.gain[band] + (threshold - loudest[band]), -1.0f, 1.0f);
      // A band within the threshold keeps its gain exactly, without the clamp to 130 dB either
      // way. The levels are not brought up to date with the lowered gains.
      record.gain[band] = loudest[band] > threshold ? limited : record.gain[band];
    }
  }
}

band_array<float> amplitudes_of(const band_array<float>& log_gains, bfp_value static_gain) {
  // Multiplying the two gains adds their exponents, and the sum is held at this floor. Exponents
  // of -20 and -15 give -35, which becomes -31.
  constexpr int32_t kLowestExponent = -31;
  band_array<float> amplitudes;
  for (size_t band = 0; band < kBands; ++band) {
    const auto [mantissa, exponent] = amplitude_from_level(log_gains[band]);
    amplitudes[band] =
        mantissa * static_gain.mantissa * pow2(std::max(exponent + static_gain.exponent, kLowestExponent));
  }
  return amplitudes;
}

// Limits the records in place, turns each group's gains into amplitudes once, and then scales
// every channel by the amplitudes of its group.
void legq_compute(const legq_state& state, exc_log_record* records) {
  const uint32_t groups = state.end.own.channels;
  // The single bus passes an array of kMaxGroups records, so the span must not follow a larger
  // channel count.
  limit_gains({records, std::min<size_t>(groups, kMaxGroups)}, level_from_q4(state.ethr));
  // When the groups don't fit the frame's channels, the frame is left as it is, without even the
  // static gain. The records have been limited by then.
  if (!is_supported_count(state.channels) || groups != q2le_group_count(state.channels)) return;

  band_array<float> amplitudes[kMaxGroups];
  for (uint32_t group = 0; group < groups; ++group) {
    amplitudes[group] = amplitudes_of(records[group].gain, state.static_gain);
  }
  const qmf_frame frame = frame_of(state.end.signal(), state.channels);
  for (size_t channel = 0; channel < frame.size(); ++channel) {
    apply_band_gains(frame[channel], state.end.signal().rate, amplitudes[group_of(channel, frame.size())]);
  }
}

// ---- Methods

constexpr auto legq_size = zr_size_of<legq_state>;
constexpr auto legq_reset = zr_default_reset;

// Starts with the threshold at its highest, so that until it is set only levels above 30 dB are
// limited.
zr_status legq_init(zr_instance* zr, zr_handle node, legq_state& state) {
  state.ethr = kHighestThreshold;
  state.end = bus_end_of(zr, node);
  return ZR_OK;
}

// From here on a single bus carries the plain frame again.
zr_status restore_channels(zr_instance* zr, legq_state& state) {
  // Two groups mean mid and side whatever the mode says. With any other count `mbus` decides: 1
  // gives six channels, otherwise eight.
  const bool stereo = state.end.own.channels == kStereoGroups;
  state.channels = stereo ? kStereo : state.mbus == kSingleBus5Point1 ? k5Point1 : k7Point1;
  zr_port_set_channels(zr, state.end.own.port, state.channels, stereo ? &kMidSideIds : &kSpeakerIds);
  return check_room(zr, state.end, kLogRecordsBytes, state.channels);
}

zr_status legq_update(zr_instance* zr, zr_handle, legq_state& state) {
  // Must come first, since `single` and the channel counts below are read from the bus end that it
  // fetches. A failure leaves the static gain and `channels` as they were.
  if (const zr_status status = fetch_bus_end(zr, state.end, state.mbus != kDualBus)) return status;
  state.static_gain = amplitude_from_level(level_from_q4(state.gain));
  if (state.end.single) return restore_channels(zr, state);
  // With two buses the frame has a bus of its own, which knows its channel count.
  state.channels = state.end.outside.channels;
  return ZR_OK;
}

zr_status legq_process(legq_state& state) {
  if (state.end.single) {
    exc_log_record records[kMaxGroups];
    // This stands outside the test of `on`: a node that is switched off skips the limiting and the
    // gains, but still extracts the records.
    extract_records(frame_of(state.end.own, state.channels), std::as_writable_bytes(std::span(records)));
    if (state.on) legq_compute(state, records);
  } else if (state.on) {
    // With two buses the records are used where they lie, so the limited gains are written back to
    // the bus.
    legq_compute(state, log_records_of(state.end.own).data());
  }
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_info kGainInfo{.name = u"Static Gain",
                            .help = u"A static gain to apply in conjunction with each QMF gain.",
                            .unit = u"dB"};
constexpr zr_info kThresholdInfo{
    .name = u"Log excitation threshold",
    .help = u"Gains will be limited, so that excitations will not exceed this threshold.",
    .unit = u"dB"};
// The names in `unit` follow the order of the mode enum, and the two have to change together.
constexpr zr_info kModeInfo{
    .name = u"Bus Mode",
    .help = u"Defines the different ways the node handles buses.",
    .long_help =
        u"The node can operate in one of 3 modes. Mode 0 is the standard 2 bus mode. Mode 1 is single bus "
        u"mode where 6 channel hcqmf data is assumed for threechannel log excitation data. Mode 2 is single "
        u"bus mode where 8 channelhcqmf data is assumed for 3 channel log excitation data. For 2 channel log "
        u"excitation data, 2 channel mid-side hcqmf data is assumed in all cases.",
    .unit = u"Dual Bus; Single Bus 6ch QMF; Single Bus 8ch QMF"};

// Limits are in 1/16 dB: -2080 is -130 dB, one whole unit of the records' scale, and 480 is 30 dB.
constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(legq_state, on), kResetClass2),
    zr_param("gain", offsetof(legq_state, gain), {.min = -2080, .max = 480, .fraction_bits = 4}, kGainInfo),
    zr_param("ethr", offsetof(legq_state, ethr),
             {.min = -480, .max = 480, .fraction_bits = 4, .initial = kHighestThreshold}, kThresholdInfo),
    zr_param("mbus", offsetof(legq_state, mbus),
             {.min = kDualBus, .max = kSingleBus7Point1, .flags = kLocked | ZR_PRIVATE}, kModeInfo),
};

}  // namespace

constexpr zr_node_type legq_node = {
    .info = {.name = u"QMF Gain (LE)", .help = u"Apply log excitation gains to the QMF domain."},
    .methods = {.size = legq_size,
                .init = zr_typed<legq_init>,
                .reset = legq_reset,
                .update = zr_typed<legq_update>,
                .process = zr_typed<legq_process>,
                .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
