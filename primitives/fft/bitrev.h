// Bit-reversal permutations, for elements of 4, 8 and 16 bytes.
//
// Cut an index into its top bits, its middle and as many low bits. The elements that share a middle form a
// square, and reversing the index moves that square to the reversed middle, transposed and with its rows and
// columns in bit-reversed order. The table drives squares of 4 by 4, the swap-pair list squares of 2 by 2.

#pragma once

#include <cstring>

#include "primitives/fft/families.h"
#include "primitives/simd.h"

namespace talvo {
namespace {

// The squares of an array of n elements, each named by the index of its first element.
template <size_t Bytes, size_t Side>
struct squares {
  size_t n;

  struct square {
    alignas(float4) uint8_t rows[Side][Side * Bytes];
  };

  static constexpr size_t reversed(size_t index) { return Side == 4 ? kReversed4[index] : index; }
  size_t offset(size_t first, size_t row) const { return (first + row * (n / Side)) * Bytes; }

  TALVO_INLINE square read(const void* array, size_t first) const {
    square from;
    TALVO_UNROLL for (size_t row = 0; row < Side; ++row) {
      std::memcpy(from.rows[row], static_cast<const uint8_t*>(array) + offset(first, row), Side * Bytes);
    }
    return from;
  }

  TALVO_INLINE void write_reversed(void* array, size_t first, const square& from) const {
    TALVO_UNROLL for (size_t row = 0; row < Side; ++row) {
      uint8_t* to = static_cast<uint8_t*>(array) + offset(first, row);
      const size_t source = reversed(row);
      TALVO_UNROLL for (size_t column = 0; column < Side; column += 2) {
        const uint8_t *left = from.rows[reversed(column)], *right = from.rows[reversed(column + 1)];
        if constexpr (Bytes == 8) {
          const float4 lefts = load<float4>(left + source / 2 * 16),
                       rights = load<float4>(right + source / 2 * 16);
          store(to + column * Bytes, source % 2 == 0 ? low_pairs(lefts, rights) : high_pairs(lefts, rights));
        } else {
          std::memcpy(to + column * Bytes, left + source * Bytes, Bytes);
          std::memcpy(to + (column + 1) * Bytes, right + source * Bytes, Bytes);
        }
      }
    }
  }

  TALVO_INLINE void move(const void* src, size_t from, void* dst, size_t to) const {
    write_reversed(dst, to, read(src, from));
  }

  // `src` may be `dst`, and `one` may be `other`.
  TALVO_INLINE void exchange(const void* src, void* dst, size_t one, size_t other) const {
    const square kept = read(src, other);
    move(src, one, dst, other);
    write_reversed(dst, one, kept);
  }
};

// Tables and lists hold twice the index of a square's first element.
inline size_t first_of(int32_t entry) { return static_cast<size_t>(entry) / 2; }

template <size_t Bytes>
void reverse_by_list(const void* src, void* dst, size_t n, const int32_t* list) {
  const squares<Bytes, 2> array{n};
  for (; list[0] != 0; list += 2) array.exchange(src, dst, first_of(list[0]), first_of(list[1]));
  // The 0 that ends the pairs also names the first square, which is its own partner.
  do {
    array.move(src, first_of(*list), dst, first_of(*list));
  } while (*++list != 0);
}

// The lists of the sizes that are too small for a table, or that a caller need not supply.
constexpr int32_t kListOfFour[] = {0, 0};
constexpr int32_t kListOfEight[] = {0, 4, 0};

}  // namespace

template <class Isa, size_t Bytes>
void fft_bitrev<Isa, Bytes>::inplace(void* data, size_t n, const int32_t* table) {
  if (n == 8) return swap_pairs(data, n, kListOfEight);
  const squares<Bytes, 4> array{n};
  for (size_t middle = n / 16; middle-- > 0;) {
    const size_t partner = first_of(table[middle]);
    if (partner >= 4 * middle) array.exchange(data, data, 4 * middle, partner);
  }
}

template <class Isa, size_t Bytes>
void fft_bitrev<Isa, Bytes>::copy(const void* src, void* dst, size_t n, const int32_t* table) {
  if (n == 8) return swap_pairs_copy(src, dst, n, kListOfEight);
  // Once the arrays outgrow the cache, scattered reads cost less than scattered writes.
  constexpr size_t kMostScatteredWrites = Bytes == 4 ? 131072 : 65536;
  const bool writes_in_order = n > kMostScatteredWrites;
  const squares<Bytes, 4> array{n};
  for (size_t step = 0; step < n / 16; ++step) {
    const size_t middle = writes_in_order ? step : n / 16 - 1 - step;
    const size_t own = 4 * middle, partner = first_of(table[middle]);
    array.move(src, writes_in_order ? partner : own, dst, writes_in_order ? own : partner);
  }
}

template <class Isa, size_t Bytes>
void fft_bitrev<Isa, Bytes>::swap_pairs(void* data, size_t n, const int32_t* list) {
  if (n >= 4) reverse_by_list<Bytes>(data, data, n, list);
}

template <class Isa, size_t Bytes>
void fft_bitrev<Isa, Bytes>::swap_pairs_copy(const void* src, void* dst, size_t n, const int32_t* list) {
  if (n < 4) {
    std::memcpy(dst, src, n * Bytes);
  } else {
    reverse_by_list<Bytes>(src, dst, n, n == 4 ? kListOfFour : list);
  }
}

}  // namespace talvo
