// Watches both of the module's heaps: operator new, which this program replaces, and the primitives' hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "primitives/allocator.h"
#include "tests/support/module.h"

namespace {

// Shared by operator new and the primitives' hooks. The request to fail is a number in the running
// count, which starts at 0, so -1 matches none. The bytes are a running total that releases do not
// lower.
struct {
  long requests = 0;
  long failing_request = -1;
  long live_blocks = 0;
  size_t bytes = 0;
} heap;

// Requests are numbered from 0, and a refused one is numbered too but adds no live block. The
// extra byte matters for a size of 0, where malloc may return null and would look like a failure.
void* allocate(size_t bytes) {
  if (heap.requests++ == heap.failing_request) return nullptr;
  ++heap.live_blocks;
  heap.bytes += bytes;
  return std::malloc(bytes + 1);
}

// Deleting null is legal and must not lower the count.
[[gnu::noinline]] void release(void* block) {
  heap.live_blocks -= block != nullptr;
  std::free(block);
}

void* allocate_or_throw(size_t bytes) {
  void* const block = allocate(bytes);
  return block ? block : throw std::bad_alloc();
}

}  // namespace

// These serve the whole program, the test framework included, so the tests compare counts before
// and after a step and do not rely on absolute values.
void* operator new(size_t bytes) { return allocate_or_throw(bytes); }
void* operator new[](size_t bytes) { return allocate_or_throw(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }

namespace talvo::test {
namespace {

class Allocation : public ::testing::Test {
 protected:
  // Both heaps now end in the same pair of functions. A block taken through one hook must go back
  // through its partner, so modules are created and destroyed inside the test body, while these
  // hooks are in place.
  Allocation() { prim_alloc_hooks = {.allocate = allocate, .release = release}; }
  ~Allocation() override { prim_alloc_hooks = saved_; }

  // The rate needs both converters, and the layouts an edge on either side.
  const module_settings settings_ = with_every_feature({.endpoint = CirraEffectiveInternalSpeakers,
                                                        .rate_hz = 96000,
                                                        .input = {7, 0x637},
                                                        .output = {4, 0x107}});
  static constexpr UINT kFrames = 4096;
  const samples input_ = white_noise(kFrames * settings_.input.channels, -20);
  samples output_ = samples(kFrames * settings_.output.channels);

 private:
  // Members are initialised before the constructor's body runs, so this holds the hooks as they
  // were before the fixture replaced them.
  const prim_heap saved_ = prim_alloc_hooks;
};

TEST_F(Allocation, EndsWithTheFirstBlockAndStaysBelowAMebibyte) {
  heap.bytes = 0;
  module_rig module(settings_);
  // At 96 kHz two stream frames make one engine frame, so 512 frames fill the engine's first block
  // of 256, and 4 more follow.
  ASSERT_EQ(module->ProcessAudio(input_.data(), output_.data(), 2 * 256 + 4), S_OK);
  EXPECT_LT(heap.bytes, 1u << 20);

  // From here on not a single request is allowed. The audio goes straight into the fixture's
  // buffer, since the rig's process would allocate the samples that it returns.
  const long requests = heap.requests;
  for (const bool enable : {false, true}) {
    for (const auto technology :
         {eVolumeTech, eEnhancementTech, eEQTech, eVirtualSurroundTech, eNGSurroundTech}) {
      EXPECT_EQ(module->ChangePresetPatchEnable(technology, enable, 2), S_OK);
      EXPECT_EQ(module.change_patch(technology, settings_.patches), S_OK);
      EXPECT_EQ(module->ProcessAudio(input_.data(), output_.data(), kFrames), S_OK);
    }
    for (const auto technology : {ePeakLimiterTech, eAudioRegulatorTech, eAudioOptimizerTech}) {
      EXPECT_EQ(module->ChangeGlobalPatchEnable(technology, enable), S_OK);
      EXPECT_EQ(module.change_patch(technology, settings_.patches), S_OK);
    }
    EXPECT_EQ(module->ChangeVolume(-3, enable ? -20 : 0), S_OK);
    EXPECT_EQ(module->BufferSilent(), S_OK);
  }
  EXPECT_EQ(heap.requests, requests);
}

TEST_F(Allocation, MayFailAnywhereWithoutALeakOrLastingHarm) {
  const long before = heap.requests;
  const samples expected = module_rig(settings_).process(input_);
  // The number of requests in a run without failures is the number of places to fail, and the loop
  // tries each one once.
  const long requests = heap.requests - before - 1;  // one was for the samples
  int failed_creations = 0, failed_resets = 0, silent_blocks = 0;

  for (long failing = 0; failing < requests; ++failing) {
    const long live_blocks = heap.live_blocks;
    // Counted from the present: with 1000 requests made so far and failing at 3, request 1003 is
    // refused, the fourth from here. The count only rises, so the refusal happens once and later
    // attempts succeed.
    heap.failing_request = heap.requests + failing;
    if (const com_ptr<IClarovisTalvoCirra> processor = create_processor()) {
      EXPECT_EQ(initialize(*processor, settings_), S_OK);
      EXPECT_EQ(configure(*processor, settings_), S_OK);
      const HRESULT reset = stream_reset(*processor, settings_);
      // After a failed reset there is no stream to play, and ProcessAudio has to report the same
      // E_FAIL.
      EXPECT_EQ(processor->ProcessAudio(input_.data(), output_.data(), kFrames), reset);
      if (reset == S_OK) {
        EXPECT_LT(peak(output_), 2);
        // The reset succeeded, so the refusal came during processing. The call still returns S_OK,
        // and only the differing output reveals it.
        silent_blocks += output_ != expected;
      }
      failed_resets += reset == E_FAIL;

      // The refusal is spent, so the same object must recover fully and give the undisturbed
      // output bit for bit.
      EXPECT_EQ(stream_reset(*processor, settings_), S_OK);
      EXPECT_EQ(processor->ProcessAudio(input_.data(), output_.data(), kFrames), S_OK);
      EXPECT_EQ(output_, expected) << failing;
    } else {
      ++failed_creations;
    }
    heap.failing_request = -1;
    // The processor's scope has ended, so any block still alive was leaked on the failure's path.
    EXPECT_EQ(heap.live_blocks, live_blocks) << failing;
  }
  // Each refusal must show up in exactly one of the three ways; one that passed unnoticed would
  // make the sum fall short. The next check makes sure that all three ways really occurred.
  EXPECT_EQ(failed_creations + failed_resets + silent_blocks, requests);
  EXPECT_TRUE(failed_creations && failed_resets && silent_blocks);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace talvo::test
