// The map of this folder. Only the builds' source files include it, because it brings in all definitions.
//
// Six processor builds offer the same routines, and each routine is written once: as a static member of a
// "family", a struct templated on the direction and on traits. fft/families.h and vec/families.h declare the
// families and state their contracts. The module always runs the baseline build.
//
// fft/setup.h makes a spec with the table writers of fft/tables.h. A transform then goes this way:
//
//   dispatch.cpp       the entry points of primitives.h: one jump to the build in `cpu_slot`
//   fft/entry.h        checks the arguments and chooses by the order:
//     fft/small.h        up to order 5 (eight lanes: 6), a straight-line kernel
//     fft/radix.h        for the middle orders, the passes of passes.h as the build's plan lists them
//     fft/large.h        above them, bitrev.h, then radix.h on each row, then columns.h across the rows
//   fft/butterflies.h  the arithmetic of them all, on the vectors of simd.h
//
// The QMF banks' 64 points end in fft_radix64 (radix.h), the hybrid split's 4 and 8 in small.h. The passes
// read from a source and write to a sink (fft/layouts.h); variants/ runs them with other ones. A vector
// operation goes from vec/entry.h to its build's cores (vec/sse_cores.h, avx/cores.h), which are made of
// vec/loops.h and ask cache_probe.h when to write around the caches.
//
// Traits come in three layers. A family takes the narrowest that it depends on, so builds that agree on a
// layer share that code:
//
//   Isa     lanes, and whether products are fused      isa.h
//   Stages  an Isa, the pass plan and the piece size   baseline.h, sse/stages.h, avx/avx.h, avx/avx2.h
//   Build   Stages, vector cores and all limits        baseline.h, sse/slot*.h, avx/avx.h, avx/avx2.h
//
// To declare a build (baseline.h and baseline.cpp are the model):
//
//   1. In its header, write the traits and apply the lists of instances.h with `extern template`.
//   2. Below that, name its routines. A name is a reference to a member, so searching for it leads to the
//      family.
//   3. In a source file that is compiled for its instruction set, apply the same lists with `template`.
//   4. Enter it in builds.h, in the rows of dispatch.cpp and in fft/kernel_tables.cpp.

#pragma once

#include "primitives/fft/bitrev.h"
#include "primitives/fft/columns.h"
#include "primitives/fft/entry.h"
#include "primitives/fft/large.h"
#include "primitives/fft/radix.h"
#include "primitives/fft/setup.h"
#include "primitives/fft/small.h"
#include "primitives/vec/entry.h"
