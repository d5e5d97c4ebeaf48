// Loudness against level is one piecewise linear curve per band. A curve rises steeply from the threshold of
// hearing and then settles at about a doubling for 10 dB. The bass starts later and catches up, which is why
// it is the first to go when the volume is turned down.
#include "nodes/loudness/volume_curves.h"

namespace talvo {
namespace {

// The curves' points lie on a grid of levels from -1 to 1, 6.5 dB apart.
constexpr int kGridSteps = 40;
constexpr float kGridStep = 0.05f;
constexpr float kStepsPerLevel = 20.0f;

constexpr int kCurves = 8;  // the last serves band 7 and all above it
constexpr int kMaxPoints = 29;

struct loudness_curve {
  int first_step;                // on the grid; every curve runs from there to the grid's end
  float points[kMaxPoints + 2];  // a vector can be read from any segment

  constexpr int last_segment() const { return kGridSteps - first_step - 1; }
  constexpr float level_at(int point) const {
    return static_cast<float>(2.0 * (first_step + point) / kGridSteps - 1);
  }
};

constexpr loudness_curve loudness_curves[kCurves] = {
    {15, {-0.8516f, -0.6702f, -0.5012f, -0.3446f, -0.2004f, -0.0685f, 0.0509f, 0.1580f, 0.2508f,
          0.3209f,  0.3799f,  0.4240f,  0.4629f,  0.4988f,  0.5335f,  0.5672f, 0.6001f, 0.6329f,
          0.6655f,  0.6981f,  0.7262f,  0.7512f,  0.7749f,  0.7980f,  0.8210f, 0.8439f}},
    {14, {-0.8220f, -0.6426f, -0.4755f, -0.3209f, -0.1786f, -0.0488f, 0.0687f, 0.1738f, 0.2623f,
          0.3299f,  0.3831f,  0.4226f,  0.4571f,  0.4890f,  0.5193f,  0.5486f, 0.5774f, 0.6058f,
          0.6341f,  0.6622f,  0.6901f,  0.7170f,  0.7408f,  0.7640f,  0.7869f, 0.8096f, 0.8322f}},
    {13, {-0.9032f, -0.7184f, -0.5460f, -0.3861f, -0.2385f, -0.1033f, 0.0196f, 0.1300f, 0.2281f, 0.3049f,
          0.3652f,  0.4065f,  0.4413f,  0.4723f,  0.5012f,  0.5290f,  0.5560f, 0.5825f, 0.6088f, 0.6348f,
          0.6606f,  0.6864f,  0.7120f,  0.7352f,  0.7581f,  0.7808f,  0.8033f, 0.8258f}},
    {13, {-0.8361f, -0.6557f, -0.4878f, -0.3322f, -0.1890f, -0.0582f, 0.0602f, 0.1663f, 0.2582f, 0.3317f,
          0.3831f,  0.4204f,  0.4522f,  0.4812f,  0.5085f,  0.5348f,  0.5603f, 0.5854f, 0.6102f, 0.6348f,
          0.6594f,  0.6837f,  0.7077f,  0.7307f,  0.7534f,  0.7759f,  0.7983f, 0.8207f}},
    {12, {-0.9839f, -0.7940f, -0.6164f, -0.4513f, -0.2985f, -0.1582f, -0.0302f, 0.0855f, 0.1887f, 0.2772f,
          0.3481f,  0.3940f,  0.4290f,  0.4592f,  0.4869f,  0.5131f,  0.5384f,  0.5629f, 0.5871f, 0.6110f,
          0.6348f,  0.6584f,  0.6818f,  0.7045f,  0.7270f,  0.7495f,  0.7719f,  0.7943f, 0.8166f}},
    {12, {-0.9553f, -0.7672f, -0.5915f, -0.4282f, -0.2772f, -0.1386f, -0.0125f, 0.1013f, 0.2028f, 0.2900f,
          0.3579f,  0.4009f,  0.4347f,  0.4640f,  0.4910f,  0.5164f,  0.5409f,  0.5649f, 0.5884f, 0.6117f,
          0.6348f,  0.6575f,  0.6801f,  0.7024f,  0.7248f,  0.7472f,  0.7695f,  0.7918f, 0.8141f}},
    {12, {-0.9481f, -0.7605f, -0.5852f, -0.4223f, -0.2719f, -0.1337f, -0.0080f, 0.1053f, 0.2063f, 0.2951f,
          0.3625f,  0.4046f,  0.4378f,  0.4666f,  0.4931f,  0.5182f,  0.5423f,  0.5659f, 0.5890f, 0.6119f,
          0.6346f,  0.6572f,  0.6797f,  0.7021f,  0.7244f,  0.7467f,  0.7690f,  0.7913f, 0.8136f}},
    {12, {-0.9470f, -0.7594f, -0.5842f, -0.4214f, -0.2710f, -0.1330f, -0.0073f, 0.1059f, 0.2068f, 0.2953f,
          0.3626f,  0.4048f,  0.4379f,  0.4668f,  0.4933f,  0.5183f,  0.5424f,  0.5660f, 0.5891f, 0.6120f,
          0.6347f,  0.6572f,  0.6797f,  0.7021f,  0.7244f,  0.7468f,  0.7691f,  0.7914f, 0.8136f}},
};

// Added to the levels, these make the bands comparable for masking.
constexpr band_row kMaskingOffsets = {-0.3709f, -0.4875f, -0.5513f, -0.5679f, -0.5684f, -0.5688f, -0.5649f,
                                      -0.5647f, -0.5638f, -0.5658f, -0.5713f, -0.5720f, -0.5627f, -0.5459f,
                                      -0.5227f, -0.4976f, -0.4718f, -0.4413f, -0.3996f, -0.3282f};

// ---- The same, laid out for reading four bands at once

constexpr int curve_of(size_t band) { return std::min(static_cast<int>(band), kCurves - 1); }

template <class Rule>
constexpr band_row for_each_band(Rule rule) {
  band_row values{};
  for (size_t band = 0; band < kBands; ++band) {
    values[band] = static_cast<float>(rule(loudness_curves[curve_of(band)]));
  }
  return values;
}

constexpr band_row kLastSegment =
    for_each_band([](const loudness_curve& curve) { return curve.last_segment(); });

// For the way back, loudness from -1 to 1 is cut into slices thinner than any segment, so that a curve has at
// most one corner in each. Every slice has the next corner from its start, or failing that the curve's end.
constexpr int kSlicesPerUnit = 64;
constexpr int kSlices = 2 * kSlicesPerUnit;

struct alignas(16) corner {
  float loudness;
  float level;
  float slope_below;  // level per loudness
  float slope_above;
};

constexpr corner corner_from(const loudness_curve& curve, float loudness) {
  int below = 0;
  while (below < curve.last_segment() && curve.points[below + 1] <= loudness) ++below;
  const auto slope_of = [&](int segment) {
    return kGridStep / (curve.points[segment + 1] - curve.points[segment]);
  };
  return {curve.points[below + 1], curve.level_at(below + 1), slope_of(below),
          slope_of(std::min(below + 1, curve.last_segment()))};
}

constexpr auto kCorners = [] {
  std::array<std::array<corner, kSlices>, kCurves> corners{};
  for (int curve = 0; curve < kCurves; ++curve) {
    for (int slice = 0; slice < kSlices; ++slice) {
      corners[curve][slice] =
          corner_from(loudness_curves[curve], static_cast<float>(slice) / kSlicesPerUnit - 1.0f);
    }
  }
  return corners;
}();

// ---- Total loudness

// Raises the weak bands to 13 dB below the mean level, in which the strong bands count most. A sound with
// gaps in its spectrum thus gets the loudness that its masking skirts give it in the ear.
band_row fill_masked_bands(const band_row& level, size_t bands) {
  constexpr float kMaskingDepth = 0.09999999f;

  band_row comparable;
  for (size_t band = 0; band < kBands; band += kLanes) {
    store4(&comparable[band], saturate(load4(&level[band]) + load4(&kMaskingOffsets[band])));
  }
  const float weakest = smallest_of(comparable, bands);

  band_row weights;
  band_row weighted;
  for (size_t band = 0; band < kBands; band += kLanes) {
    const f32x4 height = saturate(load4(&comparable[band]) - weakest);
    const f32x4 weight = 0.05f * height * height;  // so that no sum of 20 can leave the scale
    store4(&weights[band], weight);
    store4(&weighted[band], weight * load4(&comparable[band]));
  }
  const float total_weight = sum_of(weights, bands);
  const float floor =
      total_weight == 0.0f ? -1.0f : div_clamped(sum_of(weighted, bands), total_weight) - kMaskingDepth;

  band_row filled;
  for (size_t band = 0; band < kBands; band += kLanes) {
    store4(&filled[band],
           saturate(max_of(load4(&comparable[band]), splat4(floor)) - load4(&kMaskingOffsets[band])));
  }
  return filled;
}

// Two equal loudnesses add up to a doubling; one that is a hundredth of the other adds nothing.
f32x4 sum_of_loudness(f32x4 one, f32x4 other) {
  constexpr float kNegligibleDistance = 0.2854f;
  const f32x4 larger = max_of(one, other);
  const f32x4 d = magnitude(one - other);
  const f32x4 sum = larger + 0.043f + d * (-0.4921f + 4.0f * d * (0.5099f - 0.7383f * d));
  return d < kNegligibleDistance ? sum : larger;
}

}  // namespace

constexpr band_row kHearingThreshold =
    for_each_band([](const loudness_curve& curve) { return curve.level_at(0); });

// An overloaded band lies beyond the end of the grid, on the continuation of the last segment.
band_row tvle_specific_loudness(const band_row& level) {
  band_row loudness;
#pragma GCC unroll 5
  for (size_t band = 0; band < kBands; band += kLanes) {
    const f32x4 steps = (load4(&level[band]) - load4(&kHearingThreshold[band])) * kStepsPerLevel;
    const auto segment =
        __builtin_convertvector(min_of(max_of(steps, f32x4{}), load4(&kLastSegment[band])), i32x4);
    const auto points = [&](size_t lane) {
      return load4(&loudness_curves[curve_of(band + lane)].points[segment[lane]]);
    };
    const auto [start, end, next, after] = transpose4(points(0), points(1), points(2), points(3));
    const f32x4 on_curve = start + (steps - __builtin_convertvector(segment, f32x4)) * (end - start);
    store4(&loudness[band], steps > 0.0f ? on_curve : splat4(-kNearlyOne));
  }
  return loudness;
}

// Both outer segments go on beyond the curve's ends. No loudness at all takes no level at all.
band_row tvle_level_from_loudness(const band_row& loudness) {
  band_row level;
#pragma GCC unroll 5
  for (size_t band = 0; band < kBands; band += kLanes) {
    const f32x4 wanted = load4(&loudness[band]);
    const f32x4 slices = (wanted + 1.0f) * float{kSlicesPerUnit};
    const auto slice = __builtin_convertvector(clamp_to(slices, 0, kSlices - 1), i32x4);
    const auto corner_of = [&](size_t lane) {
      return std::bit_cast<f32x4>(kCorners[curve_of(band + lane)][slice[lane]]);
    };
    const auto [corner_loudness, corner_level, below, above] =
        transpose4(corner_of(0), corner_of(1), corner_of(2), corner_of(3));
    const f32x4 distance = wanted - corner_loudness;
    const f32x4 on_curve = corner_level + distance * (distance < 0.0f ? below : above);
    store4(&level[band], wanted > -1.0f ? saturate(on_curve) : splat4(-1.0f));
  }
  return level;
}

per_row<float> tvle_total_loudness(std::span<const band_row> levels, size_t bands) {
  per_row<band_row> specific{};
  for (size_t row = 0; row < levels.size(); ++row) {
    specific[row] = tvle_specific_loudness(fill_masked_bands(levels[row], bands));
  }

  // The sum has to go band by band, so the rows go side by side.
  static_assert(kMaxRows == kLanes);
  f32x4 sum = splat4(-1.0f);
  for (size_t band = 0; band < bands; ++band) {
    sum = sum_of_loudness(sum,
                          f32x4{specific[0][band], specific[1][band], specific[2][band], specific[3][band]});
  }

  per_row<float> total;
  for (size_t row = 0; row < kMaxRows; ++row) total[row] = saturate(sum[row] + kLoudnessDoubling);
  return total;
}

}  // namespace talvo
