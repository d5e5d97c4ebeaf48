// A processor that answers CPUID as a test wishes, late if it likes, and counts CPUIDs and store fences, and
// the vector cores running on it.
#pragma once

#include <atomic>

#include "primitives/builds.h"

namespace talvo::test {

struct processor_model {
  bool intel = true;
  uint32_t max_leaf = 4;
  uint32_t leaf2[4] = {};
  uint32_t leaf4[4][4] = {};  // by subleaf
  int awaited_callers = 0;    // CPUID answers only once this many threads have begun asking, or after 10 s
  int fences = 0;
};

struct fake_processor {
  static processor_model model;
  static std::atomic<int> cpuids;  // from any thread
  // Threads that have begun asking, as they count themselves, and how many had when CPUID last answered.
  static std::atomic<int> callers, callers_at_answer;

  static cpuid_function cpuid;
  static prim_status largest_cache_size(int32_t* bytes);
  static void store_fence();
};

}  // namespace talvo::test
