// `thq` turns whichever speaker channels arrive into the two signals for a pair of headphones. The back pair
// of 7.1 joins the surrounds; the LFE channel is dropped.
#include <cstddef>

#include "nodes/nodes.h"
#include "nodes/qmf/vector_kernels.h"
#include "nodes/spatial/headphone_core.h"
#include "nodes/units.h"

namespace talvo {
namespace {

struct thq_state {
  zr_fixed hdrm;  // 1/16 dB
  zr_fixed on;
  zr_fixed revb;  // 1/16 dB

  bool active;  // `on` as of the last update
  zr_input input;
  zr_input configured;                        // the input that the room belongs to
  const qmf_channel* speakers[kMaxChannels];  // by `speaker`; silence for those that are absent
  bool has_back_pair;
  thq_core core;
};

struct thq_work {
  qmf_slot surround_sums[2];
};

// ---- Signal processing

constexpr qmf_channel kSilence{};

// Gives absent speakers silence to read, so render_slot needs no test for them. The pointers lead
// into the input's frame, hence the call after each fetch.
void find_speakers(thq_state& state) {
  const qmf_frame frame = frame_of(state.input);
  for (uint32_t channel = 0; channel < kMaxChannels; ++channel) {
    const uint32_t position = position_of(state.input, kSpeakerIds[channel]);
    state.speakers[channel] = position < frame.size() ? &frame[position] : &kSilence;
  }
  // One back channel is enough. The missing one points at silence and adds nothing to its side.
  state.has_back_pair = state.speakers[kLeftBack] != &kSilence || state.speakers[kRightBack] != &kSilence;
}

// Works in place: the ears overwrite the first two channels of the frame that holds the feeds. The
// core loads four values from every feed before it stores those four, so nothing is lost.
void render_slot(thq_state& state, size_t slot, thq_work& work) {
  const auto feed = [&](uint32_t channel) -> const qmf_slot& { return (*state.speakers[channel])[slot]; };
  const auto surround = [&](uint32_t side) -> const qmf_slot& {
    if (!state.has_back_pair) return feed(kLeftSurround + side);
    qmf_slot& sum = work.surround_sums[side];
    qmf_add(sum.parts, feed(kLeftSurround + side).parts, feed(kLeftBack + side).parts, kSlotValues);
    return sum;
  };
  const qmf_frame ears = frame_of(state.input, kStereo);
  thq_process_slot(state.core, {feed(kLeft), feed(kRight), feed(kCentre), surround(kLeft), surround(kRight)},
                   ears[kLeft][slot], ears[kRight][slot]);
}

// 24 dB, and 6 dB more for each step that the reverberation level has reached.
zr_fixed headroom_for(uint32_t channels, zr_fixed revb) {
  // Thresholds are in 1/16 dB, and every matching row counts. 5.1 at revb 0 has passed -187 but
  // not 81, which gives 30 dB; 7.1 from 147 up gets 24 + 18 = 42 dB.
  constexpr struct {
    uint32_t channels;
    zr_fixed revb;
  } kSteps[] = {{kStereo, -158},  {kStereo, 111}, {k5Point1, -187}, {k5Point1, 81},
                {k7Point1, -254}, {k7Point1, 11}, {k7Point1, 147}};

  if (!is_supported_count(channels)) return 0;
  int db = 24;
  for (const auto& step : kSteps) db += step.channels == channels && revb >= step.revb ? 6 : 0;
  return q4_from_db(db);
}

// ---- Methods

constexpr auto thq_size = zr_size_of<thq_state>;
constexpr auto thq_scratch = zr_scratch_of<thq_work>;
constexpr auto thq_reset = zr_default_reset;

zr_status thq_init(zr_instance* zr, zr_handle node, thq_state& state) {
  state.input = state.configured = zr_input_of(zr, node);
  return ZR_OK;
}

// Returns 1 when the headroom has changed, and when the node has been switched off.
zr_status thq_update(zr_instance* zr, zr_handle, thq_state& state) {
  const zr_input& input = state.input;
  zr_fetch(zr, state.input);
  if (!is_supported(input.rate)) return ZR_ERR_RATE;

  // Needs the old value of active, which is overwritten further down. Switching off empties the
  // room, so that no old echoes sound when the node is switched on again.
  const bool switched_off = state.active && !state.on;
  const bool new_format = input.rate != state.configured.rate ||
                          input.channels != state.configured.channels ||
                          !has_ids(input, state.configured.ids);
  // Must come before the reverberation gain, which is multiplied into the room weights of the
  // filters chosen here. A mere change of revb leaves the lines alone, so the echoes continue.
  if (switched_off || new_format) thq_configure(state.core, thq_filter_sets[input.rate]);
  thq_set_reverb_gain(state.core, amplitude_from_q4(state.revb));
  find_speakers(state);
  state.configured = input;
  state.active = state.on;

  zr_port_set_channels(zr, input.port, state.on ? kStereo : input.channels,
                       state.on ? &kSpeakerIds : &input.ids);

  // Taken before hdrm is replaced. On switching off it counts as 0, which differs from the 24 dB
  // or more of a supported layout and so makes the method return 1 even if the headroom is the
  // same.
  const zr_fixed reported = switched_off ? zr_fixed{0} : state.hdrm;
  state.hdrm = headroom_for(input.channels, state.revb);
  return state.hdrm != reported;
}

// Goes by active and not by on, so a switch takes effect only once thq_update has prepared the
// room and the speaker table for it.
zr_status thq_process(thq_state& state, thq_work& work) {
  if (!state.active) return ZR_OK;
  for (size_t slot = 0; slot < kQmfSlots; ++slot) render_slot(state, slot, work);
  return ZR_OK;
}

// ---- Descriptors

constexpr zr_info kReverbInfo{.name = u"Reverberation", .help = u"The level of the room.", .unit = u"dB"};

// Four fraction bits make the range of revb -130 to 12 dB.
constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(thq_state, on), kResetClass2),
    zr_param("revb", offsetof(thq_state, revb),
             {.min = -2080, .max = 192, .fraction_bits = 4, .flags = kResetClass2}, kReverbInfo),
    zr_param("hdrm", offsetof(thq_state, hdrm),
             {.min = 0, .max = 768, .fraction_bits = 4, .flags = kReadOnly}, kHeadroomInfo),
};

}  // namespace

constexpr zr_node_type thq_node = {
    .info = {.name = u"Talvo Headphone", .help = u"Surround sound virtualization for headphones."},
    .methods = {.size = thq_size,
                .scratch = thq_scratch,
                .init = zr_typed<thq_init>,
                .reset = thq_reset,
                .update = zr_typed<thq_update>,
                .process = zr_typed<thq_process>},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
