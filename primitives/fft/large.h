// Transforms that outgrow the cache. After a bit reversal of the whole array, its rows are transforms of
// their own: the radix kernel does them, or this same scheme one level deeper. Column passes then combine
// the rows. The tables for all this are sized and written here too.

#pragma once

#include "primitives/fft/families.h"
#include "primitives/vec/families.h"

namespace talvo {
namespace {

// Transforms arrays too large for the radix kernel alone, and sizes and writes the tables this
// takes. The whole array is reordered once, then recurse transforms the rows in place and joins
// them tile by tile through the work buffer. getsize_level and large_setup_level walk the same
// levels as recurse, so they must take the same split and the same branch at kMaxRadixOrder. The
// steps use the work buffer one after another, so it is as large as the largest need, not the sum.
constexpr int32_t bytes_of_values(int order) { return static_cast<int32_t>(sizeof(twiddle_factor) << order); }

inline void raise_to(int32_t* value, int32_t floor) { *value = *value < floor ? floor : *value; }

// The last matching row wins, so the table must be in ascending from_order. With rows from orders
// 0, 18 and 20, order 19 gets the second. An order below them all falls back to the first row.
template <class Build>
fft_split split_of(int order) {
  fft_split found = Build::fft_split_table[0];
  for (const fft_split& row : Build::fft_split_table) {
    if (row.from_order <= order) found = row;
  }
  return found;
}

// The work space of reverse_by_tiles: two tiles.
template <class Build>
constexpr int32_t kTileWorkBytes = 2 * bytes_of_values(2 * Build::kTileSideBits);

// Reverses by square tiles whose rows lie n / side values apart. A tile is gathered, reversed within the
// cache and scattered to its partner's place; in place, partners are exchanged through two buffers.
template <class Build>
void reverse_by_tiles(const float* src, float* dst, int order, const int32_t* partners, float* work) {
  using rows = fft_rows<typename Build::isa::unfused>;
  constexpr int32_t kSide = 1 << Build::kTileSideBits, kTileValues = kSide * kSide;
  // With kTileSideBits at 4 and order 20, for example, a tile is 16 by 16 values, its rows lie
  // 65536 values apart and there are 4096 tiles.
  const int32_t stride = 1 << (order - Build::kTileSideBits), tiles = stride / kSide;
  float* second_buffer = work + ptrdiff_t{2} * kTileValues;
  const auto fetch = [=](size_t column, float* tile) {
    rows::gather(src + 2 * column, tile, stride, kSide, kSide);
    // The list of swaps within a tile lies in the same table, behind one partner entry for each
    // tile.
    fft_bitrev<typename Build::isa, 8>::swap_pairs(tile, kTileValues, partners + tiles);
  };
  const auto place = [=](size_t column, const float* tile) {
    rows::scatter(dst + 2 * column, tile, stride, kSide, kSide, 0);
  };
  for (int32_t tile = 0; tile < tiles; ++tile) {
    // Partners are stored as starting columns, multiples of kSide, so they compare with `own` and
    // not with `tile`.
    const int32_t own = tile * kSide, partner = partners[tile];
    // In place, this pair was exchanged when the loop stood at the smaller column. A second
    // exchange would undo it.
    if (src == dst && partner < own) continue;
    fetch(partner, work);
    if (src == dst && partner > own) {
      // Both tiles must be in the buffers before either place is overwritten. A tile that is its
      // own partner needs only the first buffer.
      fetch(own, second_buffer);
      place(partner, second_buffer);
    }
    place(own, work);
  }
}

template <class Build>
void reverse_by_table(const float* src, float* dst, size_t n, const int32_t* table) {
  using bitrev = fft_bitrev<typename Build::isa, 8>;
  if (src == dst) return bitrev::inplace(dst, n, table);
  bitrev::copy(src, dst, n, table);
}

template <class Build>
void reverse_large(const float* src, float* dst, int order, const int32_t* table, float* work) {
  const size_t n = size_t{1} << order;
  if (src != dst && Build::copies_before_reversing(order)) {
    const size_t chunk = n < Build::kCopyChunkValues ? n : Build::kCopyChunkValues;
    // There is no shorter last step, so the chunk must divide n, as any power of two up to n does.
    for (size_t done = 0; done < n; done += chunk) {
      vec_entry<Build>::copy_u8(src + 2 * done, dst + 2 * done,
                                static_cast<int64_t>(chunk * 2 * sizeof(float)));
    }
    // From here on the reversal works in place on the copy, and the caller's source is not read
    // again.
    src = dst;
  }
  // The layout of `table` depends on this threshold. large_setup makes the same comparison when it
  // writes the table, so the two must change together.
  if (order < Build::kTiledFromOrder) return reverse_by_table<Build>(src, dst, n, table);
  reverse_by_tiles<Build>(src, dst, order, table, work);
}

// Runs all passes on one tile and returns the twiddles of the next.
template <fft_direction Dir, class Isa>
const float* combine_tile(float* tile, fft_split split, const float* twiddles) {
  for (int done = 0, bits; done < split.row_bits; done += bits) {
    bits = column_plan(split.row_bits, done);
    // With row_bits 5, tile_bits 9 and passes of 3 and then 2 bits, the spans are 16 and 128 and
    // the groups 4 and 1. Either way a pass covers 8 * 16 * 4 = 4 * 128 * 1 = 512 values, the
    // whole tile.
    const int32_t span = 1 << (split.tile_bits - split.row_bits + done);
    const int32_t groups = 1 << (split.row_bits - done - bits);
    (bits == 3 ? fft_columns<Dir, Isa>::radix8 : fft_columns<Dir, Isa>::radix4)(tile, span, groups, twiddles);
    // The last pass has two twiddles for half its positions: one for each.
    const ptrdiff_t per_position = groups == 1 ? 1 : (1 << bits) - 1;
    // Counted in floats, two to a twiddle. The passes of that example use up 2 * 7 * 16 = 224 and
    // 2 * 1 * 128 = 256.
    twiddles += 2 * per_position * span;
  }
  return twiddles;
}

}  // namespace

template <fft_direction Dir, class Build>
void fft_large<Dir, Build>::transform(const fft_c32_spec* spec, const float* src, float* dst, int32_t order,
                                      uint8_t* work) {
  // One reversal serves both levels: the rows, and the rows within them, are then in bit-reversed
  // order already, so recurse never reorders.
  reverse_large<Build>(src, dst, order, spec->bitrev_table, reinterpret_cast<float*>(work));
  recurse(spec, dst, order, 0, work);
}

template <fft_direction Dir, class Build>
void fft_large<Dir, Build>::recurse(const fft_c32_spec* spec, float* data, int32_t order, int32_t level,
                                    uint8_t* work) {
  using isa = typename Build::isa;
  const fft_split split = split_of<Build>(order);
  const int row_order = order - split.row_bits;
  const int32_t rows = 1 << split.row_bits, row_length = 1 << row_order;
  auto* scratch = reinterpret_cast<float*>(work);

  for (ptrdiff_t index = 0; index < rows; ++index) {
    float* row = data + 2 * index * row_length;
    if (row_order > Build::kMaxRadixOrder) {
      // The nested call has scaled its own rows, so `continue` must skip the scaling below or the
      // factor would be applied twice.
      recurse(spec, row, row_order, 1, work);  // no order needs a third level
      continue;
    }
    // Flag 0 selects the kernel's block sink: the row stays as vectors of real parts followed by
    // vectors of imaginary parts, ready for the column passes.
    fft_radix<Dir, typename Build::stages>::kernel(row, row_length, spec->radix_twiddles, scratch, 0);
    // Scaled here, while it is in the cache, and nowhere else.
    if (spec->scales(Dir)) vec_entry<Build>::scale_inplace(spec->scale_factor, row, 2 * row_length);
  }

  const int32_t width = 1 << (split.tile_bits - split.row_bits);
  // Rows of one level have equal length and share one table, so each call starts again at its
  // head.
  const float* twiddles = spec->level_twiddles[level];
  // Each tile has twiddles of its own, stored in column order, so the tiles must be taken from
  // left to right.
  for (ptrdiff_t column = 0; column < row_length; column += width) {
    fft_rows<typename isa::unfused>::gather(data + 2 * column, scratch, row_length, rows, width);
    twiddles = combine_tile<Dir, isa>(scratch, split, twiddles);
    // The last argument is 1 only at the outermost level, whose output is the final result. What
    // level 1 writes is gathered again by level 0, just like rows that come straight from the
    // kernel.
    fft_rows<typename isa::unfused>::scatter(data + 2 * column, scratch, row_length, rows, width, level == 0);
  }
}

template <class Build>
void fft_tables<Build>::getsize_level(int32_t order, int32_t level, int32_t* spec_bytes, int32_t* init_bytes,
                                      int32_t* work_bytes) {
  const fft_split split = split_of<Build>(order);
  const int row_order = order - split.row_bits;
  if (row_order > Build::kMaxRadixOrder) {
    // The deepest level assigns the totals and the outer one adds to them, so the recursion has to
    // come first.
    getsize_level(row_order, level + 1, spec_bytes, init_bytes, work_bytes);
  } else {
    *spec_bytes = *work_bytes = bytes_of_values(row_order);
    *init_bytes = 0;
  }
  *spec_bytes += static_cast<int32_t>(column_twiddle_bytes(order));
  // The row kernel and the column tiles use the buffer in turn, hence a maximum.
  raise_to(work_bytes, bytes_of_values(split.tile_bits));
}

template <class Build>
void fft_tables<Build>::getsize_large(int32_t order, int32_t* spec_bytes, int32_t* init_bytes,
                                      int32_t* work_bytes) {
  // This overwrites all three outputs, so the reversal table can only be added afterwards.
  getsize_level(order, 0, spec_bytes, init_bytes, work_bytes);
  const bool tiled = order >= Build::kTiledFromOrder;
  *spec_bytes +=
      static_cast<int32_t>(tiled ? tile_table_bytes(order, Build::kTileSideBits) : bitrev_table_bytes(order));
  if (tiled) raise_to(work_bytes, kTileWorkBytes<Build>);
}

// The deepest tables come first in memory.
template <class Build>
void* fft_tables<Build>::large_setup_level(fft_spec_header* spec, int32_t order, const float* sine,
                                           int32_t sine_order, int32_t level, float* out, uint8_t* scratch) {
  const fft_split split = split_of<Build>(order);
  const int row_order = order - split.row_bits;
  if (row_order > Build::kMaxRadixOrder) {
    // The nested call returns the end of its tables, which is where the twiddles of this level
    // begin.
    out = static_cast<float*>(large_setup_level(spec, row_order, sine, sine_order, level + 1, out, scratch));
  } else {
    spec->radix_twiddles = out;
    // Assigned at the deepest level and only raised after that, in the same steps as
    // getsize_level, so that bufsize reports what getsize did.
    spec->work_bytes = bytes_of_values(row_order);
    out = static_cast<float*>(radix_twiddles(row_order, sine, sine_order, out));
  }
  spec->level_twiddles[level] = out;
  raise_to(&spec->work_bytes, bytes_of_values(split.tile_bits));
  return write_column_twiddles(order, split, Build::isa::kLanes, {sine, sine_order}, out);
}

template <class Build>
void* fft_tables<Build>::large_setup(fft_spec_header* spec, int32_t order, const float* sine,
                                     int32_t sine_order, int32_t* out, uint8_t* scratch) {
  const bool tiled = order >= Build::kTiledFromOrder;
  spec->bitrev_table = out;
  void* next = tiled ? write_tile_table(order, Build::kTileSideBits, out) : write_bitrev_table(order, out);
  next = large_setup_level(spec, order, sine, sine_order, 0, static_cast<float*>(next), scratch);
  if (tiled) raise_to(&spec->work_bytes, kTileWorkBytes<Build>);
  return next;
}

}  // namespace talvo
