// The definitions of all families, and the lists by which a build's source file instantiates them. Nothing
// else includes this: everywhere else the families are only declared, so each routine is compiled once, in
// the file that has the right instruction set.

#pragma once

#include "primitives/fft/bitrev.h"
#include "primitives/fft/columns.h"
#include "primitives/fft/entry.h"
#include "primitives/fft/large.h"
#include "primitives/fft/radix.h"
#include "primitives/fft/setup.h"
#include "primitives/fft/small.h"
#include "primitives/vec/entry.h"

#define TALVO_INSTANTIATE_TWINS(family, ...)     \
  template struct family<kForward, __VA_ARGS__>; \
  template struct family<kInverse, __VA_ARGS__>

// What depends only on the instruction set.
#define TALVO_INSTANTIATE_ISA(isa)            \
  TALVO_INSTANTIATE_TWINS(fft_small, isa, 2); \
  TALVO_INSTANTIATE_TWINS(fft_small, isa, 3); \
  TALVO_INSTANTIATE_TWINS(fft_small, isa, 4); \
  TALVO_INSTANTIATE_TWINS(fft_small, isa, 5); \
  TALVO_INSTANTIATE_TWINS(fft_columns, isa);  \
  template struct fft_bitrev<isa, 4>;         \
  template struct fft_bitrev<isa, 8>;         \
  template struct fft_bitrev<isa, 16>

// What AVX2 takes over from AVX, because it has no product to fuse.
#define TALVO_INSTANTIATE_UNFUSED(isa)         \
  template struct fft_small<kForward, isa, 0>; \
  template struct fft_small<kForward, isa, 1>; \
  template struct fft_rows<isa>

// What depends on a build's limits.
#define TALVO_INSTANTIATE_BUILD(build)            \
  template struct vec_entry<build>;               \
  template struct fft_tables<build>;              \
  template struct fft_setup<fft_c32_spec, build>; \
  template struct fft_setup<fft_r32_spec, build>; \
  TALVO_INSTANTIATE_TWINS(fft_large, build);      \
  TALVO_INSTANTIATE_TWINS(fft_entry, build)
