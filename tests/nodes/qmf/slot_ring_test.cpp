/*
 * Numbers the slots as it writes them, so that each value read back tells its age in the ring.
 */
#include "nodes/qmf/slot_ring.h"

#include <gtest/gtest.h>

namespace talvo::test {
namespace {

constexpr uint32_t kCount = 5;

TEST(SlotRing, StartsSilentAndDelaysByWholeSlots) {
  qmf_slot storage[kCount];
  std::ranges::fill(storage, qmf_slot{{-1}});
  qmf_slot_ring ring;
  EXPECT_EQ(qmf_ring_init(ring, kCount, storage), std::end(storage));

  for (int written = 1; written < 13; ++written) {
    qmf_ring_write(ring, {{static_cast<float>(written)}});
    for (uint32_t delay = 1; delay <= kCount; ++delay) {
      // With five slots, delay 2 reads the newest, delay 3 the one before, and delay 1 the oldest,
      // of age 4.
      const auto age = static_cast<int>(delay == 1 ? kCount - 1 : delay - 2);
      EXPECT_EQ(qmf_ring_read(ring, delay).re(0), std::max(written - age, 0)) << written << ", " << delay;
    }
  }

  // Clearing also moves the ring on: 12 is now at delay 3, and 11 is the slot zeroed.
  qmf_ring_clear(ring, 4);
  EXPECT_EQ(qmf_ring_read(ring, 3).re(0), 12);
  EXPECT_EQ(qmf_ring_read(ring, 4).re(0), 0);
  EXPECT_EQ(qmf_ring_read(ring, 5).re(0), 10);
}

}  // namespace
}  // namespace talvo::test
