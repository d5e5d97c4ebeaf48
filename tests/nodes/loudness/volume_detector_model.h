// The volume node's detector in double precision, worked out from what it is meant to find rather than from
// the code: the events that void what the node has learnt, the weight with which it learns afresh, and how
// much and how distinctly the spectrum is changing. A test starts the model from the detector's state, runs
// one block of the node's own rows through both and compares.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tests/nodes/loudness/volume_loudness_model.h"

namespace talvo::test {

// Large when a few values stand out from the rest: the skewness, in eighteenths. The moments are taken over
// 20 values even where there are 19, and the third over 19.
inline double skewness_of(const model_row& values, size_t count, double flat_value) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += values[i];
  const double mean = 0.05 * sum;
  double squares = 0;
  double cubes = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = values[i] - mean;
    squares += d * d;
    cubes += d * d * d;
  }
  const double deviation = std::sqrt(0.05 * squares);
  if (deviation <= 1.1920929e-07) return flat_value;
  return cubes / 19 / (deviation * deviation * deviation) / 18;
}

// How active a band is, from 0 to 1, at a specific loudness that the loudest band has been brought down to
// fit under the ceiling: a cubic that rises from its zero to 1 within five doublings of loudness.
inline double activity_at(double loudness) {
  if (loudness < 0.3770246) return 0;
  const double y = loudness - 0.47593537;
  return std::clamp(0.22313015 + 3.6005342 * y + 29.049965 * y * y + 156.25467 * y * y * y, 0.0, 1.0);
}

// From 0 for the flutter of a steady sound, at a mean change of activity of 0.005, to 1 at 0.02.
inline double ramp_of(double change) {
  if (change <= 0.005) return 0;
  if (change > 0.02) return 1;
  return (change * 0.5208333 - 0.0026041667) * 128;
}

struct detector_model {
  // The shape weight rises from 0 to 1 as the smoothed skewness goes from the least to the most.
  static constexpr double kSkewMax = 0.15;
  static constexpr double kSkewMin = 0.04444444;
  static constexpr double kSkewSpan = 0.10555556;
  static constexpr double kSkewSlope = 0.5921052;
  static constexpr double kCeiling = 0.5688925;  // of specific loudness, for the activity of the loudest band

  zr_rate_index rate;
  size_t bands;
  double input_target;

  event_model events;  // which void what the node has learnt, and set the weight with which it learns afresh

  // Spectral change
  double skew_smoothed;
  double shape;  // of this block, from 0 for a broad spectrum to 1 for one with distinct peaks
  double change_now;
  double change_held;
  double wchange_now;
  double wchange_held;
  bool wchange_rising;
  model_row activity;  // of this block, and so of the previous one at the start of the next

  static detector_model set_up(zr_rate_index rate, double input_target) {
    return {.rate = rate,
            .bands = rate == ZR_RATE_32000 ? 19u : 20u,
            .input_target = input_target,
            .events = event_model::set_up(rate),
            .skew_smoothed = kOne};
  }

  void detect_events(const model_row& x, doubt& doubt) { events.step(x, bands, rate, input_target, doubt); }

  // On the excitation of all groups and the specific loudness of its slowly smoothed bands.
  void detect_change(const model_row& x, const model_row& loudness, doubt& doubt) {
    double loudest = -1;
    for (size_t b = 0; b < bands; ++b) loudest = std::max(loudest, x[b]);
    // Each band's power at the middle of its step of 6.5 dB below the loudest, or none the whole scale below.
    model_row powers{};
    for (size_t b = 0; b < bands; ++b) {
      const double d = x[b] - loudest;
      doubt.note(d, -1);
      if (d == -1) continue;
      int step = 0;
      while (-0.975 + 0.05 * step <= d) ++step;
      doubt.note(d, -0.975 + 0.05 * step);
      if (step > 0) doubt.note(d, -0.975 + 0.05 * (step - 1));
      powers[b] = std::pow(10.0, 13 * (0.05 * step - 1));
    }

    // 93 ms, and next to nothing after an event.
    const double memory = per_rate<double>{0.94406086, 0.9392671, 0.9172759}[rate] * events.adapt_weight;
    const double skewness = skewness_of(powers, bands, kSkewMax);
    skew_smoothed = std::max(kSkewMin, std::min(kSkewMax, (1 - memory) * skewness + memory * skew_smoothed));
    const double excess = skew_smoothed - kSkewMin;
    shape = excess >= kSkewSpan ? 1 : 16 * kSkewSlope * excess;

    // A loud spectrum is brought down as a whole, so that its loudest band sits at the ceiling.
    double top = kCeiling;
    for (size_t b = 0; b < bands; ++b) top = std::max(top, loudness[b]);
    model_row now{};
    for (size_t b = 0; b < bands; ++b) now[b] = activity_at(loudness[b] + kCeiling - top);
    if (events.restart()) activity = now;
    double change = 0;
    for (size_t b = 0; b < bands; ++b) change += std::abs(now[b] - activity[b]);
    change *= 0.05;
    activity = now;

    change_now = ramp_of(change);
    wchange_now = ramp_of(shape * change);
    const double decay = per_rate<double>{0.98532164, 0.984034, 0.97806346}[rate];  // 0.3607 s
    change_held = change_now > change_held ? change_now : change_held * decay;
    // The ramp is steep: a rounding of the change moves the weighted change by up to some 1e-5, unless it
    // lies clearly within the flutter.
    if (shape * change > 0.005 - 1e-6) doubt.note(wchange_now, wchange_held, 1e-4);
    wchange_rising = wchange_now > wchange_held;
    wchange_held = wchange_rising ? wchange_now : wchange_held * decay;
  }
};

}  // namespace talvo::test
