// The three instruction sets that the builds are written for. Code that is templated on one of them is
// instantiated only in a file that is compiled for it.

#pragma once

#include <cstddef>

namespace talvo {

struct sse2_isa {
  static constexpr size_t kLanes = 4;
  static constexpr bool kFuses = false;
  using unfused = sse2_isa;  // whose routines serve where there is no product to fuse
};

struct avx_isa {
  static constexpr size_t kLanes = 8;
  static constexpr bool kFuses = false;
  using unfused = avx_isa;
};

struct avx2_isa : avx_isa {
  static constexpr bool kFuses = true;
};

}  // namespace talvo
