// What the volume node's two levellers and its equalizer have in common: the static curve, smoothers of
// variable speed, and the spreading of gains over neighbouring bands.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "nodes/loudness/volume_rows.h"

namespace talvo {

// ---- The static curve

inline constexpr uint32_t kMaxLevellerAmount = 10;
inline constexpr float kLevellerKneeWidth = 0.01382852f;  // a third of a doubling

// One side of a curve. From the threshold outward, a parabola bends the slope from 1 to `slope`.
struct curve_knee {
  float threshold;
  float width;  // negative on the quiet side
  float slope;

  constexpr float end() const { return threshold + width; }
  constexpr float within(float x) const {
    const float bend = width == 0.0f ? 0.0f : (1.0f - slope) / (2.0f * width);
    return x - (x - threshold) * (x - threshold) * bend;
  }
  constexpr float beyond(float x) const {
    const float pivot = threshold + 0.5f * width;
    return pivot + (x - pivot) * slope;
  }
};

// Output loudness against input loudness: unchanged between the two thresholds, compressed outside them.
struct level_curve {
  curve_knee upper;
  curve_knee lower;
  float floor;  // what is quieter still gets no more lift
};

// The gain that the curve gives a loudness.
constexpr float tvle_level_curve(float loudness, level_curve curve) {
  const float x = max_of(loudness, curve.floor);
  const float lowered = x >= curve.upper.end() ? curve.upper.beyond(x) : curve.upper.within(x);
  const float lifted = x > curve.lower.end() ? curve.lower.within(x) : curve.lower.beyond(x);
  return x > curve.upper.threshold ? lowered - x : x > curve.lower.threshold ? 0.0f : lifted - x;
}

// From 2:1 at amount 0 to 10:1 at 7. Above that, each leveller goes its own way.
constexpr float slope_from_amount(uint32_t amount) { return static_cast<float>(0.5 - 0.4 * amount / 7); }

// ---- Smoothers of variable speed

// The memory of a smoother whose time constant is shortened by a factor from 0 to 1: exp(-step / factor),
// where `step` is a block at 48000 Hz in full time constants. The factor includes the ratio of the rates.
class memory_table {
 public:
  explicit constexpr memory_table(double step) {
    for (size_t i = 1; i < kPoints; ++i) {
      const double factor = table_pow(2, -13 + 13.0 * static_cast<double>(i - 1) / (kPoints - 2));
      factors_[i] = static_cast<float>(factor);
      memories_[i] = static_cast<float>(table_exp(-step / factor));
    }
  }

  constexpr float operator()(float factor) const {
    size_t i = kPoints - 2;
    while (i > 0 && factors_[i] > factor) --i;
    const float fraction = (factor - factors_[i]) / (factors_[i + 1] - factors_[i]);
    return memories_[i] + fraction * (memories_[i + 1] - memories_[i]);
  }

 private:
  static constexpr size_t kPoints = 24;  // 0, then 13 octaves up to 1
  std::array<float, kPoints> factors_{};
  std::array<float, kPoints> memories_{};
};

// ---- Spreading

// Each band's gain becomes a weighted mean of those up to four bands away, so that no band stands out.
band_row tvle_spread(const band_row& gains, zr_rate_index rate);

}  // namespace talvo
