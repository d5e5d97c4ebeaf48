// The vector cores of the eight-lane builds. Fills stream only above 2 MiB and above the largest cache, long
// copies are left to the processor's string moves, and scaling never streams.

#pragma once

#include <bit>

#include "primitives/vec/families.h"
#include "primitives/vec/loops.h"

namespace talvo {
namespace {

// The comparison is strict, so a block of exactly 2 MiB is still filled through the cache.
constexpr size_t kStreamingFloor = 2 << 20;  // bytes, as are the next three
// copy() hands over at this size, so through it copy_small sees at most 32767 bytes.
constexpr size_t kStringMoveFrom = 32 << 10;
// A block that outgrows the first-level cache is written downward, which leaves its start in that cache.
constexpr size_t kFillDownwardFrom = 32 << 10;
// Half the figure for fills, but a copy reads as much as it writes: 16 KiB copied touches 32 KiB.
constexpr size_t kCopyDownwardFrom = 16 << 10;

// The direction is a template argument of write_cached, so the run-time flag has to choose between
// two instances.
template <class Source>
TALVO_INLINE void* write_either_way(void* dst, size_t bytes, Source source, bool downward) {
  if (downward) {
    write_cached<float8, walk::kDown>(dst, bytes, source);
  } else {
    write_cached<float8>(dst, bytes, source);
  }
  return dst;
}

// n counts elements while the threshold is in bytes: 8192 values of four bytes are the first to go
// downward.
template <class Element>
void* fill_cached(Element value, void* dst, size_t n) {
  const size_t bytes = n * sizeof value;
  return write_either_way(dst, bytes, pattern_of(value), bytes >= kFillDownwardFrom);
}

// Any doubt leads to the cached fill: a failed cache query or a reported size of 0, which every
// block above the floor would otherwise exceed. A destination off its element's alignment is
// refused too, because no element would then start on a cache line. With an 8 MiB cache a 4 MiB
// block stays cached; with a 3 MiB cache it streams.
template <class Processor, class Element>
void* fill_any_size(Element value, void* dst, size_t n) {
  const size_t bytes = n * sizeof value;
  int32_t cache = 0;
  const bool streams = bytes > kStreamingFloor && is_aligned(dst, sizeof value) &&
                       Processor::largest_cache_size(&cache) == PRIM_OK && cache > 0 &&
                       bytes > static_cast<size_t>(cache);
  if (!streams) return fill_cached(value, dst, n);
  fill_streaming<float8, kCacheLine, Processor>(dst, bytes, pattern_of(value));
  return dst;
}

// Moves whole units from the destination's first multiple of one. The calling convention guarantees that
// string instructions run upward.
template <size_t Unit>
void move_string(const void* src, void* dst, size_t bytes) {
  // Needs bytes >= head, or the subtraction below wraps round. The head and the remainder are not
  // moved: with 8-byte units, a destination ending in 5 and 32780 bytes, 3 are skipped, 4097 units
  // move 32776, and 1 is left for the caller.
  const size_t head = bytes_to_boundary(dst, Unit);
  const void* from = static_cast<const uint8_t*>(src) + head;
  void* to = static_cast<uint8_t*>(dst) + head;
  size_t units = (bytes - head) / Unit;
  // The instruction advances both pointers and counts down, so all three are in-out operands; the
  // memory clobber tells the compiler that the buffers are touched.
  if constexpr (Unit == 8) asm volatile("rep movsq" : "+S"(from), "+D"(to), "+c"(units) : : "memory");
  if constexpr (Unit == 4) asm volatile("rep movsl" : "+S"(from), "+D"(to), "+c"(units) : : "memory");
  if constexpr (Unit == 2) asm volatile("rep movsw" : "+S"(from), "+D"(to), "+c"(units) : : "memory");
  if constexpr (Unit == 1) asm volatile("rep movsb" : "+S"(from), "+D"(to), "+c"(units) : : "memory");
}

}  // namespace

template <class Isa, class Processor>
void* vec_avx_cores<Isa, Processor>::fill_u8(uint8_t value, void* dst, size_t n) {
  return fill_cached(value, dst, n);
}

template <class Isa, class Processor>
void* vec_avx_cores<Isa, Processor>::fill_u16(uint16_t value, void* dst, size_t n) {
  return fill_cached(value, dst, n);
}

template <class Isa, class Processor>
void* vec_avx_cores<Isa, Processor>::fill_u32(uint32_t value, void* dst, size_t n) {
  return fill_cached(value, dst, n);
}

// Goes through the cached fill, so it does not stream; zero() is the one that may.
template <class Isa, class Processor>
void* vec_avx_cores<Isa, Processor>::zero_cached(void* dst, size_t bytes) {
  return fill_u8(0, dst, bytes);
}

template <class Isa, class Processor>
void* vec_avx_cores<Isa, Processor>::fill_u32_streaming(uint32_t value, void* dst, size_t n) {
  return fill_any_size<Processor>(value, dst, n);
}

template <class Isa, class Processor>
void vec_avx_cores<Isa, Processor>::fill_f32(float value, float* dst, size_t n) {
  // Passes the bits, not the number: 1.0f becomes 0x3F800000, and the sign of -0.0f survives.
  fill_u32_streaming(load<uint32_t>(&value), dst, n);
}

template <class Isa, class Processor>
void* vec_avx_cores<Isa, Processor>::zero(void* dst, size_t bytes) {
  // With one-byte elements the alignment test always passes, so size and cache alone decide.
  return fill_any_size<Processor>(uint8_t{0}, dst, bytes);
}

template <class Isa, class Processor>
void* vec_avx_cores<Isa, Processor>::copy_small(const void* src, void* dst, size_t bytes) {
  // The builds differ twice: AVX2 always runs upward and returns the end of the destination, AVX
  // may run downward and returns its start.
  constexpr bool kAvx2 = std::is_same_v<Isa, avx2_isa>;
  write_either_way(dst, bytes, memory_source{src}, !kAvx2 && bytes >= kCopyDownwardFrom);
  return static_cast<uint8_t*>(dst) + (kAvx2 ? bytes : 0);
}

// The unit is the widest to which source and destination can both be aligned.
template <class Isa, class Processor>
void vec_avx_cores<Isa, Processor>::copy_large(const void* src, void* dst, size_t bytes) {
  static constexpr void (*kMoves[])(const void*, void*, size_t) = {move_string<1>, move_string<2>,
                                                                   move_string<4>, move_string<8>};
  // The lowest differing bit limits the common alignment, and the 8 caps the index at 3. Addresses
  // 0x1006 and 0x2002 differ by 0x3004, which gives index 2: 4-byte units, both aligned after a
  // head of 2.
  const uintptr_t differing = reinterpret_cast<uintptr_t>(src) ^ reinterpret_cast<uintptr_t>(dst);
  kMoves[std::countr_zero(differing | 8)](src, dst, bytes);
  // Fills in the bytes, at most seven at either end, that the string move left out.
  write_ends<uint64_t>(dst, bytes, memory_source{src});
}

template <class Isa, class Processor>
void vec_avx_cores<Isa, Processor>::copy(const void* src, void* dst, size_t bytes) {
  if (bytes >= kStringMoveFrom) return copy_large(src, dst, bytes);
  copy_small(src, dst, bytes);
}

template <class Isa, class Processor>
void vec_avx_cores<Isa, Processor>::max(const float* rival, const float* kept, float* dst, size_t n) {
  max_floats<float8>(rival, kept, dst, n);
}

// The updated array is both `kept` and the destination, so the loop runs with one source exactly
// on top of its output.
template <class Isa, class Processor>
void vec_avx_cores<Isa, Processor>::max_inplace(const float* src, float* srcdst, size_t n) {
  max(src, srcdst, srcdst, n);
}

template <class Isa, class Processor>
void vec_avx_cores<Isa, Processor>::scale(const float* src, float factor, float* dst, size_t n) {
  scale_floats<float8>(src, factor, dst, n);
}

// Source and destination are the same array here, which scale_floats therefore has to tolerate.
template <class Isa, class Processor>
void vec_avx_cores<Isa, Processor>::scale_inplace(float factor, float* data, size_t n) {
  scale(data, factor, data, n);
}

}  // namespace talvo
