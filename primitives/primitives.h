// The numeric primitives: complex FFTs and a few operations on float vectors.
//
// These fifteen entry points are all that the rest of the module uses. Each jumps to the function of the
// selected processor build (engine.h is the map of what lies behind). Nothing needs initialising, nothing
// takes a lock, and no array needs any alignment.

#pragma once

#include <cstdint>

namespace talvo {

// Pointers are checked before counts, and a call that is refused writes nothing.
enum prim_status : int32_t {
  PRIM_OK = 0,
  PRIM_ERR_SIZE = -6,      // a count below 1
  PRIM_ERR_NULL = -8,      // a null pointer
  PRIM_ERR_MEMORY = -9,    // the allocator failed
  PRIM_ERR_ORDER = -15,    // an FFT order out of range
  PRIM_ERR_FLAG = -16,     // not an fft_scale_flag
  PRIM_ERR_CONTEXT = -17,  // not a live spec of the kind expected
  PRIM_WARN_CPU = 36,      // the cache probe cannot ask this processor
  PRIM_WARN_CACHE = 37,    // the processor lists no cache
};

enum fft_scale_flag : int32_t {
  FFT_SCALE_FWD = 1,   // forward results times 1/N
  FFT_SCALE_INV = 2,   // inverse results times 1/N
  FFT_SCALE_SQRT = 4,  // both times 1/sqrt(N)
  FFT_SCALE_NONE = 8,
};

// A spec holds the scaling and the tables for transforms of N = 2^order points. Transforms only read it, so
// threads may share one as long as each brings its own work buffer.
struct fft_c32_spec;
struct fft_r32_spec;

// Memory on a 64-byte boundary, or null when there is none or `bytes` is below 1. Only prim_free releases it.
void* prim_malloc(int32_t bytes);
void prim_free(void* block);

// Orders 0 to 28. The hint is stored and has no effect.
prim_status fft_c32_create(fft_c32_spec** out, int32_t order, int32_t flag, int32_t hint);
prim_status fft_c32_free(fft_c32_spec* spec);
// The size of the work buffer that the spec's transforms want; 0 for the smallest orders.
prim_status fft_c32_bufsize(const fft_c32_spec* spec, int32_t* bytes);

// Transforms of N interleaved complex values, in natural order on both sides; forward is exp(-2 pi i nk/N).
// `src` and `dst` are the same array or do not overlap. A transform that wants a work buffer and is given
// null allocates one for the call, so real-time callers bring their own.
prim_status fft_c32_fwd(const float* src, float* dst, const fft_c32_spec* spec, uint8_t* work);
prim_status fft_c32_fwd_inplace(float* data, const fft_c32_spec* spec, uint8_t* work);
prim_status fft_c32_inv_inplace(float* data, const fft_c32_spec* spec, uint8_t* work);

// Specs of real transforms, orders 0 to 29. No transform takes them.
prim_status fft_r32_create(fft_r32_spec** out, int32_t order, int32_t flag, int32_t hint);
prim_status fft_r32_free(fft_r32_spec* spec);
prim_status fft_r32_bufsize(const fft_r32_spec* spec, int32_t* bytes);

// Stores the exact bits of `value`.
prim_status vec_fill_f32(float value, float* dst, int32_t n);
// srcdst[i] becomes src[i] where that is greater, so it stays against a NaN and against the other zero.
prim_status vec_max_inplace_f32(const float* src, float* srcdst, int32_t n);
// A factor of 1 keeps the exact bits, and a factor of 0 gives +0 whatever the input. `dst` may be `src`.
prim_status vec_scale_f32(const float* src, float factor, float* dst, int32_t n);
prim_status vec_scale_inplace_f32(float factor, float* data, int32_t n);

}  // namespace talvo
