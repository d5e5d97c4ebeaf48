// The baseline build (slots 0 and 1): SSE2, so it runs on every processor. The other builds have the same
// traits with other values, and the same names with a suffix.

#pragma once

#include "primitives/instances.h"

namespace talvo {

// This is the layer that the radix passes depend on, and it has static members only. The type
// itself is the template argument, as in fft_radix<kForward, baseline_stages>, so users of this
// type share one set of compiled passes, while an equal copy under another name would get its own.
struct baseline_stages {
  using isa = sse2_isa;
  static constexpr size_t kPieceValues = SIZE_MAX;  // every pass sweeps the whole array

  // The bits that the next pass combines (see fft_radix_plan). Radix 8 wherever it leaves no single bit over,
  // except that the second pass of some orders is radix 4.
  static constexpr int plan(int order, int done) {
    // At least 2 bits must be left on each call. From there the choice never ends on a single bit:
    // once done is past 2, 4 bits left go as 2 and 2, 5 as 3 and 2, and 7 as 3, 2 and 2.
    const int left = order - done;
    // The list counts only when done is 2, which means after one radix-4 pass. Order 11 then
    // continues with 3, 3, 3, whereas order 12, which is not listed, continues with 2, 3, 3, 2.
    const bool opens_with_radix8 = order == 7 || order == 10 || order == 11 || order == 13 || order == 14;
    // The conditional operator binds loosest, so the whole condition before the last question mark
    // chooses between 3 and 2. Three bits left always end in one radix-8 pass, whatever the list
    // says: order 5 with 2 done gets 3.
    return left == 3 || (done == 2 ? opens_with_radix8 : left >= 5) ? 3 : 2;
  }
};

// Families that need limits or vector cores take this widest layer. The alias `cores` uses
// baseline_build as an argument while the struct is still incomplete, which is allowed because
// naming a specialization does not instantiate it.
struct baseline_build {
  using isa = sse2_isa;
  using stages = baseline_stages;
  using cores = vec_sse_cores<baseline_build>;
  static constexpr size_t kRecord = 0;  // of the kernel tables

  // The last orders of the small kernels, of the radix driver, and of a bit reversal followed by the radix
  // kernel. Above that the transform is split into rows, which the same limit applies to.
  static constexpr int kMaxSmallOrder = 5;
  // The three limits must leave no gap between the methods: orders up to 5 take a small kernel, 6
  // to 15 the driver, 16 alone the separate bit reversal with the kernel, and 17 upward the split
  // into rows.
  static constexpr int kMaxDriverOrder = 15;
  static constexpr int kMaxRadixOrder = 16;
  // The first numbers of the entries rise from 17, one above kMaxRadixOrder, so check this table
  // whenever that limit changes.
  static constexpr fft_split fft_split_table[] = {{17, 4, 9}, {18, 4, 10}, {21, 6, 13}, {22, 8, 15}};

  // The bit reversal of the large orders: by the table, then by square tiles. Out of place it may be faster
  // to copy first, chunk by chunk, and to reverse in place.
  static constexpr int kTiledFromOrder = 20;
  // A side of 1 << 6 is 64 values, so a tile holds 4096, or 32 KiB of 8-byte complex values. Two
  // sides take 12 bits of the index, which leaves 8 bits at order 20.
  static constexpr int kTileSideBits = 6;
  // Orders 18 and 19 therefore copy first but still reverse by the table, and from order 20 the
  // tiles follow the copy.
  static constexpr bool copies_before_reversing(int order) { return order >= 18; }
  static constexpr size_t kCopyChunkValues = 1 << 20;

  // Designated initializers must keep the order in which real_table_layout declares its members,
  // here and in the copy rules below.
  static constexpr real_table_layout kRealTables = {.two_level_from_order = 19, .split_by_four = true};
  // The SSE probes ask CPUID anew on every call, and that instruction is slow, so blocks below a
  // threshold should not pay for it. Here 512 << 10 is 524,288 bytes, which is also the smallest
  // cache in prim_leaf2_size_table.
  static constexpr sse_copy_rules kCopyRules = {
      .probe_from_bytes = 512 << 10,
      .cache_per_core = true,
      .streams_at_half = true,
      .exempts_equal_heads = true,
      .touch_stride = 128,
  };
};

// These declarations keep other source files from instantiating the families themselves. A file
// compiled for AVX could otherwise emit its own copy of an SSE2 routine, and the linker might keep
// that one for processors without AVX. Each list needs its counterpart in baseline.cpp, or its
// routines are undefined at link time.
TALVO_ISA_FAMILIES(extern template, sse2_isa);
TALVO_UNFUSED_FAMILIES(extern template, sse2_isa);
TALVO_FOUR_LANE_FAMILIES(extern template, baseline_stages);
// The cores and the build families come after the struct because their members can read its
// constants only once it is complete.
extern template struct vec_sse_cores<baseline_build>;
TALVO_BUILD_FAMILIES(extern template, baseline_build);

// Memory and specs.
inline constexpr auto& prim_malloc_impl = prim_aligned_alloc;
// A constexpr reference to a function is usable in constant expressions, which is what lets
// dispatch.cpp build its rows at compile time. This function and prim_malloc_impl are a pair: a
// slot that uses one in its row must use the other.
inline constexpr auto& prim_free_impl = prim_aligned_free;
inline constexpr auto& fft_c32_getsize = fft_setup<fft_c32_spec, baseline_build>::getsize;
inline constexpr auto& fft_c32_init = fft_setup<fft_c32_spec, baseline_build>::init;
inline constexpr auto& fft_c32_create_impl = fft_setup<fft_c32_spec, baseline_build>::create;
inline constexpr auto& fft_c32_free_impl = fft_setup<fft_c32_spec, baseline_build>::release;
// Dispatch calls this for the specs of all builds, so its answer must not come to depend on the
// limits of baseline_build.
inline constexpr auto& fft_c32_bufsize_impl = fft_setup<fft_c32_spec, baseline_build>::bufsize;
inline constexpr auto& fft_r32_getsize = fft_setup<fft_r32_spec, baseline_build>::getsize;
inline constexpr auto& fft_r32_init = fft_setup<fft_r32_spec, baseline_build>::init;
inline constexpr auto& fft_r32_create_impl = fft_setup<fft_r32_spec, baseline_build>::create;
inline constexpr auto& fft_r32_free_impl = fft_setup<fft_r32_spec, baseline_build>::release;
inline constexpr auto& fft_r32_bufsize_impl = fft_setup<fft_r32_spec, baseline_build>::bufsize;

// Tables.
inline constexpr auto& fft_radix_consts = kRadixConstants<4>;
inline constexpr auto& fft_c32_sine_quarter = write_sine_quarter;
inline constexpr auto& fft_c32_bitrev_table = write_bitrev_table;
inline constexpr auto& fft_c32_tile_bitrev_table = write_tile_table;
inline constexpr auto& fft_c32_swap_pair_list = write_swap_pair_list;
// From here on the writers are templated on the build, because its plan and limits shape the
// tables. That is why a spec belongs to the build that made it.
inline constexpr auto& fft_c32_radix_twiddles = fft_tables<baseline_build>::radix_twiddles;
inline constexpr auto& fft_r32_recomb_table = fft_tables<baseline_build>::recombination;
inline constexpr auto& fft_r32_twiddle_table = fft_tables<baseline_build>::real_twiddles;
inline constexpr auto& fft_c32_getsize_large = fft_tables<baseline_build>::getsize_large;
inline constexpr auto& fft_c32_getsize_level = fft_tables<baseline_build>::getsize_level;
inline constexpr auto& fft_c32_large_setup = fft_tables<baseline_build>::large_setup;
inline constexpr auto& fft_c32_large_setup_level = fft_tables<baseline_build>::large_setup_level;

// Transforms.
inline constexpr auto& fft_c32_fwd_impl = fft_entry<kForward, baseline_build>::transform;
inline constexpr auto& fft_c32_fwd_inplace_impl = fft_entry<kForward, baseline_build>::inplace;
// Unlike the other three transforms of this group, this one has no row in dispatch.cpp.
inline constexpr auto& fft_c32_inv_impl = fft_entry<kInverse, baseline_build>::transform;
inline constexpr auto& fft_c32_inv_inplace_impl = fft_entry<kInverse, baseline_build>::inplace;
inline constexpr auto& fft_c32_radix_fwd = fft_radix<kForward, baseline_stages>::driver;
inline constexpr auto& fft_c32_radix_inv = fft_radix<kInverse, baseline_stages>::driver;
// The kernel expects its input in bit-reversed order already, so a caller runs the bit reversal
// first.
inline constexpr auto& fft_c32_radix_kernel_fwd = fft_radix<kForward, baseline_stages>::kernel;
inline constexpr auto& fft_c32_radix_kernel_inv = fft_radix<kInverse, baseline_stages>::kernel;
inline constexpr auto& fft_c32_large_fwd = fft_large<kForward, baseline_build>::transform;
inline constexpr auto& fft_c32_large_inv = fft_large<kInverse, baseline_build>::transform;
inline constexpr auto& fft_c32_large_recurse_fwd = fft_large<kForward, baseline_build>::recurse;
inline constexpr auto& fft_c32_large_recurse_inv = fft_large<kInverse, baseline_build>::recurse;
// Column passes depend on the instruction set and the direction but not on a pass plan, so they
// take the narrowest layer.
inline constexpr auto& fft_c32_column_pass_r8_fwd = fft_columns<kForward, sse2_isa>::radix8;
inline constexpr auto& fft_c32_column_pass_r8_inv = fft_columns<kInverse, sse2_isa>::radix8;
inline constexpr auto& fft_c32_column_pass_r4_fwd = fft_columns<kForward, sse2_isa>::radix4;
inline constexpr auto& fft_c32_column_pass_r4_inv = fft_columns<kInverse, sse2_isa>::radix4;
// Gathering and scattering only move values, so one instance serves both directions.
inline constexpr auto& fft_c32_gather_rows = fft_rows<sse2_isa>::gather;
inline constexpr auto& fft_c32_scatter_rows = fft_rows<sse2_isa>::scatter;

// Small kernels.
inline constexpr auto& fft_c32_order0 = fft_small<kForward, sse2_isa, 0>::plain;
inline constexpr auto& fft_c32_order0_scaled = fft_small<kForward, sse2_isa, 0>::scaled;
// Orders 0 and 1 need no direction: one point is its own transform, and two points give a sum and
// a difference either way. The forward instance therefore serves the inverse too.
inline constexpr auto& fft_c32_order1 = fft_small<kForward, sse2_isa, 1>::plain;
inline constexpr auto& fft_c32_order1_scaled = fft_small<kForward, sse2_isa, 1>::scaled;
inline constexpr auto& fft_c32_order2_fwd = fft_small<kForward, sse2_isa, 2>::plain;
inline constexpr auto& fft_c32_order2_fwd_scaled = fft_small<kForward, sse2_isa, 2>::scaled;
// From order 2 on the directions differ, because a factor of i changes its sign between them.
inline constexpr auto& fft_c32_order2_inv = fft_small<kInverse, sse2_isa, 2>::plain;
inline constexpr auto& fft_c32_order2_inv_scaled = fft_small<kInverse, sse2_isa, 2>::scaled;
inline constexpr auto& fft_c32_order3_fwd = fft_small<kForward, sse2_isa, 3>::plain;
inline constexpr auto& fft_c32_order3_fwd_scaled = fft_small<kForward, sse2_isa, 3>::scaled;
inline constexpr auto& fft_c32_order3_inv = fft_small<kInverse, sse2_isa, 3>::plain;
inline constexpr auto& fft_c32_order3_inv_scaled = fft_small<kInverse, sse2_isa, 3>::scaled;
inline constexpr auto& fft_c32_order4_fwd = fft_small<kForward, sse2_isa, 4>::plain;
inline constexpr auto& fft_c32_order4_fwd_scaled = fft_small<kForward, sse2_isa, 4>::scaled;
inline constexpr auto& fft_c32_order4_inv = fft_small<kInverse, sse2_isa, 4>::plain;
inline constexpr auto& fft_c32_order4_inv_scaled = fft_small<kInverse, sse2_isa, 4>::scaled;
inline constexpr auto& fft_c32_order5_fwd = fft_small<kForward, sse2_isa, 5>::plain;
inline constexpr auto& fft_c32_order5_fwd_scaled = fft_small<kForward, sse2_isa, 5>::scaled;
inline constexpr auto& fft_c32_order5_inv = fft_small<kInverse, sse2_isa, 5>::plain;
inline constexpr auto& fft_c32_order5_inv_scaled = fft_small<kInverse, sse2_isa, 5>::scaled;

// Bit reversal.
inline constexpr auto& bitrev_inplace_u32 = fft_bitrev<sse2_isa, 4>::inplace;
// The second template argument is the size of an element in bytes: 8 for a complex value of two
// floats.
inline constexpr auto& bitrev_inplace_c32 = fft_bitrev<sse2_isa, 8>::inplace;
inline constexpr auto& bitrev_inplace_u128 = fft_bitrev<sse2_isa, 16>::inplace;
inline constexpr auto& bitrev_copy_u32 = fft_bitrev<sse2_isa, 4>::copy;
inline constexpr auto& bitrev_copy_c32 = fft_bitrev<sse2_isa, 8>::copy;
inline constexpr auto& bitrev_copy_u128 = fft_bitrev<sse2_isa, 16>::copy;
inline constexpr auto& bitrev_swap_pairs_u32 = fft_bitrev<sse2_isa, 4>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_c32 = fft_bitrev<sse2_isa, 8>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_u128 = fft_bitrev<sse2_isa, 16>::swap_pairs;
inline constexpr auto& bitrev_swap_pairs_copy_u32 = fft_bitrev<sse2_isa, 4>::swap_pairs_copy;
// This comes from the same 8-byte family as the c32 names. Reversal moves elements without
// computing on them, so only their width matters.
inline constexpr auto& bitrev_swap_pairs_copy_u64 = fft_bitrev<sse2_isa, 8>::swap_pairs_copy;

// Vector operations.
inline constexpr auto& vec_fill_f32_impl = vec_entry<baseline_build>::fill;
inline constexpr auto& vec_max_inplace_f32_impl = vec_entry<baseline_build>::max_inplace;
inline constexpr auto& vec_scale_f32_impl = vec_entry<baseline_build>::scale;
inline constexpr auto& vec_scale_inplace_f32_impl = vec_entry<baseline_build>::scale_inplace;
inline constexpr auto& vec_zero_f32 = vec_entry<baseline_build>::zero_f32;
inline constexpr auto& vec_zero_u8 = vec_entry<baseline_build>::zero_u8;
inline constexpr auto& vec_copy_f32 = vec_entry<baseline_build>::copy_f32;
inline constexpr auto& vec_copy_u8 = vec_entry<baseline_build>::copy_u8;
// The names from here on reach the cores directly and bypass vec_entry, so nothing that the entry
// does first happens for them.
inline constexpr auto& vec_fill_f32_thunk = baseline_build::cores::fill_f32;
inline constexpr auto& vec_fill_u16_core = baseline_build::cores::fill_u16;
inline constexpr auto& vec_fill_u32_core = baseline_build::cores::fill_u32;
inline constexpr auto& vec_fill_u64_core = baseline_build::cores::fill_u64;
inline constexpr auto& vec_fill_u128_core = baseline_build::cores::fill_u128;
inline constexpr auto& vec_zero_u8_core = baseline_build::cores::zero;
inline constexpr auto& vec_copy_u8_core = baseline_build::cores::copy;
inline constexpr auto& vec_max_inplace_f32_core = baseline_build::cores::max_inplace;
// The minimum is offered as a core only and has no vec_entry name above.
inline constexpr auto& vec_min_inplace_f32_core = baseline_build::cores::min_inplace;
inline constexpr auto& vec_scale_f32_core = baseline_build::cores::scale;
inline constexpr auto& vec_scale_inplace_f32_core = baseline_build::cores::scale_inplace;

}  // namespace talvo
