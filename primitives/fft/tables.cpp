/*
 * Works out the room that the spec tables take and fills them with sines, bit-reversed indices and
 * twiddle factors. The size functions repeat the arithmetic of their writers, so both must change
 * together, or one table runs into the next. Radix and column twiddles both come from
 * write_records, which is handed one run of butterflies at a time. Twiddle factors are read from
 * the `quarter_wave` that the caller passes, so whatever it reads must be ready first.
 */
#include "primitives/fft/tables.h"

#include <algorithm>
#include <cmath>

#include "primitives/alignment.h"

namespace talvo {
namespace {

constexpr size_t kFineSteps = 1024;  // of a two-level real table

size_t quarter_of(int order) { return (size_t{1} << order) / 4; }

int32_t reversed(size_t value, int bits) { return static_cast<int32_t>(reverse_bits(value, bits)); }

// The butterflies from `first` to `first + count` of a pass that reaches the length 2^length_order.
struct butterfly_run {
  size_t first, count;
  size_t twiddled_legs;
  int length_order;
};

float* write_records(butterfly_run run, size_t lanes, quarter_wave wave, float* out) {
  // `run.count` has to be a multiple of `lanes`: a remainder would still write a full record and
  // push all later ones along.
  for (size_t butterfly = run.first; butterfly < run.first + run.count; butterfly += lanes) {
    for (size_t leg = 1; leg <= run.twiddled_legs; ++leg, out += 2 * lanes) {
      for (size_t lane = 0; lane < lanes; ++lane) {
        const twiddle_factor factor = wave.twiddle(leg * (butterfly + lane), run.length_order);
        out[lane] = factor.re;
        out[lanes + lane] = factor.im;
      }
    }
  }
  return out;
}

twiddle_factor recombination_pair(twiddle_factor twiddle) {
  // The second part is computed in double and rounded once. Angle 0 gives (0.5, 0.5), a quarter
  // turn (0, 0).
  return {0.5f * twiddle.re, static_cast<float>(0.5 + 0.5 * twiddle.im)};
}

}  // namespace

size_t sine_quarter_bytes(int order) { return whole_cache_lines((quarter_of(order) + 1) * sizeof(float)); }

void* write_sine_quarter(int32_t order, float* out) {
  const size_t quarter = quarter_of(order);
  const double step = std::ldexp(2 * std::numbers::pi, -order);
  for (size_t index = 0; index <= quarter; ++index) {
    if (order <= kStaticSineOrder) {
      out[index] = index == quarter ? 1 : fft_sine_quarter_1024[index << (kStaticSineOrder - order)];
    } else if (index <= quarter / 2) {
      out[index] = static_cast<float>(std::sin(step * static_cast<double>(index)));
    } else {
      // Past the middle, the cosine of the complement keeps the argument within pi/4 and makes the
      // last entry exactly 1.
      out[index] = static_cast<float>(std::cos(step * static_cast<double>(quarter - index)));
    }
  }
  return next_cache_line(out + quarter + 1);
}

size_t bitrev_table_bytes(int order) { return whole_cache_lines((quarter_of(order) + 1) * sizeof(int32_t)); }

void* write_bitrev_table(int32_t order, int32_t* out) {
  if (order < 2) return out;
  const size_t count = quarter_of(order);
  for (size_t index = 0; index < count; ++index) out[index] = 2 * reversed(index, order - 2);
  out[count] = 0;
  return next_cache_line(out + count + 1);
}

void* write_swap_pair_list(int32_t bits, int32_t* out) {
  if (bits < 2) return out;
  const int32_t count = 1 << (bits - 2);
  int32_t* pairs = out;
  // Pairs grow upward and singles downward in one array. The count - 1 middles above 0 take a slot
  // each, which leaves exactly two for the zeros. With 4 bits the list is 4, 8, 0, 12, 0.
  int32_t* singles = out + count;
  *singles = 0;
  for (int32_t middle = 1; middle < count; ++middle) {
    const int32_t partner = reversed(middle, bits - 2);
    if (middle == partner) *--singles = 4 * middle;
    if (middle >= partner) continue;
    *pairs++ = 4 * middle;
    *pairs++ = 4 * partner;
  }
  *pairs = 0;
  return next_cache_line(out + count + 1);
}

size_t tile_table_bytes(int order, int side_bits) {
  const size_t tiles = size_t{1} << (order - 2 * side_bits);
  return whole_cache_lines((tiles + quarter_of(2 * side_bits) + 1) * sizeof(int32_t));
}

void* write_tile_table(int32_t order, int32_t side_bits, int32_t* out) {
  const int index_bits = order - 2 * side_bits;
  const size_t tiles = size_t{1} << index_bits;
  for (size_t tile = 0; tile < tiles; ++tile) out[tile] = reversed(tile, index_bits) << side_bits;
  return write_swap_pair_list(2 * side_bits, out + tiles);
}

void* write_radix_twiddles(int order, fft_radix_plan plan, size_t lanes, quarter_wave wave, float* out) {
  if (order <= 3) return out;
  float* next = out;
  for (int done = 2, bits; done < order; done += bits) {
    bits = plan(order, done);
    const size_t span = size_t{1} << done;
    next = write_records({0, span, (size_t{1} << bits) - 1, done + bits}, std::min(lanes, span), wave, next);
  }
  // The passes fill 8 floats less than this room, 24 of 32 at order 4, provided that the plan
  // lands exactly on `order`.
  return next_cache_line(out + (size_t{2} << order));
}

size_t column_twiddle_bytes(int order) { return sizeof(float) << order; }

void* write_column_twiddles(int order, fft_split split, size_t lanes, quarter_wave wave, float* out) {
  const int row_order = order - split.row_bits;
  const size_t row_length = size_t{1} << row_order;
  const size_t width = size_t{1} << (split.tile_bits - split.row_bits);
  float* next = out;
  for (size_t column = 0; column < row_length; column += width) {
    for (int done = 0, bits; done < split.row_bits; done += bits) {
      bits = column_plan(split.row_bits, done);
      const bool last = done + bits == split.row_bits;
      // The other half of the positions lies L/8 further on, where the factor for m = 1 is turned
      // by an eighth of a circle and that for m = 2 by a quarter. The factor for m = 3 is the
      // product of the two.
      const size_t rows = (size_t{1} << done) / (last ? 2 : 1);
      const size_t legs = last ? 2 : (size_t{1} << bits) - 1;
      for (size_t row = 0; row < rows; ++row) {
        next = write_records({row * row_length + column, width, legs, row_order + done + bits}, lanes, wave,
                             next);
      }
    }
  }
  // With 4 row bits each column takes 6 + 8 = 14 floats of its 16, so the records end before this
  // point.
  return out + column_twiddle_bytes(order) / sizeof(float);
}

size_t real_table_bytes(int order, real_table_layout layout) {
  const size_t angles = quarter_of(order);
  const size_t pairs = order < layout.two_level_from_order ? angles : kFineSteps + angles / kFineSteps;
  return whole_cache_lines(std::max<size_t>(pairs, 2) * sizeof(twiddle_factor));
}

void* write_real_table(real_table kind, int order, real_table_layout layout, quarter_wave wave, float* out) {
  const size_t angles = quarter_of(order);
  const bool two_level = order >= layout.two_level_from_order;
  const bool in_fours = angles >= 4;  // fewer stand pair after pair, in natural order from angle 0
  const bool split = in_fours && layout.split_by_four;
  for (size_t pair = 0; pair < (two_level ? kFineSteps : angles); ++pair) {
    // `pair ^ 1` swaps neighbours: pairs 0, 1, 2, 3 get angles 2, 1, 4, 3. Fine steps thus run
    // from 1 to 1024, and angle 1024 is coarse 0 plus fine 1024.
    twiddle_factor entry = wave.twiddle(in_fours ? (pair ^ 1) + 1 : pair, order);
    // Two-level entries stay plain rotations, because a fine and a coarse one multiply to the
    // wanted angle, which halved pairs would not.
    if (kind == real_table::kRecombination && !two_level) entry = recombination_pair(entry);
    // When split, pair 5 puts its floats at 9 and 13, inside the block of eight that starts at 8.
    float* first = out + 2 * pair - (split ? pair % 4 : 0);
    first[0] = entry.re;
    first[split ? 4 : 1] = entry.im;
  }
  for (size_t coarse = 0; two_level && coarse < angles / kFineSteps; ++coarse) {
    const twiddle_factor entry = wave.twiddle(coarse * kFineSteps, order);
    out[2 * (kFineSteps + coarse)] = entry.re;
    out[2 * (kFineSteps + coarse) + 1] = entry.im;
  }
  return out + real_table_bytes(order, layout) / sizeof(float);
}

}  // namespace talvo
