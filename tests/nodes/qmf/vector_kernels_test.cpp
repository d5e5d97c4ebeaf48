/*
 * Checks the complex vector kernels against plain std::complex arithmetic, value for value and
 * without tolerance. A table pairs each kernel with the formula it must match, and the kernels
 * write over one of their own inputs, so aliasing is tested as well. Counts from 0 to 11 run on
 * twelve values, which shows that nothing past the count is touched.
 */
#include "nodes/qmf/vector_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "tests/support/signals.h"

namespace talvo::test {
namespace {

using value = std::complex<float>;

TEST(VectorKernels, WorkInPlaceOnExactlyTheValuesAsked) {
  const struct {
    const char* name;
    void (*kernel)(float* a, const float* b, size_t count);
    value (*formula)(value a, value b);
  } kCases[] = {
      {"add", [](float* a, const float* b, size_t n) { qmf_add(a, a, b, n); },
       [](value a, value b) { return a + b; }},
      {"sub", [](float* a, const float* b, size_t n) { qmf_sub(a, b, a, n); },
       [](value a, value b) { return b - a; }},
      {"mul", [](float* a, const float* b, size_t n) { qmf_mul(a, a, b, n); },
       [](value a, value b) { return a * b; }},
      {"mix2", [](float* a, const float* b, size_t n) { qmf_mix2(a, a, b, 0.3f, -0.7f, n); },
       [](value a, value b) { return 0.3f * a - 0.7f * b; }},
      {"up", [](float* a, const float*, size_t n) { qmf_scale_pow2_up(a, a, 62, n); },
       [](value a, value) { return a * 0x1p62f; }},
      {"down", [](float* a, const float*, size_t n) { qmf_scale_pow2_down(a, a, 61, n); },
       [](value a, value) { return a * 0x1p-61f; }},
  };
  constexpr size_t kValues = 12;
  // Two floats make one value, so twelve values take 24 floats.
  const samples a = white_noise(2 * kValues, 0, 1);
  const samples b = white_noise(2 * kValues, 0, 2);
  const auto at = [](const samples& parts, size_t i) { return value(parts[2 * i], parts[2 * i + 1]); };

  for (const auto& [name, kernel, formula] : kCases) {
    for (size_t count = 0; count < kValues; ++count) {
      // A fresh copy for each count, since the kernel overwrites it.
      samples result = a;
      kernel(result.data(), b.data(), count);
      for (size_t i = 0; i < kValues; ++i) {
        // Exact equality: the kernel and the formula have to round alike.
        ASSERT_EQ(at(result, i), i < count ? formula(at(a, i), at(b, i)) : at(a, i))
            << name << " of " << count;
      }
    }
  }
}

}  // namespace
}  // namespace talvo::test
