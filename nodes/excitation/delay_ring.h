// The limiter's delay line: one channel, written and read 32 samples at a time. The first run is mirrored
// behind the end, so that a read from any position is one contiguous copy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace talvo {

inline constexpr uint32_t kDelayRun = 32;

struct sample_delay_ring {
  uint32_t position;  // of the run written last
  uint32_t length;
  float* storage;  // the caller's
};

// The floats of storage that a ring for `capacity` samples needs, the mirror included.
constexpr uint32_t delay_storage(uint32_t capacity) {
  return (capacity + kDelayRun - 1) / kDelayRun * kDelayRun + 2 * kDelayRun;
}

inline void delay_init(sample_delay_ring& ring, float* storage, uint32_t capacity) {
  ring = {.position = 0, .length = delay_storage(capacity) - kDelayRun, .storage = storage};
}

inline void delay_clear(sample_delay_ring& ring) { std::fill_n(ring.storage, ring.length + kDelayRun, 0.0f); }

inline void delay_write_block32(sample_delay_ring& ring, const float* source) {
  ring.position = ring.position + kDelayRun == ring.length ? 0 : ring.position + kDelayRun;
  std::memcpy(ring.storage + ring.position, source, kDelayRun * sizeof(float));
  if (ring.position == 0) std::memcpy(ring.storage + ring.length, source, kDelayRun * sizeof(float));
}

// The run that starts `delay` samples, at most the ring's length, before the one written last.
inline void delay_read_block32(const sample_delay_ring& ring, float* destination, uint32_t delay) {
  const uint32_t start = ring.position - delay + (ring.position < delay ? ring.length : 0);
  std::memcpy(destination, ring.storage + start, kDelayRun * sizeof(float));
}

}  // namespace talvo
