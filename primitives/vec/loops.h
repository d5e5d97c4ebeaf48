// The loops that all vector cores are made of.
//
// A fill and a copy are the same walk over the destination with another source of bytes. The walks align
// their stores and cover the ragged ends with one overlapping store each.

#pragma once

#include <cstring>

#include "primitives/alignment.h"
#include "primitives/simd.h"

namespace talvo {
namespace {

// A source gives the bytes that belong at an offset, which must be a multiple of its kGrain.
struct memory_source {
  static constexpr size_t kGrain = 1;
  const void* bytes;

  template <class T>
  TALVO_INLINE T at(size_t offset) const {
    return load<T>(static_cast<const uint8_t*>(bytes) + offset);
  }
};

// An element of `Bytes` bytes, repeated.
template <size_t Bytes>
struct pattern_source {
  static constexpr size_t kGrain = Bytes;
  float4 repeated;

  template <class T>
  TALVO_INLINE T at(size_t) const {
    if constexpr (sizeof(T) >= sizeof repeated) {
      return from_halves<T>(repeated, repeated);
    } else {
      return load<T>(&repeated);
    }
  }
};

template <class Element>
TALVO_INLINE pattern_source<sizeof(Element)> pattern_of(Element element) {
  if constexpr (sizeof element == sizeof(float4)) {
    return {element};
  } else {
    typedef Element elements __attribute__((vector_size(16)));
    return {reinterpret_cast<float4>(elements{} + element)};
  }
}

template <class T, class Source>
TALVO_INLINE void write_at(void* dst, size_t offset, Source source) {
  store(static_cast<uint8_t*>(dst) + offset, source.template at<T>(offset));
}

// Writes up to twice the size of T as two overlapping stores of the largest type that fits, or nothing.
template <class T, class... Smaller, class Source>
TALVO_INLINE void write_ends(void* dst, size_t bytes, Source source) {
  if (bytes >= sizeof(T)) {
    write_at<T>(dst, 0, source);
    write_at<T>(dst, bytes - sizeof(T), source);
  } else if constexpr (sizeof...(Smaller) > 0 && sizeof(T) > Source::kGrain) {
    write_ends<Smaller...>(dst, bytes, source);
  }
}

enum class walk { kUp, kDown };

template <class V, walk Walk = walk::kUp, class Source>
TALVO_INLINE void write_cached(void* dst, size_t bytes, Source source) {
  if (bytes < sizeof(V)) return write_ends<float4, uint64_t, uint32_t, uint16_t, uint8_t>(dst, bytes, source);
  // A destination that is off its element's alignment stays off the vector's.
  const size_t head = bytes_to_boundary(dst, sizeof(V)) / Source::kGrain * Source::kGrain;
  const size_t vectors = (bytes - head) / sizeof(V);
  write_ends<V>(dst, bytes, source);
  _Pragma("GCC unroll 4") for (size_t step = 0; step < vectors; ++step) {
    write_at<V>(dst, head + (Walk == walk::kUp ? step : vectors - 1 - step) * sizeof(V), source);
  }
}

// Streams the whole vectors between two offsets, of which the first is aligned.
template <class V, class Source>
void stream_span(void* dst, size_t begin, size_t end, Source source) {
  for (size_t offset = begin; offset + sizeof(V) <= end; offset += sizeof(V)) {
    stream(static_cast<uint8_t*>(dst) + offset, source.template at<V>(offset));
  }
}

// Fills a large block around the caches, from its first multiple of `Boundary` on.
template <class V, size_t Boundary, class Processor, size_t Bytes>
void fill_streaming(void* dst, size_t bytes, pattern_source<Bytes> pattern) {
  // The boundary may cut an element in two; the pattern then goes on from the cut.
  const size_t head = bytes_to_boundary(dst, Boundary);
  const float4 twice[] = {pattern.repeated, pattern.repeated};
  stream_span<V>(dst, head, bytes, pattern_source<Bytes>{memory_source{twice}.at<float4>(head % Bytes)});
  Processor::store_fence();
  write_cached<V>(dst, Boundary, pattern);
  write_at<V>(dst, bytes - sizeof(V), pattern);
}

// dst[i] = operation(arrays[i]...), with an operation that takes floats as well as vectors.
template <class V, class Operation, class... Arrays>
TALVO_INLINE void map_floats(float* dst, size_t n, Operation operation, const Arrays*... arrays) {
  size_t index = 0;
  for (; index + 2 * kLanesOf<V> <= n; index += 2 * kLanesOf<V>) {
    const V first = operation(load<V>(arrays + index)...);
    const V second = operation(load<V>(arrays + index + kLanesOf<V>)...);
    store(dst + index, first);
    store(dst + index + kLanesOf<V>, second);
  }
  for (; index < n; ++index) store(dst + index, operation(load<float>(arrays + index)...));
}

template <class V>
TALVO_INLINE void scale_floats(const float* src, float factor, float* dst, size_t n) {
  const auto scaled = [factor](auto value) { return value * factor; };
  map_floats<V>(dst, n, scaled, src);
}

// `kept` stays unless the comparison is true, which is exactly what the processor's maximum does.
template <class V>
TALVO_INLINE void max_floats(const float* rival, const float* kept, float* dst, size_t n) {
  const auto larger = [](auto first, auto second) { return first > second ? first : second; };
  map_floats<V>(dst, n, larger, rival, kept);
}

}  // namespace
}  // namespace talvo
