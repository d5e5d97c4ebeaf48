// The chain's limits and its handling of a failing stage, which no stream can bring about.
#include <gmock/gmock.h>

#include <array>
#include <vector>

#include "host/filter_chain.h"

namespace talvo {
namespace {

using testing::ElementsAre;

// A stage that never touches the samples. It notes the length of each call and answers with
// `result`, which a test may still change after the stage has been added.
struct recording_filter final : CTalvoFilterBase {
  FilterResult Process(const float*, float*, FilterSide, uint32_t frames, uint32_t& produced) override {
    calls.push_back(produced = frames);
    return result;
  }
  const char* GetName(FilterSide) const override { return "Recording"; }

  std::vector<uint32_t> calls;
  FilterResult result = FilterResult::kOk;
};

class Chain : public testing::Test {
 protected:
  FilterResult run(uint32_t frames) {
    // Partitioned afresh for each run, since stages may have been added after the last one.
    EXPECT_EQ(chain.PartitionArena(arena, 4, 1), FilterResult::kOk);
    std::vector<float> buffer(frames);
    return chain.Run(buffer.data(), buffer.data(), frames, 1, 1);
  }

  std::array<float, 8192> arena{};
  TalvoFilterChain chain;
  recording_filter first, second;
};

TEST_F(Chain, CutsACallIntoChunksOnlyIfItUsesTheArena) {
  chain.AddStage({&first, 6});
  EXPECT_EQ(run(100000), FilterResult::kOk);
  EXPECT_THAT(first.calls, ElementsAre(100000));

  chain.AddStage({.filter = &second, .channels = 2, .rate_factor = 2});
  EXPECT_EQ(run(1000), FilterResult::kOk);
  // 816 + 184 = 1000: the largest chunk, then the rest. `first` is not looked at again, as it
  // still holds the 100000 of the earlier run.
  EXPECT_THAT(second.calls, ElementsAre(816, 184));
}

TEST_F(Chain, StopsAtTheFirstFailure) {
  chain.AddStage({&first, 8});
  chain.AddStage({&second, 8});
  first.result = FilterResult::kNotSetUp;
  EXPECT_EQ(run(1000), FilterResult::kNotSetUp);
  // One chunk of 512 out of 1000 frames: the failure ends the later stages and the remaining 488
  // frames too.
  EXPECT_THAT(first.calls, ElementsAre(512));
  EXPECT_THAT(second.calls, ElementsAre());
}

TEST_F(Chain, RefusesStagesThatDoNotFit) {
  EXPECT_EQ(chain.AddStage({&first, 0}), FilterResult::kBadArgument);
  EXPECT_EQ(chain.AddStage({nullptr, 2}), FilterResult::kBadArgument);
  // One filter may fill several stages. The seventeenth stage below is valid in itself, so it is
  // refused with kFailed and not kBadArgument.
  for (int stage = 0; stage < 16; ++stage) EXPECT_EQ(chain.AddStage({&first, 128}), FilterResult::kOk);
  EXPECT_EQ(chain.AddStage({&first, 1}), FilterResult::kFailed);
  EXPECT_EQ(chain.PartitionArena(arena, 4, 1), FilterResult::kOk);
  // For these sixteen stages 8192 floats are just enough.
  EXPECT_EQ(chain.PartitionArena(std::span(arena).first(8191), 4, 1), FilterResult::kFailed);
}

}  // namespace
}  // namespace talvo
