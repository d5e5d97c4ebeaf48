// The routines of every processor build under their own names, and the rows that the public entry points
// choose among them by. Only tests and benchmarks have a reason to call a build directly.
//
// engine.h says what a build is made of. A spec may be used only with the build that made it.

#pragma once

#include <array>

#include "primitives/avx/avx.h"
#include "primitives/avx/avx2.h"
#include "primitives/baseline.h"
#include "primitives/sse/slot2.h"
#include "primitives/sse/slot3.h"
#include "primitives/sse/slot4.h"

namespace talvo {

// Slots 0 and 1 are the baseline, 2 to 4 the further SSE builds, 5 is AVX and 6 is AVX2 with FMA. The module
// never changes the slot.
extern int32_t cpu_slot;

template <class Function>
using prim_dispatch_row = std::array<Function*, 7>;

}  // namespace talvo
