// Straight-line kernels of orders 0 to 6, on interleaved values held in registers.
//
// From order 4 the input is a matrix whose columns lie across the lanes: a first pass transforms the columns,
// the results are twiddled and transposed, and a second pass leaves the outputs in natural order. Every
// kernel reads all its input before it writes.

#pragma once

#include "primitives/fft/butterflies.h"

namespace talvo {
namespace {

// Where a kernel multiplies by the factor, which shows in the last bit.
enum class scaling { kNone, kInput, kSecondPass, kOutput };

template <class Isa, int Order>
constexpr scaling kScalingOf = Isa::kLanes == 8 ? (Order >= 5 ? scaling::kInput : scaling::kOutput)
                                                : (Order == 4 ? scaling::kSecondPass : scaling::kOutput);

// `first * factor` plus and minus the rounded `second * factor`.
template <bool Fuses, class V>
TALVO_INLINE sum_and_difference<V> butterfly2_of_products(V first, V second, V factor) {
  const V product = second * factor;
  return {multiply_add<Fuses>(first, factor, product), multiply_add<Fuses>(first, factor, -product)};
}

// The first radix-2 step of a pass, with the factor applied before it, after it or not at all.
template <scaling Scaling, bool Fuses, class V>
TALVO_INLINE sum_and_difference<V> opening_step(V first, V second, V factor) {
  if constexpr (Scaling == scaling::kInput) return butterfly2_of_products<Fuses>(first, second, factor);
  const auto plain = butterfly2(first, second);
  if constexpr (Scaling == scaling::kSecondPass) return {plain.sum * factor, plain.difference * factor};
  return plain;
}

template <fft_direction Dir, scaling Scaling, bool Fuses, class V>
TALVO_INLINE void small_pass(V (&legs)[4], V factor) {
  butterfly4<Dir>(opening_step<Scaling, Fuses>(legs[0], legs[2], factor),
                  opening_step<Scaling, Fuses>(legs[1], legs[3], factor), legs);
}

// Eight points in a grouping that needs only two products.
template <fft_direction Dir, scaling Scaling, bool Fuses, class V>
TALVO_INLINE void small_pass(V (&legs)[8], V factor) {
  const auto legs04 = opening_step<Scaling, Fuses>(legs[0], legs[4], factor);
  const auto legs15 = opening_step<Scaling, Fuses>(legs[1], legs[5], factor);
  const auto legs62 = opening_step<Scaling, Fuses>(legs[6], legs[2], factor);
  const auto legs73 = opening_step<Scaling, Fuses>(legs[7], legs[3], factor);

  // The odd difference has the opposite of the usual sign, which exchanges outputs 2 and 6.
  V even[4];
  butterfly4<Dir>(butterfly2(legs04.sum, legs62.sum), butterfly2(legs73.sum, legs15.sum), even);
  legs[0] = even[0];
  legs[2] = even[3];
  legs[4] = even[2];
  legs[6] = even[1];

  const auto diagonal =
      butterfly2_of_products<Fuses>(legs73.difference, legs15.difference, broadcast<V>(kSqrtHalf));
  const auto straight = butterfly2(legs04.difference, diagonal.sum);
  const auto crossed = butterfly2(diagonal.difference, legs62.difference);
  const auto outputs71 = butterfly2_turned<Dir>(straight.sum, crossed.sum);
  const auto outputs53 = butterfly2_turned<Dir>(straight.difference, crossed.difference);
  legs[1] = outputs71.difference;
  legs[3] = outputs53.difference;
  legs[5] = outputs53.sum;
  legs[7] = outputs71.sum;
}

// Multiplies by the twiddles of one row, from a column on. The table is symmetric.
template <fft_direction Dir, bool Fuses, int Order, class V>
TALVO_INLINE V small_twiddled(V values, size_t row, size_t column) {
  const V crossed = swap_parts(values) * load_aligned<V>(&kKernelTwiddles<Order>.sines[row][2 * column]);
  const V cosines = load_aligned<V>(&kKernelTwiddles<Order>.cosines[row][2 * column]);
  return multiply_add<Fuses>(values, cosines, Dir == kForward ? crossed : -crossed);
}

// Transposes a square of complex values, two or four to a vector.
template <class V>
TALVO_INLINE void transpose_values(V* rows) {
  const V low01 = low_pairs(rows[0], rows[1]), high01 = high_pairs(rows[0], rows[1]);
  if constexpr (kLanesOf<V> == 4) {
    rows[0] = low01;
    rows[1] = high01;
  } else {
    const V low23 = low_pairs(rows[2], rows[3]), high23 = high_pairs(rows[2], rows[3]);
    rows[0] = lower_halves(low01, low23);
    rows[1] = lower_halves(high01, high23);
    rows[2] = upper_halves(low01, low23);
    rows[3] = upper_halves(high01, high23);
  }
}

template <scaling Scaling, class V>
TALVO_INLINE void store_output(float* to, V values, float factor) {
  store(to, Scaling == scaling::kOutput ? values * factor : values);
}

template <fft_direction Dir, class Isa, int Order, scaling Scaling>
TALVO_INLINE void matrix_kernel(const float* src, float* dst, float factor) {
  using V = vector_of<Isa>;
  constexpr bool kFuses = Isa::kFuses;
  constexpr size_t kRows = Order == 6 ? 8 : 4, kColumns = (1 << Order) / kRows, kWidth = Isa::kLanes / 2;
  constexpr scaling kFirst = Scaling == scaling::kInput ? Scaling : scaling::kNone;
  constexpr scaling kSecond = Scaling == scaling::kSecondPass ? Scaling : scaling::kNone;

  V transposed[kRows / kWidth][kColumns];
  TALVO_UNROLL for (size_t column = 0; column < kColumns; column += kWidth) {
    V rows[kRows];
    TALVO_UNROLL for (size_t row = 0; row < kRows; ++row) {
      rows[row] = load<V>(src + 2 * (row * kColumns + column));
    }
    small_pass<Dir, kFirst, kFuses>(rows, broadcast<V>(factor));
    // With eight rows, twiddling the first columns after the transposition saves a product.
    const bool twiddle_after = kRows == 8 && column == 0;
    TALVO_UNROLL for (size_t row = 1; row < kRows; ++row) {
      if (!twiddle_after) rows[row] = small_twiddled<Dir, kFuses, Order>(rows[row], row, column);
    }
    TALVO_UNROLL for (size_t row = 0; row < kRows; row += kWidth) {
      transpose_values(rows + row);
      TALVO_UNROLL for (size_t lane = 0; lane < kWidth; ++lane) {
        V values = rows[row + lane];
        if (twiddle_after && lane != 0) values = small_twiddled<Dir, kFuses, Order>(values, lane, row);
        transposed[row / kWidth][column + lane] = values;
      }
    }
  }
  TALVO_UNROLL for (size_t row = 0; row < kRows; row += kWidth) {
    auto& outputs = transposed[row / kWidth];
    small_pass<Dir, kSecond, kFuses>(outputs, broadcast<V>(factor));
    TALVO_UNROLL for (size_t column = 0; column < kColumns; ++column) {
      store_output<Scaling>(dst + 2 * (column * kRows + row), outputs[column], factor);
    }
  }
}

// The 4-point transforms of the even and of the odd values run side by side, and a radix-2 step joins them.
template <fft_direction Dir, scaling Scaling>
TALVO_INLINE void eight_point_kernel(const float* src, float* dst, float factor) {
  float4 legs[4] = {load<float4>(src), load<float4>(src + 4), load<float4>(src + 8), load<float4>(src + 12)};
  butterfly4<Dir>(legs);
  const float4 rotated[4] = {legs[0], butterfly2_turned<Dir>(legs[1], legs[1]).sum * kSqrtHalf,
                             turn<Dir>(legs[2]),
                             butterfly2_turned<Dir>(legs[3], legs[3]).difference * -kSqrtHalf};
  TALVO_UNROLL for (size_t index = 0; index < 4; index += 2) {
    const auto outputs =
        butterfly2(low_pairs(legs[index], legs[index + 1]), high_pairs(rotated[index], rotated[index + 1]));
    store_output<Scaling>(dst + 2 * index, outputs.sum, factor);
    store_output<Scaling>(dst + 2 * index + 8, outputs.difference, factor);
  }
}

template <fft_direction Dir, class Isa, int Order, scaling Scaling>
TALVO_INLINE void small_kernel(const float* src, float* dst, float factor) {
  if constexpr (Order == 0) {
    store_output<Scaling>(dst, load<float>(src), factor);
    store_output<Scaling>(dst + 1, load<float>(src + 1), factor);
  } else if constexpr (Order == 1) {
    const auto outputs = butterfly2(load_low_half(src), load_low_half(src + 2));
    store_output<Scaling>(dst, low_pairs(outputs.sum, outputs.difference), factor);
  } else if constexpr (Order == 2) {
    float4 legs[4] = {load_low_half(src), load_low_half(src + 2), load_low_half(src + 4),
                      load_low_half(src + 6)};
    butterfly4<Dir>(legs);
    store_output<Scaling>(dst, low_pairs(legs[0], legs[1]), factor);
    store_output<Scaling>(dst + 4, low_pairs(legs[2], legs[3]), factor);
  } else if constexpr (Order == 3) {
    eight_point_kernel<Dir, Scaling>(src, dst, factor);
  } else {
    matrix_kernel<Dir, Isa, Order, Scaling>(src, dst, factor);
  }
}

}  // namespace

template <fft_direction Dir, class Isa, int Order>
void fft_small<Dir, Isa, Order>::plain(const float* src, float* dst) {
  small_kernel<Dir, Isa, Order, scaling::kNone>(src, dst, 1);
}

template <fft_direction Dir, class Isa, int Order>
void fft_small<Dir, Isa, Order>::scaled(const float* src, float* dst, float factor) {
  small_kernel<Dir, Isa, Order, kScalingOf<Isa, Order>>(src, dst, factor);
}

}  // namespace talvo
