/*
 * Copies audio between buffers of different sample types and layouts. zr_convert looks up the pair
 * of types in a constant table and calls the matching instance of convert_channels, which walks
 * each channel with the strides of both buffers and passes every sample through convert_sample.
 * Nothing is allocated or kept between calls, and a refused request leaves the destination
 * untouched.
 */
#include "framework/buffer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace talvo {
namespace {

// Taken from the minimum, 32768 for 16 bits, since the maximum is one less; negating as a double
// avoids integer overflow.
template <class Integer>
constexpr double kFullScale = -static_cast<double>(std::numeric_limits<Integer>::min());

template <class To, class From>
To convert_sample(From sample) {
  if constexpr (std::is_same_v<From, To>) {
    return sample;
  } else if constexpr (std::is_same_v<To, float>) {
    return static_cast<float>(sample) * static_cast<float>(1 / kFullScale<From>);
  } else {
    // NaN would pass through the clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(sample)) return 0;
    const double rounded = sample * kFullScale<To> + (sample < 0 ? -0.5 : 0.5);
    // The cast truncates, so the half added above does the rounding: 1.5 becomes 2 and -1.5
    // becomes -2. In 16 bits a sample of 1.0 gives 32768.5 and is held at 32767.
    return static_cast<To>(std::clamp(rounded, -kFullScale<To>, kFullScale<To> - 1));
  }
}

struct extent {
  size_t source_start;
  size_t destination_start;
  size_t frames;
  size_t samples_per_step;
};

template <class From, class To>
void convert_channels(const zr_buffer& source, const zr_buffer& destination, const extent& span) {
  const size_t from_stride = source.stride;
  const size_t to_stride = destination.stride;
  for (uint32_t c = 0; c < source.channel_count; ++c) {
    for (size_t k = 0; k < span.samples_per_step; ++k) {
      const From* from = static_cast<const From*>(source.channels[c]) + span.source_start + k;
      To* to = static_cast<To*>(destination.channels[c]) + span.destination_start + k;
#pragma GCC unroll 4
      for (size_t i = 0; i < span.frames; ++i) to[i * to_stride] = convert_sample<To>(from[i * from_stride]);
    }
  }
}

struct conversion {
  zr_sample_type from;
  zr_sample_type to;
  void (*run)(const zr_buffer&, const zr_buffer&, const extent&);
};

// Each row's template types must match its tags, because convert_channels casts the untyped
// pointers without a check.
constexpr conversion kConversions[] = {
    {ZR_SAMPLE_FLOAT_IO, ZR_SAMPLE_FLOAT, convert_channels<float, float>},
    {ZR_SAMPLE_FLOAT, ZR_SAMPLE_FLOAT_IO, convert_channels<float, float>},
    {ZR_SAMPLE_FLOAT, ZR_SAMPLE_FLOAT, convert_channels<float, float>},
    {ZR_SAMPLE_FLOAT, ZR_SAMPLE_INT16, convert_channels<float, int16_t>},
    {ZR_SAMPLE_FLOAT, ZR_SAMPLE_INT32, convert_channels<float, int32_t>},
    {ZR_SAMPLE_INT16, ZR_SAMPLE_FLOAT, convert_channels<int16_t, float>},
    {ZR_SAMPLE_INT32, ZR_SAMPLE_FLOAT, convert_channels<int32_t, float>},
};

}  // namespace

zr_convert_result zr_convert(const zr_buffer& source, const zr_buffer& destination, uint32_t source_offset,
                             uint32_t destination_offset, uint32_t frames, uint32_t samples_per_step) {
  if (source.channel_count != destination.channel_count) return ZR_CONVERT_CHANNELS_DIFFER;
  for (const conversion& pair : kConversions) {
    if (pair.from != source.sample_type || pair.to != destination.sample_type) continue;
    // Widened before the multiplications, so that with a 64-bit size_t large offsets do not wrap
    // at 32 bits.
    const size_t step = samples_per_step;
    pair.run(source, destination, {source_offset * step, destination_offset * step, frames, step});
    return ZR_CONVERT_OK;
  }
  return ZR_CONVERT_UNSUPPORTED;
}

}  // namespace talvo
