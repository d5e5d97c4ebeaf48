// Writers of the tables in a spec. They run only when a spec is made, check nothing, and return the first
// 64-byte boundary behind the room that their table takes, where the next table goes.

#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/fft/constants.h"

namespace talvo {

// A pass plan: the bits (2 for radix 4, 3 for radix 8) that the next pass combines when `done` bits of a
// transform of this order are done. The first pass is always radix 4 and is not asked for.
using fft_radix_plan = int (*)(int order, int done);

// The column passes of every build: radix 8 wherever it leaves a radix-4 pass to end with.
constexpr int column_plan(int row_bits, int done) {
  const int left = row_bits - done;
  return left == 2 || left == 4 || left == 6 ? 2 : 3;
}

// How a large transform is split, from an order upward.
struct fft_split {
  int from_order;
  int row_bits;   // 2^row_bits rows are transformed on their own and then combined by column passes,
  int tile_bits;  // which work on 2^tile_bits values at a time
};

// The two tables of a real spec hold a pair of floats for each of N/4 angles, in the order 2, 1, 4, 3 and so
// on. From some order they hold 1024 fine steps and every 1024th angle instead.
struct real_table_layout {
  int two_level_from_order;
  bool split_by_four;  // four first floats, then their four second floats, instead of pair after pair
};

// sin(2 pi k / 2^order) for k = 0 to 2^order / 4.
size_t sine_quarter_bytes(int order);
void* write_sine_quarter(int32_t order, float* out);

// Entry k of N/4 is twice the bit reversal of k, and a 0 ends the table.
size_t bitrev_table_bytes(int order);
void* write_bitrev_table(int32_t order, int32_t* out);

// The moves of a bit reversal, over the middle bits m of an index: (4m, 4 rev(m)) for each m below its
// reversal, a 0, then 4m for each m above 0 that is its own reversal, descending, and another 0.
void* write_swap_pair_list(int32_t bits, int32_t* out);

// For each square tile the first column of the tile that it trades places with; then a tile's swap-pair list.
size_t tile_table_bytes(int order, int side_bits);
void* write_tile_table(int32_t order, int32_t side_bits, int32_t* out);

// A record serves as many neighbouring butterflies k as there are lanes. It holds, for each leg m after the
// first, the real and then the imaginary parts of exp(-2 pi i mk / L), L being the length that the pass
// reaches. Records lie in the order in which the passes read them, and serve both directions.
void* write_radix_twiddles(int order, fft_radix_plan plan, size_t lanes, quarter_wave wave, float* out);

// The records of all column passes, tile after tile. The last pass stores only half of its positions, and
// only m = 1 and 2.
size_t column_twiddle_bytes(int order);
void* write_column_twiddles(int order, fft_split split, size_t lanes, quarter_wave wave, float* out);

// (cos / 2, 1/2 - sin / 2) for the recombination table, (cos, -sin) for the real twiddles and for both
// tables in the two-level form.
enum class real_table { kRecombination, kTwiddles };
size_t real_table_bytes(int order, real_table_layout layout);
void* write_real_table(real_table kind, int order, real_table_layout layout, quarter_wave wave, float* out);

}  // namespace talvo
