// The entry functions of the transforms: they check the arguments, find a work buffer, choose the algorithm
// by the order and scale the result.

#pragma once

#include "primitives/alignment.h"
#include "primitives/allocator.h"
#include "primitives/fft/large.h"

namespace talvo {
namespace {

// Out of line, so that the short transforms pay for no stack frame.
template <fft_direction Dir, class Build>
[[gnu::noinline]] prim_status transform_with_work(const float* src, float* dst, const fft_c32_spec* spec,
                                                  uint8_t* given) {
  using radix = fft_radix<Dir, typename Build::stages>;
  void* work = given ? next_cache_line(given) : prim_aligned_alloc(spec->work_bytes);
  if (!work) return PRIM_ERR_MEMORY;

  const int32_t order = spec->order, n = 1 << order;
  if (order > Build::kMaxRadixOrder) {
    fft_large<Dir, Build>::transform(spec, src, dst, order, static_cast<uint8_t*>(work));
  } else {
    if (order > Build::kMaxDriverOrder) {
      reverse_by_table<Build>(src, dst, n, spec->bitrev_table);
      radix::kernel(dst, n, spec->radix_twiddles, static_cast<float*>(work), 1);
    } else {
      radix::driver(src, dst, n, spec->radix_twiddles, spec->bitrev_table, static_cast<float*>(work));
    }
    if (spec->scales(Dir)) vec_entry<Build>::scale_inplace(spec->scale_factor, dst, 2 * n);
  }
  if (!given) prim_aligned_free(work);
  return PRIM_OK;
}

}  // namespace

template <fft_direction Dir, class Build>
prim_status fft_entry<Dir, Build>::transform(const float* src, float* dst, const fft_c32_spec* spec,
                                             uint8_t* work) {
  if (!spec) return PRIM_ERR_NULL;
  if (spec->id != FFT_SPEC_ID_C32) return PRIM_ERR_CONTEXT;
  if (!src || !dst) return PRIM_ERR_NULL;

  // The call that the module lives on. It needs no work buffer, but a caller who brings none is promised an
  // allocation that may fail, and takes the general way.
  if constexpr (Build::kMaxSmallOrder < 6) {
    if (spec->order == 6 && work) {
      const float factor = spec->scales(Dir) ? spec->scale_factor : 1;
      fft_radix64<Dir, typename Build::stages>::driver(src, dst, spec->radix_twiddles, factor);
      return PRIM_OK;
    }
  }
  if (spec->order > Build::kMaxSmallOrder) return transform_with_work<Dir, Build>(src, dst, spec, work);

  const fft_kernel_record& record =
      (Dir == kForward ? fft_kernel_table_fwd : fft_kernel_table_inv)[Build::kRecord];
  if (spec->scales(Dir)) {
    record.scaled[spec->order](src, dst, spec->scale_factor);
  } else {
    record.plain[spec->order](src, dst);
  }
  return PRIM_OK;
}

template <fft_direction Dir, class Build>
prim_status fft_entry<Dir, Build>::inplace(float* data, const fft_c32_spec* spec, uint8_t* work) {
  return transform(data, data, spec, work);
}

}  // namespace talvo
