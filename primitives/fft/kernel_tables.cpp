// The small kernels of every build, by order.

#include <utility>

#include "primitives/builds.h"

namespace talvo {
namespace {

// Orders 0 and 1 have neither a direction nor a product to fuse.
template <fft_direction Dir, class Isa, int Order>
using kernel_of = std::conditional_t<(Order < 2), fft_small<kForward, typename Isa::unfused, Order>,
                                     fft_small<Dir, Isa, Order>>;

// The pack runs from 0 upwards, so a kernel's position in either array is its order. Seven slots
// exist; those past the end of the pack are value-initialized to null, as slot 6 is when the pack
// stops at 5.
template <fft_direction Dir, class Isa, int... Order>
constexpr fft_kernel_record record_of(std::integer_sequence<int, Order...>) {
  fft_kernel_record record = {{kernel_of<Dir, Isa, Order>::plain...},
                              {kernel_of<Dir, Isa, Order>::scaled...}};
  // Only the unscaled entry is replaced; `scaled[0]` keeps the kernel chosen by `kernel_of`.
  record.plain[0] = fft_c32_order0;  // one copy serves every build
  return record;
}

template <fft_direction Dir, class Build>
constexpr fft_kernel_record kRecordOf =
    record_of<Dir, typename Build::isa>(std::make_integer_sequence<int, Build::kMaxSmallOrder + 1>{});

}  // namespace

// `fft_entry::transform` picks a row by `Build::kRecord`, so the rows must stay in the order of
// those indices.
constinit const fft_kernel_record fft_kernel_table_fwd[kBuildCount] = {
    kRecordOf<kForward, baseline_build>, kRecordOf<kForward, slot2_build>, kRecordOf<kForward, slot3_build>,
    kRecordOf<kForward, slot4_build>,    kRecordOf<kForward, avx_build>,   kRecordOf<kForward, avx2_build>,
};
// The same index selects from both tables, so the builds must be listed in the same order here.
constinit const fft_kernel_record fft_kernel_table_inv[kBuildCount] = {
    kRecordOf<kInverse, baseline_build>, kRecordOf<kInverse, slot2_build>, kRecordOf<kInverse, slot3_build>,
    kRecordOf<kInverse, slot4_build>,    kRecordOf<kInverse, avx_build>,   kRecordOf<kInverse, avx2_build>,
};

}  // namespace talvo
