// The volume node's first stage in double precision: from the levels on the bus to the excitation of the ear,
// the events that restart everything, the three smoothers and the loudness of each band and row. The tables
// are written out here afresh, and the smoothers' coefficients are worked out from their time constants, so
// that a mistyped value in the node has nothing to hide behind. Like the levellers' models, a block starts
// from the node's own state.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "nodes/loudness/volume_detector.h"
#include "tests/nodes/loudness/volume_leveller_model.h"

namespace talvo::test {

// ---- The arithmetic that levels share

// Two powers together, in the log domain: 3 dB more for equal ones, nothing for one 20 dB down.
inline double power_sum(double a, double b) {
  const double larger = std::max(a, b);
  const double d = std::abs(a - b);
  if (d >= 20.0 / 130) return larger;
  return std::clamp(larger + 16 * (d * ((-0.63515127 * d + 0.23647338) * d - 0.030754402) + 0.0014472456),
                    -1.0, 1.0);
}

// A quotient within [-1, 1], and 0 for a divisor next to nothing.
inline double bounded_quotient(double a, double b) {
  if (std::abs(b) <= 5e-9) return 0;
  if (std::abs(a) >= std::abs(b)) return (a < 0) == (b < 0) ? 1 : -1;
  return std::clamp(a / b, -1.0, 1.0);
}

// ---- How the ear hears

// From the room to the inner ear, in fractions of 130 dB. At 32000 Hz there is no band 19.
inline constexpr per_rate<model_row> kEarWeight = {
    .at_48000 = {-0.138643, -0.071676, -0.040000, -0.023071, -0.009856, -0.001951, 0.001514,
                 0.007500,  0.012912,  0.021587,  0.036923,  0.047396,  0.044661,  0.035144,
                 0.019519,  0.003722,  -0.015000, -0.038077, -0.070577, -0.199625},
    .at_44100 = {-0.138643, -0.077200, -0.044687, -0.027018, -0.012492, -0.003429, -0.000337,
                 0.005104,  0.010724,  0.018140,  0.031861,  0.045666,  0.045499,  0.035563,
                 0.021409,  0.004368,  -0.014594, -0.035654, -0.069279, -0.167979},
    .at_32000 = {-0.138643, -0.103173, -0.052788, -0.025059, -0.012019, -0.002515, 0.002596, 0.009231,
                 0.014286, 0.023269, 0.036923, 0.046509, 0.045452, 0.037308, 0.020444, 0.002421, -0.015000,
                 -0.036731, -0.074038},
};

// What a programme at the input target is raised by to stand at its loudness on the curves.
inline double excitation_offset(double input_target) { return 25.5 / 130 + (54.0 / 130 - input_target); }

// Specific loudness at the levels -1 + 0.05 k, from k = `first` (the threshold of hearing) to 40.
struct loudness_curve {
  int first;
  size_t points;
  std::array<double, 29> at;

  double start() const { return -1 + 0.05 * first; }
};

inline constexpr loudness_curve kCurves[] = {
    {15, 26, {-0.8516, -0.6702, -0.5012, -0.3446, -0.2004, -0.0685, 0.0509, 0.1580, 0.2508,
              0.3209,  0.3799,  0.4240,  0.4629,  0.4988,  0.5335,  0.5672, 0.6001, 0.6329,
              0.6655,  0.6981,  0.7262,  0.7512,  0.7749,  0.7980,  0.8210, 0.8439}},
    {14, 27, {-0.8220, -0.6426, -0.4755, -0.3209, -0.1786, -0.0488, 0.0687, 0.1738, 0.2623,
              0.3299,  0.3831,  0.4226,  0.4571,  0.4890,  0.5193,  0.5486, 0.5774, 0.6058,
              0.6341,  0.6622,  0.6901,  0.7170,  0.7408,  0.7640,  0.7869, 0.8096, 0.8322}},
    {13, 28, {-0.9032, -0.7184, -0.5460, -0.3861, -0.2385, -0.1033, 0.0196, 0.1300, 0.2281, 0.3049,
              0.3652,  0.4065,  0.4413,  0.4723,  0.5012,  0.5290,  0.5560, 0.5825, 0.6088, 0.6348,
              0.6606,  0.6864,  0.7120,  0.7352,  0.7581,  0.7808,  0.8033, 0.8258}},
    {13, 28, {-0.8361, -0.6557, -0.4878, -0.3322, -0.1890, -0.0582, 0.0602, 0.1663, 0.2582, 0.3317,
              0.3831,  0.4204,  0.4522,  0.4812,  0.5085,  0.5348,  0.5603, 0.5854, 0.6102, 0.6348,
              0.6594,  0.6837,  0.7077,  0.7307,  0.7534,  0.7759,  0.7983, 0.8207}},
    {12, 29, {-0.9839, -0.7940, -0.6164, -0.4513, -0.2985, -0.1582, -0.0302, 0.0855, 0.1887, 0.2772,
              0.3481,  0.3940,  0.4290,  0.4592,  0.4869,  0.5131,  0.5384,  0.5629, 0.5871, 0.6110,
              0.6348,  0.6584,  0.6818,  0.7045,  0.7270,  0.7495,  0.7719,  0.7943, 0.8166}},
    {12, 29, {-0.9553, -0.7672, -0.5915, -0.4282, -0.2772, -0.1386, -0.0125, 0.1013, 0.2028, 0.2900,
              0.3579,  0.4009,  0.4347,  0.4640,  0.4910,  0.5164,  0.5409,  0.5649, 0.5884, 0.6117,
              0.6348,  0.6575,  0.6801,  0.7024,  0.7248,  0.7472,  0.7695,  0.7918, 0.8141}},
    {12, 29, {-0.9481, -0.7605, -0.5852, -0.4223, -0.2719, -0.1337, -0.0080, 0.1053, 0.2063, 0.2951,
              0.3625,  0.4046,  0.4378,  0.4666,  0.4931,  0.5182,  0.5423,  0.5659, 0.5890, 0.6119,
              0.6346,  0.6572,  0.6797,  0.7021,  0.7244,  0.7467,  0.7690,  0.7913, 0.8136}},
    {12, 29, {-0.9470, -0.7594, -0.5842, -0.4214, -0.2710, -0.1330, -0.0073, 0.1059, 0.2068, 0.2953,
              0.3626,  0.4048,  0.4379,  0.4668,  0.4933,  0.5183,  0.5424,  0.5660, 0.5891, 0.6120,
              0.6347,  0.6572,  0.6797,  0.7021,  0.7244,  0.7468,  0.7691,  0.7914, 0.8136}},
};

// Band 7 and every band above it share a curve.
inline const loudness_curve& curve_of_band(size_t band) { return kCurves[std::min<size_t>(band, 7)]; }

// Added to the levels, these make the bands comparable for masking.
inline constexpr model_row kMaskingOffset = {-0.3709, -0.4875, -0.5513, -0.5679, -0.5684, -0.5688, -0.5649,
                                             -0.5647, -0.5638, -0.5658, -0.5713, -0.5720, -0.5627, -0.5459,
                                             -0.5227, -0.4976, -0.4718, -0.4413, -0.3996, -0.3282};

// Beyond the last point a curve goes on along its last segment.
inline double specific_loudness(double level, size_t band) {
  const loudness_curve& curve = curve_of_band(band);
  if (level <= curve.start()) return -kOne;
  const double steps = (level - curve.start()) * 20;
  const auto i = std::min(static_cast<size_t>(std::floor(steps)), curve.points - 2);
  return curve.at[i] + (steps - static_cast<double>(i)) * (curve.at[i + 1] - curve.at[i]);
}

inline model_row specific_loudness(const model_row& levels) {
  model_row out{};
  for (size_t b = 0; b < kBands; ++b) out[b] = specific_loudness(levels[b], b);
  return out;
}

// The way back, along the reciprocal slopes; both outer segments go on beyond the curve's ends.
inline double level_from_loudness(double loudness, size_t band) {
  if (loudness <= -1) return -1;
  const loudness_curve& curve = curve_of_band(band);
  size_t i = 0;
  while (i + 2 < curve.points && curve.at[i + 1] <= loudness) ++i;
  const double reciprocal_slope = 0.05 / (curve.at[i + 1] - curve.at[i]);
  return saturated(curve.start() + 0.05 * static_cast<double>(i) +
                   (loudness - curve.at[i]) * reciprocal_slope);
}

inline model_row level_from_loudness(const model_row& loudness) {
  model_row out{};
  for (size_t b = 0; b < kBands; ++b) out[b] = level_from_loudness(loudness[b], b);
  return out;
}

// The bands that lie under the masking floor, 13 dB below the mean level in which the strong bands count
// most, are raised to it. The loudness of the bands is then added up, two equal ones to a doubling.
inline double total_loudness(const model_row& levels, size_t bands, doubt& doubt) {
  model_row w{};
  double weakest = kOne;
  for (size_t b = 0; b < bands; ++b) {
    w[b] = saturated(levels[b] + kMaskingOffset[b]);
    weakest = std::min(weakest, w[b]);
  }
  const double shift = weakest <= -1 ? kOne : -weakest;
  double weights = 0;
  double weighted = 0;
  for (size_t b = 0; b < bands; ++b) {
    const double v = saturated(shift + w[b]);
    const double weight = 0.05 * v * v;
    weights = saturated(weights + weight);
    weighted = saturated(weighted + weight * w[b]);
  }
  double floor = -1;
  if (weights != 0) {
    floor = bounded_quotient(weighted, weights);
    if (floor != -1) floor = floor > -0.9 ? floor - 0.09999999 : -kOne;
  }

  double sum = -1;
  for (size_t b = 0; b < bands; ++b) {
    const double raised = std::max(w[b], floor);
    const double level = saturated(raised - kMaskingOffset[b]);
    // A band that the programme leaves at its threshold may come back from the offset on either side of it.
    if (raised > -1) doubt.note(level, curve_of_band(b).start(), 1e-7);
    const double v = raised > -1 ? specific_loudness(level, b) : -kOne;
    const double larger = std::max(sum, v);
    const double d = std::abs(v - sum);
    sum = d < 0.2854 && larger > -1
              ? std::clamp(larger + 0.043 + d * (-0.4921 + 4 * d * (0.5099 - 0.7383 * d)), -1.0, 1.0)
              : larger;
  }
  return saturated(sum + kDoubling);
}

// ---- Smoothing

// One set of ballistics, all from the attack time: the release is 3.2181 times as slow, the output falls by
// at most 6.988 dB in a release time, and it stays no further below its input than the power that the attack
// gathers in half a block.
struct ballistics {
  double attack, attack_input;
  double release, release_input;
  double fall;
  double lag;
};

inline ballistics ballistics_of(zr_rate_index rate, double attack_seconds) {
  const double t = block_seconds_at(rate);
  const double release_seconds = 3.2181 * attack_seconds;
  const double attack = std::exp(-t / attack_seconds);
  const double release = std::exp(-t / release_seconds);
  return {attack,
          kOne - attack,
          release,
          kOne - release,
          -(6.988 * t / release_seconds) / 130,
          10 * std::log10(1 - std::exp(-t / (2 * attack_seconds))) / 130};
}

inline constexpr double kSlowAttack = 0.036067;
inline constexpr double kFastAttack = 0.010820;

// The lower the band, the slower.
inline double band_attack(size_t band) {
  return band < 15 ? (85.746 - 4.7640 * static_cast<double>(band)) / 1000 : 0.015880;
}

// A rise of more than 10 dB takes the ballistics of `onset`, where a set has them.
inline double smoothed(double state, double input, const ballistics& usual, const ballistics* onset,
                       doubt& doubt) {
  const bool rising = input > state;
  const ballistics& with = rising && onset && doubt.greater(input - state, 10.0 / 130) ? *onset : usual;
  const double y = rising ? with.attack * state + with.attack_input * input
                          : with.release * state + with.release_input * input;
  const double falling = state > -1 ? std::max(-1.0, state + with.fall) : -1;
  const double lagging = input > -1 ? std::max(-1.0, input + with.lag) : -1;
  return std::max({y, falling, lagging});
}

// ---- A block

// What restarts the smoothers: a request, a silence of a quarter second, a fall of 20 dB in two blocks; and
// the end of a silence.
struct event_model {
  bool reset_request;
  bool reset_mark;
  bool resume_mark;
  double adapt_weight;
  uint32_t silence_count;
  uint32_t drop_count;
  model_row previous;
  model_row second_previous;

  static uint32_t silence_limit(zr_rate_index rate) { return per_rate<uint32_t>{47, 44, 32}[rate]; }

  static event_model set_up(zr_rate_index rate) {
    event_model model{.reset_request = true, .adapt_weight = 0.01, .silence_count = silence_limit(rate)};
    model.previous.fill(-1);
    model.second_previous.fill(-1);
    return model;
  }

  void step(const model_row& all_groups, size_t bands, zr_rate_index rate, double input_target,
            doubt& doubt) {
    double power = -1;
    double drop = 0;
    for (size_t b = 0; b < bands; ++b) {
      power = power_sum(power, all_groups[b]);
      drop += second_previous[b] - all_groups[b];
    }
    drop = drop / 64 / static_cast<double>(bands);
    second_previous = previous;
    previous = all_groups;

    const uint32_t limit = silence_limit(rate);
    bool silenced = false;
    doubt.note(power, -input_target, 1e-5);
    if (power >= -input_target) {
      resume_mark = silence_count >= limit;
      silence_count = 0;
      const double k = per_rate<double>{0.9853216, 0.984034, 0.9780635}[rate];
      adapt_weight = adapt_weight * k + 1 - k;
    } else {
      resume_mark = false;
      if (silence_count < limit) silenced = ++silence_count == limit;
    }
    doubt.note(drop, 0.0024038462, 1e-7);
    if (drop > 0.0024038462 || drop_count > 0) ++drop_count;

    reset_mark = drop_count > 1 || silenced || reset_request;
    if (reset_mark) {
      adapt_weight = 0.01;
      drop_count = 0;
      reset_request = false;
    }
  }

  bool restart() const { return reset_mark || resume_mark; }
};

// Where the node's detector stands before a block, for the model to start from.
inline event_model events_of(const tvle_detector& detector) {
  return {.reset_request = detector.reset_request,
          .reset_mark = detector.reset_mark,
          .resume_mark = detector.resume_mark,
          .adapt_weight = detector.adapt_weight,
          .silence_count = detector.silence_count,
          .drop_count = detector.drop_seen,
          .previous = widened(detector.previous),
          .second_previous = widened(detector.second_previous)};
}

struct loudness_model {
  zr_rate_index rate;
  size_t groups;
  size_t bands;
  double input_target;

  event_model events;
  model_row slow;
  model_rows<model_row> per_band;
  model_rows<model_row> fast;

  // What the block leaves in the rows of the scratch.
  model_rows<model_row> excitation;
  model_row slow_loudness;
  model_rows<model_row> band_level;
  model_rows<model_row> band_loudness;
  model_rows<model_row> fast_loudness;
  model_rows<double> total;

  size_t rows() const { return groups + 1; }

  void step(const std::array<model_row, kMaxGroups>& bus_levels, doubt& doubt) {
    const double offset = excitation_offset(input_target);
    const model_row& weight = kEarWeight[rate];
    for (model_row& row : excitation) row.fill(-1);
    for (size_t g = 0; g < groups; ++g) {
      for (size_t b = 0; b < bands; ++b) {
        excitation[g][b] = std::max(offset + bus_levels[g][b] + weight[b], curve_of_band(b).start());
        excitation[groups][b] = power_sum(excitation[groups][b], excitation[g][b]);
      }
    }

    events.step(excitation[groups], bands, rate, input_target, doubt);

    const ballistics slow_set = ballistics_of(rate, kSlowAttack);
    const ballistics fast_set = ballistics_of(rate, kFastAttack);
    const auto smooth = [&](model_row& state, const model_row& input, const auto& usual,
                            const ballistics* onset) {
      if (events.restart()) state = input;
      for (size_t b = 0; b < bands; ++b) state[b] = smoothed(state[b], input[b], usual(b), onset, doubt);
    };

    smooth(
        slow, excitation[groups], [&](size_t) { return slow_set; }, nullptr);
    slow_loudness = specific_loudness(slow);

    for (model_row& row : band_level) row.fill(-1);
    for (size_t g = 0; g < groups; ++g) {
      smooth(
          per_band[g], excitation[g], [&](size_t b) { return ballistics_of(rate, band_attack(b)); }, nullptr);
      band_level[g] = per_band[g];
      for (size_t b = 0; b < bands; ++b)
        band_level[groups][b] = power_sum(band_level[groups][b], per_band[g][b]);
    }

    for (size_t r = 0; r < rows(); ++r) {
      smooth(
          fast[r], excitation[r], [&](size_t) { return slow_set; }, &fast_set);
      band_loudness[r] = specific_loudness(band_level[r]);
      fast_loudness[r] = specific_loudness(fast[r]);
      total[r] = total_loudness(fast[r], bands, doubt);
    }
  }
};

}  // namespace talvo::test
