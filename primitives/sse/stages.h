// The pass plan that the builds of slots 2 to 4 share: any radix-4 passes come first, where the spans are
// short, and radix 8 does the rest. The table of an order is therefore the start of that of three orders
// more.

#pragma once

#include "primitives/baseline.h"

namespace talvo {

struct sse_stages {
  using isa = sse2_isa;
  static constexpr size_t kPieceValues = SIZE_MAX;

  static constexpr int plan(int order, int done) { return (order - done) % 3 == 0 ? 3 : 2; }
};

TALVO_FOUR_LANE_FAMILIES(extern template, sse_stages);

}  // namespace talvo
