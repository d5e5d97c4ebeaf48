#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "nodes/nodes.h"
#include "tests/support/rig.h"
#include "tests/support/signals.h"

namespace talvo::test {
namespace {

// A gain node on a stereo stream of ones.
class ones_through {
 public:
  explicit ones_through(const zr_node_type& type) : rig_({zr_node("node", type)}) {
    EXPECT_EQ(rig_.init(), ZR_OK);
    EXPECT_EQ(rig_.set_format(48000, kStereo), ZR_OK);
  }

  // The whole area after one block, of which the node should touch only a part.
  samples run(int on, int gain) {
    rig_.set("node/on", on);
    rig_.set("node/gain", gain);
    const std::span<float> area = rig_.area_as<float>(kQmfAreaBytes / sizeof(float));
    std::ranges::fill(area, 1.0f);
    EXPECT_EQ(rig_.process(), ZR_OK);
    return {area.begin(), area.end()};
  }

 private:
  node_rig rig_;
};

samples run_ones(const zr_node_type& type, int on, int gain) { return ones_through(type).run(on, gain); }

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

// Both nodes turn a gain into the same mantissa and power of two; the QMF gain keeps only the mantissa's top
// 15 bits, cut off rather than rounded.
TEST(Gain, QmfGainKeepsFifteenBitsOfTheMantissa) {
  ones_through samples_gain(gndb_node);
  ones_through frame_gain(gq_node);
  const auto mantissa_steps = [](float factor) {
    int exponent = 0;
    return std::ldexp(std::frexp(double{factor}, &exponent), 15);
  };
  for (int gain = -2080; gain <= 480; ++gain) {
    const float factor = frame_gain.run(1, gain)[0];
    const double steps = mantissa_steps(factor);
    ASSERT_EQ(steps, std::floor(steps)) << gain;
    if (gain <= 0) {
      const float unrounded = samples_gain.run(1, gain)[0];
      ASSERT_EQ(steps, std::floor(mantissa_steps(unrounded))) << gain;
      ASSERT_EQ(std::ilogb(factor), std::ilogb(unrounded)) << gain;
    } else {
      ASSERT_NEAR(db_from_amplitude(factor), gain / 16.0, 0.01) << gain;
    }
  }
}

}  // namespace
}  // namespace talvo::test
