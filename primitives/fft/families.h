// The routines of the FFT engine, as families over a direction and over what tells the builds apart: the
// instruction set (Isa), the pass plan on it (Stages), or all of a build's limits (Build; baseline.h explains
// each). A build's header gives the members their names, and its source file instantiates them.
//
// Lengths count complex values. Between passes the values lie in blocks: as many real parts as there are
// lanes, then their imaginary parts, so that no butterfly needs a shuffle. Only the entry functions check
// their arguments, and tables must come from the same build and order. All transforms are unscaled unless a
// factor is given or held in `spec`, and two arrays are either the same or do not overlap.

#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/fft/spec.h"
#include "primitives/fft/tables.h"
#include "primitives/isa.h"

namespace talvo {

template <size_t Lanes>
struct fft_block {
  float re[Lanes], im[Lanes];
};
using fft_c32_block4 = fft_block<4>;
using fft_block4 = fft_c32_block4;
using fft_block8 = fft_block<8>;

// Straight-line transforms of the smallest orders. Orders 0 and 1 have no direction and exist as kForward.
template <fft_direction Dir, class Isa, int Order>
struct fft_small {
  static void plain(const float* src, float* dst);
  static void scaled(const float* src, float* dst, float factor);
};

// A build's small kernels by order. Those of order 6 are null in the four-lane builds.
struct fft_kernel_record {
  void (*plain[7])(const float* src, float* dst);
  void (*scaled[7])(const float* src, float* dst, float factor);
};
inline constexpr size_t kBuildCount = 6;
extern const fft_kernel_record fft_kernel_table_fwd[kBuildCount];
extern const fft_kernel_record fft_kernel_table_inv[kBuildCount];

// Decimation in time by passes of radix 4 and 8. `work` holds n values and is aligned to the vector width;
// it is left alone when the output array is so aligned and can serve instead.
template <fft_direction Dir, class Stages>
struct fft_radix {
  // From natural order, for n from 8 (four lanes) or 64 (eight). In place it always needs `work`, except at
  // n = 8, which reads no table either.
  static void driver(const float* src, float* dst, size_t n, const float* twiddles, const int32_t* bitrev,
                     float* work);
  // From bit-reversed order, for n from 64. The result is interleaved if `flag` is 1, and in blocks if not.
  static void kernel(float* data, size_t n, const float* twiddles, float* work, int32_t flag);
};

// The four-lane driver at the size that the QMF banks live on: the same arithmetic and the same table, but
// unrolled, without a work buffer, and with the scaling folded into the last stores.
template <fft_direction Dir, class Stages>
struct fft_radix64 {
  static void driver(const float* src, float* dst, const float* twiddles, float factor);
};

// Bit reversal of n elements of `Bytes` bytes, by a bit-reversal table (n from 8) or by a swap-pair list.
template <class Isa, size_t Bytes>
struct fft_bitrev {
  static void inplace(void* data, size_t n, const int32_t* table);
  static void copy(const void* src, void* dst, size_t n, const int32_t* table);
  static void swap_pairs(void* data, size_t n, const int32_t* list);
  static void swap_pairs_copy(const void* src, void* dst, size_t n, const int32_t* list);
};

// Copies between rows that lie `stride` values apart and a dense tile. `cols` is a multiple of 8.
template <class Isa>
struct fft_rows {
  static void gather(const float* src, float* tile, int32_t stride, int32_t rows, int32_t cols);
  // Turns blocks into interleaved values on the way if `interleave` is 1 (with eight lanes: is not 0).
  static void scatter(float* dst, const float* tile, int32_t stride, int32_t rows, int32_t cols,
                      int32_t interleave);
};

// One pass, in place, over an aligned tile in blocks: `groups` groups of 8 or 4 rows of `span` values. A
// radix-4 pass on a single group is the last of its tile and reads the halved records.
template <fft_direction Dir, class Isa>
struct fft_columns {
  static void radix8(float* tile, int32_t span, int32_t groups, const float* twiddles);
  static void radix4(float* tile, int32_t span, int32_t groups, const float* twiddles);
  // The same as the builds above the baseline declare them, with the tile named twice.
  static void radix8_twice(float* tile, float* same, int32_t span, int32_t groups, const float* twiddles);
  static void radix4_twice(float* tile, float* same, int32_t span, int32_t groups, const float* twiddles);
};

// Transforms that outgrow the cache. They apply the scale factor themselves.
template <fft_direction Dir, class Build>
struct fft_large {
  static void transform(const fft_c32_spec* spec, const float* src, float* dst, int32_t order, uint8_t* work);
  // From bit-reversed order. Level 0 leaves interleaved values, deeper levels leave blocks.
  static void recurse(const fft_c32_spec* spec, float* data, int32_t order, int32_t level, uint8_t* work);
};

// The entry functions of the transforms.
template <fft_direction Dir, class Build>
struct fft_entry {
  static prim_status transform(const float* src, float* dst, const fft_c32_spec* spec, uint8_t* work);
  static prim_status inplace(float* data, const fft_c32_spec* spec, uint8_t* work);
};

// The tables whose layout is the build's, read from a quarter wave of `sine_order`. See tables.h.
template <class Build>
struct fft_tables {
  static void* radix_twiddles(int32_t order, const float* sine, int32_t sine_order, float* out);
  static void* recombination(int32_t order, const float* sine, int32_t sine_order, float* out);
  static void* real_twiddles(int32_t order, const float* sine, int32_t sine_order, float* out);

  // The sizes of a large order's tables alone, and of those from one level down. Neither needs init bytes.
  static void getsize_large(int32_t order, int32_t* spec_bytes, int32_t* init_bytes, int32_t* work_bytes);
  static void getsize_level(int32_t order, int32_t level, int32_t* spec_bytes, int32_t* init_bytes,
                            int32_t* work_bytes);
  // These write those tables and enter them and the work bytes in the spec. `scratch` is not used.
  static void* large_setup(fft_spec_header* spec, int32_t order, const float* sine, int32_t sine_order,
                           int32_t* out, uint8_t* scratch);
  static void* large_setup_level(fft_spec_header* spec, int32_t order, const float* sine, int32_t sine_order,
                                 int32_t level, float* out, uint8_t* scratch);
};

// The entry functions of a complex or a real spec.
template <class Spec, class Build>
struct fft_setup {
  // The sizes allow for memory at any address.
  static prim_status getsize(int32_t order, int32_t flag, int32_t hint, int32_t* spec_bytes,
                             int32_t* init_bytes, int32_t* work_bytes);
  // Builds a spec in the caller's memory. The init buffer is needed only during the call.
  static prim_status init(Spec** out, int32_t order, int32_t flag, int32_t hint, uint8_t* memory,
                          uint8_t* init_buffer);
  static prim_status create(Spec** out, int32_t order, int32_t flag, int32_t hint);
  // A spec in the caller's memory is only marked as dead.
  static prim_status release(Spec* spec);
  static prim_status bufsize(const Spec* spec, int32_t* bytes);
};

}  // namespace talvo
