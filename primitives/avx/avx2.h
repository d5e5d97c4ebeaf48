// The AVX2 build (slot 6): the plans and limits of the AVX build, with some products fused.

#pragma once

#include "primitives/avx/avx.h"

namespace talvo {

// Inherits the plan and the piece size. The new alias hides the one in avx_stages, and since the
// templates read it from the type they are given, this is enough to move the passes to the other
// instruction set.
struct avx2_stages : avx_stages {
  using isa = avx2_isa;
};

// All three aliases have to be repeated. Those in avx_build were fixed to AVX types when that
// struct was defined and do not follow the isa alias here; leaving out `stages`, for example,
// would run AVX passes inside an AVX2 build. The limits, split table and table layout are
// inherited, so a change to them in avx_build changes both builds.
struct avx2_build : avx_build {
  using isa = avx2_isa;
  using stages = avx2_stages;
  using cores = vec_avx_cores<avx2_isa>;
  // Must differ from the inherited 4; again one less than the slot.
  static constexpr size_t kRecord = 5;
};

// One family fewer than in avx.h: the unfused families are instantiated for avx_isa alone.
// avx2.cpp defines exactly these three.
TALVO_ISA_FAMILIES(extern template, avx2_isa);
TALVO_EIGHT_LANE_FAMILIES(extern template, avx2_stages);
TALVO_BUILD_FAMILIES(extern template, avx2_build);

// Memory and specs.
inline constexpr auto& fft_c32_getsize_avx2 = fft_setup<fft_c32_spec, avx2_build>::getsize;
// Size, init and create have AVX2 instances for both specs. There is no AVX2 name for the release
// functions, nor for the aligned allocator; avx.h, included above, supplies those.
inline constexpr auto& fft_c32_init_avx2 = fft_setup<fft_c32_spec, avx2_build>::init;
inline constexpr auto& fft_c32_create_impl_avx2 = fft_setup<fft_c32_spec, avx2_build>::create;
inline constexpr auto& fft_r32_getsize_avx2 = fft_setup<fft_r32_spec, avx2_build>::getsize;
inline constexpr auto& fft_r32_init_avx2 = fft_setup<fft_r32_spec, avx2_build>::init;
inline constexpr auto& fft_r32_create_impl_avx2 = fft_setup<fft_r32_spec, avx2_build>::create;

// Tables.
inline constexpr auto& fft_radix_consts_avx2 = kRadixConstants<8>;
// The same function that the AVX name refers to, as are the tile table and the swap pair list
// below.
inline constexpr auto& fft_c32_sine_quarter_avx2 = write_sine_quarter;
// avx.h gives no name to this writer, so the two lists of tables do not match line for line.
inline constexpr auto& fft_c32_bitrev_table_avx2 = write_bitrev_table;
inline constexpr auto& fft_c32_tile_bitrev_table_avx2 = write_tile_table;
inline constexpr auto& fft_c32_swap_pair_list_avx2 = write_swap_pair_list;
// Instantiated anew for this build, although the limits it inherits equal those of avx_build.
inline constexpr auto& fft_c32_radix_twiddles_avx2 = fft_tables<avx2_build>::radix_twiddles;
inline constexpr auto& fft_r32_recomb_table_avx2 = fft_tables<avx2_build>::recombination;
inline constexpr auto& fft_r32_twiddle_table_avx2 = fft_tables<avx2_build>::real_twiddles;
inline constexpr auto& fft_c32_getsize_large_avx2 = fft_tables<avx2_build>::getsize_large;
inline constexpr auto& fft_c32_getsize_level_avx2 = fft_tables<avx2_build>::getsize_level;
inline constexpr auto& fft_c32_large_setup_avx2 = fft_tables<avx2_build>::large_setup;
inline constexpr auto& fft_c32_large_setup_level_avx2 = fft_tables<avx2_build>::large_setup_level;

// Transforms.
inline constexpr auto& fft_c32_fwd_impl_avx2 = fft_entry<kForward, avx2_build>::transform;
inline constexpr auto& fft_c32_fwd_inplace_impl_avx2 = fft_entry<kForward, avx2_build>::inplace;
inline constexpr auto& fft_c32_inv_impl_avx2 = fft_entry<kInverse, avx2_build>::transform;
inline constexpr auto& fft_c32_inv_inplace_impl_avx2 = fft_entry<kInverse, avx2_build>::inplace;
// avx2_stages yields the same sequence of passes as AVX, for example 4, 7, 9 for order 9; only the
// instruction set inside them changes.
inline constexpr auto& fft_c32_radix_fwd_avx2 = fft_radix<kForward, avx2_stages>::driver;
inline constexpr auto& fft_c32_radix_inv_avx2 = fft_radix<kInverse, avx2_stages>::driver;
inline constexpr auto& fft_c32_radix_kernel_fwd_avx2 = fft_radix<kForward, avx2_stages>::kernel;
inline constexpr auto& fft_c32_radix_kernel_inv_avx2 = fft_radix<kInverse, avx2_stages>::kernel;
// Takes the whole build, since splitting a large order needs its limits as well as its stages.
inline constexpr auto& fft_c32_large_fwd_avx2 = fft_large<kForward, avx2_build>::transform;
inline constexpr auto& fft_c32_large_inv_avx2 = fft_large<kInverse, avx2_build>::transform;
inline constexpr auto& fft_c32_large_recurse_fwd_avx2 = fft_large<kForward, avx2_build>::recurse;
inline constexpr auto& fft_c32_large_recurse_inv_avx2 = fft_large<kInverse, avx2_build>::recurse;
// A fused multiply-add rounds once where a product and a sum round twice. Results can therefore
// differ from the AVX build in the last bits, and a comparison between the builds needs a
// tolerance. There are no AVX2 names for gathering and scattering rows.
inline constexpr auto& fft_c32_column_pass_r8_fwd_avx2 = fft_columns<kForward, avx2_isa>::radix8_twice;
inline constexpr auto& fft_c32_column_pass_r8_inv_avx2 = fft_columns<kInverse, avx2_isa>::radix8_twice;
inline constexpr auto& fft_c32_column_pass_r4_fwd_avx2 = fft_columns<kForward, avx2_isa>::radix4_twice;
inline constexpr auto& fft_c32_column_pass_r4_inv_avx2 = fft_columns<kInverse, avx2_isa>::radix4_twice;

// Small kernels.
inline constexpr auto& fft_c32_order2_fwd_avx2 = fft_small<kForward, avx2_isa, 2>::plain;
// The AVX2 kernels begin at order 2. Orders 0 and 1 have no twiddle products that could be fused,
// and their only names are the ones in avx.h.
inline constexpr auto& fft_c32_order2_fwd_scaled_avx2 = fft_small<kForward, avx2_isa, 2>::scaled;
inline constexpr auto& fft_c32_order2_inv_avx2 = fft_small<kInverse, avx2_isa, 2>::plain;
inline constexpr auto& fft_c32_order2_inv_scaled_avx2 = fft_small<kInverse, avx2_isa, 2>::scaled;
inline constexpr auto& fft_c32_order3_fwd_avx2 = fft_small<kForward, avx2_isa, 3>::plain;
inline constexpr auto& fft_c32_order3_fwd_scaled_avx2 = fft_small<kForward, avx2_isa, 3>::scaled;
inline constexpr auto& fft_c32_order3_inv_avx2 = fft_small<kInverse, avx2_isa, 3>::plain;
inline constexpr auto& fft_c32_order3_inv_scaled_avx2 = fft_small<kInverse, avx2_isa, 3>::scaled;
inline constexpr auto& fft_c32_order4_fwd_avx2 = fft_small<kForward, avx2_isa, 4>::plain;
inline constexpr auto& fft_c32_order4_fwd_scaled_avx2 = fft_small<kForward, avx2_isa, 4>::scaled;
inline constexpr auto& fft_c32_order4_inv_avx2 = fft_small<kInverse, avx2_isa, 4>::plain;
inline constexpr auto& fft_c32_order4_inv_scaled_avx2 = fft_small<kInverse, avx2_isa, 4>::scaled;
inline constexpr auto& fft_c32_order5_fwd_avx2 = fft_small<kForward, avx2_isa, 5>::plain;
inline constexpr auto& fft_c32_order5_fwd_scaled_avx2 = fft_small<kForward, avx2_isa, 5>::scaled;
inline constexpr auto& fft_c32_order5_inv_avx2 = fft_small<kInverse, avx2_isa, 5>::plain;
inline constexpr auto& fft_c32_order5_inv_scaled_avx2 = fft_small<kInverse, avx2_isa, 5>::scaled;
// Order 6 is the last one here as well, in line with the inherited kMaxSmallOrder.
inline constexpr auto& fft_c32_order6_fwd_avx2 = fft_small<kForward, avx2_isa, 6>::plain;
inline constexpr auto& fft_c32_order6_fwd_scaled_avx2 = fft_small<kForward, avx2_isa, 6>::scaled;
inline constexpr auto& fft_c32_order6_inv_avx2 = fft_small<kInverse, avx2_isa, 6>::plain;
inline constexpr auto& fft_c32_order6_inv_scaled_avx2 = fft_small<kInverse, avx2_isa, 6>::scaled;

// Bit reversal.
inline constexpr auto& bitrev_inplace_f32_avx2 = fft_bitrev<avx2_isa, 4>::inplace;
// Nothing is computed in a reversal, yet these are instances of their own, separate from the AVX
// ones. As there, the parameter is a size in bytes, which makes the c32 and f64 names equal.
inline constexpr auto& bitrev_inplace_c32_avx2 = fft_bitrev<avx2_isa, 8>::inplace;
inline constexpr auto& bitrev_inplace_f64_avx2 = fft_bitrev<avx2_isa, 8>::inplace;
inline constexpr auto& bitrev_inplace_c64_avx2 = fft_bitrev<avx2_isa, 16>::inplace;
inline constexpr auto& bitrev_copy_f32_avx2 = fft_bitrev<avx2_isa, 4>::copy;
inline constexpr auto& bitrev_copy_c32_avx2 = fft_bitrev<avx2_isa, 8>::copy;
inline constexpr auto& bitrev_copy_f64_avx2 = fft_bitrev<avx2_isa, 8>::copy;
inline constexpr auto& bitrev_copy_c64_avx2 = fft_bitrev<avx2_isa, 16>::copy;
inline constexpr auto& bitrev_swap_pairs_f32_avx2 = fft_bitrev<avx2_isa, 4>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_c32_avx2 = fft_bitrev<avx2_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_f64_avx2 = fft_bitrev<avx2_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_c64_avx2 = fft_bitrev<avx2_isa, 16>::swap_pairs;
// Second names for the f32 and f64 swaps, kept parallel to avx.h.
inline constexpr auto& bitrev_swap_pairs_f32b_avx2 = fft_bitrev<avx2_isa, 4>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_f64b_avx2 = fft_bitrev<avx2_isa, 8>::swap_pairs;
// The copying form of the pair swap is named for 4-byte and 8-byte elements only.
inline constexpr auto& bitrev_pairs_copy_f32_avx2 = fft_bitrev<avx2_isa, 4>::swap_pairs_copy;
inline constexpr auto& bitrev_pairs_copy_f64_avx2 = fft_bitrev<avx2_isa, 8>::swap_pairs_copy;

// Vector operations.
inline constexpr auto& vec_fill_f32_impl_avx2 = vec_entry<avx2_build>::fill;
// The vec_entry names go through the entry template for this build; the core names further down
// skip it.
inline constexpr auto& vec_max_inplace_f32_impl_avx2 = vec_entry<avx2_build>::max_inplace;
inline constexpr auto& vec_scale_f32_impl_avx2 = vec_entry<avx2_build>::scale;
inline constexpr auto& vec_scale_inplace_f32_impl_avx2 = vec_entry<avx2_build>::scale_inplace;
inline constexpr auto& vec_zero_f32_avx2 = vec_entry<avx2_build>::zero_f32;
inline constexpr auto& vec_zero_u8_avx2 = vec_entry<avx2_build>::zero_u8;
inline constexpr auto& vec_copy_f32_avx2 = vec_entry<avx2_build>::copy_f32;
inline constexpr auto& vec_copy_u8_avx2 = vec_entry<avx2_build>::copy_u8;
// Resolves through the `cores` alias that avx2_build redeclares. With the inherited alias this
// would silently be the AVX core.
inline constexpr auto& vec_fill_u8_core_avx2 = avx2_build::cores::fill_u8;
inline constexpr auto& vec_fill_u16_core_avx2 = avx2_build::cores::fill_u16;
inline constexpr auto& vec_fill_u32_core_avx2 = avx2_build::cores::fill_u32;
inline constexpr auto& vec_fill_u32_nt_avx2 = avx2_build::cores::fill_u32_streaming;
// Stays in the cache at each size, whereas vec_zero_u8_nt_avx2 below may stream.
inline constexpr auto& vec_zero_u8_core_avx2 = avx2_build::cores::zero_cached;
inline constexpr auto& vec_zero_u8_nt_avx2 = avx2_build::cores::zero;
// Not interchangeable with the AVX core in what it returns: this one gives the address just past
// the copied bytes, the AVX one the start of the destination. It also runs upward at each length,
// where AVX turns downward from 16 KiB.
inline constexpr auto& vec_copy_u8_core_avx2 = avx2_build::cores::copy_small;
// Uses the same string moves as the AVX build; nothing in copy_large depends on the instruction
// set.
inline constexpr auto& vec_copy_u8_large_avx2 = avx2_build::cores::copy_large;
inline constexpr auto& vec_max_inplace_f32_core_avx2 = avx2_build::cores::max;

}  // namespace talvo
