// Five loudspeakers in a small room, as two ears hear them. The room is a network of four delay lines that
// feed one another; the four outer speakers play it along with their own channels, and each speaker reaches
// each ear through one complex weight per slot value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>

#include "framework/bfp.h"
#include "nodes/qmf/slot_ring.h"
#include "nodes/spatial/headphone_filters.h"

namespace talvo {

inline constexpr std::array<uint32_t, kRoomLines> kRoomLineSlots = {10, 14, 13, 17};  // as 48000 Hz needs

// One slot of what each speaker is to play.
struct thq_feeds {
  const qmf_slot& left;
  const qmf_slot& right;
  const qmf_slot& centre;
  const qmf_slot& left_surround;
  const qmf_slot& right_surround;
};

struct thq_core {
  const thq_filter_set* filters;
  alignas(16) float front_room[kSlotValues];  // the set's, times the reverberation gain
  float surround_room[kSlotValues];
  qmf_slot_ring lines[kRoomLines];  // their slots hold four real parts, four imaginary parts, and so on
  qmf_slot storage[std::accumulate(kRoomLineSlots.begin(), kRoomLineSlots.end(), size_t{0})];
};

// Takes the filters into use, with a silent room. The reverberation gain must be set afterwards.
void thq_configure(thq_core& core, const thq_filter_set& filters);
void thq_set_reverb_gain(thq_core& core, bfp_value gain);

// An ear's slot may be one of the feeds.
void thq_process_slot(thq_core& core, thq_feeds feeds, qmf_slot& left_ear, qmf_slot& right_ear);

}  // namespace talvo
