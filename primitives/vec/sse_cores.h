// The vector cores of the four-lane builds. Small blocks are plain loops. A block above a fixed floor asks
// the processor for its cache size, and is streamed if it would push everything else out.

#pragma once

#include "primitives/vec/families.h"
#include "primitives/vec/loops.h"

namespace talvo {
namespace {

constexpr size_t kFillProbeFloor = 1 << 20;    // bytes
constexpr size_t kZeroProbeFloor = 512 << 10;  // bytes

inline size_t bytes_behind_boundary(const void* dst, size_t bytes) {
  return bytes - bytes_to_boundary(dst, sizeof(float4));
}

// A destination in the middle of an element can still stream, and counts one element less.
template <class Processor, size_t Bytes>
bool fill_streams(const void* dst, size_t bytes) {
  if (!is_aligned(dst, Bytes == 2 ? 2 : Bytes / 2)) return false;
  const size_t cut = bytes_to_boundary(dst, Bytes);
  return bytes - 2 * cut > kFillProbeFloor &&
         bytes_behind_boundary(dst, bytes) - cut > vec_leaf2_cache_bytes(Processor::cpuid);
}

// Out of line, so that short fills pay for no stack frame.
template <class Processor, size_t Bytes>
[[gnu::noinline]] void fill_large(void* dst, size_t bytes, pattern_source<Bytes> pattern) {
  if (fill_streams<Processor, Bytes>(dst, bytes)) {
    fill_streaming<float4, sizeof(float4), Processor>(dst, bytes, pattern);
  } else {
    write_cached<float4>(dst, bytes, pattern);
  }
}

template <class Processor, class Element>
TALVO_INLINE void* fill_elements(const void* element, void* dst, size_t n) {
  const auto pattern = pattern_of(load<Element>(element));
  const size_t bytes = n * sizeof(Element);
  if (bytes > kFillProbeFloor) [[unlikely]] {
    fill_large<Processor>(dst, bytes, pattern);
  } else {
    write_cached<float4>(dst, bytes, pattern);
  }
  return dst;
}

template <class Processor>
bool copy_streams(const sse_copy_rules& rules, const void* src, const void* dst, size_t bytes) {
  const size_t head = bytes_to_boundary(dst, sizeof(float4));
  if (bytes - head < rules.probe_from_bytes) return false;
  if (rules.exempts_equal_heads && head != 0 && head == bytes_to_boundary(src, sizeof(float4))) return false;
  const size_t cache =
      (rules.cache_per_core ? vec_leaf2_cache_bytes_per_core : vec_leaf2_cache_bytes)(Processor::cpuid);
  return rules.streams_at_half ? bytes - head >= cache / 2 : bytes - head > cache / 2;
}

// Reading a stretch of the source first keeps reads and writes from taking turns on the memory bus.
template <class Processor>
void copy_streaming(const void* src, void* dst, size_t bytes, size_t touch_stride) {
  constexpr size_t kStretch = 256 << 10;
  for (size_t begin = bytes_to_boundary(dst, sizeof(float4)); begin < bytes; begin += kStretch) {
    const size_t end = bytes - begin < kStretch ? bytes : begin + kStretch;
    for (size_t offset = begin; touch_stride != 0 && offset < end; offset += touch_stride) {
      [[maybe_unused]] const uint8_t touched = static_cast<const volatile uint8_t*>(src)[offset];
    }
    stream_span<float4>(dst, begin, end, memory_source{src});
  }
  Processor::store_fence();
  write_ends<float4>(dst, bytes, memory_source{src});
}

// A load waits for a recent store with the same offset in its page. Copying upward is clear of that when the
// source lies just ahead of the destination; other aligned copies go downward.
inline bool copies_downward(const void* src, const void* dst) {
  constexpr size_t kPage = 4096, kJustAhead = 160;
  const size_t ahead = (reinterpret_cast<uintptr_t>(src) - reinterpret_cast<uintptr_t>(dst)) % kPage;
  return ahead % sizeof(float4) == 0 && (ahead == 0 || ahead > kJustAhead);
}

}  // namespace

template <class Build, class Processor>
void* vec_sse_cores<Build, Processor>::fill_u16(const void* pattern, void* dst, size_t n) {
  return fill_elements<Processor, uint16_t>(pattern, dst, n);
}

template <class Build, class Processor>
void* vec_sse_cores<Build, Processor>::fill_u32(const void* pattern, void* dst, size_t n) {
  return fill_elements<Processor, uint32_t>(pattern, dst, n);
}

template <class Build, class Processor>
void* vec_sse_cores<Build, Processor>::fill_u64(const void* pattern, void* dst, size_t n) {
  return fill_elements<Processor, uint64_t>(pattern, dst, n);
}

template <class Build, class Processor>
void* vec_sse_cores<Build, Processor>::fill_u128(const void* pattern, void* dst, size_t n) {
  return fill_elements<Processor, float4>(pattern, dst, n);
}

template <class Build, class Processor>
void vec_sse_cores<Build, Processor>::fill_f32(float value, float* dst, size_t n) {
  fill_elements<Processor, uint32_t>(&value, dst, n);
}

template <class Build, class Processor>
void* vec_sse_cores<Build, Processor>::zero(void* dst, size_t bytes) {
  const size_t body = bytes > kZeroProbeFloor ? bytes_behind_boundary(dst, bytes) : 0;
  if (body > kZeroProbeFloor && body >= vec_leaf2_cache_bytes(Processor::cpuid)) [[unlikely]] {
    fill_streaming<float4, sizeof(float4), Processor>(dst, bytes, pattern_source<1>{});
  } else {
    write_cached<float4>(dst, bytes, pattern_source<1>{});
  }
  return dst;
}

template <class Build, class Processor>
void* vec_sse_cores<Build, Processor>::copy(const void* src, void* dst, size_t bytes) {
  constexpr const sse_copy_rules& kRules = Build::kCopyRules;
  if (bytes >= kRules.probe_from_bytes && copy_streams<Processor>(kRules, src, dst, bytes)) [[unlikely]] {
    copy_streaming<Processor>(src, dst, bytes, kRules.touch_stride);
  } else if (kRules.chooses_direction && copies_downward(src, dst)) {
    write_cached<float4, walk::kDown>(dst, bytes, memory_source{src});
  } else {
    write_cached<float4>(dst, bytes, memory_source{src});
  }
  return dst;
}

template <class Build, class Processor>
void vec_sse_cores<Build, Processor>::max_inplace(const float* src, float* srcdst, size_t n) {
  max_floats<float4>(src, srcdst, srcdst, n);
}

template <class Build, class Processor>
void vec_sse_cores<Build, Processor>::min_inplace(const float* src, float* srcdst, size_t n) {
  const auto smaller = [](auto rival, auto kept) { return rival < kept ? rival : kept; };
  map_floats<float4>(srcdst, n, smaller, src, srcdst);
}

// Long arrays that reach a vector boundary together are streamed, whatever the size of the cache.
template <class Build, class Processor>
void vec_sse_cores<Build, Processor>::scale(const float* src, float factor, float* dst, size_t n) {
  constexpr size_t kStep = 8, kMostCachedSteps = 0x4000;
  const size_t head = bytes_to_boundary(dst, sizeof(float4)) / sizeof(float);
  size_t done = 0;
  if (n >= head + kStep * (kMostCachedSteps + 1) && is_aligned(dst, sizeof(float)) &&
      is_aligned(src + head, sizeof(float4))) [[unlikely]] {
    scale_floats<float4>(src, factor, dst, head);
    for (done = head; done + 4 <= n; done += 4) stream(dst + done, load_aligned<float4>(src + done) * factor);
    Processor::store_fence();
  }
  scale_floats<float4>(src + done, factor, dst + done, n - done);
}

template <class Build, class Processor>
void vec_sse_cores<Build, Processor>::scale_inplace(float factor, float* data, size_t n) {
  scale_floats<float4>(data, factor, data, n);
}

}  // namespace talvo
