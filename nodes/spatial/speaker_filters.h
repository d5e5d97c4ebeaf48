// The speaker virtualizer's filters: a crosstalk canceller for each speaker angle. They are designed by
// tools/design/, as docs/filters.md describes.
#pragma once

#include <cstdint>

#include "nodes/qmf/frame.h"

namespace talvo {

inline constexpr uint32_t kSpeakerAngles = 6;  // 5 to 30 degrees from the centre line, in steps of 5

struct tvsq_weights {
  float re[kQmfValues];
  float im[kQmfValues];
};

// From a surround channel to the speaker on its side (W1) and to the other one (W2), at half their gain.
struct tvsq_filter_set {
  tvsq_weights same_side[kSpeakerAngles];
  tvsq_weights other_side[kSpeakerAngles];
};

extern const per_rate<tvsq_filter_set> tvsq_filter_sets;

}  // namespace talvo
