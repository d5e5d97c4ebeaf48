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

// ---- Four slot values, from `value` on

struct feed_values {
  c32x4 front[2];  // left, right
  c32x4 centre;
  c32x4 surround[2];
};

using line_values = std::array<c32x4, kRoomLines>;

// Where the lines are read and written in this slot.
struct line_ends {
  const qmf_slot* out[kRoomLines];
  qmf_slot* in[kRoomLines];
};

c32x4 operator*(c32x4 values, float gain) { return values * splat4(gain); }

c32x4 weighted(c32x4 values, const thq_weights& weights, size_t value) {
  return values * c32x4{load4(weights.re + value), load4(weights.im + value)};
}

feed_values load_feeds(const thq_feeds& feeds, size_t value) {
  const auto load = [value](const qmf_slot& slot) { return load_complex4(slot.parts + 2 * value); };
  return {.front = {load(feeds.left), load(feeds.right)},
          .centre = load(feeds.centre),
          .surround = {load(feeds.left_surround), load(feeds.right_surround)}};
}

// Returns the echoes that leave the lines, and sends them round again with the feeds.
line_values step_room(const thq_filter_set& filters, const line_ends& ends, const feed_values& in,
                      size_t value) {
  line_values echoes;
  for (size_t line = 0; line < kRoomLines; ++line) {
    const float* const out = ends.out[line]->parts + 2 * value;
    echoes[line] = weighted({load4(out), load4(out + kLanes)}, filters.delay_weights[line], value);
  }
  const line_values sums = {
      in.front[kRight] * -kFrontSend + echoes[0],
      in.front[kLeft] * kFrontSend + echoes[1],
      in.centre * kCentreSend + in.surround[kLeft] * kSurroundSend + echoes[2],
      in.centre * kCentreSend + in.surround[kRight] * kSurroundSend + echoes[3],
  };
  for (size_t line = 0; line < kRoomLines; ++line) {
    const float* const mix = thq_mix[line];
    const c32x4 mixed = sums[0] * mix[0] + sums[1] * mix[1] + sums[2] * mix[2] + sums[3] * mix[3];
    store4(ends.in[line]->parts + 2 * value, mixed.re);
    store4(ends.in[line]->parts + 2 * value + kLanes, mixed.im);
  }
  return echoes;
}

// What the speakers play.
feed_values add_room(const thq_core& core, const feed_values& in, const line_values& echoes, size_t value) {
  const float front_gain = core.filters->front_gain;
  const float surround_gain = core.filters->surround_gain;
  const f32x4 front_room = load4(core.front_room + value);
  const f32x4 surround_room = load4(core.surround_room + value);
  return {.front = {in.front[kLeft] * front_gain + echoes[3] * front_room,
                    in.front[kRight] * front_gain + echoes[0] * front_room},
          .centre = in.centre * front_gain,
          .surround = {in.surround[kLeft] * surround_gain + echoes[1] * surround_room,
                       in.surround[kRight] * surround_gain + echoes[2] * surround_room}};
}

// Both ears add the speakers in one order, left before right, which is part of the sound.
std::array<c32x4, 2> at_ears(const thq_filter_set& filters, const feed_values& played, size_t value) {
  const c32x4 centre = weighted(played.centre, filters.centre, value);
  std::array<c32x4, 2> ears;
  for (const uint32_t side : {kLeft, kRight}) {
    const auto from = [&](const c32x4(&pair)[2], uint32_t channel, const thq_weights& near,
                          const thq_weights& far) {
      return weighted(pair[channel], channel == side ? near : far, value);
    };
    ears[side] = from(played.front, kLeft, filters.front_near, filters.front_far) +
                 from(played.front, kRight, filters.front_near, filters.front_far) + centre +
                 from(played.surround, kLeft, filters.surround_near, filters.surround_far) +
                 from(played.surround, kRight, filters.surround_near, filters.surround_far);
  }
  return ears;
}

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

void thq_process_slot(thq_core& core, thq_feeds feeds, qmf_slot& left_ear, qmf_slot& right_ear) {
  const thq_filter_set& filters = *core.filters;
  line_ends ends;
  for (size_t line = 0; line < kRoomLines; ++line) {
    ends.out[line] = &qmf_ring_read(core.lines[line], filters.read_delays[line]);
    ends.in[line] = &qmf_ring_advance(core.lines[line]);
  }
  for (size_t value = 0; value < kSlotValues; value += kLanes) {
    const feed_values in = load_feeds(feeds, value);
    const line_values echoes = step_room(filters, ends, in, value);
    const auto [left, right] = at_ears(filters, add_room(core, in, echoes, value), value);
    store_complex4(left_ear.parts + 2 * value, left);
    store_complex4(right_ear.parts + 2 * value, right);
  }
}

}  // namespace talvo
