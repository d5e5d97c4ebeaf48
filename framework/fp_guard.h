#pragma once

#include <xmmintrin.h>

namespace talvo {

// Sets bits of the floating-point control register for a scope. Decaying filters spend long in the denormal
// range, where arithmetic can be a hundred times slower, so audio runs with denormals flushed.
class fp_guard {
 public:
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  static constexpr unsigned kMaskUnderflow = 0x0800;
  static constexpr unsigned kFlushToZero = 0x8000;

  explicit fp_guard(unsigned bits) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | bits); }
  ~fp_guard() { _mm_setcsr(saved_); }
  fp_guard(const fp_guard&) = delete;
  fp_guard& operator=(const fp_guard&) = delete;

 private:
  unsigned saved_;
};

}  // namespace talvo
