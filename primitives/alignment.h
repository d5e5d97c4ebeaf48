// Address arithmetic that the allocator, the tables and the vector loops share.

#pragma once

#include <cstddef>
#include <cstdint>

namespace talvo {

// Every block and every table starts on a cache line.
inline constexpr size_t kCacheLine = 64;

constexpr size_t whole_cache_lines(size_t bytes) {
  return (bytes + kCacheLine - 1) / kCacheLine * kCacheLine;
}

// The distance up to the next multiple of `boundary`; 0 for an address that lies on one.
inline size_t bytes_to_boundary(const void* address, size_t boundary) {
  return (0 - reinterpret_cast<uintptr_t>(address)) % boundary;
}

inline bool is_aligned(const void* address, size_t boundary) {
  return bytes_to_boundary(address, boundary) == 0;
}

inline void* next_cache_line(void* address) {
  return static_cast<uint8_t*>(address) + bytes_to_boundary(address, kCacheLine);
}

}  // namespace talvo
