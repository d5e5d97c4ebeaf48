// The variants of the AVX build.

#include "primitives/variants/split.h"

namespace talvo {

TALVO_TWINS(template, fft_split_radix, avx_stages);

}  // namespace talvo
