// Between the host's floats and the engine's 16-bit parameters. Conversions saturate, and NaN becomes the
// minimum, so that a wild value meets the parameter's clamp instead of wrapping into its range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

namespace talvo {

inline constexpr float kQ4PerUnit = 16;

constexpr int16_t truncate_to_int16(float value) {
  using limits = std::numeric_limits<int16_t>;
  if (value >= limits::max()) return limits::max();
  return value > limits::min() ? static_cast<int16_t>(value) : limits::min();
}

// To sixteenths, halves away from zero.
constexpr int16_t DbToQ4(float db) {
  const float scaled = db * kQ4PerUnit;
  return truncate_to_int16(scaled >= 0 ? scaled + 0.5f : scaled - 0.5f);
}

// To the nearest whole number, for values that ought to be positive.
constexpr int16_t FloatToInt16(float value) { return truncate_to_int16(value + 0.5f); }

inline void DbArrayToQ4(std::span<const float> db, int16_t* q4) { std::ranges::transform(db, q4, DbToQ4); }

inline void FloatArrayToInt16(std::span<const float> values, int16_t* whole) {
  std::ranges::transform(values, whole, FloatToInt16);
}

inline void Q4ArrayToDb(std::span<const int16_t> q4, float* db) {
  std::ranges::transform(q4, db, [](int16_t value) { return static_cast<float>(value) / kQ4PerUnit; });
}

}  // namespace talvo
