// What a spec holds. The header below starts a 64-byte-aligned block, and its tables follow in that block.

#pragma once

#include <cstdint>

#include "primitives/primitives.h"

namespace talvo {

inline constexpr int32_t FFT_SPEC_ID_C32 = 4;
inline constexpr int32_t FFT_SPEC_ID_R32 = 6;

enum fft_direction { kForward, kInverse };

struct fft_spec_header {
  int32_t id;  // 0 once the spec is freed
  int32_t order;
  int32_t fwd_scale;  // whether forward results are multiplied by scale_factor
  int32_t inv_scale;
  float scale_factor;
  int32_t hint;
  int32_t work_bytes;           // without the slack for aligning a caller's buffer
  int32_t allocated_by_create;  // 0 when the block is the caller's own
  const int32_t* bitrev_table;  // the tile table and its swap-pair list, for orders that reverse by tiles
  const float* radix_twiddles;  // of the rows, for large orders
  const float* recomb_table;    // real specs only
  const float* real_twiddles;
  const float* level_twiddles[3];  // for the column passes of large orders, outermost level first

  bool scales(fft_direction direction) const { return (direction == kForward ? fwd_scale : inv_scale) != 0; }
};

struct fft_c32_spec : fft_spec_header {
  static constexpr int32_t kId = FFT_SPEC_ID_C32;
  static constexpr int32_t kMaxOrder = 28;
};

// Holds the complex tables of half its length, and two that turn such a transform into a real one.
struct fft_r32_spec : fft_spec_header {
  static constexpr int32_t kId = FFT_SPEC_ID_R32;
  static constexpr int32_t kMaxOrder = 29;
};

}  // namespace talvo
