// What the stages of the dialog enhancer share. Levels and gains are fractions of 130 dB, as on the bus.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "framework/bfp.h"
#include "nodes/loudness/rows.h"

namespace talvo {

// What is known in this block about a group that may carry dialog.
struct dele_analysis {
  band_row level;         // smoothed
  band_row power;         // the same as linear powers
  float speech_score;     // from -1 for steady sound to +1 for speech
  band_row threshold;     // a band above it holds foreground sound, taken to be dialog
  band_row active_level;  // how loud a band is when it does
};

inline band_row dele_rounded(const band_array<double>& precise) {
  band_row row;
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
