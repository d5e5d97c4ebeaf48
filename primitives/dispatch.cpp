// The public entry points. Each is one load of the slot and one jump through its row.

#include "primitives/builds.h"

namespace talvo {

// The value indexes seven-entry arrays without a bounds check, so it must stay within 0 to 6.
// constinit sets it before any dynamic initialization, so static constructors in other files can
// already call the entry points.
constinit int32_t cpu_slot = 0;

prim_status fft_c32_free(fft_c32_spec* spec) {
  // The element type comes from the entry point itself, so a routine with another signature does
  // not compile. A row that is too short does compile, though, and leaves null pointers at its
  // end. Slots 2 and 4 release with the baseline routine what their own create routines made, so
  // that routine must suit their specs too.
  static constexpr prim_dispatch_row<decltype(fft_c32_free)> kRow = {
      fft_c32_free_impl, fft_c32_free_impl,     fft_c32_free_impl,    fft_c32_free_impl_s3,
      fft_c32_free_impl, fft_c32_free_impl_avx, fft_c32_free_impl_avx};
  return kRow[cpu_slot](spec);
}

prim_status fft_r32_free(fft_r32_spec* spec) {
  // The slots are shared as in the complex row, so the same condition holds for real specs.
  static constexpr prim_dispatch_row<decltype(fft_r32_free)> kRow = {
      fft_r32_free_impl, fft_r32_free_impl,     fft_r32_free_impl,    fft_r32_free_impl_s3,
      fft_r32_free_impl, fft_r32_free_impl_avx, fft_r32_free_impl_avx};
  return kRow[cpu_slot](spec);
}

void prim_free(void* block) {
  // This row must match the one of prim_malloc slot by slot, because a block has to go back to the
  // allocator that it came from.
  static constexpr prim_dispatch_row<decltype(prim_free)> kRow = {
      prim_free_impl, prim_free_impl,     prim_free_impl_s3, prim_free_impl_s3,
      prim_free_impl, prim_free_impl_avx, prim_free_impl_avx};
  return kRow[cpu_slot](block);
}

prim_status vec_scale_inplace_f32(float factor, float* data, int32_t n) {
  // Slot 2 borrows the vector operations of slot 3, although it has transforms of its own.
  static constexpr prim_dispatch_row<decltype(vec_scale_inplace_f32)> kRow = {
      vec_scale_inplace_f32_impl,     vec_scale_inplace_f32_impl,    vec_scale_inplace_f32_impl_s3,
      vec_scale_inplace_f32_impl_s3,  vec_scale_inplace_f32_impl_s4, vec_scale_inplace_f32_impl_avx,
      vec_scale_inplace_f32_impl_avx2};
  return kRow[cpu_slot](factor, data, n);
}

prim_status fft_c32_inv_inplace(float* data, const fft_c32_spec* spec, uint8_t* work) {
  static constexpr prim_dispatch_row<decltype(fft_c32_inv_inplace)> kRow = {
      fft_c32_inv_inplace_impl,     fft_c32_inv_inplace_impl,    fft_c32_inv_inplace_impl_s2,
      fft_c32_inv_inplace_impl_s3,  fft_c32_inv_inplace_impl_s4, fft_c32_inv_inplace_impl_avx,
      fft_c32_inv_inplace_impl_avx2};
  return kRow[cpu_slot](data, spec, work);
}

prim_status fft_c32_create(fft_c32_spec** out, int32_t order, int32_t flag, int32_t hint) {
  // Each slot here must name the same build as in the transform rows, since a spec works only with
  // its own build. For the same reason the slot must not change between creating a spec and using
  // it.
  static constexpr prim_dispatch_row<decltype(fft_c32_create)> kRow = {
      fft_c32_create_impl,    fft_c32_create_impl,     fft_c32_create_impl_s2,  fft_c32_create_impl_s3,
      fft_c32_create_impl_s4, fft_c32_create_impl_avx, fft_c32_create_impl_avx2};
  return kRow[cpu_slot](out, order, flag, hint);
}

prim_status fft_r32_create(fft_r32_spec** out, int32_t order, int32_t flag, int32_t hint) {
  static constexpr prim_dispatch_row<decltype(fft_r32_create)> kRow = {
      fft_r32_create_impl,    fft_r32_create_impl,     fft_r32_create_impl_s2,  fft_r32_create_impl_s3,
      fft_r32_create_impl_s4, fft_r32_create_impl_avx, fft_r32_create_impl_avx2};
  return kRow[cpu_slot](out, order, flag, hint);
}

prim_status fft_c32_bufsize(const fft_c32_spec* spec, int32_t* bytes) {
  // All slots share the baseline routine, the one case here where specs of every build reach the
  // same code. It stays correct only while the answer does not depend on the build that asks.
  static constexpr prim_dispatch_row<decltype(fft_c32_bufsize)> kRow = {
      fft_c32_bufsize_impl, fft_c32_bufsize_impl, fft_c32_bufsize_impl, fft_c32_bufsize_impl,
      fft_c32_bufsize_impl, fft_c32_bufsize_impl, fft_c32_bufsize_impl};
  return kRow[cpu_slot](spec, bytes);
}

prim_status fft_r32_bufsize(const fft_r32_spec* spec, int32_t* bytes) {
  // Real specs follow the same rule as complex ones, with one routine for every slot.
  static constexpr prim_dispatch_row<decltype(fft_r32_bufsize)> kRow = {
      fft_r32_bufsize_impl, fft_r32_bufsize_impl, fft_r32_bufsize_impl, fft_r32_bufsize_impl,
      fft_r32_bufsize_impl, fft_r32_bufsize_impl, fft_r32_bufsize_impl};
  return kRow[cpu_slot](spec, bytes);
}

void* prim_malloc(int32_t bytes) {
  // Slot 4 allocates with the baseline routine while slots 2 and 3 use another, so a change to one
  // entry needs the same change in prim_free.
  static constexpr prim_dispatch_row<decltype(prim_malloc)> kRow = {
      prim_malloc_impl, prim_malloc_impl,     prim_malloc_impl_s3, prim_malloc_impl_s3,
      prim_malloc_impl, prim_malloc_impl_avx, prim_malloc_impl_avx};
  return kRow[cpu_slot](bytes);
}

prim_status fft_c32_fwd(const float* src, float* dst, const fft_c32_spec* spec, uint8_t* work) {
  // Slots 0 and 1 hold the same function here and in the other rows, so choosing between them
  // changes nothing.
  static constexpr prim_dispatch_row<decltype(fft_c32_fwd)> kRow = {
      fft_c32_fwd_impl,    fft_c32_fwd_impl,     fft_c32_fwd_impl_s2,  fft_c32_fwd_impl_s3,
      fft_c32_fwd_impl_s4, fft_c32_fwd_impl_avx, fft_c32_fwd_impl_avx2};
  return kRow[cpu_slot](src, dst, spec, work);
}

prim_status fft_c32_fwd_inplace(float* data, const fft_c32_spec* spec, uint8_t* work) {
  // Slots 5 and 6 differ here, though they share their memory and release routines: the transforms
  // of slot 6 are a separate build.
  static constexpr prim_dispatch_row<decltype(fft_c32_fwd_inplace)> kRow = {
      fft_c32_fwd_inplace_impl,     fft_c32_fwd_inplace_impl,    fft_c32_fwd_inplace_impl_s2,
      fft_c32_fwd_inplace_impl_s3,  fft_c32_fwd_inplace_impl_s4, fft_c32_fwd_inplace_impl_avx,
      fft_c32_fwd_inplace_impl_avx2};
  return kRow[cpu_slot](data, spec, work);
}

prim_status vec_fill_f32(float value, float* dst, int32_t n) {
  static constexpr prim_dispatch_row<decltype(vec_fill_f32)> kRow = {
      vec_fill_f32_impl,    vec_fill_f32_impl,     vec_fill_f32_impl_s3,  vec_fill_f32_impl_s3,
      vec_fill_f32_impl_s4, vec_fill_f32_impl_avx, vec_fill_f32_impl_avx2};
  return kRow[cpu_slot](value, dst, n);
}

prim_status vec_max_inplace_f32(const float* src, float* srcdst, int32_t n) {
  // `srcdst` is both the second operand and the result, so its old contents are lost.
  static constexpr prim_dispatch_row<decltype(vec_max_inplace_f32)> kRow = {
      vec_max_inplace_f32_impl,     vec_max_inplace_f32_impl,    vec_max_inplace_f32_impl_s3,
      vec_max_inplace_f32_impl_s3,  vec_max_inplace_f32_impl_s4, vec_max_inplace_f32_impl_avx,
      vec_max_inplace_f32_impl_avx2};
  return kRow[cpu_slot](src, srcdst, n);
}

prim_status vec_scale_f32(const float* src, float factor, float* dst, int32_t n) {
  static constexpr prim_dispatch_row<decltype(vec_scale_f32)> kRow = {
      vec_scale_f32_impl,    vec_scale_f32_impl,     vec_scale_f32_impl_s3,  vec_scale_f32_impl_s3,
      vec_scale_f32_impl_s4, vec_scale_f32_impl_avx, vec_scale_f32_impl_avx2};
  return kRow[cpu_slot](src, factor, dst, n);
}

}  // namespace talvo
