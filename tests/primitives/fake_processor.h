// A processor that answers CPUID as a test wishes, slowly if it likes, and counts CPUIDs and store fences,
// and the vector cores running on it.
#pragma once

#include <atomic>

#include "primitives/builds.h"

namespace talvo::test {

struct processor_model {
  bool intel = true;
  uint32_t max_leaf = 4;
  uint32_t leaf2[4] = {};
  uint32_t leaf4[4][4] = {};  // by subleaf
  int microseconds_per_cpuid = 0;
  int fences = 0;
};

struct fake_processor {
  static processor_model model;
  static std::atomic<int> cpuids;  // from any thread

  static cpuid_function cpuid;
  static prim_status largest_cache_size(int32_t* bytes);
  static void store_fence();
};

}  // namespace talvo::test
