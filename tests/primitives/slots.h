// The builds as the public entry points reach them, for the tests and the benchmark.
#pragma once

#include <utility>

#include "primitives/builds.h"

namespace talvo::test {

struct slot {
  const char* name;
  int32_t index;

  bool runs_here() const {
    if (index == 6) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return index < 5 || __builtin_cpu_supports("avx");
  }
};

// In the order of the kernel records.
inline constexpr slot kSlots[] = {{"baseline", 0}, {"slot2", 2}, {"slot3", 3},
                                  {"slot4", 4},    {"avx", 5},   {"avx2", 6}};

class scoped_slot {
 public:
  explicit scoped_slot(int32_t index) : previous_(std::exchange(cpu_slot, index)) {}
  ~scoped_slot() { cpu_slot = previous_; }
  scoped_slot(const scoped_slot&) = delete;
  scoped_slot& operator=(const scoped_slot&) = delete;

 private:
  int32_t previous_;
};

}  // namespace talvo::test
