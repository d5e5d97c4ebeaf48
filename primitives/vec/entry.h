// The entry functions of the vector operations: the checks, and the factors that need no multiplication.

#pragma once

#include "primitives/vec/families.h"

namespace talvo {
namespace {

// Validates arguments in one place and then runs the core that the caller passes as a lambda. Null
// is tested before the count, so a null array with a count of 0 reports PRIM_ERR_NULL. Cores
// reached this way get a count of at least 1, and the cast to size_t cannot wrap a negative
// number.
template <class Operation>
prim_status checked(bool has_arrays, int64_t count, Operation operation) {
  if (!has_arrays) return PRIM_ERR_NULL;
  if (count < 1) return PRIM_ERR_SIZE;
  operation(static_cast<size_t>(count));
  return PRIM_OK;
}

// Widens before multiplying: 2^29 floats make 2^31 bytes, too many for int32_t.
constexpr int64_t bytes_of_floats(int32_t n) { return n * int64_t{sizeof(float)}; }

}  // namespace

template <class Build>
prim_status vec_entry<Build>::fill(float value, float* dst, int32_t n) {
  return checked(dst, n, [=](size_t count) { Build::cores::fill_f32(value, dst, count); });
}

template <class Build>
prim_status vec_entry<Build>::max_inplace(const float* src, float* srcdst, int32_t n) {
  return checked(src && srcdst, n, [=](size_t count) { Build::cores::max_inplace(src, srcdst, count); });
}

template <class Build>
prim_status vec_entry<Build>::scale(const float* src, float factor, float* dst, int32_t n) {
  // Copies must not overlap, so equal pointers go to the in-place routine, which still checks
  // them.
  if (factor == 1) return src == dst ? scale_inplace(factor, dst, n) : copy_f32(src, dst, n);
  // Zeros are written without reading `src`, so NaN or infinity there does not carry over.
  if (factor == 0) return src ? zero_f32(dst, n) : PRIM_ERR_NULL;
  return checked(src && dst, n, [=](size_t count) { Build::cores::scale(src, factor, dst, count); });
}

template <class Build>
prim_status vec_entry<Build>::scale_inplace(float factor, float* data, int32_t n) {
  if (factor == 0) return zero_f32(data, n);
  return checked(data, n, [=](size_t count) {
    // Tested inside the operation so that a factor of 1 still reports bad arguments.
    if (factor != 1) Build::cores::scale_inplace(factor, data, count);
  });
}

template <class Build>
prim_status vec_entry<Build>::zero_f32(float* dst, int32_t n) {
  return zero_u8(dst, bytes_of_floats(n));
}

template <class Build>
prim_status vec_entry<Build>::zero_u8(void* dst, int64_t bytes) {
  return checked(dst, bytes, [=](size_t count) { Build::cores::zero(dst, count); });
}

template <class Build>
prim_status vec_entry<Build>::copy_f32(const float* src, float* dst, int32_t n) {
  return copy_u8(src, dst, bytes_of_floats(n));
}

template <class Build>
prim_status vec_entry<Build>::copy_u8(const void* src, void* dst, int64_t bytes) {
  return checked(src && dst, bytes, [=](size_t count) { Build::cores::copy(src, dst, count); });
}

}  // namespace talvo
