#include "nodes/loudness/volume_band_leveller.h"

namespace talvo {
namespace {

// The gain that a row as a whole should get, and those of its bands.
struct row_targets {
  band_row bands;
  float row;
};
using targets = per_row<row_targets>;

// ---- The curve

// It leaves a range around the target alone, which narrows from above at the highest amounts.
constexpr level_curve curve_of(uint32_t amount) {
  constexpr float kUpperThresholds[] = {0.8033941f, 0.8010303f, 0.7985726f, kTargetLoudness};  // from 7 up
  constexpr float kLowerThreshold = 0.770801f;
  constexpr float kLowestLifted = 0.6419351f;  // three doublings below that
  const float slope = slope_from_amount(std::min(amount, 7u));
  return {{kUpperThresholds[std::max(amount, 7u) - 7], kLevellerKneeWidth,
           amount == kMaxLevellerAmount ? 0.0f : slope},
          {kLowerThreshold, -kLevellerKneeWidth, slope},
          kLowestLifted};
}

// After an event the slow gain may be far off, so the loud side starts out as strict as the wide-band curve.
level_curve working_curve(level_curve own, const level_curve& wide_band, float adapt_weight) {
  own.upper.threshold = tvle_follow(own.upper.threshold, wide_band.upper.threshold, adapt_weight);
  own.upper.slope = tvle_follow(own.upper.slope, wide_band.upper.slope, adapt_weight);
  return own;
}

// ---- Target gains

// Every group and band is judged by how far it departs from its own long-term loudness: it gets the gain that
// the levelled programme would get for the same departure.
targets gains_from_curve(const tvle_settings& settings, level_curve curve, const tvle_leveller& leveller,
                         const tvle_scratch& scratch) {
  const size_t total = settings.total_row();
  const float levelled = leveller.tracked[total] + leveller.gain;
  targets gains;
  for (size_t row = 0; row < settings.rows(); ++row) {
    const float loudness = scratch.total_loudness[row];
    gains[row].row = tvle_level_curve(
        row == total ? leveller.gain + loudness : saturate(levelled - leveller.tracked[row] + loudness),
        curve);
    for (size_t band = 0; band < kBands; ++band) {
      gains[row].bands[band] = tvle_level_curve(
          saturate(levelled - leveller.tracked_bands[row][band] + scratch.fast_loudness[row][band]), curve);
    }
  }
  return gains;
}

struct gain_range {
  float low;
  float high;

  // Not a clamp: a group's ends can cross, and a gain below the low one then still gets that.
  float bound(float gain) const { return gain < low ? low : min_of(high, gain); }
};

// A band's gain lies between its row's gain and the gain that the row would get at rest, that is at the lower
// of its long-term and its recent loudness. A group's gain lies in the same range as the all-groups bands.
void bound_gains(const tvle_settings& settings, level_curve curve, const tvle_band_leveller& state,
                 const tvle_leveller& leveller, const tvle_scratch& scratch, targets& gains) {
  const auto bound_bands = [&](size_t row, float offset) {
    const float resting = min_of(leveller.tracked[row], state.row_loudness[row]);
    const float resting_gain = tvle_level_curve(offset + resting, curve);
    const gain_range range = scratch.total_loudness[row] <= resting
                                 ? gain_range{resting_gain, gains[row].row}
                                 : gain_range{gains[row].row, resting_gain};
    for (float& gain : gains[row].bands) gain = range.bound(gain);
    return range;
  };

  const size_t total = settings.total_row();
  const gain_range overall = bound_bands(total, leveller.gain);
  for (size_t group = 0; group < settings.groups; ++group) {
    gains[group].row = overall.bound(gains[group].row);
    bound_bands(group, leveller.tracked[total] + leveller.gain - leveller.tracked[group]);
  }
}

// While the programme is below its long-term loudness, nothing is lifted more than its prominent parts are.
// Otherwise the background would swell between them.
void cap_gains(const tvle_settings& settings, const tvle_leveller& leveller, targets& gains) {
  // A band is prominent with a thirtieth of the total loudness, a group with an even share of it.
  constexpr float kProminentBandRange = 0.21077698f;
  const float prominent_group_range = settings.groups == kStereoGroups ? 0.0429553f : 0.0680825f;

  const size_t total = settings.total_row();
  const float programme = leveller.tracked[total];
  const auto least_prominent_gain = [&](size_t row) {
    band_row candidates;
    for (size_t band = 0; band < kBands; ++band) {
      candidates[band] = choose(leveller.tracked_bands[row][band] > programme - kProminentBandRange,
                                gains[row].bands[band], gains[row].row);
    }
    return min_of(gains[row].row, smallest_of(candidates, settings.bands));
  };
  const auto apply = [&](size_t row, float cap) {
    gains[row].row = min_of(gains[row].row, cap);
    for (float& gain : gains[row].bands) gain = min_of(gain, cap);
  };

  float cap = least_prominent_gain(total);
  apply(total, cap);
  for (size_t group = 0; group < settings.groups; ++group) {
    if (leveller.tracked[group] > programme - prominent_group_range) {
      cap = min_of(cap, least_prominent_gain(group));
    }
  }
  for (size_t group = 0; group < settings.groups; ++group) apply(group, cap);
}

// In a pause a boost fades out with the loudness, so that noise is not pulled up.
float quiet_factor(float loudness, float gain) {
  constexpr float kInaudible = 0.24094655f;
  if (loudness >= kQuietLoudness || gain <= 0.0f) return kNearlyOne;
  if (loudness < kInaudible) return 0.0f;
  const float height = 4.0f * 0.5845423f * (loudness - kInaudible);  // 1 where a pause begins
  return height * height * height * height * height;
}

// From here on the gains include the wide-band gain.
void limit_gains(const tvle_settings& settings, float wide_band_gain, float factor, targets& gains) {
  constexpr float kLargestBoost = 2 * 0.042955305f;  // two doublings
  const auto limit = [=](float& gain) {
    gain = clamp_to(factor * (gain + wide_band_gain), -kNearlyOne, kLargestBoost);
  };
  for (size_t row = 0; row < settings.rows(); ++row) {
    limit(gains[row].row);
    for (float& gain : gains[row].bands) limit(gain);
  }
}

// ---- Smoothing

constexpr per_rate<uint32_t> kQuietLimit = {5 * 188, 5 * 172, 5 * 125};  // blocks: five seconds
constexpr float kLargeStep = 2 * 0.021477653f;                           // a doubling
constexpr memory_table kRecovery(0.00092420);                            // 5.8 s

struct release_memories {
  float plain;
  float after_excess;  // quicker, to get over a burst that stood out from the programme
};

struct fixed_memories {
  float attack;
  float large_attack;
  release_memories release;
  release_memories deep_release;
};

constexpr auto kMemories = for_each_rate([](zr_rate_index rate) {
  const auto halving_in = [=](double ms) { return memory_from_half_life(rate, ms / 1000); };
  return fixed_memories{
      halving_in(10), halving_in(2), {halving_in(500), halving_in(165)}, {halving_in(100), halving_in(33)}};
});

// One kind of release as it stands in this block.
struct release_pace {
  release_memories fixed;
  float held;     // waits for spectral change
  float sinking;  // for a gain on its way down

  float memory(float excess, bool gain_sinks) const {
    return excess > 0.0f ? tvle_follow(fixed.after_excess, fixed.plain, excess) : gain_sinks ? sinking : held;
  }
};

// All the memories that a row or band can be smoothed with in this block.
struct pace {
  float attack;
  float large_attack;
  float recovery;  // the sound grows and yet may have more gain: it is coming out of a pause
  release_pace release;
  release_pace large_release;
};

pace pace_of(const tvle_settings& settings, const tvle_band_leveller& state, const tvle_detector& detector,
             float loudness, float gain) {
  const fixed_memories& fixed = kMemories[settings.rate];

  // After five seconds of pause a boost no longer waits for a change before it fades.
  const bool quiet_hold = state.quiet_count >= kQuietLimit[settings.rate];
  const auto pace_from = [&](release_memories memories) {
    const float held = tvle_slowed(memories.plain, detector.wchange_held);
    return release_pace{memories, held, quiet_hold ? memories.plain : held};
  };
  const release_pace release = pace_from(fixed.release);

  const size_t total = settings.total_row();
  const float recent = state.row_loudness[total];
  const bool fast_release = loudness >= recent && gain >= state.row_gain[total] && recent < kQuietLoudness;

  // The way back from a pause takes 0.7 s, and down to 14 ms while the spectrum changes.
  const float recovery_factor = tvle_follow(0.0025f, 0.125f, detector.change_held) * settings.rate_ratio();

  return {.attack = fixed.attack,
          .large_attack = fixed.large_attack,
          .recovery = fast_release ? kRecovery(recovery_factor) : release.held,
          .release = release,
          .large_release = state.deep_mode ? pace_from(fixed.deep_release) : release};
}

// How far a recent loudness stands out above the long-term one, from 0 to 1 at a doubling.
float excess_of(float recent, float long_term) {
  constexpr float kFullHeight = 0.042955298f;
  constexpr float kDoublingsPerLoudness = 23.279297f;
  const float height = recent - long_term;
  const float doublings = kDoublingsPerLoudness * max_of(height, 0.0f);
  return height >= kFullHeight ? kNearlyOne : doublings * doublings;
}

// Left as a call, this would keep the loop over the bands from vectorising.
[[gnu::always_inline]] inline void smooth(float& recent, float& gain, float loudness, float target,
                                          float excess, const pace& now) {
  const float step = loudness - recent;
  const float attack = choose(step > kLargeStep, now.large_attack, now.attack);
  const float release = choose(step > -kLargeStep, now.release.memory(excess, gain > target),
                               now.large_release.memory(excess, gain > target));
  const float memory =
      choose((step >= 0.0f) & (target >= gain), now.recovery, step > 0.0f ? attack : release);
  recent = tvle_follow(recent, loudness, memory);
  gain = tvle_follow(gain, target, memory);
}

// Spreading must not undo the cut of a band that stands out.
band_row spread_gains(const band_row& gains, const band_row& excess, zr_rate_index rate) {
  band_row spread = tvle_spread(gains, rate);
  for (size_t band = 0; band < kBands; ++band) {
    spread[band] += min_of(gains[band] - spread[band], 0.0f) * excess[band];
  }
  return spread;
}

void forget_programme(tvle_band_leveller& state) {
  state.row_loudness.fill(-kNearlyOne);
  for (band_row& row : state.band_loudness) row.fill(-kNearlyOne);
  state.row_gain = {};
  state.band_gain = {};
}

}  // namespace

void tvle_init_band_leveller(const tvle_settings& settings, tvle_band_leveller& state) {
  state = {.curve = curve_of(settings.leveller_amount), .deep_mode = true};
  forget_programme(state);
}

void tvle_band_leveller_select_curve(tvle_band_leveller& state, uint32_t amount) {
  state.curve = curve_of(amount);
}

void tvle_band_leveller_step(const tvle_settings& settings, tvle_band_leveller& state,
                             const tvle_detector& detector, const tvle_leveller& leveller,
                             tvle_scratch& scratch) {
  if (!settings.leveller_on) {
    scratch.leveller_gains = {};
    return;
  }
  if (detector.reset_mark) forget_programme(state);

  const size_t total = settings.total_row();
  const float loudness = scratch.total_loudness[total];
  state.quiet_count =
      loudness >= kQuietLoudness ? 0 : std::min(state.quiet_count + 1, kQuietLimit[settings.rate]);
  if (detector.wchange_rising) state.deep_mode = loudness - state.row_loudness[total] <= -kLargeStep;

  const level_curve curve = working_curve(state.curve, leveller.curve, detector.adapt_weight);
  targets gains = gains_from_curve(settings, curve, leveller, scratch);
  const float factor = quiet_factor(loudness, leveller.gain + gains[total].row);
  bound_gains(settings, curve, state, leveller, scratch, gains);
  if (leveller.tracked[total] >= loudness) cap_gains(settings, leveller, gains);
  limit_gains(settings, leveller.gain, factor, gains);

  const pace now = pace_of(settings, state, detector, loudness, gains[total].row);
  for (size_t row = 0; row < settings.rows(); ++row) {
    const float row_excess = excess_of(state.row_loudness[row], leveller.smoothed[row]);
    smooth(state.row_loudness[row], state.row_gain[row], scratch.total_loudness[row], gains[row].row,
           row_excess, now);

    band_row excess;
    for (size_t band = 0; band < kBands; ++band) {
      excess[band] =
          min_of(excess_of(state.band_loudness[row][band], leveller.smoothed_bands[row][band]), row_excess);
      smooth(state.band_loudness[row][band], state.band_gain[row][band], scratch.fast_loudness[row][band],
             gains[row].bands[band], excess[band], now);
    }
    scratch.leveller_gains[row] = spread_gains(state.band_gain[row], excess, settings.rate);
  }
}

}  // namespace talvo
