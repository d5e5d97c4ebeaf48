// What the COM methods set in the floating-point control register while they compute.
#pragma once

#include "framework/fp_guard.h"

namespace talvo {

inline constexpr unsigned kFlushDenormals = fp_guard::kFlushToZero | fp_guard::kDenormalsAreZero;

}  // namespace talvo
