// Transforms on other layouts, which nothing in the module calls. They run their build's own passes on its
// own tables with another first load and last store, so they give the same bits as the interleaved routines.
//
// Split-complex data is one array of real parts and one of imaginary parts. Nothing is checked or scaled. The
// tables and `work` are aligned to the vector width; other arrays need no alignment unless that is said.

#pragma once

#include "primitives/builds.h"

namespace talvo {

// `work` holds n complex values.
template <fft_direction Dir, class Stages>
struct fft_split_radix {
  // From natural order, in place or not, for n from 8 (four lanes) or 64 (eight). At n = 8 the last three
  // arguments are not used. The table writers serve the orders for which a spec holds no tables.
  static void driver(const float* re_in, const float* im_in, float* re_out, float* im_out, int32_t n,
                     const float* twiddles, const int32_t* bitrev, float* work);
  // From bit-reversed order, for n from 64.
  static void kernel(float* re, float* im, size_t n, const float* twiddles, float* work);
};

// A transform of 8n values in three calls, for the builds of slots 2 to 4. Read the input as n rows of eight
// values: two calls transform four columns each, and a last radix-8 pass combines the eight results.
template <fft_direction Dir>
struct fft_by_eight {
  // Transforms the first four columns, for n from 64, into four regions of n values in blocks. `work` needs
  // 32n bytes, four times what a spec of that length reports. It is left alone when `dst` is aligned and is
  // not `src`.
  static void columns(const float* src, float* dst, size_t n, const float* twiddles, const int32_t* bitrev,
                      float* work);
  // Works in `dst`, which is aligned and does not overlap the input.
  static void split_columns(const float* re_in, const float* im_in, float* dst, size_t n,
                            const float* twiddles, const int32_t* bitrev);

  // Combines the first `count` positions of eight aligned regions of `stride` values; both are multiples
  // of 4. `src` is only read, unless it is `dst`. The twiddles are the records of a radix-8 pass on that
  // span: the end of the build's table for 8 * stride values, from float 2 * stride - 8 on. No table writer
  // makes them for a stride of 8 (order 6 ends with radix 4) or for one that is no power of two.
  static void combine(const float* src, float* dst, size_t stride, int64_t count, const float* twiddles);
  static void split_combine(const float* src, float* re_out, float* im_out, size_t stride, int32_t count,
                            const float* twiddles);
};

TALVO_TWINS(extern template, fft_split_radix, baseline_stages);
TALVO_TWINS(extern template, fft_split_radix, sse_stages);
TALVO_TWINS(extern template, fft_split_radix, avx_stages);
TALVO_TWINS(extern template, fft_split_radix, avx2_stages);
extern template struct fft_by_eight<kForward>;
extern template struct fft_by_eight<kInverse>;

inline constexpr auto& fft_sc32_radix_fwd = fft_split_radix<kForward, baseline_stages>::driver;
inline constexpr auto& fft_sc32_radix_inv = fft_split_radix<kInverse, baseline_stages>::driver;
inline constexpr auto& fft_sc32_radix_kernel_fwd = fft_split_radix<kForward, baseline_stages>::kernel;
inline constexpr auto& fft_sc32_radix_kernel_inv = fft_split_radix<kInverse, baseline_stages>::kernel;

inline constexpr auto& fft_sc32_radix_fwd_s2 = fft_split_radix<kForward, sse_stages>::driver;
inline constexpr auto& fft_sc32_radix_inv_s2 = fft_split_radix<kInverse, sse_stages>::driver;
inline constexpr auto& fft_sc32_radix_kernel_fwd_s2 = fft_split_radix<kForward, sse_stages>::kernel;
inline constexpr auto& fft_sc32_radix_kernel_inv_s2 = fft_split_radix<kInverse, sse_stages>::kernel;
inline constexpr auto& fft_c32_batch4_to_block4_fwd_s2 = fft_by_eight<kForward>::columns;
inline constexpr auto& fft_c32_batch4_to_block4_inv_s2 = fft_by_eight<kInverse>::columns;
inline constexpr auto& fft_sc32_batch4_to_block4_fwd_s2 = fft_by_eight<kForward>::split_columns;
inline constexpr auto& fft_sc32_batch4_to_block4_inv_s2 = fft_by_eight<kInverse>::split_columns;
inline constexpr auto& fft_block4_combine8_to_c32_fwd_s2 = fft_by_eight<kForward>::combine;
inline constexpr auto& fft_block4_combine8_to_c32_inv_s2 = fft_by_eight<kInverse>::combine;
inline constexpr auto& fft_block4_combine8_to_sc32_fwd_s2 = fft_by_eight<kForward>::split_combine;
inline constexpr auto& fft_block4_combine8_to_sc32_inv_s2 = fft_by_eight<kInverse>::split_combine;

inline constexpr auto& fft_sc32_radix_fwd_s3 = fft_split_radix<kForward, sse_stages>::driver;
inline constexpr auto& fft_sc32_radix_inv_s3 = fft_split_radix<kInverse, sse_stages>::driver;
inline constexpr auto& fft_sc32_radix_kernel_fwd_s3 = fft_split_radix<kForward, sse_stages>::kernel;
inline constexpr auto& fft_sc32_radix_kernel_inv_s3 = fft_split_radix<kInverse, sse_stages>::kernel;
inline constexpr auto& fft_c32_batch4_to_block4_fwd_s3 = fft_by_eight<kForward>::columns;
inline constexpr auto& fft_c32_batch4_to_block4_inv_s3 = fft_by_eight<kInverse>::columns;
inline constexpr auto& fft_sc32_batch4_to_block4_fwd_s3 = fft_by_eight<kForward>::split_columns;
inline constexpr auto& fft_sc32_batch4_to_block4_inv_s3 = fft_by_eight<kInverse>::split_columns;
inline constexpr auto& fft_block4_combine8_to_c32_fwd_s3 = fft_by_eight<kForward>::combine;
inline constexpr auto& fft_block4_combine8_to_c32_inv_s3 = fft_by_eight<kInverse>::combine;
inline constexpr auto& fft_block4_combine8_to_sc32_fwd_s3 = fft_by_eight<kForward>::split_combine;
inline constexpr auto& fft_block4_combine8_to_sc32_inv_s3 = fft_by_eight<kInverse>::split_combine;

inline constexpr auto& fft_sc32_radix_fwd_s4 = fft_split_radix<kForward, sse_stages>::driver;
inline constexpr auto& fft_sc32_radix_inv_s4 = fft_split_radix<kInverse, sse_stages>::driver;
inline constexpr auto& fft_sc32_radix_kernel_fwd_s4 = fft_split_radix<kForward, sse_stages>::kernel;
inline constexpr auto& fft_sc32_radix_kernel_inv_s4 = fft_split_radix<kInverse, sse_stages>::kernel;
inline constexpr auto& fft_c32_batch4_to_block4_fwd_s4 = fft_by_eight<kForward>::columns;
inline constexpr auto& fft_c32_batch4_to_block4_inv_s4 = fft_by_eight<kInverse>::columns;
inline constexpr auto& fft_sc32_batch4_to_block4_fwd_s4 = fft_by_eight<kForward>::split_columns;
inline constexpr auto& fft_sc32_batch4_to_block4_inv_s4 = fft_by_eight<kInverse>::split_columns;
inline constexpr auto& fft_block4_combine8_to_c32_fwd_s4 = fft_by_eight<kForward>::combine;
inline constexpr auto& fft_block4_combine8_to_c32_inv_s4 = fft_by_eight<kInverse>::combine;
inline constexpr auto& fft_block4_combine8_to_sc32_fwd_s4 = fft_by_eight<kForward>::split_combine;
inline constexpr auto& fft_block4_combine8_to_sc32_inv_s4 = fft_by_eight<kInverse>::split_combine;

inline constexpr auto& fft_sc32_radix_fwd_avx = fft_split_radix<kForward, avx_stages>::driver;
inline constexpr auto& fft_sc32_radix_inv_avx = fft_split_radix<kInverse, avx_stages>::driver;
inline constexpr auto& fft_sc32_radix_kernel_fwd_avx = fft_split_radix<kForward, avx_stages>::kernel;
inline constexpr auto& fft_sc32_radix_kernel_inv_avx = fft_split_radix<kInverse, avx_stages>::kernel;

inline constexpr auto& fft_sc32_radix_fwd_avx2 = fft_split_radix<kForward, avx2_stages>::driver;
inline constexpr auto& fft_sc32_radix_inv_avx2 = fft_split_radix<kInverse, avx2_stages>::driver;
inline constexpr auto& fft_sc32_radix_kernel_fwd_avx2 = fft_split_radix<kForward, avx2_stages>::kernel;
inline constexpr auto& fft_sc32_radix_kernel_inv_avx2 = fft_split_radix<kInverse, avx2_stages>::kernel;

}  // namespace talvo
