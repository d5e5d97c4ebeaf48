// The volume node's two levellers in double precision, worked out from what each step is meant to do rather
// than from the code. A test starts a model and a stage from the same state, runs one block through both and
// compares; the next block starts again from the stage's state, so that rounding never adds up. Only the
// histogram's ring and the weightiest block of its interval, in which it cannot, stay the model's own. The
// scale's ends, the timing of a block and the spreading of gains serve the node's other models as well.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "nodes/loudness/volume_rows.h"

namespace talvo::test {

constexpr double kOne = 0.9999999;
constexpr double kPause = 0.6686316;  // total loudness below which the programme pauses
constexpr double kDoubling = 0.042955;

using model_row = std::array<double, kBands>;
template <class T>
using model_rows = std::array<T, kMaxRows>;

inline constexpr zr_rate_index kRates[] = {ZR_RATE_48000, ZR_RATE_44100, ZR_RATE_32000};

inline double block_seconds_at(zr_rate_index rate) { return double{kBlockFrames} / zr_rate_from_index(rate); }

inline double saturated(double x) { return std::clamp(x, -kOne, kOne); }

// A stage's floats, or arrays of them, as the models' doubles.
template <class T, size_t N>
auto widened(const std::array<T, N>& values) {
  if constexpr (std::is_same_v<T, float>) {
    std::array<double, N> wide{};
    std::ranges::copy(values, wide.begin());
    return wide;
  } else {
    std::array<decltype(widened(values[0])), N> wide{};
    for (size_t i = 0; i < N; ++i) wide[i] = widened(values[i]);
    return wide;
  }
}

// A decision that falls within rounding of its threshold may be taken either way by float and double. A block
// with such a decision proves nothing and the tests leave it out, except where a model works out both ways.
struct doubt {
  bool any = false;

  static bool close(double a, double b, double within = 1e-6) { return a != b && std::abs(a - b) < within; }
  bool greater(double a, double b) { return note(a, b), a > b; }
  bool at_least(double a, double b) { return note(a, b), a >= b; }
  void note(double a, double b, double within = 1e-6) { any |= close(a, b, within); }
};

// ---- The static curves

struct curve_model {
  double upper, upper_width, upper_slope;
  double lower, lower_width, lower_slope;
  double floor;
};

inline double half_inverse(double width) { return width == 0 ? 0 : 1 / (2 * width); }

// The gain that takes a loudness to the curve's output.
inline double curve_gain(double x, const curve_model& c) {
  if (x > c.upper) {
    const double pivot = c.upper + c.upper_width / 2;
    const double y = x >= c.upper + c.upper_width ? pivot + (x - pivot) * c.upper_slope
                                                  : x - (x - c.upper) * (x - c.upper) * (1 - c.upper_slope) *
                                                            half_inverse(c.upper_width);
    return y - x;
  }
  if (x > c.lower) return 0;
  const double from = std::max(c.floor, x);
  const double pivot = c.lower - c.lower_width / 2;
  const double y =
      from > c.lower - c.lower_width
          ? from + (from - c.lower) * (from - c.lower) * (1 - c.lower_slope) * half_inverse(c.lower_width)
          : pivot + (from - pivot) * c.lower_slope;
  return y - from;
}

inline double slope_of(uint32_t amount) { return 0.5 - 0.4 * amount / 7; }

inline curve_model wide_band_curve(uint32_t amount) {
  constexpr double kTarget = 0.7926661;
  const double slope = amount <= 7 ? slope_of(amount) : amount == 8 ? 0.05 : 0;
  const double width = amount <= 7 ? 0.01382852 : amount == 8 ? 0.00729918 : 0;
  return {kTarget, width, slope, kTarget, width, slope, 0.6638002};
}

inline curve_model band_curve(uint32_t amount) {
  constexpr double kWidth = 0.01382852;
  constexpr double kUpper[] = {0.8033941, 0.8010303, 0.7985726, 0.7926661};  // for 7 and above
  const double slope = amount <= 7 ? slope_of(amount) : 0.1;
  return {
      kUpper[std::max(amount, 7u) - 7], kWidth, amount == 10 ? 0 : slope, 0.770801, kWidth, slope, 0.6419351};
}

// ---- Memories of variable speed: exp(-k / x), read off a table by straight lines

constexpr double kRiseStep = 0.00122172;
constexpr double kFallStep = 0.00057438;
constexpr double kBandStep = 0.00092420;

inline double memory_for(double step, double x) {
  std::array<double, 24> at{};
  std::array<double, 24> value{};
  for (size_t i = 1; i < at.size(); ++i) {
    at[i] = std::exp2(-13 + 13.0 * static_cast<double>(i - 1) / 22);
    value[i] = std::exp(-step / at[i]);
  }
  size_t i = 0;
  while (i < 22 && at[i + 1] <= x) ++i;
  return value[i] + (x - at[i]) / (at[i + 1] - at[i]) * (value[i + 1] - value[i]);
}

// Moves a memory towards standing still as the weight falls from 1 to 0.
inline double weighted(double memory, double weight) { return memory * weight + (kOne - weight); }

// ---- The loudness histogram

struct histogram_model {
  static constexpr double kLow = 0.5688925;
  static constexpr double kHigh = 0.9260353;
  static constexpr uint32_t kBins = 50;
  static constexpr uint32_t kRing = 80;

  std::array<double, kBins> bins{};
  double total = 0;
  std::array<uint32_t, kRing> ring_bins{};
  std::array<double, kRing> ring_weights{};
  uint32_t ring_pos = 0;
  uint32_t count = 0;
  float step = 0;  // ten blocks in seconds; the timing is kept in floats, as the stage keeps it
  float elapsed = 0;
  bool peak_fresh = true;
  double peak_loudness = kLow;
  double peak_weight = 0;

  static float step_at(zr_rate_index rate) { return static_cast<float>(2560.0 / zr_rate_from_index(rate)); }

  static uint32_t bin_of(double loudness, doubt& doubt) {
    if (loudness >= kHigh) return kBins - 1;
    if (loudness <= kLow) return 0;
    const double position = 140 * (loudness - kLow);
    doubt.note(position, std::round(position), 1e-4);
    return static_cast<uint32_t>(std::floor(position));
  }

  void deposit(uint32_t bin, double weight) {
    for (const auto& [at, share] : {std::pair{bin, 1.0}, {bin - 1, 0.25}, {bin + 1, 0.25}}) {
      if (at < kBins) {
        bins[at] += share * weight;
        total += share * weight;
      }
    }
  }

  // A falling block's weight is the stage's exactly, a rising block's lies within a float step of it, so
  // weights further apart are ordered alike (two rising blocks' could part by two steps, but come that close
  // only by chance). Equal weights come from equal findings, in the stage as here.
  static constexpr double kWeightRounding = 9e-8;

  void add(double loudness, double weight, doubt& doubt) {
    doubt.note(weight, peak_weight, kWeightRounding);
    if (peak_fresh || weight > peak_weight) {
      peak_loudness = loudness;
      peak_weight = weight;
      peak_fresh = false;
    } else if (weight == peak_weight) {
      peak_loudness = std::max(loudness, peak_loudness);
    }
    elapsed += step;
    if (elapsed < 0.5f) return;
    elapsed -= 0.5f;
    deposit(ring_bins[ring_pos], -ring_weights[ring_pos]);
    peak_fresh = true;
    ring_bins[ring_pos] = bin_of(peak_loudness, doubt);
    ring_weights[ring_pos] = peak_weight * 0.00833;
    deposit(ring_bins[ring_pos], ring_weights[ring_pos]);
    ring_pos = (ring_pos + 1) % kRing;
    count = std::min(kRing, count + 1);
  }

  double share(double loudness, doubt& doubt) const {
    return total == 0 ? 0 : bins[bin_of(loudness, doubt)] / total;
  }

  void clear() { *this = {.step = step}; }
};

// ---- The wide-band leveller

struct leveller_block {
  model_rows<double> loudness;          // total, of each row
  model_rows<model_row> band_loudness;  // specific, of each row's quickly smoothed bands
  bool reset;
  double adapt;
  double change;
  double wchange;
  bool wchange_rising;
};

// What the wide-band leveller learns of the programme, which the band leveller reads after it.
struct leveller_rows {
  double gain;
  model_rows<double> smoothed;
  model_rows<double> tracked;
  model_rows<model_row> smoothed_bands;
  model_rows<model_row> tracked_bands;
};

struct leveller_model : leveller_rows {
  zr_rate_index rate;
  size_t rows;
  size_t bands;
  uint32_t amount;

  double lift;
  double confidence;
  uint32_t rise_samples;
  histogram_model histogram;

  // Of this block: how much it counts, and whether it counts towards the histogram.
  double weight = 0;
  bool counted = false;

  // As the set-up leaves it: at the target, with a typical band 5.3 doublings below.
  static leveller_model set_up(zr_rate_index rate, size_t rows, size_t bands, uint32_t amount) {
    leveller_model model{};
    model.smoothed.fill(0.79266614);
    for (model_row& row : model.smoothed_bands) row.fill(0.44002655);
    model.tracked.fill(-kOne);
    for (model_row& row : model.tracked_bands) row.fill(-kOne);
    model.rate = rate;
    model.rows = rows;
    model.bands = bands;
    model.amount = amount;
    model.lift = kOne;
    model.histogram.step = histogram_model::step_at(rate);
    return model;
  }

  void step(const leveller_block& in, doubt& doubt) {
    const size_t all = rows - 1;
    if (in.reset) {
      confidence = 0;
      rise_samples = 0;
      lift = kOne;
      gain = 0;
      tracked.fill(-kOne);
      for (model_row& row : tracked_bands) row.fill(-kOne);
      histogram.clear();
    }

    const double loudness = in.loudness[all];
    const bool rising = loudness > smoothed[all];
    weight = in.wchange;
    if (rising) {
      const uint32_t limit = 2 * zr_rate_from_index(rate);
      rise_samples += 256;
      if (rise_samples >= limit) {
        rise_samples = limit;
        lift *= per_rate<double>{0.999538, 0.9994972, 0.9993071}[rate];
      }
      // A full change weighs 1 whatever the lift.
      weight = kOne - (1 - in.change) * lift;
    } else {
      rise_samples = 0;
      lift = kOne;
    }

    const bool audible = doubt.greater(loudness, kPause);
    const bool worth = doubt.greater(weight, 0.1);
    counted = audible && worth;
    if (counted) histogram.add(loudness, weight, doubt);

    double sure = kOne;
    double support = kOne;
    if (histogram.count < 5) {
      confidence = 0;
    } else {
      const double k = per_rate<double>{0.9853216, 0.984034, 0.9780635}[rate];
      sure = confidence = confidence * k + kOne - k;
      support = std::min(kOne, 13.333332 * std::min(histogram.share(smoothed[all], doubt), 0.075));
    }

    double main = kOne;
    double up = kOne;
    double down = kOne;
    if (worth) {
      const double ratio = zr_rate_from_index(rate) / 48000.0;
      const double s_up = 0.5 * sure + 0.05 * (kOne - sure);
      const double s_down = kOne * sure + 0.09999999 * (kOne - sure);
      const double x = (rising ? s_up : s_down) * ratio * support_factor(rising, support);
      main = weighted(memory_for(rising ? kRiseStep : kFallStep, x), weight);
      up = weighted(memory_for(kRiseStep, s_up * ratio), weight);
      down = weighted(memory_for(kFallStep, s_down * ratio), weight);
    }

    const auto follow = [&](double& slow, double& fast, double x, double k) {
      slow = (kOne - k) * x + k * slow;
      fast = (kOne - k * in.adapt) * x + k * in.adapt * fast;
    };
    // Whatever moves with the programme as a whole takes the main memory.
    const auto memory = [&](double x, double smoothed_x) {
      return rising ? (x > smoothed_x ? main : down) : (smoothed_x >= x ? main : up);
    };
    for (size_t row = 0; row < rows; ++row) {
      const double x = in.loudness[row];
      follow(smoothed[row], tracked[row], x, row == all ? (audible ? main : kOne) : memory(x, smoothed[row]));
      for (size_t band = 0; band < bands; ++band) {
        const double xb = in.band_loudness[row][band];
        follow(smoothed_bands[row][band], tracked_bands[row][band], xb,
               memory(xb, smoothed_bands[row][band]));
      }
    }
    gain = curve_gain(smoothed[all], wide_band_curve(amount));
  }

  // Little support for the present estimate shortens the memory, by up to 5 times up and 20 times down.
  static double support_factor(bool rising, double support) {
    const double lowest = rising ? 0.2 : 0.05;
    const auto at = [&](int i) { return std::min(kOne, lowest * std::pow(1 / lowest, i / 7.0)); };
    const int segment = std::clamp(static_cast<int>(std::floor(support * 7)), 0, 6);
    return at(segment) + (support * 7 - segment) * (at(segment + 1) - at(segment));
  }
};

// ---- The band leveller

// From 0 to 1: how far a recent loudness stands above the long-term one, full at a doubling.
inline double excess_of(double recent, double long_term) {
  const double d = recent - long_term;
  return d >= 0.042955298 ? kOne : d > 0 ? (23.279297 * d) * (23.279297 * d) : 0;
}

// Each band's gain as a weighted mean of those up to four bands away.
inline model_row spread(const model_row& gains, size_t bands) {
  constexpr double kWeights[] = {1.0, 0.7558391, 0.32524207, 0.07883591, 0.010569153};
  model_row out{};
  for (size_t b = 0; b < bands; ++b) {
    double sum = 0;
    double norm = 0;
    for (size_t j = b < 4 ? 0 : b - 4; j <= std::min(bands - 1, b + 4); ++j) {
      const double w = kWeights[j > b ? j - b : b - j];
      sum += w * gains[j];
      norm += w;
    }
    out[b] = sum / norm;
  }
  return out;
}

// The band leveller's spreading, in which a band that stands out keeps as much of its own lower gain as its
// excess says.
inline model_row spread_gains(const model_row& gains, const model_row& excess, size_t bands) {
  model_row out = spread(gains, bands);
  for (size_t b = 0; b < bands; ++b) {
    if (out[b] > gains[b]) out[b] += (gains[b] - out[b]) * excess[b];
  }
  return out;
}

struct band_leveller_model {
  zr_rate_index rate;
  size_t groups;
  size_t bands;
  uint32_t amount;

  model_rows<double> row_loudness;
  model_rows<double> row_gain;
  model_rows<model_row> band_loudness;
  model_rows<model_row> band_gain;
  bool deep_mode;
  uint32_t quiet_count;

  // Where a smoother's choice of memory was too close to call, what the other choice gives.
  struct reading {
    double loudness;
    double gain;
  };
  model_rows<reading> row_other;
  model_rows<std::array<reading, kBands>> band_other;

  model_rows<model_row> excess;  // of this block, for the spreading
  model_rows<model_row> out;

  // The six memories, for 10, 2, 500, 100, 165 and 33 ms half-lives.
  double k(int i) const {
    constexpr per_rate<std::array<double, 6>> kAt = {
        {0.6909564, 0.1574901, 0.9926337, 0.9637071, 0.9778444, 0.8940230},
        {0.6687325, 0.1337403, 0.9919848, 0.9605616, 0.9759088, 0.8852097},
        {0.5743492, 0.0625, 0.9889709, 0.9460576, 0.9669513, 0.8453237}};
    return kAt[rate][i];
  }

  static band_leveller_model set_up(zr_rate_index rate, size_t groups, size_t bands, uint32_t amount) {
    band_leveller_model model{
        .rate = rate, .groups = groups, .bands = bands, .amount = amount, .deep_mode = true};
    model.row_loudness.fill(-kOne);
    for (model_row& row : model.band_loudness) row.fill(-kOne);
    return model;
  }

  void step(const leveller_block& in, const leveller_rows& wide, doubt& doubt) {
    const size_t all = groups;
    const size_t rows = groups + 1;
    if (in.reset) {
      row_loudness.fill(-kOne);
      row_gain.fill(0);
      for (model_row& row : band_loudness) row.fill(-kOne);
      for (model_row& row : band_gain) row.fill(0);
    }

    // The loud side starts from the wide-band curve after an event.
    curve_model curve = band_curve(amount);
    const curve_model from = wide_band_curve(amount);
    curve.upper = from.upper * (kOne - in.adapt) + curve.upper * in.adapt;
    curve.upper_slope = curve.upper_slope * in.adapt + from.upper_slope * (kOne - in.adapt);

    const double g = wide.gain;
    const auto& n = in.loudness;
    const auto& x = in.band_loudness;
    const auto& t = wide.tracked;
    const auto& tb = wide.tracked_bands;
    model_rows<double> rg{};
    model_rows<model_row> bg{};
    for (size_t r = 0; r < rows; ++r) {
      rg[r] = curve_gain(r == all ? g + n[all] : saturated(t[all] + g - t[r] + n[r]), curve);
      for (size_t b = 0; b < bands; ++b)
        bg[r][b] = curve_gain(saturated(t[all] + g - tb[r][b] + x[r][b]), curve);
    }

    double quiet = kOne;
    const uint32_t quiet_limit = 5 * per_rate<uint32_t>{188, 172, 125}[rate];
    if (doubt.at_least(n[all], kPause)) {
      quiet_count = 0;
    } else {
      quiet_count = std::min(quiet_count + 1, quiet_limit);
      if (doubt.greater(g + rg[all], 0)) {
        constexpr double kInaudible = 0.24094655;
        const double v = 4 * 0.5845423 * (n[all] - kInaudible);
        quiet = doubt.greater(kInaudible, n[all]) ? 0 : v * v * v * v * v;
      }
    }

    // Bounds: between the row's gain and the gain at rest. The ends may cross.
    const auto bounded = [&](double gain, double low, double high) {
      if (high < low - 1e-6) doubt.note(gain, low);
      return gain < low ? low : std::min(high, gain);
    };
    const auto range = [&](size_t r, double offset) {
      const double rest = std::min(t[r], row_loudness[r]);
      const double at_rest = curve_gain(offset + rest, curve);
      return n[r] <= rest ? std::pair{at_rest, rg[r]} : std::pair{rg[r], at_rest};
    };
    const auto [low, high] = range(all, g);
    for (size_t b = 0; b < bands; ++b) bg[all][b] = bounded(bg[all][b], low, high);
    for (size_t r = 0; r < groups; ++r) {
      rg[r] = bounded(rg[r], low, high);
      const auto [group_low, group_high] = range(r, t[all] + g - t[r]);
      for (size_t b = 0; b < bands; ++b) bg[r][b] = bounded(bg[r][b], group_low, group_high);
    }

    // Cap: while the programme is below its long-term loudness, nothing gets more than its prominent parts.
    if (t[all] >= n[all]) {
      const auto lowest = [&](size_t r, double cap) {
        cap = std::min(cap, rg[r]);
        for (size_t b = 0; b < bands; ++b) {
          if (doubt.greater(tb[r][b], t[all] - 0.21077698)) cap = std::min(cap, bg[r][b]);
        }
        return cap;
      };
      const auto limit = [&](size_t r, double cap) {
        rg[r] = std::min(rg[r], cap);
        for (size_t b = 0; b < bands; ++b) bg[r][b] = std::min(bg[r][b], cap);
      };
      double cap = lowest(all, rg[all]);
      limit(all, cap);
      const double group_range = groups == 2 ? 0.0429553 : 0.0680825;
      for (size_t r = 0; r < groups; ++r) {
        if (doubt.greater(t[r], t[all] - group_range)) cap = lowest(r, cap);
      }
      for (size_t r = 0; r < groups; ++r) limit(r, cap);
    }

    const auto limited = [&](double y) {
      return 2 * std::clamp(0.5 * quiet * (y + g), -0.49999994, 0.042955305);
    };
    for (size_t r = 0; r < rows; ++r) {
      rg[r] = limited(rg[r]);
      for (size_t b = 0; b < bands; ++b) bg[r][b] = limited(bg[r][b]);
    }

    model_rows<double> row_excess{};
    excess = {};
    for (size_t r = 0; r < rows; ++r) {
      row_excess[r] = excess_of(row_loudness[r], wide.smoothed[r]);
      for (size_t b = 0; b < bands; ++b) {
        excess[r][b] = std::min(excess_of(band_loudness[r][b], wide.smoothed_bands[r][b]), row_excess[r]);
      }
    }

    // Smoothing, with what holds for the whole block first.
    constexpr double kStep = 0.021477653;
    const double ratio = zr_rate_from_index(rate) / 48000.0;
    const double fast = memory_for(kBandStep, (0.0025 * in.change + (kOne - in.change) * 0.125) * ratio);
    const double hold = weighted(k(2), in.wchange);
    const double hold_deep = weighted(k(3), in.wchange);
    if (in.wchange_rising) deep_mode = !doubt.greater((n[all] - row_loudness[all]) * 0.5, -kStep);
    const bool quiet_hold = quiet_count >= quiet_limit;
    const bool fast_release = n[all] >= row_loudness[all] && doubt.at_least(rg[all], row_gain[all]) &&
                              doubt.greater(kPause, row_loudness[all]);

    const auto smooth = [&](double loudness, double y, double& s, double& q, double e, reading& other) {
      const double d = (loudness - s) * 0.5;
      const auto memory = [&](bool gain_rises, bool large_rise, bool large_fall) {
        if (loudness >= s && gain_rises) return fast_release ? fast : hold;
        const bool sinking = quiet_hold && !gain_rises;
        if (large_rise) return k(1);
        if (d > 0) return k(0);
        if (!large_fall || !deep_mode) return e > 0 ? k(4) * e + (kOne - e) * k(2) : sinking ? k(2) : hold;
        return e > 0 ? k(5) * e + (kOne - e) * k(3) : sinking ? k(3) : hold_deep;
      };
      const bool gain_rises = y >= q;
      const bool large_rise = d > kStep;
      const bool large_fall = d <= -kStep;
      const double chosen = memory(gain_rises, large_rise, large_fall);
      const double otherwise = memory(gain_rises != doubt::close(y, q), large_rise != doubt::close(d, kStep),
                                      large_fall != doubt::close(d, -kStep));
      other = {(kOne - otherwise) * loudness + otherwise * s, (kOne - otherwise) * y + otherwise * q};
      s = (kOne - chosen) * loudness + chosen * s;
      q = (kOne - chosen) * y + chosen * q;
    };
    for (size_t r = 0; r < rows; ++r) {
      smooth(n[r], rg[r], row_loudness[r], row_gain[r], row_excess[r], row_other[r]);
      for (size_t b = 0; b < bands; ++b) {
        smooth(x[r][b], bg[r][b], band_loudness[r][b], band_gain[r][b], excess[r][b], band_other[r][b]);
      }
      out[r] = spread_gains(band_gain[r], excess[r], bands);
    }
  }
};

}  // namespace talvo::test
