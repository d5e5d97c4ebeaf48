// The channels of a stream and the speakers that they feed.
#pragma once

#include <cstdint>

namespace talvo {

// Channels are interleaved in the order of the mask's set bits. From bit 0: front left, front right, front
// centre, low frequency, back left, back right, front left of centre, front right of centre, back centre,
// side left, side right; then the heights, which play on the speakers beneath them.
struct stream_layout {
  std::uint32_t channels;
  std::uint32_t mask;

  friend constexpr bool operator==(const stream_layout& a, const stream_layout& b) {
    return a.channels == b.channels && a.mask == b.mask;
  }
  friend constexpr bool operator!=(const stream_layout& a, const stream_layout& b) { return !(a == b); }
};

inline constexpr stream_layout kLayoutMono{1, 0x4};
inline constexpr stream_layout kLayoutStereo{2, 0x3};
inline constexpr stream_layout kLayout51{6, 0x3F};
inline constexpr stream_layout kLayout71{8, 0x63F};

}  // namespace talvo
