// The slot values do not affect one another, so room and ears are one pass that takes four values from the
// feeds to the outputs in registers.
#include "nodes/spatial/headphone_core.h"

#include "nodes/simd.h"

namespace talvo {
namespace {

// What the room picks up from each speaker.
constexpr float kFrontSend = 0.656f;
constexpr float kCentreSend = 0.278f;
constexpr float kSurroundSend = 0.672f;

// Row r feeds line r. The matrix is orthogonal, so only the delay weights decide how the room decays.
constexpr float thq_mix[kRoomLines][kRoomLines] = {
    {-0.152440f, -0.100363f, 0.298118f, 0.936918f},
    {-0.905755f, 0.211055f, -0.367428f, -0.007850f},
    {0.016285f, 0.882218f, 0.467714f, -0.051669f},
    {-0.395102f, -0.408748f, 0.746570f, -0.345621f},
};

void thq_open_rings(thq_core& core) {
  qmf_slot* storage = core.storage;
  for (size_t line = 0; line < kRoomLines; ++line) {
    storage = qmf_ring_init(core.lines[line], kRoomLineSlots[line], storage);
  }
}

// Each of these moves the four values from `value` on.

c32x4 load_weights(const thq_weights& weights, size_t value) {
  return {load4(weights.re + value), load4(weights.im + value)};
}

c32x4 load_feed(const qmf_slot& slot, size_t value) { return load_complex4(slot.parts + 2 * value); }

c32x4 load_line(const qmf_slot& slot, size_t value) {
  return {load4(slot.parts + 2 * value), load4(slot.parts + 2 * value + kLanes)};
}

void store_line(qmf_slot& slot, size_t value, c32x4 values) {
  store4(slot.parts + 2 * value, values.re);
  store4(slot.parts + 2 * value + kLanes, values.im);
}

c32x4 operator*(c32x4 values, float gain) { return values * splat4(gain); }

}  // namespace

void thq_configure(thq_core& core, const thq_filter_set& filters) {
  core.filters = &filters;
  thq_open_rings(core);
}

void thq_set_reverb_gain(thq_core& core, bfp_value gain) {
  for (size_t value = 0; value < kSlotValues; ++value) {
    core.front_room[value] = core.filters->front_room[value] * to_float(gain);
    core.surround_room[value] = core.filters->surround_room[value] * to_float(gain);
  }
}

void thq_process_slot(thq_core& core, const thq_feeds& feeds, qmf_slot& left_ear, qmf_slot& right_ear) {
  const thq_filter_set& filters = *core.filters;
  const qmf_slot* line_out[kRoomLines];
  qmf_slot* line_in[kRoomLines];
  for (size_t line = 0; line < kRoomLines; ++line) {
    line_out[line] = &qmf_ring_read(core.lines[line], filters.read_delays[line]);
    line_in[line] = &qmf_ring_advance(core.lines[line]);
  }
  const thq_feeds in = feeds;
  const float front_gain = filters.front_gain;
  const float surround_gain = filters.surround_gain;

  for (size_t value = 0; value < kSlotValues; value += kLanes) {
    const auto weights = [value](const thq_weights& table) { return load_weights(table, value); };
    const c32x4 left = load_feed(in.left, value);
    const c32x4 right = load_feed(in.right, value);
    const c32x4 centre = load_feed(in.centre, value);
    const c32x4 left_surround = load_feed(in.left_surround, value);
    const c32x4 right_surround = load_feed(in.right_surround, value);

    c32x4 echo[kRoomLines];
    for (size_t line = 0; line < kRoomLines; ++line) {
      echo[line] = load_line(*line_out[line], value) * weights(filters.delay_weights[line]);
    }
    const c32x4 room[kRoomLines] = {
        right * -kFrontSend + echo[0],
        left * kFrontSend + echo[1],
        centre * kCentreSend + left_surround * kSurroundSend + echo[2],
        centre * kCentreSend + right_surround * kSurroundSend + echo[3],
    };
    for (size_t line = 0; line < kRoomLines; ++line) {
      const float* const mix = thq_mix[line];
      store_line(*line_in[line], value,
                 room[0] * mix[0] + room[1] * mix[1] + room[2] * mix[2] + room[3] * mix[3]);
    }

    const f32x4 front_room = load4(core.front_room + value);
    const f32x4 surround_room = load4(core.surround_room + value);
    const c32x4 front[] = {left * front_gain + echo[3] * front_room,
                           right * front_gain + echo[0] * front_room};
    const c32x4 surround[] = {left_surround * surround_gain + echo[1] * surround_room,
                              right_surround * surround_gain + echo[2] * surround_room};
    const c32x4 from_centre = centre * front_gain * weights(filters.centre);
    const auto ear = [&](size_t own, size_t other) {
      return front[own] * weights(filters.front_near) + front[other] * weights(filters.front_far) +
             from_centre + surround[own] * weights(filters.surround_near) +
             surround[other] * weights(filters.surround_far);
    };
    const c32x4 ears[] = {ear(kLeft, kRight), ear(kRight, kLeft)};
    store_complex4(left_ear.parts + 2 * value, ears[kLeft]);
    store_complex4(right_ear.parts + 2 * value, ears[kRight]);
  }
}

}  // namespace talvo
