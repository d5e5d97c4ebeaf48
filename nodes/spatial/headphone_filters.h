// The headphone virtualizer's filters: a weight for every slot value, zero for the padding. They are
// designed by tools/design/, as docs/filters.md describes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nodes/qmf/frame.h"

namespace talvo {

inline constexpr size_t kRoomLines = 4;

// Real and imaginary parts apart, so that four weights load without a shuffle.
struct alignas(16) thq_weights {
  float re[kSlotValues];
  float im[kSlotValues];
};

struct thq_filter_set {
  uint32_t read_delays[kRoomLines];       // a line's loop is one slot shorter
  thq_weights delay_weights[kRoomLines];  // the loss on one trip round each line
  float front_gain;                       // of left, right and centre
  float surround_gain;
  float front_room[kSlotValues];  // how much of the room each pair of speakers plays
  float surround_room[kSlotValues];

  // From a speaker to the ear on its side and to the other one. The head is symmetric, so one half serves.
  thq_weights front_near;
  thq_weights front_far;
  thq_weights centre;
  thq_weights surround_near;
  thq_weights surround_far;
};

extern const per_rate<thq_filter_set> thq_filter_sets;

}  // namespace talvo
