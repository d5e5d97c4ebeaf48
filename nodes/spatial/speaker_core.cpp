// Every channel is rendered at its own level, so only the filters, which are stored at half gain, need a
// doubling.
#include "nodes/spatial/speaker_core.h"

#include <algorithm>

#include "nodes/qmf/vector_kernels.h"
#include "nodes/spatial/speaker_filters.h"

namespace talvo {
namespace {

// Twice the square of 0.707 is about 1, so the two speakers together play the centre at its own
// power.
constexpr float kCentreGain = 0.707f;  // to each of two speakers

// The decorrelator's echoes: of the channel itself, and of the opposite one.
constexpr float kOwnEcho = 0.25f;
constexpr float kCrossEcho = 0.1f;

using slot_pair = std::array<const qmf_slot*, 2>;

// ---- Configuration

tvsq_result validate(const tvsq_config& config) {
  // The rate and the angle index the filter table, and sbnd sets the length of a copy, so
  // tvsq_configure uses none of them before they have passed here.
  if (!is_supported(config.rate)) return tvsq_result::bad_rate;
  if (!is_supported_count(config.channels)) return tvsq_result::bad_channels;
  if (config.ofmt > 1) return tvsq_result::bad_ofmt;
  if (config.angl >= kSpeakerAngles) return tvsq_result::bad_angl;
  if (config.dcor > 1) return tvsq_result::bad_dcor;
  if (config.sbnd >= kQmfValues) return tvsq_result::bad_sbnd;
  return tvsq_result::ok;
}

// Angle, decorrelator and start band are left out, because a change in them does not call for new
// rings.
bool same_stream(const tvsq_config& a, const tvsq_config& b) {
  return a.rate == b.rate && a.channels == b.channels && a.ofmt == b.ofmt && a.frame == b.frame;
}

bool decorrelates(const tvsq_config& config) { return config.on && config.dcor; }

void open_rings(tvsq_core& core) {
  qmf_slot* storage = core.storage;
  for (qmf_slot_ring& ring : core.rings) storage = qmf_ring_init(ring, kDecorrelatorSlots, storage);
  core.slots_to_flush = 0;
}

// What the rings hold when the decorrelator stops must not be heard when it starts again.
void arm_flush(tvsq_core& core) {
  // One slot less than a ring holds, which is the length of the delay: that much old echo would
  // otherwise still come out. If the node was switched off, the count waits until processing
  // resumes.
  core.slots_to_flush = kDecorrelatorSlots - 1;
  for (const uint32_t side : {kLeft, kRight}) core.positions_before_flush[side] = core.rings[side].position;
}

// The weights cover kQmfValues, and the rest of the slot stays zero, so virtualise multiplies the
// padding by zero.
qmf_slot interleaved(const tvsq_weights& weights) {
  qmf_slot slot{};
  for (size_t value = 0; value < kQmfValues; ++value) {
    slot.re(value) = weights.re[value];
    slot.im(value) = weights.im[value];
  }
  return slot;
}

// ---- One slot

const qmf_slot& input(const tvsq_core& core, uint32_t channel, size_t slot) {
  // Positions are not checked here. tvsq_update refuses an input that lacks a speaker the core
  // reads; the LFE channel is not one of them.
  return core.config.frame[core.config.positions[channel]][slot];
}

slot_pair gather_surrounds(const tvsq_core& core, size_t slot, tvsq_work& work) {
  slot_pair surrounds;
  for (const uint32_t side : {kLeft, kRight}) {
    surrounds[side] = &input(core, kLeftSurround + side, slot);
    if (core.config.channels != k7Point1) continue;
    qmf_add(work.sums[side].parts, surrounds[side]->parts, input(core, kLeftBack + side, slot).parts,
            kSlotValues);
    surrounds[side] = &work.sums[side];
  }
  return surrounds;
}

// Silences the slots that are read next. If the decorrelator is running again, it moves the rings on itself.
void flush_slot(tvsq_core& core) {
  --core.slots_to_flush;
  for (const uint32_t side : {kLeft, kRight}) {
    qmf_slot_ring& ring = core.rings[side];
    const uint32_t position = ring.position;
    qmf_ring_clear(ring, 1);
    // decorrelate, which follows in the same slot, advances the rings, so the position is put back
    // here to keep them from moving twice.
    if (core.config.dcor) {
      ring.position = position;
    } else if (core.slots_to_flush == 0) {
      ring.position = core.positions_before_flush[side];
    }
  }
}

// The left side adds its echo and the right side subtracts its own, so their combs interleave.
slot_pair decorrelate(tvsq_core& core, slot_pair in, tvsq_work& work) {
  // The right ring is fed from the finished left output, so the left side has to come first. A
  // single 1 on the left gives 1 at once and 0.25 four slots later on the left, and -0.1 after
  // four slots and -0.025 after eight on the right.
  auto& [left_ring, right_ring] = core.rings;
  auto& [left, right] = work.decorrelated;
  qmf_mix2(qmf_ring_advance(left_ring).parts, in[kLeft]->parts, in[kRight]->parts, kOwnEcho, kCrossEcho,
           kSlotValues);
  qmf_add(left.parts, in[kLeft]->parts, qmf_ring_read(left_ring, 1).parts, kSlotValues);
  qmf_mix2(qmf_ring_advance(right_ring).parts, left.parts, in[kRight]->parts, kCrossEcho, kOwnEcho,
           kSlotValues);
  qmf_sub(right.parts, in[kRight]->parts, qmf_ring_read(right_ring, 1).parts, kSlotValues);
  return {&left, &right};
}

void virtualise(tvsq_core& core, slot_pair surrounds, tvsq_work& work) {
  // Has to precede decorrelate, which would otherwise read old echo.
  if (core.slots_to_flush > 0) flush_slot(core);
  const slot_pair sources = core.config.dcor ? decorrelate(core, surrounds, work) : surrounds;
  for (const uint32_t side : {kLeft, kRight}) {
    float* const out = work.virtualised[side].parts;
    qmf_mul(out, sources[side]->parts, core.same_side.parts, kSlotValues);
    qmf_mul(work.term.parts, sources[kRight - side]->parts, core.other_side.parts, kSlotValues);
    qmf_add(out, out, work.term.parts, kSlotValues);
    qmf_scale_pow2_up(out, out, 1, kSlotValues);
    // Comes after the doubling, since these values bypass the half-gain filters and must keep
    // their level. They also bypass the decorrelator. Each value is two floats, so an sbnd of 3
    // copies 6.
    std::copy_n(surrounds[side]->parts, 2 * core.config.sbnd, out);
  }
}

// An output may lie where another channel's input does, so both of these read everything before they write.

void write_stereo(const tvsq_core& core, size_t slot, tvsq_work& work) {
  // Both sides are mixed before either is stored. With the centre at position 0, storing the left
  // output first would destroy the centre that the right side still needs.
  for (const uint32_t side : {kLeft, kRight}) {
    qmf_mix2(work.fronts[side].parts, input(core, kCentre, slot).parts, input(core, side, slot).parts,
             kCentreGain, 1.0f, kSlotValues);
  }
  for (const uint32_t side : {kLeft, kRight}) {
    qmf_add(core.config.frame[side][slot].parts, work.fronts[side].parts, work.virtualised[side].parts,
            kSlotValues);
  }
}

void write_surround(const tvsq_core& core, size_t slot, tvsq_work& work) {
  qmf_channel* const frame = core.config.frame;
  for (const uint32_t front : {kLeft, kRight, kCentre}) work.fronts[front] = input(core, front, slot);
  for (const uint32_t front : {kLeft, kRight, kCentre}) frame[front][slot] = work.fronts[front];
  for (const uint32_t side : {kLeft, kRight}) frame[kLeftSurround + side][slot] = work.virtualised[side];
}

}  // namespace

tvsq_result tvsq_configure(tvsq_core& core, const tvsq_config& config) {
  if (const tvsq_result result = validate(config); result != tvsq_result::ok) return result;

  // Compares with the previous configuration, so core.config is replaced last. Newly opened rings
  // have nothing to flush, hence the choice of one or the other.
  if (!same_stream(core.config, config)) {
    open_rings(core);
  } else if (decorrelates(core.config) && !decorrelates(config)) {
    arm_flush(core);
  }
  const tvsq_filter_set& filters = tvsq_filter_sets[config.rate];
  core.same_side = interleaved(filters.same_side[config.angl]);
  core.other_side = interleaved(filters.other_side[config.angl]);
  core.config = config;
  return tvsq_result::ok;
}

uint32_t tvsq_out_channels(const tvsq_core& core) { return core.config.ofmt ? k5Point1 : kStereo; }

uint32_t tvsq_headroom(const tvsq_core& core) {
  return core.config.channels == k7Point1 ? 3 : core.config.channels == k5Point1 ? 2 : 0;
}

void tvsq_process_core(tvsq_core& core, tvsq_work& work) {
  const auto write = tvsq_out_channels(core) == kStereo ? write_stereo : write_surround;
  // Slots run in order of time, as the decorrelator moves its rings on by one with each.
  for (size_t slot = 0; slot < kQmfSlots; ++slot) {
    virtualise(core, gather_surrounds(core, slot, work), work);
    write(core, slot, work);
  }
}

}  // namespace talvo
