// The arithmetic of all transforms: vectors of complex values and the butterflies on them.
//
// A "turn" is the quarter turn of the direction: times -i forward, times +i inverse. Written in terms of it,
// one butterfly serves both directions. The order of the operations is part of the contract, since routines
// that share a plan promise the same bits.

#pragma once

#include "primitives/fft/constants.h"
#include "primitives/fft/families.h"
#include "primitives/simd.h"

namespace talvo {
namespace {

// Complex values with their parts in two vectors: one block.
template <class V>
struct split {
  V re, im;

  TALVO_INLINE split operator+(split other) const { return {re + other.re, im + other.im}; }
  TALVO_INLINE split operator-(split other) const { return {re - other.re, im - other.im}; }
  TALVO_INLINE split operator*(V factor) const { return {re * factor, im * factor}; }
};

// A plain vector stands for interleaved complex values, as they lie in the caller's arrays.
template <class V>
TALVO_INLINE V swap_parts(V values) {
  return shuffle<1, 0, 3, 2>(values, values);
}

template <fft_direction Dir, class V>
TALVO_INLINE V turn(V values) {
  const V mask = load_aligned<V>(kRadixConstants<kLanesOf<V>>.negate_real_parts);
  return Dir == kForward ? swap_parts(flip_signs(values, mask)) : flip_signs(swap_parts(values), mask);
}

template <class Complex>
struct sum_and_difference {
  Complex sum, difference;
};

template <class Complex>
TALVO_INLINE sum_and_difference<Complex> butterfly2(Complex first, Complex second) {
  return {first + second, first - second};
}

// `first` plus and minus the turned `second`.
template <fft_direction Dir, class V>
TALVO_INLINE sum_and_difference<V> butterfly2_turned(V first, V second) {
  return butterfly2(first, turn<Dir>(second));
}

template <fft_direction Dir, class V>
TALVO_INLINE sum_and_difference<split<V>> butterfly2_turned(split<V> first, split<V> second) {
  const split<V> minus_i = {first.re + second.im, first.im - second.re};
  const split<V> plus_i = {first.re - second.im, first.im + second.re};
  if constexpr (Dir == kForward) return {minus_i, plus_i};
  return {plus_i, minus_i};
}

// The radix-4 butterfly, given the first radix-2 step of its even inputs (0, 2) and of its odd ones (1, 3).
// Some callers scale or twiddle between the two steps.
template <fft_direction Dir, class Complex>
TALVO_INLINE void butterfly4(sum_and_difference<Complex> even, sum_and_difference<Complex> odd,
                             Complex (&out)[4]) {
  const auto straight = butterfly2(even.sum, odd.sum);
  const auto turned = butterfly2_turned<Dir>(even.difference, odd.difference);
  out[0] = straight.sum;
  out[1] = turned.sum;
  out[2] = straight.difference;
  out[3] = turned.difference;
}

template <fft_direction Dir, class Complex>
TALVO_INLINE void butterfly4(Complex (&legs)[4]) {
  butterfly4<Dir>(butterfly2(legs[0], legs[2]), butterfly2(legs[1], legs[3]), legs);
}

// The radix stages and the column passes run the same butterflies but round them differently.
enum pass_style {
  kRadixStage,  // fuses the products with a twiddle's imaginary part; diagonals multiply, then add
  kColumnPass,  // fuses those with its real part; diagonals add, then multiply
};

// The product with a twiddle, or with its conjugate in the inverse direction.
template <fft_direction Dir, pass_style Style, bool Fuses, class V>
TALVO_INLINE split<V> twiddled(split<V> value, split<V> twiddle) {
  constexpr bool kConjugate = Dir == kInverse;
  if constexpr (Fuses && Style == kRadixStage) {
    const split<V> straight = value * twiddle.re;
    const V sine = kConjugate ? -twiddle.im : twiddle.im;
    return {multiply_add<true>(value.im, -sine, straight.re),
            multiply_add<true>(value.re, sine, straight.im)};
  } else {
    const split<V> crossed = value * twiddle.im;
    return {multiply_add<Fuses>(value.re, twiddle.re, kConjugate ? crossed.im : -crossed.im),
            multiply_add<Fuses>(value.im, twiddle.re, kConjugate ? -crossed.re : crossed.re)};
  }
}

// `even` plus and minus `odd` rotated by one eighth of a turn (Eighths = 1) or by three.
template <fft_direction Dir, pass_style Style, bool Fuses, int Eighths, class V>
TALVO_INLINE sum_and_difference<split<V>> butterfly2_diagonal(split<V> even, split<V> odd) {
  if constexpr (Style == kRadixStage) {
    constexpr auto& kRow = kRadixConstants<kLanesOf<V>>;
    const split<V> shrunk = odd * load_aligned<V>(Eighths == 1 ? kRow.diagonal : kRow.minus_diagonal);
    const auto rotated = butterfly2_turned<Dir>(shrunk, shrunk);
    return butterfly2(even, Eighths == 1 ? rotated.sum : rotated.difference);
  } else {
    const auto both = butterfly2_turned<Dir>(odd, odd);
    const split<V> rotated = Eighths == 1 ? both.sum : both.difference;
    const V root = broadcast<V>(Eighths == 1 ? kSqrtHalf : -kSqrtHalf);
    if constexpr (!Fuses) return butterfly2(even, rotated * root);
    return {
        {multiply_add<Fuses>(rotated.re, root, even.re), multiply_add<Fuses>(rotated.im, root, even.im)},
        {multiply_add<Fuses>(rotated.re, -root, even.re), multiply_add<Fuses>(rotated.im, -root, even.im)}};
  }
}

// One butterfly of a pass. `legs.value(m)` is input m and `legs.twiddle(m)` its factor; `legs.put(k, value)`
// takes output k. Every input is read before any output is written.
template <fft_direction Dir, size_t Radix, pass_style Style, bool Fuses, class Legs>
TALVO_INLINE void twiddled_butterfly(Legs legs) {
  using block = decltype(legs.value(0));
  constexpr size_t kHalves = Radix / 4;
  block half[kHalves][4];  // radix 8 is a radix-4 butterfly on the even inputs and one on the odd
  TALVO_UNROLL for (size_t parity = 0; parity < kHalves; ++parity) {
    TALVO_UNROLL for (size_t index = 0; index < 4; ++index) {
      const size_t leg = index * kHalves + parity;
      half[parity][index] = legs.value(leg);
      if (leg != 0) half[parity][index] = twiddled<Dir, Style, Fuses>(half[parity][index], legs.twiddle(leg));
    }
    butterfly4<Dir>(half[parity]);
  }
  if constexpr (Radix == 4) {
    TALVO_UNROLL for (size_t index = 0; index < 4; ++index) legs.put(index, half[0][index]);
  } else {
    const auto& [even, odd] = half;
    const sum_and_difference<block> outputs[] = {
        butterfly2(even[0], odd[0]),
        butterfly2_diagonal<Dir, Style, Fuses, 1>(even[1], odd[1]),
        butterfly2_turned<Dir>(even[2], odd[2]),
        butterfly2_diagonal<Dir, Style, Fuses, 3>(even[3], odd[3]),
    };
    TALVO_UNROLL for (size_t index = 0; index < 4; ++index) {
      legs.put(index, outputs[index].sum);
      legs.put(index + 4, outputs[index].difference);
    }
  }
}

}  // namespace
}  // namespace talvo
