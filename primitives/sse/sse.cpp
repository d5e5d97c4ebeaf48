// The code of the builds of slots 2 to 4.

#include "primitives/engine.h"
#include "primitives/sse/slot2.h"
#include "primitives/sse/slot3.h"
#include "primitives/sse/slot4.h"
#include "primitives/vec/sse_cores.h"

namespace talvo {

TALVO_FOUR_LANE_FAMILIES(template, sse_stages);
template struct vec_sse_cores<slot2_build>;
TALVO_BUILD_FAMILIES(template, slot2_build);
template struct vec_sse_cores<slot3_build>;
TALVO_BUILD_FAMILIES(template, slot3_build);
TALVO_BUILD_FAMILIES(template, slot4_build);

}  // namespace talvo
