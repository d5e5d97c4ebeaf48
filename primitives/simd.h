// Vectors of four and of eight floats, and the few operations on them that the operators do not give.
// Shuffles treat an eight-lane vector as two four-lane halves side by side, as the processor does, so the
// same code serves both widths.
//
// This header and those that build on it are compiled once for each instruction set. Their helpers have
// internal linkage, or the linker could hand an AVX copy to baseline code.

#pragma once

#ifdef __AVX__
#include <immintrin.h>
#else
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Straight-line kernels live in registers only if every helper is inlined and every fixed loop unrolled.
#define TALVO_INLINE [[gnu::always_inline]] inline
#ifdef __SANITIZE_ADDRESS__
#define TALVO_UNROLL  // instrumented code stays in memory anyway, and would only be slow to compile
#else
#define TALVO_UNROLL _Pragma("GCC unroll 8")
#endif

namespace talvo {
namespace {

using float4 = float __attribute__((vector_size(16)));
using float8 = float __attribute__((vector_size(32)));

template <class Isa>
using vector_of = std::conditional_t<Isa::kLanes == 8, float8, float4>;

template <class V>
constexpr size_t kLanesOf = sizeof(V) / sizeof(float);

template <class V>
struct [[gnu::packed, gnu::may_alias]] unaligned {
  V value;
};

// These two take any address, and scalars as well as vectors.
template <class V>
TALVO_INLINE V load(const void* from) {
  return static_cast<const unaligned<V>*>(from)->value;
}

template <class V>
TALVO_INLINE void store(void* to, V value) {
  static_cast<unaligned<V>*>(to)->value = value;
}

template <class V>
TALVO_INLINE V load_aligned(const float* from) {
  return *reinterpret_cast<const V*>(from);
}

template <class V>
TALVO_INLINE void store_aligned(float* to, V value) {
  *reinterpret_cast<V*>(to) = value;
}

// Two floats, and zeros above them.
TALVO_INLINE float4 load_low_half(const float* from) {
  return _mm_castsi128_ps(_mm_cvtsi64_si128(load<int64_t>(from)));
}

// An aligned store that bypasses the caches. A run of them must end with a store fence.
TALVO_INLINE void stream(void* to, float4 value) { _mm_stream_ps(static_cast<float*>(to), value); }

#ifdef __AVX__
TALVO_INLINE void stream(void* to, float8 value) { _mm256_stream_ps(static_cast<float*>(to), value); }
#endif

// One vector from a value for each four-lane half. A four-lane vector has no upper half.
template <class V, class Half>
TALVO_INLINE V from_halves(Half lower, [[maybe_unused]] Half upper) {
  if constexpr (kLanesOf<V> == 4) {
    return lower;
  } else {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lower), upper, 1);
  }
}

template <class V>
TALVO_INLINE V lower_halves(V first, V second) {
  return _mm256_permute2f128_ps(first, second, 0x20);
}

template <class V>
TALVO_INLINE V upper_halves(V first, V second) {
  return _mm256_permute2f128_ps(first, second, 0x31);
}

// Lanes 0 to 3 are those of `first`, 4 to 7 those of `second`.
template <int... Lane, class V>
TALVO_INLINE V shuffle(V first, V second) {
  if constexpr (kLanesOf<V> == 4) {
    return __builtin_shufflevector(first, second, Lane...);
  } else {
    return __builtin_shufflevector(first, second, (Lane + (Lane & 4))..., (Lane + (Lane & 4) + 4)...);
  }
}

template <class V>
TALVO_INLINE V zip_low(V first, V second) {
  return shuffle<0, 4, 1, 5>(first, second);
}

template <class V>
TALVO_INLINE V zip_high(V first, V second) {
  return shuffle<2, 6, 3, 7>(first, second);
}

template <class V>
TALVO_INLINE V low_pairs(V first, V second) {
  return shuffle<0, 1, 4, 5>(first, second);
}

template <class V>
TALVO_INLINE V high_pairs(V first, V second) {
  return shuffle<2, 3, 6, 7>(first, second);
}

template <class V>
TALVO_INLINE void transpose(V& row0, V& row1, V& row2, V& row3) {
  const V low01 = zip_low(row0, row1), high01 = zip_high(row0, row1);
  const V low23 = zip_low(row2, row3), high23 = zip_high(row2, row3);
  row0 = low_pairs(low01, low23);
  row1 = high_pairs(low01, low23);
  row2 = low_pairs(high01, high23);
  row3 = high_pairs(high01, high23);
}

// Negates the lanes in which `mask` holds -0.
template <class V>
TALVO_INLINE V flip_signs(V value, V mask) {
  if constexpr (kLanesOf<V> == 4) {
    return _mm_xor_ps(value, mask);
  } else {
    return _mm256_xor_ps(value, mask);
  }
}

// value * factor + addend, rounded once if fused and twice if not.
template <bool Fused, class V>
TALVO_INLINE V multiply_add(V value, V factor, V addend) {
  if constexpr (Fused) {
    return _mm256_fmadd_ps(value, factor, addend);
  } else {
    return value * factor + addend;
  }
}

template <class V>
TALVO_INLINE V broadcast(float value) {
  return value - V{};  // subtracting +0 changes no number, not even -0
}

}  // namespace
}  // namespace talvo
