// Mathematics for tables that the compiler builds from their rules. The standard functions cannot be called
// in constant expressions; these are as accurate, and far too slow for anything else.
#pragma once

#include <numbers>

#include "nodes/stream.h"

namespace talvo {

constexpr double table_exp(double x) {
  if (x < -1 || x > 1) {
    const double root = table_exp(x / 2);
    return root * root;
  }
  double sum = 1;
  for (int n = 20; n > 0; --n) sum = 1 + sum * x / n;
  return sum;
}

// For x > 0.
constexpr double table_log(double x) {
  if (x < 0.7) return table_log(x * 2) - std::numbers::ln2;
  if (x > 1.5) return table_log(x / 2) + std::numbers::ln2;
  const double z = (x - 1) / (x + 1);
  double sum = 0;
  for (int n = 25; n > 0; n -= 2) sum = 1.0 / n + sum * z * z;
  return 2 * z * sum;
}

constexpr double table_pow(double base, double exponent) { return table_exp(exponent * table_log(base)); }

constexpr double block_seconds(zr_rate_index rate) { return double{kBlockFrames} / zr_rate_from_index(rate); }

// The share of its value that a one-pole smoother keeps from one block to the next.
constexpr float memory_from_time_constant(zr_rate_index rate, double seconds) {
  return static_cast<float>(table_exp(-block_seconds(rate) / seconds));
}
constexpr float memory_from_half_life(zr_rate_index rate, double seconds) {
  return memory_from_time_constant(rate, seconds / std::numbers::ln2);
}

}  // namespace talvo
