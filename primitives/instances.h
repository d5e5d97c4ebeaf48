// The lists by which the families are instantiated. A build's header declares its instances with
// `extern template` and its source file defines them with `template`. No other file can then compile a copy
// of its own, so each routine exists once, and with the right instruction set.

#pragma once

#include "primitives/allocator.h"
#include "primitives/fft/families.h"
#include "primitives/vec/families.h"

#define TALVO_TWINS(kind, family, ...)       \
  kind struct family<kForward, __VA_ARGS__>; \
  kind struct family<kInverse, __VA_ARGS__>

// What depends only on the instruction set.
#define TALVO_ISA_FAMILIES(kind, isa)   \
  TALVO_TWINS(kind, fft_small, isa, 2); \
  TALVO_TWINS(kind, fft_small, isa, 3); \
  TALVO_TWINS(kind, fft_small, isa, 4); \
  TALVO_TWINS(kind, fft_small, isa, 5); \
  TALVO_TWINS(kind, fft_columns, isa);  \
  kind struct fft_bitrev<isa, 4>;       \
  kind struct fft_bitrev<isa, 8>;       \
  kind struct fft_bitrev<isa, 16>

// What AVX2 takes over from AVX, because it has no product to fuse.
#define TALVO_UNFUSED_FAMILIES(kind, isa)  \
  kind struct fft_small<kForward, isa, 0>; \
  kind struct fft_small<kForward, isa, 1>; \
  kind struct fft_rows<isa>

// What depends on the pass plan, and the way in which each width does 64 points.
#define TALVO_FOUR_LANE_FAMILIES(kind, stages) \
  TALVO_TWINS(kind, fft_radix, stages);        \
  TALVO_TWINS(kind, fft_radix64, stages)

#define TALVO_EIGHT_LANE_FAMILIES(kind, stages) \
  TALVO_TWINS(kind, fft_radix, stages);         \
  TALVO_TWINS(kind, fft_small, stages::isa, 6); \
  kind struct vec_avx_cores<stages::isa>

// What depends on a build's limits.
#define TALVO_BUILD_FAMILIES(kind, build)     \
  kind struct vec_entry<build>;               \
  kind struct fft_tables<build>;              \
  kind struct fft_setup<fft_c32_spec, build>; \
  kind struct fft_setup<fft_r32_spec, build>; \
  TALVO_TWINS(kind, fft_large, build);        \
  TALVO_TWINS(kind, fft_entry, build)
