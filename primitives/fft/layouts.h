// The layouts that a transform can start from and end in. A source gives two neighbouring values,
// interleaved; a sink takes a block. Indices count complex values.

#pragma once

#include "primitives/fft/butterflies.h"

namespace talvo {
namespace {

// From an aligned working array or a twiddle table.
template <class V>
TALVO_INLINE split<V> load_block(const float* from) {
  return {load_aligned<V>(from), load_aligned<V>(from + kLanesOf<V>)};
}

struct interleaved_source {
  const float* values;

  TALVO_INLINE float4 pair(size_t index) const { return load<float4>(values + 2 * index); }
};

struct block_sink {
  float* values;

  template <class V>
  TALVO_INLINE void put(size_t index, split<V> block) const {
    store(values + 2 * index, block.re);
    store(values + 2 * index + kLanesOf<V>, block.im);
  }
};

struct interleaved_sink {
  float* values;

  template <class V>
  TALVO_INLINE void put(size_t index, split<V> block) const {
    const V low = zip_low(block.re, block.im), high = zip_high(block.re, block.im);
    if constexpr (kLanesOf<V> == 4) {
      block_sink{values}.put(index, split<V>{low, high});
    } else {
      block_sink{values}.put(index, split<V>{lower_halves(low, high), upper_halves(low, high)});
    }
  }
};

struct scaling_sink {
  float* values;
  float4 factor;

  TALVO_INLINE void put(size_t index, split<float4> block) const {
    interleaved_sink{values}.put(index, block * factor);
  }
};

}  // namespace
}  // namespace talvo
