// The constants of the transforms, all worked out at compile time, and the rule by which any twiddle factor
// is read from a quarter wave of the sine.

#pragma once

#include <cstddef>
#include <numbers>

namespace talvo {

constexpr size_t reverse_bits(size_t value, int bits) {
  size_t reversed = 0;
  for (int bit = 0; bit < bits; ++bit) reversed = reversed << 1 | (value >> bit & 1);
  return reversed;
}

// Where the four or eight legs of a butterfly lie in bit-reversed data.
inline constexpr size_t kReversed4[] = {0, 2, 1, 3};
inline constexpr size_t kReversed8[] = {0, 4, 2, 6, 1, 5, 3, 7};

struct twiddle_factor {
  float re, im;
};

// sin(2 pi k / 2^order) for k = 0 to 2^order / 4.
struct quarter_wave {
  const float* sine;
  int order;

  // exp(-2 pi i exponent / 2^length_order), for less than a full turn. Entries are only copied and negated,
  // and they are negated as 0 - x, so that every zero is +0.
  constexpr twiddle_factor twiddle(size_t exponent, int length_order) const {
    const size_t quarter = size_t{1} << (order - 2);
    const size_t angle = exponent << (order - length_order);
    if (angle <= quarter) return {sine[quarter - angle], 0 - sine[angle]};
    if (angle <= 2 * quarter) return {0 - sine[angle - quarter], 0 - sine[2 * quarter - angle]};
    if (angle <= 3 * quarter) return {0 - sine[3 * quarter - angle], sine[angle - 2 * quarter]};
    return {sine[angle - 3 * quarter], sine[4 * quarter - angle]};
  }
};

inline constexpr int kStaticSineOrder = 10;

inline constexpr auto kStaticSine = [] {
  constexpr int kQuarter = (1 << kStaticSineOrder) / 4;
  struct {
    float entries[kQuarter + 1];
  } table{};
  for (int index = 0; index <= kQuarter; ++index) {
    const double angle = std::numbers::pi / 2 * index / kQuarter;
    double sum = 1;  // the Taylor series, which has reached double precision by the 25th power
    for (int power = 25; power > 1; power -= 2) sum = 1 - sum * angle * angle / (power * (power - 1));
    table.entries[index] = static_cast<float>(angle * sum);
  }
  return table;
}();
inline constexpr auto& fft_sine_quarter_1024 = kStaticSine.entries;
inline constexpr quarter_wave kStaticWave = {fft_sine_quarter_1024, kStaticSineOrder};

// The square root of one half comes in two values, and results depend on which is used where: the radix
// stages take the float above the nearest one, the small kernels and the column passes the nearest.
inline constexpr float kSqrtHalf = 0x1.6A09E6p-1f;
inline constexpr float kStageSqrtHalf = 0x1.6A09E8p-1f;

// The vector constants of the radix stages. Eight-lane rows repeat the four lanes.
template <size_t Lanes>
struct alignas(Lanes * sizeof(float)) radix_constants {
  float eighth_roots_re[Lanes];  // exp(-2 pi i k / 8) for k = 0 to 3
  float eighth_roots_im[Lanes];
  float diagonal[Lanes];
  float minus_diagonal[Lanes];
  // Sign masks for a quarter turn. The first two suit a first pass that turns within a block; ours turn
  // interleaved values and need only the third.
  float negate_lane2[Lanes];
  float negate_lane3[Lanes];
  float negate_real_parts[Lanes];
};

template <size_t Lanes>
inline constexpr radix_constants<Lanes> kRadixConstants = [] {
  constexpr float kRoot = kStageSqrtHalf;
  constexpr twiddle_factor kEighthRoots[] = {{1, 0}, {kRoot, -kRoot}, {0, -1}, {-kRoot, -kRoot}};
  radix_constants<Lanes> row{};
  for (size_t lane = 0; lane < Lanes; ++lane) {
    row.eighth_roots_re[lane] = kEighthRoots[lane % 4].re;
    row.eighth_roots_im[lane] = kEighthRoots[lane % 4].im;
    row.diagonal[lane] = kRoot;
    row.minus_diagonal[lane] = -kRoot;
    row.negate_lane2[lane] = lane % 4 == 2 ? -0.0f : 0.0f;
    row.negate_lane3[lane] = lane % 4 == 3 ? -0.0f : 0.0f;
    row.negate_real_parts[lane] = lane % 2 == 0 ? -0.0f : 0.0f;
  }
  return row;
}();

// The twiddles between the two passes of a small kernel, laid out for interleaved values: row k holds
// exp(-2 pi i jk / 2^Order) for j = 0 to 7, as (cos, cos) pairs and as (sin, -sin) pairs.
struct alignas(32) kernel_twiddles {
  float cosines[8][16];
  float sines[8][16];
};

template <int Order>
inline constexpr kernel_twiddles kKernelTwiddles = [] {
  kernel_twiddles table{};
  for (size_t row = 0; row < 8; ++row) {
    for (size_t column = 0; column < 8; ++column) {
      const twiddle_factor factor = kStaticWave.twiddle(row * column % (1 << Order), Order);
      table.cosines[row][2 * column] = table.cosines[row][2 * column + 1] = factor.re;
      table.sines[row][2 * column] = 0 - factor.im;
      table.sines[row][2 * column + 1] = factor.im;
    }
  }
  return table;
}();

}  // namespace talvo
