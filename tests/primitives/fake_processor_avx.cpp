/*
 * Instantiates the AVX cores on fake_processor, so tests choose its CPUID answers.
 */
#include "primitives/avx/cores.h"
#include "tests/primitives/fake_processor.h"

template struct talvo::vec_avx_cores<talvo::avx_isa, talvo::test::fake_processor>;
