// The routines of every processor build under their own names, and the rows that the public entry points
// choose among them by. Only tests and benchmarks have a reason to call a build directly.
//
// A build is a set of traits and a list of names for members of the families in fft/families.h and
// vec/families.h. A spec may be used only with the build that made it.

#pragma once

#include <array>

#include "primitives/baseline.h"

namespace talvo {

// Slots 0 and 1 are the baseline, 2 to 4 the further SSE builds, 5 is AVX and 6 is AVX2 with FMA. The module
// never changes the slot.
extern int32_t cpu_slot;

template <class Function>
using prim_dispatch_row = std::array<Function*, 7>;

}  // namespace talvo
