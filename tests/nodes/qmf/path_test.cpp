// The nodes of the signal path on a bus of their own.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>

#include "nodes/nodes.h"
#include "primitives/allocator.h"
#include "tests/support/rig.h"
#include "tests/support/signals.h"

namespace talvo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;

// Runs analysis and synthesis one after the other on the same area, so what comes out should be
// the input, delayed. The banks keep their history between calls of run, and several tests rely on
// that.
struct both_banks : node_rig {
  explicit both_banks(uint32_t count)
      : node_rig({zr_node("fqmf", fqmf_node), zr_node("rqmf", rqmf_node)}, kQmfInputOffset), channels(count) {
    EXPECT_EQ(init(), ZR_OK);
    EXPECT_EQ(set_format(48000, channels), ZR_OK);
  }

  // The signal is taken by value and overwritten with the output block by block. Its length must
  // be a multiple of kBlockFrames, since whole blocks are copied, and the channels lie one after
  // another in the area.
  std::vector<samples> run(std::vector<samples> signal) {
    for (size_t start = 0; start < signal[0].size(); start += kBlockFrames) {
      for (size_t c = 0; c < channels; ++c) {
        std::copy_n(&signal[c][start], kBlockFrames, input() + c * kBlockFrames);
      }
      EXPECT_EQ(process(), ZR_OK);
      const float* output = area_as<float>(channels * kBlockFrames).data();
      for (size_t c = 0; c < channels; ++c) {
        std::copy_n(output + c * kBlockFrames, kBlockFrames, &signal[c][start]);
      }
    }
    return signal;
  }

  uint32_t channels;
};

TEST(Banks, ReturnAnImpulseAtEveryPhaseAfter961Samples) {
  both_banks banks(k7Point1);
  for (size_t phase = 0; phase < kQmfBands; ++phase) {
    // Each channel has its impulse 37 samples further on than the last, so swapped or leaking
    // channels would show. The same banks serve all phases; the rest of the eight blocks lets one
    // impulse die away before the next.
    const auto position = [&](size_t c) { return (phase + 37 * c) % kBlockFrames; };
    std::vector<samples> signal(k7Point1, samples(8 * kBlockFrames));
    for (size_t c = 0; c < k7Point1; ++c) signal[c][position(c)] = 1;
    signal = banks.run(signal);
    for (size_t c = 0; c < k7Point1; ++c) {
      // Taking the impulse out leaves only the error, whose peak is then checked on its own.
      ASSERT_NEAR(std::exchange(signal[c][position(c) + 961], 0), 1, 2e-5) << phase << ", channel " << c;
      ASSERT_LT(peak(signal[c]), 1e-3) << phase << ", channel " << c;
    }
  }
  EXPECT_EQ(banks.output_format().latency, 961u);
}

TEST(Banks, StartFromSilenceAtANewRateButNotWhenTheFormatIsRepeated) {
  const std::vector<samples> noise(kStereo, white_noise(4 * kBlockFrames, -20));
  const std::vector<samples> silence(kStereo, samples(kBlockFrames));
  both_banks banks(kStereo);
  banks.run(noise);
  banks.set_format(48000, kStereo);
  // Because of the delay, a block of silence still brings out the earlier noise, which shows that
  // repeating the format kept the history. At the new rate the output must be exactly zero.
  EXPECT_NEAR(level_db(banks.run(silence)[0]), -20, 1);
  banks.set_format(44100, kStereo);
  EXPECT_EQ(banks.run(silence), silence);
}

TEST(Banks, ZeroThePaddingOfEverySlot) {
  node_rig rig({zr_node("fqmf", fqmf_node)}, kQmfInputOffset);
  ASSERT_EQ(rig.init(), ZR_OK);
  rig.set_format(48000, k7Point1);
  // Ones all over the area make padding that was merely left alone visible.
  std::ranges::fill(rig.area_as<float>(kQmfAreaBytes / sizeof(float)), 1.0f);
  ASSERT_EQ(rig.process(), ZR_OK);
  for (const qmf_channel& channel : rig.frame()) {
    for (const qmf_slot& slot : channel) EXPECT_EQ(peak(std::span(slot.parts).subspan(2 * kQmfValues)), 0);
  }
}

TEST(Banks, LetAPaddedChannelRunOutForTwoBlocks) {
  const std::vector<samples> noise(kStereo, white_noise(4 * kBlockFrames, -20));
  both_banks banks(kStereo);
  banks.run(noise);
  // One flag per channel, here for the second. Both channels carry the same noise, so the first
  // shows what the second would have been: two blocks must match it exactly and the rest must be
  // zero.
  banks.set("rqmf/zero", std::array<zr_fixed, 2>{0, 1});
  const std::vector<samples> out = banks.run(noise);
  samples expected = out[0];
  std::fill(expected.begin() + 2 * kBlockFrames, expected.end(), 0.0f);
  EXPECT_EQ(out[1], expected);
}

// Channel 1 carries what channel 0 does. Before each block its padding flag may be written (again), and
// another update may run; then it comes out as channel 0 does, silent, or with something else in it.
TEST(Banks, KeepAPaddedChannelSilentThroughLaterUpdatesAndRunItOutAfreshEachTime) {
  // Blocks 2 and 3 are the two run-out blocks, and writing 1 again in block 3 does not start the
  // count afresh. Block 7 lifts the flag, but the history lacks the padded blocks, so the channel
  // sounds different from channel 0. Padding it again in block 8 gives two new run-out blocks, and
  // silence returns in block 10.
  enum heard { kSame, kSilent, kOther };
  constexpr int kLeave = -1;
  const struct {
    int zero;
    bool other_update;
    heard channel_1;
  } kBlocks[] = {
      {kLeave, false, kSame}, {kLeave, true, kSame},   {1, false, kSame},   {1, true, kSame},
      {1, true, kSilent},     {kLeave, true, kSilent}, {1, false, kSilent}, {0, false, kOther},
      {1, true, kOther},      {kLeave, true, kOther},  {1, true, kSilent},  {kLeave, false, kSilent},
  };
  const samples noise = white_noise(std::size(kBlocks) * kBlockFrames, -20);
  both_banks banks(kStereo);
  for (size_t block = 0; const auto& [zero, other_update, channel_1] : kBlocks) {
    SCOPED_TRACE(block);
    if (zero != kLeave) banks.set("rqmf/zero", std::array<zr_fixed, 2>{0, static_cast<zr_fixed>(zero)});
    // Flipping the value makes every such write a real change to a parameter other than the
    // padding flag.
    if (other_update) banks.set("rqmf/on", 1 - banks.get("rqmf/on"));
    const samples in(noise.begin() + block * kBlockFrames, noise.begin() + (block + 1) * kBlockFrames);
    const std::vector<samples> out = banks.run({in, in});
    switch (channel_1) {
      case kSame:
        EXPECT_EQ(out[1], out[0]);
        break;
      case kSilent:
        EXPECT_EQ(peak(out[1]), 0);
        break;
      case kOther:
        EXPECT_GT(level_db(out[1]), -40);
        break;
    }
    ++block;
  }
}

TEST(Banks, ReportAFailedSetUpAndTryAgain) {
  static int allocations_left;
  const prim_heap heap = prim_alloc_hooks;
  // Exactly one allocation fails, the one that finds the counter at 0; after it the counter is
  // negative and the rest succeed. Starting from -1 none fails and the counter just counts: three
  // allocations leave -4, and -1 - (-4) is 3.
  prim_alloc_hooks.allocate = [](size_t bytes) {
    return allocations_left-- == 0 ? nullptr : std::malloc(bytes);
  };
  const std::vector<samples> noise(kStereo, white_noise(8 * kBlockFrames, -20));
  allocations_left = -1;
  const std::vector<samples> expected = both_banks(kStereo).run(noise);

  const int allocations = -1 - allocations_left;
  EXPECT_GE(allocations, 2);
  for (int failing = 0; failing < allocations; ++failing) {
    allocations_left = failing;
    // Every allocation gets its turn to fail with new banks. The failure has to come back from
    // process, and the next run must set up again and give the same output as banks that never
    // failed.
    both_banks banks(kStereo);
    EXPECT_EQ(banks.process(), ZR_ERR_MEMORY);
    EXPECT_EQ(banks.run(noise), expected);
  }
  prim_alloc_hooks = heap;
}

// Gives every part of every slot of channel c the value 2^c, runs one node, and returns a value per channel.
std::vector<float> mix(const zr_node_type& type, uint32_t channels, int format, zr_status expected = ZR_OK) {
  // With powers of two a sum tells which channels went into it: 17 is channels 0 and 4, and 80 is
  // channels 4 and 6.
  node_rig rig({zr_node("node", type)});
  EXPECT_EQ(rig.init(), ZR_OK);
  rig.set_format(48000, channels);
  rig.set("node/on", 1);
  rig.set("node/ofmt", format);
  for (size_t c = 0; c < kMaxChannels; ++c) {
    for (qmf_slot& slot : rig.frame()[c]) std::ranges::fill(slot.parts, float(1 << c));
  }
  EXPECT_EQ(rig.process(), expected);
  if (expected != ZR_OK) {
    EXPECT_EQ(rig.process(), expected);
  }
  std::vector<float> values;
  for (const qmf_channel& channel : rig.frame().first(rig.output_format().channels)) {
    EXPECT_EQ(channel.front().parts[0], channel.back().parts[kSlotParts - 1]);
    values.push_back(channel[0].parts[0]);
  }
  return values;
}

TEST(Mixes, FoldDownWithFifteenBitWeights) {
  // The weights are whole multiples of 1/32768. The largest falls just short of 1, and 23170
  // stands for the square root of one half. Channel 3, with the value 8, has no part in the stereo
  // sums. From 7.1 the front pair passes with a weight of exactly 1, from 5.1 with the full
  // weight.
  const float full = 32767.0f / 32768;
  const float centre = 4 * 23170.0f / 32768;
  EXPECT_THAT(mix(dmxq_node, k5Point1, 0),
              ElementsAre(FloatEq(17 * full + centre), FloatEq(34 * full + centre)));
  EXPECT_THAT(mix(dmxq_node, k7Point1, 0),
              ElementsAre(FloatEq(1 + centre + 80 * full), FloatEq(2 + centre + 160 * full)));
  EXPECT_THAT(mix(dmxq_node, k7Point1, 1), ElementsAre(1, 2, 4, 8, 80 * full, 160 * full));
}

TEST(Mixes, LeaveNoStaleChannelAndKeepRefusingWhatCannotBePadded) {
  // All channels of the frame were filled beforehand, so a channel that was not cleared would show
  // 4, 8 or more in place of 0. Going from 5.1 to 7.1, channels 4 and 5 move to 6 and 7 and leave
  // zeros behind.
  EXPECT_EQ(mix(dmxq_node, kStereo, 1), (std::vector<float>{1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(mix(dmxq_node, k5Point1, 1), (std::vector<float>{1, 2, 4, 8, 16, 32}));
  EXPECT_EQ(mix(umxq_node, kStereo, 0), (std::vector<float>{1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(mix(umxq_node, kStereo, 1), (std::vector<float>{1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(mix(umxq_node, k5Point1, 1), (std::vector<float>{1, 2, 4, 8, 0, 0, 16, 32}));
  EXPECT_EQ(mix(umxq_node, k5Point1, 0, ZR_ERR_CHANNELS).size(), k5Point1);
}

TEST(Shuffles, MakeMidAndSideOfStereoOnly) {
  for (const uint32_t channels : {kStereo, k5Point1}) {
    for (const bool back : {false, true}) {
      node_rig rig({zr_node("fshq", fshq_node), zr_node("rshq", rshq_node)});
      ASSERT_EQ(rig.init(), ZR_OK);
      rig.set_format(48000, channels);
      rig.set("fshq/on", 1);
      rig.set("rshq/on", back);
      // The references point into the frame, so after process they read the result. From 3 and 1,
      // mid is 4 and side 2, each times the square root of one half; the second node turns them
      // back into 3 and 1.
      float& first = rig.frame()[0][3].im(76) = 3;
      float& second = rig.frame()[1][3].im(76) = 1;
      ASSERT_EQ(rig.process(), ZR_OK);
      const bool shuffled = channels == kStereo && !back;
      EXPECT_NEAR(first, shuffled ? 4 * std::sqrt(0.5) : 3, 1e-3);
      EXPECT_NEAR(second, shuffled ? 2 * std::sqrt(0.5) : 1, 1e-3);
      EXPECT_EQ(rig.output_format().ids[1], shuffled ? ZR_CHAN_SIDE : ZR_CHAN_R);
    }
  }
}

}  // namespace
}  // namespace talvo::test
