// The AVX build (slot 5): eight lanes, a kernel for order 6, and passes that work piece by piece. baseline.h
// explains the traits.

#pragma once

#include "primitives/instances.h"

namespace talvo {

// What the radix passes need to know, kept apart from avx_build so that fft_radix can be
// instantiated on it alone.
struct avx_stages {
  using isa = avx_isa;
  // The two figures give 8 bytes a value, one single-precision complex number.
  static constexpr size_t kPieceValues = 2048;  // 16 KiB

  // From order 6. The second pass is always radix 4; odd orders follow it with one radix-8 pass, order 10
  // with two.
  static constexpr int plan(int order, int done) {
    // Gives the next pass as a power of two: 3 for radix 8, 2 for radix 4; `done` counts the bits
    // of the order already transformed. Order 7 goes 4, 7; order 9 goes 4, 7, 9; order 10 goes 4,
    // 7, 10; order 8 goes 4, 6, 8. Without the 3 at done == 4, steps of 2 would jump over an odd
    // order, and order 10 would take one pass more.
    return (order % 2 == 1 && done == 4) || (order == 10 && done >= 4) ? 3 : 2;
  }
};

// The single type through which the setup, table, transform and vector templates receive this
// build's choices. They look the members up by name at compile time, so a renamed member breaks
// them all, while a changed value reaches both the tables and the code that reads them.
struct avx_build {
  using isa = avx_isa;
  using stages = avx_stages;
  using cores = vec_avx_cores<avx_isa>;
  // One less than the slot number, as in the AVX2 build.
  static constexpr size_t kRecord = 4;

  // Has to agree with the fft_small kernels, which are named below up to order 6.
  static constexpr int kMaxSmallOrder = 6;
  // These two limits and the values of 19 below meet without a gap: 18 is the last order of the
  // radix driver, and the split table, the tiled reversal and the two-level real tables all begin
  // at 19. Moving one boundary means looking at the others.
  static constexpr int kMaxDriverOrder = 18;
  static constexpr int kMaxRadixOrder = 18;
  static constexpr fft_split fft_split_table[] = {{19, 4, 10}, {23, 8, 14}};

  static constexpr int kTiledFromOrder = 19;
  static constexpr int kTileSideBits = 6;
  // Order 23 is 8388608 values, or 64 MiB at 8 bytes each.
  static constexpr bool copies_before_reversing(int order) { return order >= 23; }
  // Exactly the length of an order 23 transform, the first that copies; order 24 is twice this.
  static constexpr size_t kCopyChunkValues = 1 << 23;

  // Only the threshold is named, so the other members of real_table_layout, if it has them, keep
  // their defaults.
  static constexpr real_table_layout kRealTables = {.two_level_from_order = 19};
};

// These four lines stop each includer from instantiating the families for itself; avx.cpp holds
// the matching definitions. The two lists have to stay in step: a family declared here but not
// defined there leaves its users with unresolved symbols at link time.
TALVO_ISA_FAMILIES(extern template, avx_isa);
TALVO_UNFUSED_FAMILIES(extern template, avx_isa);
TALVO_EIGHT_LANE_FAMILIES(extern template, avx_stages);
TALVO_BUILD_FAMILIES(extern template, avx_build);

// Memory and specs.
inline constexpr auto& prim_malloc_impl_avx = prim_aligned_alloc;
// The names in this header are references bound at compile time to the functions or tables
// themselves. Calling through one adds no wrapper, and its type follows the target's, so a changed
// signature shows up at the callers. The memory pair is the common allocator, with nothing
// specific to AVX in it.
inline constexpr auto& prim_free_impl_avx = prim_aligned_free;
// Complex and real specs share one setup template and differ only in the spec type handed to it.
inline constexpr auto& fft_c32_getsize_avx = fft_setup<fft_c32_spec, avx_build>::getsize;
inline constexpr auto& fft_c32_init_avx = fft_setup<fft_c32_spec, avx_build>::init;
inline constexpr auto& fft_c32_create_impl_avx = fft_setup<fft_c32_spec, avx_build>::create;
inline constexpr auto& fft_c32_free_impl_avx = fft_setup<fft_c32_spec, avx_build>::release;
inline constexpr auto& fft_r32_getsize_avx = fft_setup<fft_r32_spec, avx_build>::getsize;
inline constexpr auto& fft_r32_init_avx = fft_setup<fft_r32_spec, avx_build>::init;
inline constexpr auto& fft_r32_create_impl_avx = fft_setup<fft_r32_spec, avx_build>::create;
inline constexpr auto& fft_r32_free_impl_avx = fft_setup<fft_r32_spec, avx_build>::release;

// Tables.
inline constexpr auto& fft_radix_consts_avx = kRadixConstants<8>;
// This name carries no build suffix. The AVX2 header includes this one and so sees it without a
// second definition.
inline constexpr auto& fft_c32_order6_twiddles = kKernelTwiddles<6>;
// The three write functions take no build parameter, and the AVX2 names refer to the same ones.
inline constexpr auto& fft_c32_sine_quarter_avx = write_sine_quarter;
inline constexpr auto& fft_c32_tile_bitrev_table_avx = write_tile_table;
inline constexpr auto& fft_c32_swap_pair_list_avx = write_swap_pair_list;
// From here on the tables are instantiated per build, because their shape can depend on the
// build's limits.
inline constexpr auto& fft_c32_radix_twiddles_avx = fft_tables<avx_build>::radix_twiddles;
inline constexpr auto& fft_r32_recomb_table_avx = fft_tables<avx_build>::recombination;
inline constexpr auto& fft_r32_twiddle_table_avx = fft_tables<avx_build>::real_twiddles;
inline constexpr auto& fft_c32_getsize_large_avx = fft_tables<avx_build>::getsize_large;
inline constexpr auto& fft_c32_getsize_level_avx = fft_tables<avx_build>::getsize_level;
inline constexpr auto& fft_c32_large_setup_avx = fft_tables<avx_build>::large_setup;
inline constexpr auto& fft_c32_large_setup_level_avx = fft_tables<avx_build>::large_setup_level;

// Transforms.
inline constexpr auto& fft_c32_fwd_impl_avx = fft_entry<kForward, avx_build>::transform;
inline constexpr auto& fft_c32_fwd_inplace_impl_avx = fft_entry<kForward, avx_build>::inplace;
inline constexpr auto& fft_c32_inv_impl_avx = fft_entry<kInverse, avx_build>::transform;
inline constexpr auto& fft_c32_inv_inplace_impl_avx = fft_entry<kInverse, avx_build>::inplace;
// Parameterised by the stages and not by the whole build: the plan, the piece size and the
// instruction set are what the build supplies to these passes.
inline constexpr auto& fft_c32_radix_fwd_avx = fft_radix<kForward, avx_stages>::driver;
inline constexpr auto& fft_c32_radix_inv_avx = fft_radix<kInverse, avx_stages>::driver;
inline constexpr auto& fft_c32_radix_kernel_fwd_avx = fft_radix<kForward, avx_stages>::kernel;
inline constexpr auto& fft_c32_radix_kernel_inv_avx = fft_radix<kInverse, avx_stages>::kernel;
inline constexpr auto& fft_c32_large_fwd_avx = fft_large<kForward, avx_build>::transform;
inline constexpr auto& fft_c32_large_inv_avx = fft_large<kInverse, avx_build>::transform;
inline constexpr auto& fft_c32_large_recurse_fwd_avx = fft_large<kForward, avx_build>::recurse;
inline constexpr auto& fft_c32_large_recurse_inv_avx = fft_large<kInverse, avx_build>::recurse;
// Column passes depend on nothing but the instruction set, so a change of plan or limits does not
// alter them.
inline constexpr auto& fft_c32_column_pass_r8_fwd_avx = fft_columns<kForward, avx_isa>::radix8_twice;
inline constexpr auto& fft_c32_column_pass_r8_inv_avx = fft_columns<kInverse, avx_isa>::radix8_twice;
inline constexpr auto& fft_c32_column_pass_r4_fwd_avx = fft_columns<kForward, avx_isa>::radix4_twice;
inline constexpr auto& fft_c32_column_pass_r4_inv_avx = fft_columns<kInverse, avx_isa>::radix4_twice;
// Gathering and scattering only move values, so there is no forward or inverse variant.
inline constexpr auto& fft_c32_gather_rows_avx = fft_rows<avx_isa>::gather;
inline constexpr auto& fft_c32_scatter_rows_avx = fft_rows<avx_isa>::scatter;

// Small kernels.
inline constexpr auto& fft_c32_order0_scaled_avx = fft_small<kForward, avx_isa, 0>::scaled;
// Orders 0 and 1 have no inverse of their own. One point is its own transform, and two points give
// a sum and a difference in either direction, so the kForward instance serves both.
inline constexpr auto& fft_c32_order1_avx = fft_small<kForward, avx_isa, 1>::plain;
inline constexpr auto& fft_c32_order1_scaled_avx = fft_small<kForward, avx_isa, 1>::scaled;
// From order 2 the directions part, because the quarter-turn factor is -i forward and +i inverse.
inline constexpr auto& fft_c32_order2_fwd_avx = fft_small<kForward, avx_isa, 2>::plain;
inline constexpr auto& fft_c32_order2_fwd_scaled_avx = fft_small<kForward, avx_isa, 2>::scaled;
inline constexpr auto& fft_c32_order2_inv_avx = fft_small<kInverse, avx_isa, 2>::plain;
inline constexpr auto& fft_c32_order2_inv_scaled_avx = fft_small<kInverse, avx_isa, 2>::scaled;
inline constexpr auto& fft_c32_order3_fwd_avx = fft_small<kForward, avx_isa, 3>::plain;
inline constexpr auto& fft_c32_order3_fwd_scaled_avx = fft_small<kForward, avx_isa, 3>::scaled;
inline constexpr auto& fft_c32_order3_inv_avx = fft_small<kInverse, avx_isa, 3>::plain;
inline constexpr auto& fft_c32_order3_inv_scaled_avx = fft_small<kInverse, avx_isa, 3>::scaled;
inline constexpr auto& fft_c32_order4_fwd_avx = fft_small<kForward, avx_isa, 4>::plain;
inline constexpr auto& fft_c32_order4_fwd_scaled_avx = fft_small<kForward, avx_isa, 4>::scaled;
inline constexpr auto& fft_c32_order4_inv_avx = fft_small<kInverse, avx_isa, 4>::plain;
inline constexpr auto& fft_c32_order4_inv_scaled_avx = fft_small<kInverse, avx_isa, 4>::scaled;
inline constexpr auto& fft_c32_order5_fwd_avx = fft_small<kForward, avx_isa, 5>::plain;
inline constexpr auto& fft_c32_order5_fwd_scaled_avx = fft_small<kForward, avx_isa, 5>::scaled;
inline constexpr auto& fft_c32_order5_inv_avx = fft_small<kInverse, avx_isa, 5>::plain;
inline constexpr auto& fft_c32_order5_inv_scaled_avx = fft_small<kInverse, avx_isa, 5>::scaled;
// The largest small kernel; kMaxSmallOrder stops at the same order.
inline constexpr auto& fft_c32_order6_fwd_avx = fft_small<kForward, avx_isa, 6>::plain;
inline constexpr auto& fft_c32_order6_fwd_scaled_avx = fft_small<kForward, avx_isa, 6>::scaled;
inline constexpr auto& fft_c32_order6_inv_avx = fft_small<kInverse, avx_isa, 6>::plain;
inline constexpr auto& fft_c32_order6_inv_scaled_avx = fft_small<kInverse, avx_isa, 6>::scaled;

// Bit reversal.
inline constexpr auto& bitrev_inplace_f32_avx = fft_bitrev<avx_isa, 4>::inplace;
// The number is the element's size in bytes. Reversal moves elements without computing on them, so
// c32 and f64, both 8 bytes, are one and the same function.
inline constexpr auto& bitrev_inplace_c32_avx = fft_bitrev<avx_isa, 8>::inplace;
inline constexpr auto& bitrev_inplace_f64_avx = fft_bitrev<avx_isa, 8>::inplace;
inline constexpr auto& bitrev_inplace_c64_avx = fft_bitrev<avx_isa, 16>::inplace;
inline constexpr auto& bitrev_copy_f32_avx = fft_bitrev<avx_isa, 4>::copy;
inline constexpr auto& bitrev_copy_c32_avx = fft_bitrev<avx_isa, 8>::copy;
inline constexpr auto& bitrev_copy_f64_avx = fft_bitrev<avx_isa, 8>::copy;
inline constexpr auto& bitrev_copy_c64_avx = fft_bitrev<avx_isa, 16>::copy;
inline constexpr auto& bitrev_swap_pairs_f32_avx = fft_bitrev<avx_isa, 4>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_c32_avx = fft_bitrev<avx_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_f64_avx = fft_bitrev<avx_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_c64_avx = fft_bitrev<avx_isa, 16>::swap_pairs;
// The two names ending in b are further names for the f32 and f64 swaps above, not variants.
inline constexpr auto& bitrev_swap_pairs_f32b_avx = fft_bitrev<avx_isa, 4>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_f64b_avx = fft_bitrev<avx_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_pairs_copy_f32_avx = fft_bitrev<avx_isa, 4>::swap_pairs_copy;
inline constexpr auto& bitrev_pairs_copy_f64_avx = fft_bitrev<avx_isa, 8>::swap_pairs_copy;

// Vector operations.
inline constexpr auto& vec_fill_f32_impl_avx = vec_entry<avx_build>::fill;
inline constexpr auto& vec_max_inplace_f32_impl_avx = vec_entry<avx_build>::max_inplace;
inline constexpr auto& vec_scale_f32_impl_avx = vec_entry<avx_build>::scale;
inline constexpr auto& vec_scale_inplace_f32_impl_avx = vec_entry<avx_build>::scale_inplace;
inline constexpr auto& vec_zero_f32_avx = vec_entry<avx_build>::zero_f32;
inline constexpr auto& vec_zero_u8_avx = vec_entry<avx_build>::zero_u8;
inline constexpr auto& vec_copy_f32_avx = vec_entry<avx_build>::copy_f32;
inline constexpr auto& vec_copy_u8_avx = vec_entry<avx_build>::copy_u8;
// From here the names reach the cores directly and bypass vec_entry.
inline constexpr auto& vec_fill_u8_core_avx = avx_build::cores::fill_u8;
inline constexpr auto& vec_fill_u16_core_avx = avx_build::cores::fill_u16;
inline constexpr auto& vec_fill_u32_core_avx = avx_build::cores::fill_u32;
// Despite the suffix this streams only when the size, alignment and cache tests in fill_any_size
// pass; otherwise it is an ordinary cached fill. The same holds for vec_zero_u8_nt_avx.
inline constexpr auto& vec_fill_u32_nt_avx = avx_build::cores::fill_u32_streaming;
inline constexpr auto& vec_zero_u8_core_avx = avx_build::cores::zero_cached;
inline constexpr auto& vec_zero_u8_nt_avx = avx_build::cores::zero;
inline constexpr auto& vec_copy_u8_core_avx = avx_build::cores::copy_small;
// Large here means string moves, not streaming stores. The block must be at least as long as the
// distance to its first aligned unit.
inline constexpr auto& vec_copy_u8_large_avx = avx_build::cores::copy_large;
// The core takes two sources and a separate destination, although its name says in place.
inline constexpr auto& vec_max_inplace_f32_core_avx = avx_build::cores::max;

}  // namespace talvo
