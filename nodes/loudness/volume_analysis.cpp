/*
 * Turns the band levels of each group into excitation of the ear, smooths that over time and
 * converts it to loudness. `tvle_excitation` must run first in a block, since
 * `tvle_loudness_analysis` reads the rows it leaves in the scratch memory. One more row, at
 * `total_row()`, stands for all groups together. The smoothed values last from block to block in
 * `loudness_smoothers`, while the tables that steer them are computed per rate at compile time.
 */
#include "nodes/loudness/volume_analysis.h"

#include "nodes/loudness/volume_curves.h"

namespace talvo {
namespace {

// The way from the room to the inner ear, which favours 3 kHz and loses both ends of the spectrum.
constexpr per_rate<band_row> kEarWeighting = {
    .at_48000 = {-0.138643f, -0.071676f, -0.040000f, -0.023071f, -0.009856f, -0.001951f, 0.001514f,
                 0.007500f,  0.012912f,  0.021587f,  0.036923f,  0.047396f,  0.044661f,  0.035144f,
                 0.019519f,  0.003722f,  -0.015000f, -0.038077f, -0.070577f, -0.199625f},
    .at_44100 = {-0.138643f, -0.077200f, -0.044687f, -0.027018f, -0.012492f, -0.003429f, -0.000337f,
                 0.005104f,  0.010724f,  0.018140f,  0.031861f,  0.045666f,  0.045499f,  0.035563f,
                 0.021409f,  0.004368f,  -0.014594f, -0.035654f, -0.069279f, -0.167979f},
    .at_32000 = {-0.138643f, -0.103173f, -0.052788f, -0.025059f, -0.012019f, -0.002515f, 0.002596f, 0.009231f,
                 0.014286f, 0.023269f, 0.036923f, 0.046509f, 0.045452f, 0.037308f, 0.020444f, 0.002421f,
                 -0.015000f, -0.036731f, -0.074038f},
};

constexpr float kExcitationOffset = level_from_db(25.5);

// How a smoother follows each band.
struct ballistics {
  band_row attack;   // the memory while the level rises
  band_row release;  // and while it falls
  band_row fall;     // the most that the output drops in a block
  band_row lag;      // the furthest that it stays below its input
};

// Everything follows from the attack time, in seconds.
template <class Rule>
constexpr per_rate<ballistics> ballistics_from(Rule attack_time_of) {
  return for_each_rate([&](zr_rate_index rate) {
    constexpr double kReleasePerAttack = 3.2181;
    constexpr double kFallDbPerReleaseTime = -6.988;
    ballistics result{};
    for (size_t band = 0; band < kBands; ++band) {
      const double attack_time = attack_time_of(band);
      const double release_time = kReleasePerAttack * attack_time;
      // The share of a step's power that a smoother with twice the attack time takes in one block.
      // In decibels it becomes `lag`: 36.067 ms and blocks of 5.33 ms give 0.0713, so the output
      // stays within 11.5 dB of a rising input.
      const double first_step_power = 1 - table_exp(-block_seconds(rate) / (2 * attack_time));
      result.attack[band] = memory_from_time_constant(rate, attack_time);
      result.release[band] = memory_from_time_constant(rate, release_time);
      result.fall[band] = level_from_db(kFallDbPerReleaseTime * block_seconds(rate) / release_time);
      result.lag[band] = level_from_db(10 * table_log(first_step_power) / std::numbers::ln10);
    }
    return result;
  });
}

constexpr auto kSlow = ballistics_from([](size_t) { return 0.036067; });
// Serves as an `onset`, of which `smoothed` reads the attack and the lag.
constexpr auto kFast = ballistics_from([](size_t) { return 0.010820; });
// Attack times fall from 86 ms in the lowest band to 19 ms in band 14, and stay at 15.9 ms above.
constexpr auto kPerBand = ballistics_from(
    [](size_t band) { return band < 15 ? 0.085746 - 0.0047640 * static_cast<double>(band) : 0.015880; });

// A band that rises by more than 10 dB does so with the attack and the lag of `onset`.
band_row smoothed(const band_row& state, const band_row& input, const ballistics& usual,
                  const ballistics& onset) {
  // 10 of the 130 dB that a level of 1 stands for.
  constexpr float kOnsetRise = 0.076923065f;
  band_row output;
  for (size_t band = 0; band < kBands; ++band) {
    const auto attacked = [&](const ballistics& with) {
      return max_of(tvle_follow(state[band], input[band], with.attack[band]), input[band] + with.lag[band]);
    };
    // The higher candidate wins, so the slower fall decides. An unchanged input also comes here
    // and leaves the state as it is, since `fall` is negative.
    const float released =
        max_of(tvle_follow(state[band], input[band], usual.release[band]), state[band] + usual.fall[band]);
    const float rise = input[band] - state[band];
    output[band] = choose(rise > kOnsetRise, attacked(onset), choose(rise > 0.0f, attacked(usual), released));
  }
  return output;
}

}  // namespace

void tvle_excitation(const tvle_settings& settings, std::span<const exc_log_record> records,
                     tvle_scratch& scratch) {
  const float offset = kExcitationOffset + settings.input_reference();
  const band_row& weighting = kEarWeighting[settings.rate];
  for (size_t group = 0; group < settings.groups; ++group) {
    for (size_t band = 0; band < kBands; ++band) {
      scratch.excitation[group][band] =
          max_of(offset + records[group].level[band] + weighting[band], kHearingThreshold[band]);
    }
  }
  // The span covers the groups alone, so the total row is not part of its own sum. The groups
  // enter with the threshold of hearing already applied.
  scratch.excitation[settings.total_row()] = tvle_sum_groups({scratch.excitation.data(), settings.groups});
}

void tvle_loudness_analysis(const tvle_settings& settings, loudness_smoothers& smoothers, bool restart,
                            tvle_scratch& scratch) {
  const size_t total = settings.total_row();
  const auto smooth = [&](band_row& state, size_t row, const per_rate<ballistics>& usual,
                          const per_rate<ballistics>& onset) {
    // With the state equal to the input there is no rise, so the smoother starts from this block
    // and nothing fades in from old values.
    if (restart) state = scratch.excitation[row];
    state = smoothed(state, scratch.excitation[row], usual[settings.rate], onset[settings.rate]);
  };

  smooth(smoothers.slow, total, kSlow, kSlow);
  scratch.slow_loudness = tvle_specific_loudness(smoothers.slow);

  for (size_t group = 0; group < settings.groups; ++group) {
    smooth(smoothers.per_band[group], group, kPerBand, kPerBand);
    scratch.band_level[group] = smoothers.per_band[group];
  }
  // Sums the smoothed groups, as the total has no `per_band` smoother of its own. The next loop
  // reads this row, so it must be filled first.
  scratch.band_level[total] = tvle_sum_groups({smoothers.per_band.data(), settings.groups});

  for (size_t row = 0; row < settings.rows(); ++row) {
    smooth(smoothers.fast[row], row, kSlow, kFast);
    scratch.band_loudness[row] = tvle_specific_loudness(scratch.band_level[row]);
    scratch.fast_loudness[row] = tvle_specific_loudness(smoothers.fast[row]);
  }
  // Works from the smoothed excitations, not from `fast_loudness`; `settings.bands` lets it pass
  // over the empty band at 32000 Hz.
  scratch.total_loudness = tvle_total_loudness({smoothers.fast.data(), settings.rows()}, settings.bands);
}

}  // namespace talvo
