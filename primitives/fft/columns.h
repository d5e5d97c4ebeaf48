// The work across the rows of a large transform: a tile of a few columns is gathered into the work buffer,
// takes all remaining passes there, and is scattered back.

#pragma once

#include "primitives/fft/passes.h"

namespace talvo {
namespace {

// Moves each block of a tile's rows. `move(row value, tile value)` gets the index on either side.
template <class Isa, class Move>
void for_each_block(int32_t stride, int32_t rows, int32_t cols, Move move) {
  for (ptrdiff_t row = 0; row < rows; ++row) {
    for (ptrdiff_t column = 0; column < cols; column += Isa::kLanes) {
      move(static_cast<size_t>(row * stride + column), static_cast<size_t>(row * cols + column));
    }
  }
}

template <class V>
TALVO_INLINE split<V> load_unaligned_block(const float* from) {
  return {load<V>(from), load<V>(from + kLanesOf<V>)};
}

// A radix-4 butterfly from the twiddles of legs 1 and 2 alone. That of leg 3 is their product, so the odd
// legs take the one before the first radix-2 step and the other after it.
template <fft_direction Dir, bool Fuses, class V>
TALVO_INLINE void two_twiddle_butterfly(strided_legs<4, V, block_sink> legs, split<V> once, split<V> twice) {
  const auto even = butterfly2(legs.value(0), twiddled<Dir, kColumnPass, Fuses>(legs.value(2), twice));
  const auto odd = butterfly2(legs.value(1), twiddled<Dir, kColumnPass, Fuses>(legs.value(3), twice));
  split<V> outputs[4];
  butterfly4<Dir>(even,
                  {twiddled<Dir, kColumnPass, Fuses>(odd.sum, once),
                   twiddled<Dir, kColumnPass, Fuses>(odd.difference, once)},
                  outputs);
  TALVO_UNROLL for (size_t leg = 0; leg < 4; ++leg) legs.put(leg, outputs[leg]);
}

// The last pass would need the largest table, so it stores half the positions. Half a span further on, the
// twiddle of leg 1 has moved by an eighth of a turn and that of leg 2 by a quarter.
template <fft_direction Dir, class Isa>
void last_column_pass(float* tile, size_t span, const float* record) {
  using V = vector_of<Isa>;
  for (size_t index = 0; index < span / 2; index += Isa::kLanes, record += 4 * Isa::kLanes) {
    strided_legs<4, V, block_sink> legs = {tile, index, span, record, {tile}};
    const split<V> once = legs.twiddle(1), twice = legs.twiddle(2);
    two_twiddle_butterfly<Dir, Isa::kFuses>(legs, once, twice);
    legs.index += span / 2;
    const split<V> once_further = butterfly2_turned<kForward>(once, once).sum * broadcast<V>(kSqrtHalf);
    two_twiddle_butterfly<Dir, Isa::kFuses>(legs, once_further, {twice.im, -twice.re});
  }
}

template <fft_direction Dir, size_t Radix, class Isa>
void column_pass(float* tile, size_t span, int32_t groups, const float* twiddles) {
  if (groups < 1) return;
  radix_pass<Dir, Radix, Isa, kColumnPass>(tile, Radix * span * groups, span, twiddles, block_sink{tile});
}

}  // namespace

template <class Isa>
void fft_rows<Isa>::gather(const float* src, float* tile, int32_t stride, int32_t rows, int32_t cols) {
  for_each_block<Isa>(stride, rows, cols, [=](size_t in_rows, size_t in_tile) {
    block_sink{tile}.put(in_tile, load_unaligned_block<vector_of<Isa>>(src + 2 * in_rows));
  });
}

template <class Isa>
void fft_rows<Isa>::scatter(float* dst, const float* tile, int32_t stride, int32_t rows, int32_t cols,
                            int32_t interleave) {
  const auto scatter_to = [=](auto sink) {
    for_each_block<Isa>(stride, rows, cols, [=](size_t in_rows, size_t in_tile) {
      sink.put(in_rows, load_unaligned_block<vector_of<Isa>>(tile + 2 * in_tile));
    });
  };
  if (Isa::kLanes == 8 ? interleave != 0 : interleave == 1) {
    scatter_to(interleaved_sink{dst});
  } else {
    scatter_to(block_sink{dst});
  }
}

template <fft_direction Dir, class Isa>
void fft_columns<Dir, Isa>::radix8(float* tile, int32_t span, int32_t groups, const float* twiddles) {
  column_pass<Dir, 8, Isa>(tile, span, groups, twiddles);
}

template <fft_direction Dir, class Isa>
void fft_columns<Dir, Isa>::radix4(float* tile, int32_t span, int32_t groups, const float* twiddles) {
  if (groups == 1) return last_column_pass<Dir, Isa>(tile, span, twiddles);
  column_pass<Dir, 4, Isa>(tile, span, groups, twiddles);
}

template <fft_direction Dir, class Isa>
void fft_columns<Dir, Isa>::radix8_twice(float* tile, float*, int32_t span, int32_t groups,
                                         const float* twiddles) {
  radix8(tile, span, groups, twiddles);
}

template <fft_direction Dir, class Isa>
void fft_columns<Dir, Isa>::radix4_twice(float* tile, float*, int32_t span, int32_t groups,
                                         const float* twiddles) {
  radix4(tile, span, groups, twiddles);
}

}  // namespace talvo
