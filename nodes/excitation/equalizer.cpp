// The equalizer on the linear bus. Its dynamic gains, the listener's graphic equalizer, act on all channels
// alike; its static gains correct each loudspeaker. The visualisation is shown the signal between the two.
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "nodes/excitation/equalizer_core.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

// `gsta` lists up to eight entries, each a channel id and a gain for every band of the current rate.
constexpr uint32_t kStaticListLength = kMaxChannels * (1 + kBands) + 1;

// The static correction of one speaker. While `listed` is false the gains are not applied, and the
// channel passes through unchanged.
struct speaker_gains {
  bool listed;
  eqe_gain_record gains;
};

// The fields down to `display` are parameters, which kChildren ties to their ids by offset. The
// rest is derived: the callbacks turn `gdyn` into `dynamic` and `gsta` into `speakers`, and
// eqe_process uses only those results, never the decibel values themselves.
struct eqe_state {
  zr_fixed onst;
  zr_fixed ondy;
  zr_fixed even;
  std::array<zr_fixed, kStaticListLength> gsta;  // gains in 1/16 dB
  band_array<zr_fixed> gdyn;                     // 1/16 dB
  // What the dynamic gains do at present, for display; all zero while `ondy` is off.
  display_gains dig;
  // The summed powers after the dynamic gains, with one shift for all bands.
  display_lin_exc display;

  zr_input input;
  eqe_gain_record dynamic;
  // The same index selects a channel's record on the bus, so there may be no more records than
  // kMaxChannels.
  std::array<speaker_gains, kMaxChannels> speakers;  // by position
};

// ---- Signal processing

// Anything but a channel id ends the list, and of two entries for one speaker the first counts.
void eqe_static_gains(eqe_state& state) {
  // Clearing first means that a speaker dropped from the list loses its old gains, even when the
  // loop returns early.
  state.speakers = {};
  // The rate sets the stride of the list. At 32000 Hz an entry is 20 numbers long, an id and 19
  // gains, so the third entry starts at index 40; at the other rates it is 21 long and the third
  // starts at 42. A list laid out for one stride is therefore read wrongly with the other.
  const size_t bands = band_count(state.input.rate);
  for (size_t n = 0; n < kMaxChannels; ++n) {
    const std::span entry = std::span(state.gsta).subspan(n * (1 + bands), 1 + bands);
    if (entry.front() < 1 || entry.front() > ZR_CHAN_LAST) return;
    const size_t position = std::ranges::find(kSpeakerIds, entry.front()) - kSpeakerIds.begin();
    // A valid id without a position below kMaxChannels is passed over, and the list goes on after
    // it.
    if (position < kMaxChannels && !state.speakers[position].listed) {
      state.speakers[position] = {.listed = true, .gains = eqe_gains_from_q4(entry.subspan(1))};
    }
  }
}

void apply_static_gains(const eqe_state& state, std::span<exc_lin_record> records) {
  bool applied = false;
  for (size_t channel = 0; channel < records.size(); ++channel) {
    if (!state.speakers[channel].listed) continue;
    eqe_apply(state.speakers[channel].gains, records[channel]);
    applied = true;
  }
  // Each speaker has gains of its own, so the records no longer share their shifts and have to be
  // brought back to common ones. If no channel was changed, the shifts are as they were and the
  // pass is saved.
  if (applied) eqe_align_exponents(records);
}

// ---- Methods

constexpr auto eqe_size = zr_size_of<eqe_state>;
constexpr auto eqe_init = zr_init_input<eqe_state>;
constexpr auto eqe_reset = zr_default_reset;

// The callbacks, eqe_postupdate and eqe_process all take the rate or the records from this input,
// so it has to be fetched before they can follow a change of the stream.
zr_status eqe_update(zr_instance* zr, zr_handle, eqe_state& state) {
  zr_fetch(zr, state.input);
  return ZR_OK;
}

// Both callbacks also fire after a change of rate, which changes the number of bands.
zr_status eqe_on_set_gsta(zr_instance* zr, zr_handle parameter, void*) {
  eqe_static_gains(zr_owner<eqe_state>(zr, parameter));
  return ZR_OK;
}

zr_status eqe_on_set_gdyn(zr_instance* zr, zr_handle parameter, void*) {
  auto& state = zr_owner<eqe_state>(zr, parameter);
  // At 32000 Hz only 19 gains are converted; the band left over gets a gain of 1.
  state.dynamic = eqe_gains_from_q4(std::span(state.gdyn).first(band_count(state.input.rate)));
  return ZR_OK;
}

// Clearing first shows a flat curve while the dynamic gains are off, and leaves a 0 in the last
// band at 32000 Hz, where only 19 gains are copied.
zr_status eqe_postupdate(zr_instance*, zr_handle, eqe_state& state) {
  state.dig = {};
  if (state.ondy) std::copy_n(state.gdyn.begin(), band_count(state.input.rate), state.dig.begin());
  return ZR_OK;
}

// The order matters. The dynamic gains add the same shifts to every record, so shifts that were
// common stay common, as eqe_sum_powers needs. The static gains come last because they differ by
// speaker and would otherwise show up in the display.
zr_status eqe_process(eqe_state& state) {
  const std::span<exc_lin_record> records = lin_records_of(state.input);
  if (state.ondy) {
    for (exc_lin_record& record : records) eqe_apply(state.dynamic, record);
  }
  // eqe_sum_powers reads the first record, so it must not be called without any.
  if (state.even && !records.empty()) {
    state.display = eqe_sum_powers(records);
  } else {
    // The shift keeps its last value, which does no harm since zero is zero under any shift.
    state.display.dlix = {};
  }
  if (state.onst) apply_static_gains(state, records);
  return ZR_OK;
}

void eqe_close(zr_instance*, zr_handle, eqe_state& state) { state.dig = {}; }

// ---- Descriptors

constexpr zr_info kStaticEnableInfo{
    .name = u"Static Equalization", .help = u"Turns static equalization on or off.", .unit = u"off;on"};
constexpr zr_info kDynamicEnableInfo{
    .name = u"Dynamic Equalization", .help = u"Turns dynamic equalization on or off.", .unit = u"off;on"};
constexpr zr_info kStaticGainsInfo{
    .name = u"Static gains",
    .help = u"Gains for speaker equalization.",
    .long_help =
        u"The static gains can be used to compensate for imperfections in a loudspeaker's frequency "
        u"response by applying static gains in 20 frequency bands. The gain values may be specified "
        u"for each channel being processed.",
    .unit = u"dB"};
constexpr zr_info kDynamicGainsInfo{
    .name = u"Dynamic gains",
    .help = u"Sets the gains for the Std. Equalizer.",
    .long_help =
        u"The parameter is used for setting the gains in each of the three different equalizer "
        u"modes. When changing the mode, the gains must also be updated accordingly.",
    .unit = u"dB"};
constexpr zr_info kDisplayGainsInfo{
    .name = u"Display Gains.",
    .help =
        u"Gains to be applied to the audio in a format suitable for representation using a visualizer. "
        u"This does not include gains applied by the static equalizer.",
    .unit = u"dB"};
constexpr zr_info kDisplayPowersInfo{
    .name = u"Display Linear Excitations.",
    .help =
        u"Excitations on the bus after the application of the dynamic gains (but before the static "
        u"gains).",
    .long_help = u"This is for use with a visualizer."};
// A power is its entry in `dlix` times 2 to the power of this shift: 0.25 with a shift of 3 stands
// for 2.
constexpr zr_info kDisplayShiftInfo{.name = u"Display Linear Excitations shift.",
                                    .help = u"Shift to be applied to the display excitations.",
                                    .long_help = kDisplayPowersInfo.long_help};
constexpr zr_info kDisplayEnableInfo{.name = u"Visualiser On parameter",
                                     .help = u"Enables display gains to be calculated.",
                                     .unit = u"off;on"};

// These callbacks are what carries a new list into the processing. Without them a write would
// change the parameter but not the sound.
constexpr zr_param_callbacks kStaticGainCallbacks{.update = eqe_on_set_gsta};
constexpr zr_param_callbacks kDynamicGainCallbacks{.update = eqe_on_set_gdyn};

// The limits are in the stored units: 576 sixteenths make 36 dB for `gdyn`, and 480 make 30 dB for
// `gsta`. The channel ids in `gsta` share the limits of its gains. `dlix` is raw because it holds
// floats, unlike the zr_fixed parameters around it.
constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_param("onst", offsetof(eqe_state, onst), {.min = 0, .max = 1}, kStaticEnableInfo),
    zr_param("ondy", offsetof(eqe_state, ondy), {.min = 0, .max = 1}, kDynamicEnableInfo),
    zr_param("gsta", offsetof(eqe_state, gsta),
             {.min = -480,
              .max = 480,
              .count = kStaticListLength,
              .flags = kResetClass2 | ZR_PRIVATE,
              .callbacks = &kStaticGainCallbacks},
             kStaticGainsInfo),
    zr_param(
        "gdyn", offsetof(eqe_state, gdyn),
        {.min = -576, .max = 576, .fraction_bits = 4, .count = kBands, .callbacks = &kDynamicGainCallbacks},
        kDynamicGainsInfo),
    zr_display_gains(offsetof(eqe_state, dig), kDisplayGainsInfo),
    zr_param(
        "dlix", offsetof(eqe_state, display.dlix),
        {.min = 0, .max = 0, .count = kBands, .flags = kReadOnly | ZR_PRIVATE, .data_type = ZR_DATATYPE_RAW},
        kDisplayPowersInfo),
    zr_param("dlxs", offsetof(eqe_state, display.dlxs),
             {.min = -kMaxDisplayShift, .max = kMaxDisplayShift, .flags = kReadOnly}, kDisplayShiftInfo),
    zr_param("even", offsetof(eqe_state, even), {.min = 0, .max = 1}, kDisplayEnableInfo),
};

}  // namespace

constexpr zr_node_type eqe_node = {
    .info = {.name = u"Equalizer",
             .help = u"Adjusts the spectrum in a configurable number of frequency bands.",
             .long_help = u"The equalizer provides a number of options for modifying the frequency bands.The "
                          u"options includes manual band adjustment, basic tone controls (bass/treble) and "
                          u"multiband graphic EQ. The equalizer may also apply a static set of gains to "
                          u"compensate for a loudspeaker's frequency response. Separate sets of static gains "
                          u"may be provided for each channel."},
    .methods = {.size = eqe_size,
                .init = zr_typed<eqe_init>,
                .reset = eqe_reset,
                .update = zr_typed<eqe_update>,
                .postupdate = zr_typed<eqe_postupdate>,
                .process = zr_typed<eqe_process>,
                .close = zr_typed<eqe_close>},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
