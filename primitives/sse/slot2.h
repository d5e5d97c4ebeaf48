// The build of slot 2. Its rows of the allocator and the vector operations name slot 3's functions, so its
// own serve only its transforms. baseline.h explains the traits.

#pragma once

#include "primitives/sse/stages.h"

namespace talvo {

// The families take this struct as a template argument and read its limits at compile time, so a
// changed value takes effect only where they are compiled again. `cores` may name a template on
// the unfinished struct because an alias does not instantiate it.
struct slot2_build {
  using isa = sse2_isa;
  using stages = sse_stages;
  using cores = vec_sse_cores<slot2_build>;
  static constexpr size_t kRecord = 1;

  static constexpr int kMaxSmallOrder = 5;
  static constexpr int kMaxDriverOrder = 16;
  // Ends one below the 18 at which the split table starts, so the two ranges meet without a gap.
  static constexpr int kMaxRadixOrder = 17;
  // Both entries give tiles 64 columns wide: 2^10 values over 16 rows, then 2^14 over 256. Order
  // 18 leaves rows of order 14, and order 20 rows of order 12. At order 28 the rows have order 20,
  // which is itself within the second entry.
  static constexpr fft_split fft_split_table[] = {{18, 4, 10}, {20, 8, 14}};

  static constexpr int kTiledFromOrder = 19;
  // Tiles are 64 by 64, which uses up 12 bits of an index. Order 19 leaves 7 bits, hence 128
  // tiles. An order below 12 could not be tiled this way, as write_tile_table would shift by a
  // negative count.
  static constexpr int kTileSideBits = 6;
  static constexpr bool copies_before_reversing(int order) { return order >= 22; }
  // As many values as a transform of order 22 has, the smallest order for which the test above
  // holds. Order 24 has four times as many.
  static constexpr size_t kCopyChunkValues = 1 << 22;

  // `split_by_four` is left out and so is false: pairs lie one after another. At order 19 a table
  // has 1024 + 128 pairs, 9216 bytes instead of 1 MiB.
  static constexpr real_table_layout kRealTables = {.two_level_from_order = 19};
  static constexpr sse_copy_rules kCopyRules = {
      .probe_from_bytes = 1 << 20,
      .streams_at_half = true,
      .exempts_equal_heads = true,
      .touch_stride = 64,
      .chooses_direction = true,
  };
};

// Needs a line of its own, because TALVO_BUILD_FAMILIES does not list the cores. Both declarations
// must follow the complete struct.
extern template struct vec_sse_cores<slot2_build>;
TALVO_BUILD_FAMILIES(extern template, slot2_build);

// Memory and specs.
inline constexpr auto& fft_c32_getsize_s2 = fft_setup<fft_c32_spec, slot2_build>::getsize;
// These names are references to the functions themselves, not wrappers, so they add no call and
// have the same address as the family member.
inline constexpr auto& fft_c32_init_s2 = fft_setup<fft_c32_spec, slot2_build>::init;
inline constexpr auto& fft_c32_create_impl_s2 = fft_setup<fft_c32_spec, slot2_build>::create;
// Only the spec type differs from the complex setup. It brings its own id and a top order of 29
// instead of 28, since a real spec holds complex tables of half its length.
inline constexpr auto& fft_r32_getsize_s2 = fft_setup<fft_r32_spec, slot2_build>::getsize;
inline constexpr auto& fft_r32_init_s2 = fft_setup<fft_r32_spec, slot2_build>::init;
inline constexpr auto& fft_r32_create_impl_s2 = fft_setup<fft_r32_spec, slot2_build>::create;

// Tables.
inline constexpr auto& fft_radix_consts_s2 = kRadixConstants<4>;
// Not a member of fft_tables: the sine table depends on nothing but the order, so no trait of the
// build enters into it.
inline constexpr auto& fft_c32_sine_quarter_s2 = write_sine_quarter;
inline constexpr auto& fft_c32_radix_twiddles_s2 = fft_tables<slot2_build>::radix_twiddles;
inline constexpr auto& fft_r32_recomb_table_s2 = fft_tables<slot2_build>::recombination;
inline constexpr auto& fft_r32_twiddle_table_s2 = fft_tables<slot2_build>::real_twiddles;
inline constexpr auto& fft_c32_getsize_large_s2 = fft_tables<slot2_build>::getsize_large;
inline constexpr auto& fft_c32_getsize_level_s2 = fft_tables<slot2_build>::getsize_level;
inline constexpr auto& fft_c32_large_setup_s2 = fft_tables<slot2_build>::large_setup;
inline constexpr auto& fft_c32_large_setup_level_s2 = fft_tables<slot2_build>::large_setup_level;

// Transforms.
inline constexpr auto& fft_c32_fwd_impl_s2 = fft_entry<kForward, slot2_build>::transform;
inline constexpr auto& fft_c32_fwd_inplace_impl_s2 = fft_entry<kForward, slot2_build>::inplace;
inline constexpr auto& fft_c32_inv_impl_s2 = fft_entry<kInverse, slot2_build>::transform;
inline constexpr auto& fft_c32_inv_inplace_impl_s2 = fft_entry<kInverse, slot2_build>::inplace;
// Templated on the stages rather than on the build, so a build with the same stages would share
// these routines. The large transforms below take the build itself.
inline constexpr auto& fft_c32_radix_fwd_s2 = fft_radix<kForward, sse_stages>::driver;
inline constexpr auto& fft_c32_radix_inv_s2 = fft_radix<kInverse, sse_stages>::driver;
inline constexpr auto& fft_c32_radix_kernel_fwd_s2 = fft_radix<kForward, sse_stages>::kernel;
inline constexpr auto& fft_c32_radix_kernel_inv_s2 = fft_radix<kInverse, sse_stages>::kernel;
inline constexpr auto& fft_c32_large_fwd_s2 = fft_large<kForward, slot2_build>::transform;
inline constexpr auto& fft_c32_large_inv_s2 = fft_large<kInverse, slot2_build>::transform;
inline constexpr auto& fft_c32_large_recurse_fwd_s2 = fft_large<kForward, slot2_build>::recurse;
inline constexpr auto& fft_c32_large_recurse_inv_s2 = fft_large<kInverse, slot2_build>::recurse;
// By column_plan the 8 row bits used from order 20 are done as radix 8, 8, 4. The 4 row bits of
// orders 18 and 19 need radix 4 alone.
inline constexpr auto& fft_c32_column_pass_r8_fwd_s2 = fft_columns<kForward, sse2_isa>::radix8_twice;
inline constexpr auto& fft_c32_column_pass_r8_inv_s2 = fft_columns<kInverse, sse2_isa>::radix8_twice;
inline constexpr auto& fft_c32_column_pass_r4_fwd_s2 = fft_columns<kForward, sse2_isa>::radix4_twice;
inline constexpr auto& fft_c32_column_pass_r4_inv_s2 = fft_columns<kInverse, sse2_isa>::radix4_twice;
// fft_rows has no direction parameter, so forward and inverse transforms share this pair.
inline constexpr auto& fft_c32_gather_rows_s2 = fft_rows<sse2_isa>::gather;
inline constexpr auto& fft_c32_scatter_rows_s2 = fft_rows<sse2_isa>::scatter;

// Small kernels.
inline constexpr auto& fft_c32_order2_fwd_s2 = fft_small<kForward, sse2_isa, 2>::plain;
// `auto&` binds to whatever function is named, so a wrong order or direction in the template
// arguments would still compile. Check them against the alias.
inline constexpr auto& fft_c32_order2_fwd_scaled_s2 = fft_small<kForward, sse2_isa, 2>::scaled;
inline constexpr auto& fft_c32_order2_inv_s2 = fft_small<kInverse, sse2_isa, 2>::plain;
inline constexpr auto& fft_c32_order2_inv_scaled_s2 = fft_small<kInverse, sse2_isa, 2>::scaled;
inline constexpr auto& fft_c32_order3_fwd_s2 = fft_small<kForward, sse2_isa, 3>::plain;
inline constexpr auto& fft_c32_order3_fwd_scaled_s2 = fft_small<kForward, sse2_isa, 3>::scaled;
inline constexpr auto& fft_c32_order3_inv_s2 = fft_small<kInverse, sse2_isa, 3>::plain;
inline constexpr auto& fft_c32_order3_inv_scaled_s2 = fft_small<kInverse, sse2_isa, 3>::scaled;
inline constexpr auto& fft_c32_order4_fwd_s2 = fft_small<kForward, sse2_isa, 4>::plain;
inline constexpr auto& fft_c32_order4_fwd_scaled_s2 = fft_small<kForward, sse2_isa, 4>::scaled;
inline constexpr auto& fft_c32_order4_inv_s2 = fft_small<kInverse, sse2_isa, 4>::plain;
inline constexpr auto& fft_c32_order4_inv_scaled_s2 = fft_small<kInverse, sse2_isa, 4>::scaled;
// The last order within kMaxSmallOrder. Raising that limit takes more than the constant, as
// TALVO_ISA_FAMILIES instantiates orders 2 to 5 only.
inline constexpr auto& fft_c32_order5_fwd_s2 = fft_small<kForward, sse2_isa, 5>::plain;
inline constexpr auto& fft_c32_order5_fwd_scaled_s2 = fft_small<kForward, sse2_isa, 5>::scaled;
inline constexpr auto& fft_c32_order5_inv_s2 = fft_small<kInverse, sse2_isa, 5>::plain;
inline constexpr auto& fft_c32_order5_inv_scaled_s2 = fft_small<kInverse, sse2_isa, 5>::scaled;

// Bit reversal.
inline constexpr auto& bitrev_inplace_f32_s2 = fft_bitrev<sse2_isa, 4>::inplace;
// The number is the size of an element in bytes. A complex float pair and a double both take 8, so
// the c32 and f64 names stand for one function.
inline constexpr auto& bitrev_inplace_c32_s2 = fft_bitrev<sse2_isa, 8>::inplace;
inline constexpr auto& bitrev_inplace_f64_s2 = fft_bitrev<sse2_isa, 8>::inplace;
inline constexpr auto& bitrev_inplace_c64_s2 = fft_bitrev<sse2_isa, 16>::inplace;
inline constexpr auto& bitrev_copy_f32_s2 = fft_bitrev<sse2_isa, 4>::copy;
inline constexpr auto& bitrev_copy_c32_s2 = fft_bitrev<sse2_isa, 8>::copy;
inline constexpr auto& bitrev_copy_f64_s2 = fft_bitrev<sse2_isa, 8>::copy;
inline constexpr auto& bitrev_copy_c64_s2 = fft_bitrev<sse2_isa, 16>::copy;
inline constexpr auto& bitrev_swap_pairs_f32_s2 = fft_bitrev<sse2_isa, 4>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_c32_s2 = fft_bitrev<sse2_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_f64_s2 = fft_bitrev<sse2_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_c64_s2 = fft_bitrev<sse2_isa, 16>::swap_pairs;
// The names ending in b are second names for the f32 and f64 functions above, so a change to one
// shows under both.
inline constexpr auto& bitrev_swap_pairs_f32b_s2 = fft_bitrev<sse2_isa, 4>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_f64b_s2 = fft_bitrev<sse2_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_pairs_copy_f32_s2 = fft_bitrev<sse2_isa, 4>::swap_pairs_copy;
inline constexpr auto& bitrev_pairs_copy_f64_s2 = fft_bitrev<sse2_isa, 8>::swap_pairs_copy;

// Vector operations.
inline constexpr auto& vec_scale_inplace_f32_impl_s2 = vec_entry<slot2_build>::scale_inplace;
inline constexpr auto& vec_zero_f32_s2 = vec_entry<slot2_build>::zero_f32;
inline constexpr auto& vec_zero_u8_s2 = vec_entry<slot2_build>::zero_u8;
inline constexpr auto& vec_copy_u8_s2 = vec_entry<slot2_build>::copy_u8;
// Reached through the `cores` trait, so this follows if the build is given other cores.
inline constexpr auto& vec_zero_u8_core_s2 = slot2_build::cores::zero;
inline constexpr auto& vec_copy_u8_core_s2 = slot2_build::cores::copy;

}  // namespace talvo
