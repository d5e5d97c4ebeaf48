// The build of slot 3, which is cut for small caches. baseline.h explains the traits.

#pragma once

#include "primitives/sse/stages.h"

namespace talvo {

// Collects the constants and types that tune the shared templates for one build, then binds plain
// names to the resulting functions. The templates see the traits as compile-time constants, so a
// changed number alters the code of the families instantiated on slot3_build. Families that take
// sse2_isa or sse_stages as their argument do not depend on these traits. The names are references
// to functions, so a call through one reaches the template member itself. The instances are
// declared extern here and generated in sse.cpp.
struct slot3_build {
  using isa = sse2_isa;
  using stages = sse_stages;
  using cores = vec_sse_cores<slot3_build>;
  static constexpr size_t kRecord = 2;

  // Order 5 means 2^5 = 32 values. The fft_small names below cover orders 1 to 5, in step with
  // this limit.
  static constexpr int kMaxSmallOrder = 5;
  static constexpr int kMaxDriverOrder = 14;
  // The first row of fft_split_table begins with 16, directly above this limit, so the two have to
  // move together or an order is left between them.
  static constexpr int kMaxRadixOrder = 15;
  // The rows rise by their first number. The array takes its length from the initializer, so a row
  // can be added without a count to update.
  static constexpr fft_split fft_split_table[] = {{16, 4, 10}, {19, 6, 14}, {21, 8, 14}};

  static constexpr int kTiledFromOrder = 17;
  // This counts bits, not a length: 5 stands for a side of 2^5 = 32.
  static constexpr int kTileSideBits = 5;
  // True for 16, false for 17 and 18, and true again from 19 on. The gap is deliberate in the
  // condition, so it cannot be reduced to a single threshold.
  static constexpr bool copies_before_reversing(int order) { return order == 16 || order >= 19; }
  // Counted in values, not bytes: 1 << 19 is 524288, the length of a transform of order 19.
  static constexpr size_t kCopyChunkValues = 1 << 19;

  static constexpr real_table_layout kRealTables = {.two_level_from_order = 18, .split_by_four = true};
  // The added 1 keeps a block of exactly 128 KiB below the limit: 131072 bytes do not probe,
  // 131073 do. The bytes before the destination's first 16-byte boundary do not count, so 131080
  // bytes to an address 4 past a boundary lose 12 and stay below at 131068. The members left out
  // are zero or false: the block is weighed against the whole cache, has to exceed half of it to
  // stream, may stream with equal heads, and gets neither touching reads nor a chosen direction.
  static constexpr sse_copy_rules kCopyRules = {.probe_from_bytes = (128 << 10) + 1};
};

// Keeps files that include this header from instantiating the cores themselves; they link to the
// instance in sse.cpp. It covers the default Processor alone, since another one makes a different
// type.
extern template struct vec_sse_cores<slot3_build>;
// The same macro without extern must stay in sse.cpp for this build, or the members named below
// have no definition to link to.
TALVO_BUILD_FAMILIES(extern template, slot3_build);

// Memory and specs.
inline constexpr auto& prim_malloc_impl_s3 = prim_aligned_alloc;
// Both memory names bind functions without a build parameter, so nothing in slot3_build affects
// them.
inline constexpr auto& prim_free_impl_s3 = prim_aligned_free;
inline constexpr auto& fft_c32_getsize_s3 = fft_setup<fft_c32_spec, slot3_build>::getsize;
inline constexpr auto& fft_c32_init_s3 = fft_setup<fft_c32_spec, slot3_build>::init;
inline constexpr auto& fft_c32_create_impl_s3 = fft_setup<fft_c32_spec, slot3_build>::create;
inline constexpr auto& fft_c32_free_impl_s3 = fft_setup<fft_c32_spec, slot3_build>::release;
inline constexpr auto& fft_r32_getsize_s3 = fft_setup<fft_r32_spec, slot3_build>::getsize;
inline constexpr auto& fft_r32_init_s3 = fft_setup<fft_r32_spec, slot3_build>::init;
inline constexpr auto& fft_r32_create_impl_s3 = fft_setup<fft_r32_spec, slot3_build>::create;
inline constexpr auto& fft_r32_free_impl_s3 = fft_setup<fft_r32_spec, slot3_build>::release;

// Tables.
inline constexpr auto& fft_radix_consts_s3 = kRadixConstants<4>;
inline constexpr auto& fft_c32_sine_quarter_s3 = write_sine_quarter;
inline constexpr auto& fft_c32_bitrev_table_s3 = write_bitrev_table;
inline constexpr auto& fft_c32_tile_bitrev_table_s3 = write_tile_table;
inline constexpr auto& fft_c32_swap_pair_list_s3 = write_swap_pair_list;
// From here on the table functions depend on the build, whereas the writers above are ordinary
// functions that take no traits.
inline constexpr auto& fft_c32_radix_twiddles_s3 = fft_tables<slot3_build>::radix_twiddles;
inline constexpr auto& fft_r32_recomb_table_s3 = fft_tables<slot3_build>::recombination;
inline constexpr auto& fft_r32_twiddle_table_s3 = fft_tables<slot3_build>::real_twiddles;
inline constexpr auto& fft_c32_getsize_large_s3 = fft_tables<slot3_build>::getsize_large;
inline constexpr auto& fft_c32_getsize_level_s3 = fft_tables<slot3_build>::getsize_level;
inline constexpr auto& fft_c32_large_setup_s3 = fft_tables<slot3_build>::large_setup;
inline constexpr auto& fft_c32_large_setup_level_s3 = fft_tables<slot3_build>::large_setup_level;

// Transforms.
inline constexpr auto& fft_c32_fwd_impl_s3 = fft_entry<kForward, slot3_build>::transform;
inline constexpr auto& fft_c32_fwd_inplace_impl_s3 = fft_entry<kForward, slot3_build>::inplace;
inline constexpr auto& fft_c32_inv_impl_s3 = fft_entry<kInverse, slot3_build>::transform;
inline constexpr auto& fft_c32_inv_inplace_impl_s3 = fft_entry<kInverse, slot3_build>::inplace;
// The radix passes are instantiated on sse_stages, so a change to their plan reaches every build
// that shares those stages, not just this one.
inline constexpr auto& fft_c32_radix_fwd_s3 = fft_radix<kForward, sse_stages>::driver;
inline constexpr auto& fft_c32_radix_inv_s3 = fft_radix<kInverse, sse_stages>::driver;
inline constexpr auto& fft_c32_radix_kernel_fwd_s3 = fft_radix<kForward, sse_stages>::kernel;
inline constexpr auto& fft_c32_radix_kernel_inv_s3 = fft_radix<kInverse, sse_stages>::kernel;
inline constexpr auto& fft_c32_large_fwd_s3 = fft_large<kForward, slot3_build>::transform;
inline constexpr auto& fft_c32_large_inv_s3 = fft_large<kInverse, slot3_build>::transform;
inline constexpr auto& fft_c32_large_recurse_fwd_s3 = fft_large<kForward, slot3_build>::recurse;
inline constexpr auto& fft_c32_large_recurse_inv_s3 = fft_large<kInverse, slot3_build>::recurse;
inline constexpr auto& fft_c32_column_pass_r8_fwd_s3 = fft_columns<kForward, sse2_isa>::radix8_twice;
inline constexpr auto& fft_c32_column_pass_r8_inv_s3 = fft_columns<kInverse, sse2_isa>::radix8_twice;
inline constexpr auto& fft_c32_column_pass_r4_fwd_s3 = fft_columns<kForward, sse2_isa>::radix4_twice;
inline constexpr auto& fft_c32_column_pass_r4_inv_s3 = fft_columns<kInverse, sse2_isa>::radix4_twice;
inline constexpr auto& fft_c32_gather_rows_s3 = fft_rows<sse2_isa>::gather;
inline constexpr auto& fft_c32_scatter_rows_s3 = fft_rows<sse2_isa>::scatter;

// Small kernels.
inline constexpr auto& fft_c32_order1_s3 = fft_small<kForward, sse2_isa, 1>::plain;
// A transform of two values is one sum and one difference in either direction, so the kForward
// kernel serves both and order 1 has no separate inverse name. From order 2 on, factors of i
// appear and their sign depends on the direction.
inline constexpr auto& fft_c32_order1_scaled_s3 = fft_small<kForward, sse2_isa, 1>::scaled;
inline constexpr auto& fft_c32_order2_fwd_s3 = fft_small<kForward, sse2_isa, 2>::plain;
inline constexpr auto& fft_c32_order2_fwd_scaled_s3 = fft_small<kForward, sse2_isa, 2>::scaled;
inline constexpr auto& fft_c32_order2_inv_s3 = fft_small<kInverse, sse2_isa, 2>::plain;
inline constexpr auto& fft_c32_order2_inv_scaled_s3 = fft_small<kInverse, sse2_isa, 2>::scaled;
inline constexpr auto& fft_c32_order3_fwd_s3 = fft_small<kForward, sse2_isa, 3>::plain;
inline constexpr auto& fft_c32_order3_fwd_scaled_s3 = fft_small<kForward, sse2_isa, 3>::scaled;
inline constexpr auto& fft_c32_order3_inv_s3 = fft_small<kInverse, sse2_isa, 3>::plain;
inline constexpr auto& fft_c32_order3_inv_scaled_s3 = fft_small<kInverse, sse2_isa, 3>::scaled;
inline constexpr auto& fft_c32_order4_fwd_s3 = fft_small<kForward, sse2_isa, 4>::plain;
inline constexpr auto& fft_c32_order4_fwd_scaled_s3 = fft_small<kForward, sse2_isa, 4>::scaled;
inline constexpr auto& fft_c32_order4_inv_s3 = fft_small<kInverse, sse2_isa, 4>::plain;
inline constexpr auto& fft_c32_order4_inv_scaled_s3 = fft_small<kInverse, sse2_isa, 4>::scaled;
inline constexpr auto& fft_c32_order5_fwd_s3 = fft_small<kForward, sse2_isa, 5>::plain;
inline constexpr auto& fft_c32_order5_fwd_scaled_s3 = fft_small<kForward, sse2_isa, 5>::scaled;
inline constexpr auto& fft_c32_order5_inv_s3 = fft_small<kInverse, sse2_isa, 5>::plain;
inline constexpr auto& fft_c32_order5_inv_scaled_s3 = fft_small<kInverse, sse2_isa, 5>::scaled;

// Bit reversal.
inline constexpr auto& bitrev_inplace_f32_s3 = fft_bitrev<sse2_isa, 4>::inplace;
// The second template argument is the element size in bytes. Reordering moves elements without
// doing arithmetic on them, so a pair of floats and a double, both 8 bytes, share one instance:
// the c32 and f64 names refer to the same function.
inline constexpr auto& bitrev_inplace_c32_s3 = fft_bitrev<sse2_isa, 8>::inplace;
inline constexpr auto& bitrev_inplace_f64_s3 = fft_bitrev<sse2_isa, 8>::inplace;
inline constexpr auto& bitrev_inplace_c64_s3 = fft_bitrev<sse2_isa, 16>::inplace;
inline constexpr auto& bitrev_copy_f32_s3 = fft_bitrev<sse2_isa, 4>::copy;
inline constexpr auto& bitrev_copy_c32_s3 = fft_bitrev<sse2_isa, 8>::copy;
inline constexpr auto& bitrev_copy_f64_s3 = fft_bitrev<sse2_isa, 8>::copy;
inline constexpr auto& bitrev_copy_c64_s3 = fft_bitrev<sse2_isa, 16>::copy;
inline constexpr auto& bitrev_swap_pairs_f32_s3 = fft_bitrev<sse2_isa, 4>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_c32_s3 = fft_bitrev<sse2_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_f64_s3 = fft_bitrev<sse2_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_c64_s3 = fft_bitrev<sse2_isa, 16>::swap_pairs;
// The names ending in f32b and f64b bind the same instances as the plain f32 and f64 ones above.
inline constexpr auto& bitrev_swap_pairs_f32b_s3 = fft_bitrev<sse2_isa, 4>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_f64b_s3 = fft_bitrev<sse2_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_pairs_copy_f32_s3 = fft_bitrev<sse2_isa, 4>::swap_pairs_copy;
inline constexpr auto& bitrev_pairs_copy_f64_s3 = fft_bitrev<sse2_isa, 8>::swap_pairs_copy;

// Vector operations.
inline constexpr auto& vec_fill_f32_impl_s3 = vec_entry<slot3_build>::fill;
inline constexpr auto& vec_max_inplace_f32_impl_s3 = vec_entry<slot3_build>::max_inplace;
inline constexpr auto& vec_scale_f32_impl_s3 = vec_entry<slot3_build>::scale;
inline constexpr auto& vec_scale_inplace_f32_impl_s3 = vec_entry<slot3_build>::scale_inplace;
inline constexpr auto& vec_zero_f32_s3 = vec_entry<slot3_build>::zero_f32;
inline constexpr auto& vec_zero_u8_s3 = vec_entry<slot3_build>::zero_u8;
inline constexpr auto& vec_copy_f32_s3 = vec_entry<slot3_build>::copy_f32;
inline constexpr auto& vec_copy_u8_s3 = vec_entry<slot3_build>::copy_u8;
// Goes straight to the core and returns no status, so a caller that needs null and size errors
// reported has to use vec_fill_f32_impl_s3.
inline constexpr auto& vec_fill_f32_thunk_s3 = slot3_build::cores::fill_f32;
inline constexpr auto& vec_fill_u16_core_s3 = slot3_build::cores::fill_u16;
inline constexpr auto& vec_fill_u32_core_s3 = slot3_build::cores::fill_u32;
inline constexpr auto& vec_fill_u64_core_s3 = slot3_build::cores::fill_u64;
inline constexpr auto& vec_fill_u128_core_s3 = slot3_build::cores::fill_u128;
inline constexpr auto& vec_zero_u8_core_s3 = slot3_build::cores::zero;
inline constexpr auto& vec_copy_u8_core_s3 = slot3_build::cores::copy;
inline constexpr auto& vec_max_inplace_f32_core_s3 = slot3_build::cores::max_inplace;
// The minimum has a core but no member in vec_entry, so the caller has to check the arrays and the
// count.
inline constexpr auto& vec_min_inplace_f32_core_s3 = slot3_build::cores::min_inplace;
inline constexpr auto& vec_scale_f32_core_s3 = slot3_build::cores::scale;
inline constexpr auto& vec_scale_inplace_f32_core_s3 = slot3_build::cores::scale_inplace;

}  // namespace talvo
