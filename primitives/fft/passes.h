// The passes of a decimation-in-time transform, each one sweep over the data.
//
// The first pass forms 4-point transforms and leaves them in blocks of four. Every later pass combines groups
// of 4 or 8 transforms of `span` values, which lie in bit-reversed order, into one.
//
// Eight lanes are wider than the first two passes, which therefore treat two neighbouring groups of 16 values
// side by side, one in each half of the vectors. The second pass joins the halves into blocks of eight.

#pragma once

#include "primitives/fft/layouts.h"

namespace talvo {
namespace {

// The values that the first two passes treat together, and the distance between the two groups among them.
template <class V>
constexpr size_t kGroupValues = 4 * kLanesOf<V>;
constexpr size_t kUpperGroup = 16;

// Two 4-point transforms in each half of the vectors: `legs` holds their inputs, interleaved.
template <fft_direction Dir, class V>
TALVO_INLINE void four_point_blocks(V (&legs)[4], float* first, float* second) {
  butterfly4<Dir>(legs);
  transpose(legs[0], legs[1], legs[2], legs[3]);
  store_aligned(first, legs[0]);
  store_aligned(first + kLanesOf<V>, legs[1]);
  store_aligned(second, legs[2]);
  store_aligned(second + kLanesOf<V>, legs[3]);
}

// The same of the values at `index` and `index + 1` in each quarter of a source of n values.
template <fft_direction Dir, class V, class Source>
TALVO_INLINE void gather_blocks(Source source, size_t n, size_t index, float* first, float* second) {
  const size_t upper = kLanesOf<V> == 8 ? n / 2 / kUpperGroup : 0;  // the bit reversal of kUpperGroup
  V legs[4];
  TALVO_UNROLL for (size_t leg = 0; leg < 4; ++leg) {
    const size_t at = index + leg * (n / 4);
    legs[leg] = from_halves<V>(source.pair(at), source.pair(at + upper));
  }
  four_point_blocks<Dir>(legs, first, second);
}

// The first pass on values in natural order, with the bit reversal folded into its loads. Each step takes
// `Pairs` neighbouring pairs from each quarter; four of them use up a cache line.
template <fft_direction Dir, class V, size_t Pairs, class Source>
void gathering_pass(Source source, size_t n, const int32_t* bitrev, float* out) {
  // The reversal sends the values of a step this far apart, so the output grows in 2 * Pairs streams.
  const size_t stream_values = n / 2 / Pairs;
  for (size_t group = 0; group < stream_values; group += kGroupValues<V>) {
    for (size_t leg = 0; leg < 4 && 4 * leg < stream_values; ++leg) {
      const size_t index = static_cast<size_t>(bitrev[group / 4 + leg]) / 2;
      TALVO_UNROLL for (size_t pair = 0; pair < Pairs; ++pair) {
        float* block = out + 2 * (group + leg * kLanesOf<V> + kReversed4[pair] * stream_values);
        gather_blocks<Dir, V>(source, n, index + 2 * pair, block, block + n);
      }
    }
  }
}

// The first pass on the values from `begin` to `end` of a bit-reversed source, which may lie in `out`.
template <fft_direction Dir, class V, class Source>
void sequential_pass(Source source, size_t begin, size_t end, float* out) {
  constexpr size_t kUpper = kLanesOf<V> == 8 ? kUpperGroup : 0;
  constexpr size_t kBlockFloats = 2 * kLanesOf<V>;
  for (size_t group = begin; group < end; group += kGroupValues<V>) {
    V pairs[8];
    TALVO_UNROLL for (size_t pair = 0; pair < 8; ++pair) {
      pairs[pair] = from_halves<V>(source.pair(group + 2 * pair), source.pair(group + 2 * pair + kUpper));
    }
    TALVO_UNROLL for (size_t block = 0; block < 4; block += 2) {
      const V* run = pairs + 2 * block;
      V legs[4] = {low_pairs(run[0], run[2]), low_pairs(run[1], run[3]), high_pairs(run[0], run[2]),
                   high_pairs(run[1], run[3])};
      float* first = out + 2 * group + block * kBlockFloats;
      four_point_blocks<Dir>(legs, first, first + kBlockFloats);
    }
  }
}

// The legs of one butterfly, `span` values apart from `index` on, and the record of its twiddles.
template <size_t Radix, class V, class Sink, bool Reversed = true>
struct strided_legs {
  const float* data;
  size_t index, span;
  const float* record;
  Sink sink;

  static constexpr size_t kRecordFloats = 2 * kLanesOf<V> * (Radix - 1);

  TALVO_INLINE split<V> value(size_t leg) const {
    const size_t position = !Reversed ? leg : Radix == 4 ? kReversed4[leg] : kReversed8[leg];
    return load_block<V>(data + 2 * (index + position * span));
  }
  TALVO_INLINE split<V> twiddle(size_t leg) const {
    return load_block<V>(record + 2 * kLanesOf<V> * (leg - 1));
  }
  TALVO_INLINE void put(size_t leg, split<V> block) const { sink.put(index + leg * span, block); }
};

// A pass over `count` values. All groups read the same records.
template <fft_direction Dir, size_t Radix, class Isa, pass_style Style, class Sink>
void radix_pass(const float* data, size_t count, size_t span, const float* twiddles, Sink sink) {
  using legs = strided_legs<Radix, vector_of<Isa>, Sink>;
  for (size_t group = 0; group < count; group += Radix * span) {
    const float* record = twiddles;
    for (size_t index = group; index < group + span; index += Isa::kLanes, record += legs::kRecordFloats) {
      twiddled_butterfly<Dir, Radix, Style, Isa::kFuses>(legs{data, index, span, record, sink});
    }
  }
}

// The radix-4 pass from 4 to 16 values, whose only record stays in registers.
template <class V>
struct second_pass_legs {
  const float* group;
  const split<V>* twiddles;
  split<V>* outputs;

  TALVO_INLINE split<V> value(size_t leg) const {
    return load_block<V>(group + 2 * kLanesOf<V> * kReversed4[leg]);
  }
  TALVO_INLINE split<V> twiddle(size_t leg) const { return twiddles[leg - 1]; }
  TALVO_INLINE void put(size_t leg, split<V> block) const { outputs[leg] = block; }
};

template <fft_direction Dir, class Isa>
void second_pass(float* data, size_t count, const float* record) {
  using V = vector_of<Isa>;
  split<V> twiddles[3];
  TALVO_UNROLL for (size_t leg = 0; leg < 3; ++leg) {
    const split<float4> half = load_block<float4>(record + 8 * leg);
    twiddles[leg] = {from_halves<V>(half.re, half.re), from_halves<V>(half.im, half.im)};
  }
  const block_sink sink{data};
  for (size_t group = 0; group < count; group += kGroupValues<V>) {
    split<V> outputs[4];
    twiddled_butterfly<Dir, 4, kRadixStage, Isa::kFuses>(
        second_pass_legs<V>{data + 2 * group, twiddles, outputs});
    TALVO_UNROLL for (size_t leg = 0; leg < 4; leg += 2) {
      const split<V> first = outputs[leg], second = outputs[leg + 1];
      const size_t index = group + 4 * leg;
      if constexpr (Isa::kLanes == 4) {
        sink.put(index, first);
        sink.put(index + 4, second);
      } else {
        sink.put(index, split<V>{lower_halves(first.re, second.re), lower_halves(first.im, second.im)});
        sink.put(index + kUpperGroup,
                 split<V>{upper_halves(first.re, second.re), upper_halves(first.im, second.im)});
      }
    }
  }
}

}  // namespace
}  // namespace talvo
