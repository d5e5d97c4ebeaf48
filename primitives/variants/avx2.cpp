// The variants of the AVX2 build.

#include "primitives/variants/split.h"

namespace talvo {

TALVO_TWINS(template, fft_split_radix, avx2_stages);

}  // namespace talvo
