// The code of the AVX build.

#include "primitives/avx/avx.h"

#include "primitives/avx/cores.h"
#include "primitives/engine.h"

namespace talvo {

TALVO_ISA_FAMILIES(template, avx_isa);
TALVO_UNFUSED_FAMILIES(template, avx_isa);
TALVO_EIGHT_LANE_FAMILIES(template, avx_stages);
TALVO_BUILD_FAMILIES(template, avx_build);

}  // namespace talvo
