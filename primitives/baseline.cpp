// The code of the baseline build, and what all four-lane builds share.

#include "primitives/baseline.h"

#include "primitives/engine.h"
#include "primitives/vec/sse_cores.h"

namespace talvo {

TALVO_INSTANTIATE_ISA(sse2_isa);
TALVO_INSTANTIATE_UNFUSED(sse2_isa);
TALVO_INSTANTIATE_TWINS(fft_radix, baseline_stages);
TALVO_INSTANTIATE_TWINS(fft_radix64, baseline_stages);
template struct vec_sse_cores<baseline_build>;
TALVO_INSTANTIATE_BUILD(baseline_build);

}  // namespace talvo
