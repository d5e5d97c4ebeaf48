// A delay line of whole slots, in storage that its owner provides. The position counts down, so the slots
// after it are ever older: a read with delay 2 gives the latest write, and delay `count` the one that lies
// `count - 2` writes before that. Delay 1 gives the oldest, which the next write replaces.
#pragma once

#include <algorithm>
#include <cstdint>

#include "nodes/qmf/frame.h"

namespace talvo {

struct qmf_slot_ring {
  uint32_t position;
  uint32_t count;
  qmf_slot* storage;
};

// Fills the ring with silence and returns the end of its storage, where another ring may begin.
inline qmf_slot* qmf_ring_init(qmf_slot_ring& ring, uint32_t count, qmf_slot* storage) {
  ring = {.position = 0, .count = count, .storage = storage};
  return std::fill_n(storage, count, qmf_slot{});
}

// A write that leaves the filling of the slot to the caller.
inline qmf_slot& qmf_ring_advance(qmf_slot_ring& ring) {
  qmf_slot& slot = ring.storage[ring.position];
  ring.position = (ring.position == 0 ? ring.count : ring.position) - 1;
  return slot;
}

inline void qmf_ring_write(qmf_slot_ring& ring, const qmf_slot& slot) { qmf_ring_advance(ring) = slot; }

// The delay lies from 1 to the ring's count.
inline qmf_slot& qmf_ring_read(const qmf_slot_ring& ring, uint32_t delay) {
  const uint32_t index = ring.position + delay - 1;
  return ring.storage[index < ring.count ? index : index - ring.count];
}

// Steps on without writing, and silences the slot that a read with this delay then gives.
inline void qmf_ring_clear(qmf_slot_ring& ring, uint32_t delay) {
  qmf_ring_advance(ring);
  qmf_ring_read(ring, delay) = {};
}

}  // namespace talvo
