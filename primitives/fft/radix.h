// Transforms of the middle orders: a first pass from any source, the passes of the build's plan in place on a
// working array, and a last pass into any sink. Where a build sets a piece size, each piece takes all the
// passes that fit into it while it is in the first-level cache.

#pragma once

#include <bit>

#include "primitives/alignment.h"
#include "primitives/fft/passes.h"

namespace talvo {
namespace {

// How far a transform has come.
struct plan_position {
  int order;
  int done;  // bits
  const float* twiddles;
};

// Runs the passes that fit into `count` values, but never the last of the plan.
template <fft_direction Dir, class Stages>
plan_position middle_passes(float* data, size_t count, plan_position at) {
  using isa = typename Stages::isa;
  for (;;) {
    const int bits = Stages::plan(at.order, at.done);
    const size_t span = size_t{1} << at.done, length = span << bits;
    if (at.done + bits == at.order || length > count) return at;
    if (bits == 3) {
      radix_pass<Dir, 8, isa, kRadixStage>(data, count, span, at.twiddles, block_sink{data});
    } else if (span == 4) {
      second_pass<Dir, isa>(data, count, at.twiddles);
    } else {
      radix_pass<Dir, 4, isa, kRadixStage>(data, count, span, at.twiddles, block_sink{data});
    }
    at.done += bits;
    at.twiddles += 2 * (length - span);
  }
}

// Everything after the first pass. `start_piece(begin, end)` may still run that pass on each piece.
template <fft_direction Dir, class Stages, class Sink, class StartPiece>
void finish_transform(float* data, size_t n, const float* twiddles, Sink sink, StartPiece start_piece) {
  const size_t piece = n < Stages::kPieceValues ? n : Stages::kPieceValues;
  const plan_position start = {std::countr_zero(n), 2, twiddles};
  plan_position at = start;
  for (size_t begin = 0; begin < n; begin += piece) {
    start_piece(begin, begin + piece);
    at = middle_passes<Dir, Stages>(data + 2 * begin, piece, start);
  }
  if (piece < n) at = middle_passes<Dir, Stages>(data, n, at);
  if (at.order - at.done == 3) {
    radix_pass<Dir, 8, typename Stages::isa, kRadixStage>(data, n, n / 8, at.twiddles, sink);
  } else {
    radix_pass<Dir, 4, typename Stages::isa, kRadixStage>(data, n, n / 4, at.twiddles, sink);
  }
}

struct first_pass_done {
  void operator()(size_t, size_t) const {}
};

// Eight values fill only two blocks: the transforms of the even and of the odd ones.
template <fft_direction Dir, class Source, class Sink>
void eight_points(Source source, Sink sink) {
  alignas(float4) float even[8], odd[8];
  gather_blocks<Dir, float4>(source, 8, 0, even, odd);
  const split<float4> roots = {load_aligned<float4>(kRadixConstants<4>.eighth_roots_re),
                               load_aligned<float4>(kRadixConstants<4>.eighth_roots_im)};
  const auto outputs =
      butterfly2(load_block<float4>(even), twiddled<Dir, kRadixStage, false>(load_block<float4>(odd), roots));
  sink.put(0, outputs.sum);
  sink.put(4, outputs.difference);
}

template <fft_direction Dir, class Stages, class Source, class Sink>
void transform_natural(Source source, Sink sink, size_t n, const float* twiddles, const int32_t* bitrev,
                       float* data) {
  using V = vector_of<typename Stages::isa>;
  if constexpr (kLanesOf<V> == 4) {
    if (n == 8) return eight_points<Dir>(source, sink);
  }
  if (n >= 8 * kGroupValues<V>) {
    gathering_pass<Dir, V, 4>(source, n, bitrev, data);
  } else {
    gathering_pass<Dir, V, 1>(source, n, bitrev, data);
  }
  finish_transform<Dir, Stages>(data, n, twiddles, sink, first_pass_done{});
}

template <fft_direction Dir, class Stages, class Source, class Sink>
void transform_reversed(Source source, Sink sink, size_t n, const float* twiddles, float* data) {
  finish_transform<Dir, Stages>(data, n, twiddles, sink, [=](size_t begin, size_t end) {
    sequential_pass<Dir, vector_of<typename Stages::isa>>(source, begin, end, data);
  });
}

template <class Stages>
bool suits_vectors(const float* array) {
  return is_aligned(array, Stages::isa::kLanes * sizeof(float));
}

}  // namespace

template <fft_direction Dir, class Stages>
void fft_radix<Dir, Stages>::driver(const float* src, float* dst, size_t n, const float* twiddles,
                                    const int32_t* bitrev, float* work) {
  float* data = src != dst && suits_vectors<Stages>(dst) ? dst : work;
  transform_natural<Dir, Stages>(interleaved_source{src}, interleaved_sink{dst}, n, twiddles, bitrev, data);
}

template <fft_direction Dir, class Stages>
void fft_radix<Dir, Stages>::kernel(float* data, size_t n, const float* twiddles, float* work, int32_t flag) {
  float* blocks = suits_vectors<Stages>(data) ? data : work;
  if (flag == 1) {
    transform_reversed<Dir, Stages>(interleaved_source{data}, interleaved_sink{data}, n, twiddles, blocks);
  } else {
    transform_reversed<Dir, Stages>(interleaved_source{data}, block_sink{data}, n, twiddles, blocks);
  }
}

// Sixteen blocks of four values. Each half of the first pass completes two of the four groups of 16, which
// take their second pass at once; the table holds that pass's record and then the four of the last.
template <fft_direction Dir, class Stages>
void fft_radix64<Dir, Stages>::driver(const float* src, float* dst, const float* twiddles, float factor) {
  static_assert(Stages::isa::kLanes == 4 && Stages::plan(6, 2) == 2);
  using inner_legs = strided_legs<4, float4, block_sink>;
  using last_legs = strided_legs<4, float4, scaling_sink>;
  alignas(float4) float data[2 * 64];
  TALVO_UNROLL for (size_t half = 0; half < 2; ++half) {
    TALVO_UNROLL for (size_t leg = 0; leg < 4; ++leg) {
      float* block = data + 32 * half + 8 * leg;
      gather_blocks<Dir, float4>(interleaved_source{src}, 64, 4 * kReversed4[leg] + 2 * half, block,
                                 block + 64);
    }
    TALVO_UNROLL for (size_t group = 16 * half; group < 64; group += 32) {
      twiddled_butterfly<Dir, 4, kRadixStage, false>(inner_legs{data, group, 4, twiddles, {data}});
    }
  }
  const scaling_sink sink = {dst, broadcast<float4>(factor)};
  TALVO_UNROLL for (size_t step = 0; step < 4; ++step) {
    const float* record = twiddles + (1 + step) * last_legs::kRecordFloats;
    twiddled_butterfly<Dir, 4, kRadixStage, false>(last_legs{data, 4 * step, 16, record, sink});
  }
}

}  // namespace talvo
