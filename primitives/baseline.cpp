// The code of the baseline build, and what all four-lane builds share.

#include "primitives/baseline.h"

#include "primitives/engine.h"
#include "primitives/vec/sse_cores.h"

namespace talvo {

TALVO_ISA_FAMILIES(template, sse2_isa);
TALVO_UNFUSED_FAMILIES(template, sse2_isa);
TALVO_FOUR_LANE_FAMILIES(template, baseline_stages);
template struct vec_sse_cores<baseline_build>;
TALVO_BUILD_FAMILIES(template, baseline_build);

}  // namespace talvo
