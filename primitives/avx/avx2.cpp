// The code of the AVX2 build.

#include "primitives/avx/avx2.h"

#include "primitives/avx/cores.h"
#include "primitives/engine.h"

namespace talvo {

TALVO_ISA_FAMILIES(template, avx2_isa);
TALVO_EIGHT_LANE_FAMILIES(template, avx2_stages);
TALVO_BUILD_FAMILIES(template, avx2_build);

}  // namespace talvo
