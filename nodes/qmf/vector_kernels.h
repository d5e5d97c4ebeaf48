// Element-wise arithmetic on `count` complex values with their real and imaginary parts interleaved, as in a
// slot. The destination may be one of the sources, but must not overlap them otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/bfp.h"
#include "nodes/simd.h"

namespace talvo {

namespace detail {

// For operations that treat real and imaginary parts alike.
template <class Operation, class... Sources>
void for_each_part(float* dst, size_t count, Operation operation, const Sources*... sources) {
  const size_t parts = 2 * count;
  const size_t whole = parts - parts % kLanes;
  for (size_t i = 0; i < whole; i += kLanes) store4(dst + i, operation(load4(sources + i)...));
  for (size_t i = whole; i < parts; ++i) dst[i] = operation(sources[i]...);
}

}  // namespace detail

inline void qmf_scale(float* dst, const float* src, float gain, size_t count) {
  const auto scale = [gain](auto x) { return x * gain; };
  detail::for_each_part(dst, count, scale, src);
}

inline void qmf_add(float* dst, const float* a, const float* b, size_t count) {
  const auto add = [](auto x, auto y) { return x + y; };
  detail::for_each_part(dst, count, add, a, b);
}

inline void qmf_sub(float* dst, const float* a, const float* b, size_t count) {
  const auto subtract = [](auto x, auto y) { return x - y; };
  detail::for_each_part(dst, count, subtract, a, b);
}

inline void qmf_mix2(float* dst, const float* a, const float* b, float gain_a, float gain_b, size_t count) {
  const auto mix = [gain_a, gain_b](auto x, auto y) { return x * gain_a + y * gain_b; };
  detail::for_each_part(dst, count, mix, a, b);
}

inline void qmf_mul(float* dst, const float* a, const float* b, size_t count) {
  const size_t whole = count - count % kLanes;
  for (size_t i = 0; i < 2 * whole; i += 2 * kLanes) {
    store_complex4(dst + i, load_complex4(a + i) * load_complex4(b + i));
  }
  for (size_t i = 2 * whole; i < 2 * count; i += 2) {
    const float re = a[i] * b[i] - a[i + 1] * b[i + 1];
    dst[i + 1] = a[i] * b[i + 1] + a[i + 1] * b[i];
    dst[i] = re;
  }
}

// Both are exact, for shifts up to 126.
inline void qmf_scale_pow2_up(float* dst, const float* src, uint32_t shift, size_t count) {
  qmf_scale(dst, src, pow2(static_cast<int>(shift)), count);
}

inline void qmf_scale_pow2_down(float* dst, const float* src, uint32_t shift, size_t count) {
  qmf_scale(dst, src, pow2(-static_cast<int>(shift)), count);
}

}  // namespace talvo
