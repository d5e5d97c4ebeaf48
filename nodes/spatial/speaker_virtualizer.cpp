// `tvsq` makes a front pair of loudspeakers play the surround channels of 5.1 or 7.1 as if from the sides.
// Stereo has none, and passes.
#include <algorithm>
#include <cstddef>

#include "nodes/nodes.h"
#include "nodes/spatial/speaker_core.h"
#include "nodes/spatial/speaker_filters.h"

namespace talvo {
namespace {

constexpr zr_fixed kDefaultAngle = 1;  // 10 degrees
// Both defaults serve twice, in tvsq_init and as initial values in kChildren, so state and
// descriptor agree.
constexpr zr_fixed kDefaultDecorrelator = 1;

struct tvsq_state {
  zr_fixed on;
  zr_fixed ofmt;
  zr_fixed angl;
  zr_fixed dcor;
  zr_fixed sbnd;
  zr_fixed hdrm;  // 1/1024 dB

  bool active;  // `on` as of the last update
  zr_input input;
  tvsq_core core;
};

// ---- Configuration

tvsq_config config_of(const tvsq_state& state) {
  // A negative parameter becomes a huge unsigned number in the cast, so the upper limits in
  // validate catch it too: an angl of -1 turns into 4294967295 and is refused as not below 6.
  tvsq_config config{.on = state.on != 0,
                     .ofmt = static_cast<uint32_t>(state.ofmt),
                     .angl = static_cast<uint32_t>(state.angl),
                     .dcor = static_cast<uint32_t>(state.dcor),
                     .sbnd = static_cast<uint32_t>(state.sbnd),
                     .rate = state.input.rate,
                     .channels = state.input.channels,
                     .frame = frame_of(state.input).data()};
  // Looks up all speakers, present or not. An absent one gets the channel count as its position,
  // which lacks_a_speaker tests for.
  for (uint32_t channel = 0; channel < kMaxChannels; ++channel) {
    config.positions[channel] = position_of(state.input, kSpeakerIds[channel]);
  }
  return config;
}

// Whether the core would have to read a channel that is not there.
bool lacks_a_speaker(const tvsq_config& config) {
  if (!config.on || config.channels == kStereo) return false;
  // The first six speakers are those of 5.1, so the back pair is asked for only when the input is
  // 7.1. LFE is exempt because the core does not read it.
  for (uint32_t channel = 0; channel < config.channels; ++channel) {
    if (channel != kLfe && config.positions[channel] == config.channels) return true;
  }
  return false;
}

// Expects a failure: ok has no case of its own and would come out as ZR_ERR_STATE, like the angle,
// decorrelator and start band errors.
zr_status tvsq_error(tvsq_result result) {
  if (result == tvsq_result::bad_channels || result == tvsq_result::bad_ofmt) return ZR_ERR_CHANCOUNT;
  return result == tvsq_result::bad_rate ? ZR_ERR_RATE : ZR_ERR_STATE;
}

// ---- Methods

constexpr auto tvsq_size = zr_size_of<tvsq_state>;
constexpr auto tvsq_scratch = zr_scratch_of<tvsq_work>;
constexpr auto tvsq_reset = zr_default_reset;

zr_status tvsq_init(zr_instance* zr, zr_handle node, tvsq_state& state) {
  state.angl = kDefaultAngle;
  state.dcor = kDefaultDecorrelator;
  return zr_init_input(zr, node, state);
}

zr_status tvsq_update(zr_instance* zr, zr_handle, tvsq_state& state) {
  constexpr uint32_t kHeadroomPerDoubling = 6 * 1024;
  const zr_input& input = state.input;
  zr_fetch(zr, state.input);

  const tvsq_config config = config_of(state);
  // Runs while the node is off as well, because the core must see that change in order to arm the
  // flush of the decorrelator.
  const tvsq_result result = tvsq_configure(state.core, config);
  if (result != tvsq_result::ok) return tvsq_error(result);
  if (lacks_a_speaker(config)) return ZR_ERR_CHANID;
  state.active = state.on;

  // While on, the output has two or six channels in the standard order, even for stereo input;
  // while off, the input's own layout is passed on.
  zr_port_set_channels(zr, input.port, state.on ? tvsq_out_channels(state.core) : input.channels,
                       state.on ? &kSpeakerIds : &input.ids);
  // Three doublings for 7.1 make 18 dB, stored as 18432 in units of 1/1024 dB. 5.1 has two and
  // stereo none.
  state.hdrm = static_cast<zr_fixed>(kHeadroomPerDoubling * tvsq_headroom(state.core));
  return ZR_OK;
}

zr_status tvsq_process(tvsq_state& state, tvsq_work& work) {
  if (!state.active) return ZR_OK;
  if (state.input.channels == kStereo) {
    // With six outputs, channels 2 to 5 would otherwise keep whatever was in the frame. With two,
    // the span is empty and nothing is written.
    std::ranges::fill(frame_of(state.input, tvsq_out_channels(state.core)).subspan(kStereo), qmf_channel{});
  } else {
    tvsq_process_core(state.core, work);
  }
  return ZR_OK;
}

// Makes tvsq_process leave the frame alone until another update sets active.
void tvsq_close(zr_instance*, zr_handle, tvsq_state& state) { state.active = false; }

// ---- Descriptors

constexpr zr_info kFormatInfo{
    .name = u"Output Format",
    .help = u"Whether the virtual surrounds join the front pair or keep their channels.",
    .unit = u"2 Channels;6 Channels;"};
constexpr zr_info kAngleInfo{.name = u"Speaker angle",
                             .help = u"The angle of each loudspeaker from the centre line.",
                             .unit = u"5 deg;10 deg;15 deg;20 deg;25 deg;30 deg;"};
constexpr zr_info kDecorrelatorInfo{.name = u"Decorrelator",
                                    .help = u"Makes the two surrounds differ before they are filtered.",
                                    .unit = u"0 for disable;1 for enable "};
constexpr zr_info kStartBandInfo{.name = u"Start band", .help = u"The first band that is virtualised."};

// The limits agree with those in validate, down to the last start band of kQmfValues - 1, so a
// value in range is not refused.
constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(tvsq_state, on)),
    zr_param("ofmt", offsetof(tvsq_state, ofmt), {.min = 0, .max = 1, .flags = kResetClass2}, kFormatInfo),
    zr_param("angl", offsetof(tvsq_state, angl),
             {.min = 0, .max = kSpeakerAngles - 1, .initial = kDefaultAngle, .flags = kResetClass2},
             kAngleInfo),
    zr_param("dcor", offsetof(tvsq_state, dcor),
             {.min = 0, .max = 1, .initial = kDefaultDecorrelator, .flags = kResetClass2}, kDecorrelatorInfo),
    zr_param("sbnd", offsetof(tvsq_state, sbnd), {.min = 0, .max = kQmfValues - 1, .flags = kResetClass2},
             kStartBandInfo),
    zr_headroom(offsetof(tvsq_state, hdrm)),
};

}  // namespace

constexpr zr_node_type tvsq_node = {
    .info = {.name = u"Talvo Virtual Speaker", .help = u"Create virtual surround sound over loudspeakers."},
    .methods = {.size = tvsq_size,
                .scratch = tvsq_scratch,
                .init = zr_typed<tvsq_init>,
                .reset = tvsq_reset,
                .update = zr_typed<tvsq_update>,
                .process = zr_typed<tvsq_process>,
                .close = zr_typed<tvsq_close>},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
