// The vector operations, as families over the builds: entry functions that check their arguments and pick
// out the special cases, and cores that check nothing.
//
// No array needs any alignment, not even that of its elements. Copies must not overlap; the other operations
// allow their arrays to be the same. Cores that return a pointer return `dst`.

#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/cache_probe.h"
#include "primitives/isa.h"
#include "primitives/primitives.h"

namespace talvo {

// What the cores ask of the processor when a block is large. Tests stand another in for it, since a
// processor that the probes do not understand never streams.
struct this_processor {
  static constexpr cpuid_function* cpuid = prim_cpuid;
  static constexpr auto* largest_cache_size = prim_largest_cache_size;
  static void store_fence() { __builtin_ia32_sfence(); }
};

// When and how an SSE build copies around the caches. Sizes count the bytes behind the destination's first
// 16-byte boundary.
struct sse_copy_rules {
  size_t probe_from_bytes;
  bool cache_per_core;       // the block is weighed against one core's share of the cache
  bool streams_at_half;      // half the cache is enough to stream; otherwise it takes more
  bool exempts_equal_heads;  // arrays that are equally far off a boundary never stream
  size_t touch_stride;       // the source is pulled into the cache by reads this far apart; 0 for none
  bool chooses_direction;    // aligned copies run in the direction that keeps loads clear of recent stores
};

// The cores of the four-lane builds. Fills read their pattern through a pointer.
template <class Build, class Processor = this_processor>
struct vec_sse_cores {
  static void* fill_u16(const void* pattern, void* dst, size_t n);
  static void* fill_u32(const void* pattern, void* dst, size_t n);
  static void* fill_u64(const void* pattern, void* dst, size_t n);
  static void* fill_u128(const void* pattern, void* dst, size_t n);
  static void fill_f32(float value, float* dst, size_t n);
  static void* zero(void* dst, size_t bytes);
  static void* copy(const void* src, void* dst, size_t bytes);
  static void max_inplace(const float* src, float* srcdst, size_t n);
  static void min_inplace(const float* src, float* srcdst, size_t n);
  static void scale(const float* src, float factor, float* dst, size_t n);
  static void scale_inplace(float factor, float* data, size_t n);
};

// The cores of the eight-lane builds.
template <class Isa, class Processor = this_processor>
struct vec_avx_cores {
  // These never stream.
  static void* fill_u8(uint8_t value, void* dst, size_t n);
  static void* fill_u16(uint16_t value, void* dst, size_t n);
  static void* fill_u32(uint32_t value, void* dst, size_t n);
  static void* zero_cached(void* dst, size_t bytes);
  // These hand a block to those above unless it is large enough to stream.
  static void* fill_u32_streaming(uint32_t value, void* dst, size_t n);
  static void fill_f32(float value, float* dst, size_t n);
  static void* zero(void* dst, size_t bytes);

  // The AVX2 member returns the end of the destination.
  static void* copy_small(const void* src, void* dst, size_t bytes);
  static void copy_large(const void* src, void* dst, size_t bytes);  // of 8 bytes at least
  static void copy(const void* src, void* dst, size_t bytes);

  static void max(const float* rival, const float* kept, float* dst, size_t n);
  static void max_inplace(const float* src, float* srcdst, size_t n);
  static void scale(const float* src, float factor, float* dst, size_t n);
  static void scale_inplace(float factor, float* data, size_t n);
};

// The entry functions. Byte counts are 64 bits wide, because the largest transform holds 2^31 bytes.
template <class Build>
struct vec_entry {
  static prim_status fill(float value, float* dst, int32_t n);
  static prim_status max_inplace(const float* src, float* srcdst, int32_t n);
  static prim_status scale(const float* src, float factor, float* dst, int32_t n);
  static prim_status scale_inplace(float factor, float* data, int32_t n);
  static prim_status zero_f32(float* dst, int32_t n);
  static prim_status zero_u8(void* dst, int64_t bytes);
  static prim_status copy_f32(const float* src, float* dst, int32_t n);
  static prim_status copy_u8(const void* src, void* dst, int64_t bytes);
};

}  // namespace talvo
