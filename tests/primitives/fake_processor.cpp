#include "tests/primitives/fake_processor.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "primitives/vec/sse_cores.h"

namespace talvo {
namespace test {

processor_model fake_processor::model;
std::atomic<int> fake_processor::cpuids;
std::atomic<int> fake_processor::callers, fake_processor::callers_at_answer;

// Long enough for any thread to start under the sanitizers on a loaded machine; a thread that never comes
// then fails the test instead of hanging it.
constexpr auto kLongestWait = std::chrono::seconds(10);

void fake_processor::cpuid(uint32_t out[4], uint32_t leaf, uint32_t subleaf) {
  ++cpuids;
  const auto given_up = std::chrono::steady_clock::now() + kLongestWait;
  while (callers < model.awaited_callers && std::chrono::steady_clock::now() < given_up) {
    std::this_thread::yield();
  }
  callers_at_answer = callers.load();
  if (leaf == 2) std::ranges::copy(model.leaf2, out);
  if (leaf == 4) std::ranges::copy(model.leaf4[subleaf], out);
  if (leaf != 0) return;
  out[0] = model.max_leaf;
  std::memcpy(out + 1, model.intel ? "GenuntelineI" : "AuthcAMDenti", 12);  // spelt through EBX, EDX, ECX
}

prim_status fake_processor::largest_cache_size(int32_t* bytes) { return probe_largest_cache(bytes, cpuid); }

void fake_processor::store_fence() {
  this_processor::store_fence();
  ++model.fences;
}

}  // namespace test

template struct vec_sse_cores<baseline_build, test::fake_processor>;
template struct vec_sse_cores<slot2_build, test::fake_processor>;
template struct vec_sse_cores<slot3_build, test::fake_processor>;

}  // namespace talvo
