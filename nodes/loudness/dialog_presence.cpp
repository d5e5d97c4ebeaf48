/*
 * Tracks the background under a group's level and decides band by band what counts as foreground.
 * The noise floor measures how restless the level is and climbs more slowly the more it
 * fluctuates. The active level then sets a threshold above that floor, using the speech score
 * already in the group, and follows the level only where it exceeds the threshold. The bandwidth
 * weight reads a floor as well, but condenses its treble into a single number for the boost.
 */
#include "nodes/loudness/dialog_presence.h"

#include <cmath>
#include <numeric>

namespace talvo {
namespace {

// ---- Noise floor

// The windows last about 270 and 20 ms. At 48000 Hz the floor's memory runs from 0.99 to 0.9999.
constexpr per_rate<dele_noise_floor_tuning> kNoiseFloorTuning = {
    .at_48000 = {kMostLevelBlocks, kMostDeviationBlocks, 0.6336060f, 0.4849477f},
    .at_44100 = {45, 3, 0.6893311f, 0.4843004f},
    .at_32000 = {33, 2, 0.9479980f, 0.4812954f},
};
constexpr float kMemoryScale = 2.03125f;  // of the last two columns

// Half the standard deviation of a level that counts as steady, and of one that counts as fluctuating.
constexpr float kSteadyDeviation = level_from_db(0.5);
constexpr float kFluctuatingDeviation = level_from_db(1.5);
constexpr float kLowestFloor = level_from_db(-90);

// `length` is the window in blocks and must fit in `Capacity`. It is passed by value, so clearing
// can hand over the length of the very object that is being overwritten.
template <uint32_t Capacity>
void dele_band_running_mean_setup(dele_band_running_mean<Capacity>& mean, uint32_t length) {
  mean = {.rows = {.length = length}, .weight = dele_reciprocal(length)};
}

template <uint32_t Capacity>
void dele_band_running_mean_clear(dele_band_running_mean<Capacity>& mean) {
  dele_band_running_mean_setup(mean, mean.rows.length);
}

// Adds the new row and takes out the one that leaves the window, so the cost does not grow with
// the length. Both reads of `oldest` have to precede `replace_oldest`, which overwrites that slot.
template <uint32_t Capacity>
band_row dele_band_running_mean_process(dele_band_running_mean<Capacity>& mean, const band_row& row) {
  const double weight = mean.weight;
  const band_row& oldest = mean.rows.oldest();
  for (size_t band = 0; band < kBands; ++band) {
    mean.sum[band] += row[band] * weight - oldest[band] * weight;
    mean.lap_total[band] += row[band] * weight;
  }
  // In the last slot the lap's total already includes the current row and so covers exactly one
  // full window. It replaces the sum, and whatever rounding error that had gathered goes with it.
  if (mean.rows.at_last_slot()) {
    mean.sum = mean.lap_total;
    mean.lap_total = {};
  }
  mean.rows.replace_oldest(row);
  return dele_rounded(mean.sum);
}

// `mean` must be the mean of these same rows, and `variance_weight` is one over their number less
// one. The factor of a half matches the two deviation limits, so those stand for standard
// deviations of 1 and 3 dB.
band_row half_deviation(std::span<const band_row> rows, const band_row& mean, float variance_weight) {
  band_row squares{};
  for (const band_row& row : rows) {
    for (size_t band = 0; band < kBands; ++band) {
      const float distance = mean[band] - row[band];
      squares[band] += distance * distance;
    }
  }
  band_row deviation;
  for (size_t band = 0; band < kBands; ++band) {
    deviation[band] = 0.5f * std::sqrt(variance_weight * squares[band]);
  }
  return deviation;
}

// ---- Active level

// The threshold lies 5 dB above the floor under speech and 25 dB above it under steady sound.
constexpr float kThresholdMargin = level_from_db(15);
constexpr float kMarginPerScore = level_from_db(10);

constexpr per_rate<float> kActiveMemory = {0.85f, 0.8378708f, 0.7836613f};  // 33 ms
constexpr float kFirstActiveLevel = level_from_db(-30);
constexpr float kLowestActiveLevel = level_from_db(-80);

// ---- Bandwidth weight

// Those of a least-squares line through ten bands, in units of 2^-16.
constexpr std::array<float, 10> kSlopeWeights = {-3574, -2780, -1986, -1192, -398,
                                                 398,   1192,  1986,  2780,  3574};
constexpr size_t kTopBands = 7;
constexpr float kOneTenth = 0.1000061f;  // both to 15 bits or so
constexpr float kOneSeventh = 0.14285278f;

constexpr float kBandwidthMemory = 0.98999023f;  // about 100 blocks
constexpr float kBandwidthUptake = 0.010009766f;

// Falls from 1 to 0 between two values, along a line given in 256ths.
struct falling_ramp {
  float start;
  float end;
  float offset;
  float gradient;

  // Halfway between the ends the result is 0.5: a faintness at -77.5 dB, or a dullness at a slope
  // of 0.
  float at(float x) const { return x < start ? 1.0f : x > end ? 0.0f : (offset - gradient * x) * 256.0f; }
};
// From -85 to -70 dB, and from -2.5 to +2.5 dB per band.
constexpr falling_ramp kFaintness = {-0.65376925f, -0.5383846f, -0.018226562f, 0.033854168f};
constexpr falling_ramp kDullness = {-0.01923077f, 0.01923077f, 0.001953125f, 0.1015625f};

float total_of(std::span<const float> levels) { return std::accumulate(levels.begin(), levels.end(), 0.0f); }

// The weights add up to zero, so a constant offset in the levels has no influence and only the
// tilt counts.
float slope_of(std::span<const float> levels) {
  const float mean = kOneTenth * total_of(levels);
  float slope = 0.0f;
  for (size_t i = 0; i < kSlopeWeights.size(); ++i) slope += (levels[i] - mean) * kSlopeWeights[i];
  return slope * pow2(-16);
}

}  // namespace

void dele_noise_floor_setup(dele_noise_floor& noise, zr_rate_index rate) {
  noise.tuning = kNoiseFloorTuning[rate];
  noise.variance_weight = dele_reciprocal(noise.tuning.level_blocks - 1);
  dele_band_running_mean_setup(noise.long_mean, noise.tuning.level_blocks);
  dele_band_running_mean_setup(noise.short_mean, noise.tuning.deviation_blocks);
  dele_noise_floor_clear(noise);
}

void dele_noise_floor_clear(dele_noise_floor& noise) {
  dele_band_running_mean_clear(noise.long_mean);
  dele_band_running_mean_clear(noise.short_mean);
  // Starting at the top lets the first lower level pull the floor down at once. From a low start
  // it would have to climb slowly, and background would pass for foreground meanwhile.
  noise.floor.fill(level_from_db(0));
}

const band_row& dele_noise_floor_process(dele_noise_floor& noise, const band_row& level) {
  // The long mean goes first, because the deviation is taken over its rows and they must already
  // include this block.
  const band_row mean = dele_band_running_mean_process(noise.long_mean, level);
  const band_row deviation = dele_band_running_mean_process(
      noise.short_mean, half_deviation(noise.long_mean.rows.values(), mean, noise.variance_weight));

  const dele_noise_floor_tuning& tuning = noise.tuning;
  band_row next;
  for (size_t band = 0; band < kBands; ++band) {
    const float unrest = clamp_to(deviation[band], kSteadyDeviation, kFluctuatingDeviation);
    // At 48000 Hz, an unrest of 0.5 dB or less gives a memory of 0.99, and one of 1.5 dB or more
    // gives 0.9999, a climb a hundred times slower.
    const float memory = (unrest * tuning.memory_per_deviation + tuning.memory_offset) * kMemoryScale;
    const float climbed = blend(noise.floor[band], level[band], memory);
    // When the level lies below the floor, the blend lies between the two and the minimum picks
    // the level, which is the immediate drop. When it lies above, the minimum picks the slow
    // climb.
    next[band] = max_of(min_of(level[band], climbed), kLowestFloor);
  }
  return noise.floor = next;
}

void dele_active_level_setup(dele_active_level& active, zr_rate_index rate) {
  active.memory = kActiveMemory[rate];
  dele_active_level_clear(active);
}

void dele_active_level_clear(dele_active_level& active) { active.level.fill(kFirstActiveLevel); }

void dele_active_level_process(dele_active_level& active, const band_row& floor, dele_analysis& group) {
  for (size_t band = 0; band < kBands; ++band) {
    // With a floor of -70 dB and a score of 0.5 the margin is 15 - 5 = 10 dB, so only levels above
    // -60 dB are foreground.
    group.threshold[band] = floor[band] + kThresholdMargin - kMarginPerScore * group.speech_score;
    const float held = active.level[band];
    const float followed = blend(held, max_of(group.level[band], kLowestActiveLevel), active.memory);
    active.level[band] = group.level[band] > group.threshold[band] ? followed : held;
  }
  group.active_level = active.level;
}

void dele_bandwidth_weight_reset(dele_bandwidth_weight& bandwidth, size_t bands) {
  bandwidth = {.bands = bands, .slope = 0.0f, .top_level = kLowestFloor};
}

// `bands` must be at least 11, as ten are needed below the one left out. Slope and level are
// smoothed before the ramps, so the weight itself moves slowly.
float dele_bandwidth_weight_process(dele_bandwidth_weight& bandwidth, const band_row& floor) {
  // The last band reaches up to half the sample rate and is left out.
  const auto treble = std::span(floor).first(bandwidth.bands - 1);
  const float slope = slope_of(treble.last(kSlopeWeights.size()));
  const float top_level = kOneSeventh * total_of(treble.last(kTopBands));
  bandwidth.slope = kBandwidthMemory * bandwidth.slope + kBandwidthUptake * slope;
  bandwidth.top_level = kBandwidthMemory * bandwidth.top_level + kBandwidthUptake * top_level;
  // The larger ramp wins, so a background that is either faint or dull enough brings the weight to
  // 0 by itself. At -73 dB and +1.25 dB per band the ramps give 0.2 and 0.25, and the weight is
  // 0.75.
  return 1.0f - max_of(kFaintness.at(bandwidth.top_level), kDullness.at(bandwidth.slope));
}

}  // namespace talvo
