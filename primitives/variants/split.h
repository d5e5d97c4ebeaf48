// Split-complex arrays as the source and the sink of the radix passes.

#pragma once

#include "primitives/fft/radix.h"
#include "primitives/variants/variants.h"

namespace talvo {
namespace {

// Lets the radix passes run on separate arrays of real and imaginary parts by replacing their
// first load and last store. The source zips two reals and two imaginaries into re0, im0, re1,
// im1, and the sink stores each half of a block to its own array. Both hold bare pointers and own
// nothing, so the arrays must outlive the call.
struct split_source {
  const float *re, *im;

  TALVO_INLINE float4 pair(size_t index) const {
    return zip_low(load_low_half(re + index), load_low_half(im + index));
  }
};

struct split_sink {
  float *re, *im;

  template <class V>
  TALVO_INLINE void put(size_t index, split<V> block) const {
    store(re + index, block.re);
    store(im + index, block.im);
  }
};

}  // namespace

template <fft_direction Dir, class Stages>
void fft_split_radix<Dir, Stages>::driver(const float* re_in, const float* im_in, float* re_out,
                                          float* im_out, int32_t n, const float* twiddles,
                                          const int32_t* bitrev, float* work) {
  transform_natural<Dir, Stages>(split_source{re_in, im_in}, split_sink{re_out, im_out}, n, twiddles, bitrev,
                                 work);
}

template <fft_direction Dir, class Stages>
void fft_split_radix<Dir, Stages>::kernel(float* re, float* im, size_t n, const float* twiddles,
                                          float* work) {
  // Source and sink name the same arrays, so the result replaces the input.
  transform_reversed<Dir, Stages>(split_source{re, im}, split_sink{re, im}, n, twiddles, work);
}

}  // namespace talvo
