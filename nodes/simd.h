// Four floats at a time, for the loops that need shuffles and so do not vectorise by themselves. Arithmetic
// and comparisons use the ordinary operators, and a scalar operand stands for all four lanes.
#pragma once

#include <xmmintrin.h>
#include <array>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace talvo {

using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = int32_t __attribute__((vector_size(16)));
inline constexpr size_t kLanes = 4;

inline f32x4 load4(const float* source) {
  f32x4 v;
  std::memcpy(&v, source, sizeof v);
  return v;
}

inline void store4(float* destination, f32x4 v) { std::memcpy(destination, &v, sizeof v); }

inline f32x4 splat4(float x) { return f32x4{x, x, x, x}; }

// Lanes 0 to 3 are a's and 4 to 7 are b's.
template <int... Lane>
f32x4 shuffle4(f32x4 a, f32x4 b) {
  return __builtin_shufflevector(a, b, Lane...);
}

template <int... Lane>
f32x4 shuffle4(f32x4 a) {
  return __builtin_shufflevector(a, a, Lane...);
}

// Written as selects, these would take four instructions each wherever an operand is a constant.
inline f32x4 min_of(f32x4 a, f32x4 b) { return _mm_min_ps(a, b); }
inline f32x4 max_of(f32x4 a, f32x4 b) { return _mm_max_ps(a, b); }
inline f32x4 clamp_to(f32x4 v, float low, float high) { return min_of(max_of(v, splat4(low)), splat4(high)); }
inline f32x4 magnitude(f32x4 v) { return f32x4(i32x4(v) & INT32_MAX); }

inline float largest_lane(f32x4 v) {
  const f32x4 pairs = max_of(v, shuffle4<2, 3, 0, 1>(v));
  return max_of(pairs, shuffle4<1, 0, 3, 2>(pairs))[0];
}

// Rows become columns.
inline std::array<f32x4, kLanes> transpose4(f32x4 a, f32x4 b, f32x4 c, f32x4 d) {
  const f32x4 ab_low = shuffle4<0, 4, 1, 5>(a, b);
  const f32x4 ab_high = shuffle4<2, 6, 3, 7>(a, b);
  const f32x4 cd_low = shuffle4<0, 4, 1, 5>(c, d);
  const f32x4 cd_high = shuffle4<2, 6, 3, 7>(c, d);
  return {shuffle4<0, 1, 4, 5>(ab_low, cd_low), shuffle4<2, 3, 6, 7>(ab_low, cd_low),
          shuffle4<0, 1, 4, 5>(ab_high, cd_high), shuffle4<2, 3, 6, 7>(ab_high, cd_high)};
}

// Four complex values with their real and imaginary parts apart, the form in which products are cheap.
struct c32x4 {
  f32x4 re;
  f32x4 im;
};

inline c32x4 operator+(c32x4 a, c32x4 b) { return {a.re + b.re, a.im + b.im}; }
inline c32x4 operator-(c32x4 a, c32x4 b) { return {a.re - b.re, a.im - b.im}; }
inline c32x4 operator*(c32x4 a, f32x4 gain) { return {a.re * gain, a.im * gain}; }
inline c32x4 operator*(c32x4 a, c32x4 b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// From and to eight floats with real and imaginary parts interleaved.
inline c32x4 load_complex4(const float* source) {
  const f32x4 low = load4(source);
  const f32x4 high = load4(source + kLanes);
  return {shuffle4<0, 2, 4, 6>(low, high), shuffle4<1, 3, 5, 7>(low, high)};
}

inline void store_complex4(float* destination, c32x4 v) {
  store4(destination, shuffle4<0, 4, 1, 5>(v.re, v.im));
  store4(destination + kLanes, shuffle4<2, 6, 3, 7>(v.re, v.im));
}

}  // namespace talvo
