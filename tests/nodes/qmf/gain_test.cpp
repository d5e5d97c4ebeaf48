#include <gtest/gtest.h>

#include <algorithm>

#include "nodes/nodes.h"
#include "tests/support/rig.h"
#include "tests/support/signals.h"

namespace talvo::test {
namespace {

// Runs ones through a gain node and returns the whole area, of which the node should touch only a part.
samples run_ones(const zr_node_type& type, int on, int gain) {
  node_rig rig({zr_node("node", type)});
  EXPECT_EQ(rig.init(), ZR_OK);
  EXPECT_EQ(rig.set_format(48000, kStereo), ZR_OK);
  rig.set("node/on", on);
  rig.set("node/gain", gain);
  const std::span<float> area = rig.area_as<float>(kQmfAreaBytes / sizeof(float));
  std::ranges::fill(area, 1.0f);
  EXPECT_EQ(rig.process(), ZR_OK);
  return {area.begin(), area.end()};
}

TEST(Gain, ScalesTheStreamByItsDecibelsAndNothingElse) {
  const struct {
    const zr_node_type& type;
    size_t floats;
    int largest_gain;
  } kNodes[] = {{gndb_node, kStereo * kBlockFrames, 0}, {gq_node, kStereo * kQmfSlots * kSlotParts, 480}};

  for (const auto& [type, floats, largest_gain] : kNodes) {
    for (const int gain : {-2080, -1001, -64, -1, largest_gain}) {
      const samples out = run_ones(type, 1, gain);
      EXPECT_NEAR(db_from_amplitude(out[0]), gain / 16.0, 0.01) << gain;
      EXPECT_EQ(out[floats - 1], out[0]);
      EXPECT_EQ(out[floats], 1.0f);
    }
    EXPECT_EQ(run_ones(type, 1, 0)[0], 1.0f);
    EXPECT_EQ(run_ones(type, 0, -160)[0], 1.0f);
  }
}

}  // namespace
}  // namespace talvo::test
