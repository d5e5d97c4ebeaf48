// What the stages of the dialog enhancer share. Levels and gains are fractions of 130 dB, as on the bus.
//
// A stage works on all 20 bands even at 32000 Hz, which keeps its loops whole vectors. Only what combines
// bands, or leaves the node, needs to pass over the empty one.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "framework/bfp.h"
#include "nodes/excitation/bands.h"

namespace talvo {

using dele_row = band_array<float>;

// What is known in this block about a group that may carry dialog.
struct dele_analysis {
  dele_row level;         // smoothed
  dele_row power;         // the same as linear powers
  float speech_score;     // from -1 for steady sound to +1 for speech
  dele_row threshold;     // a band above it holds foreground sound, taken to be dialog
  dele_row active_level;  // how loud a band is when it does
};

// Also one step of a one-pole smoother, whose "memory" is the share of the old value that stays.
constexpr float dele_blend(float a, float b, float share_of_a) {
  return share_of_a * a + (1.0f - share_of_a) * b;
}

inline dele_row dele_rounded(const band_array<double>& precise) {
  dele_row row;
  for (size_t band = 0; band < kBands; ++band) row[band] = static_cast<float>(precise[band]);
  return row;
}

// 1 / n, for n from 1 to 32767.
constexpr float dele_reciprocal(uint32_t n) {
  const float unit = pow2(-static_cast<int>(std::bit_width(n)));
  return div_clamped(unit, static_cast<float>(n) * unit);
}

// The values of the last `length` blocks, in no particular order.
template <class Value, uint32_t Capacity>
struct dele_history {
  std::array<Value, Capacity> slots;
  uint32_t length;
  uint32_t position;

  std::span<const Value> values() const { return {slots.data(), length}; }
  const Value& oldest() const { return slots[position]; }
  bool at_last_slot() const { return position + 1 == length; }

  void replace_oldest(const Value& value) {
    slots[position] = value;
    position = at_last_slot() ? 0 : position + 1;
  }
  void clear() { *this = {.length = length}; }
};

}  // namespace talvo
