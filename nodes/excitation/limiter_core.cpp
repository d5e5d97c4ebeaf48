/*
 * Works out one limiting gain per step of 64 samples and fades the delayed audio of all active
 * channels to it. For each step the caller first pushes a boost, which fixes the ceiling, and then
 * calls `plim_core`, which measures the incoming peak, updates the gains and writes out the step
 * before. The total gain is bounded by a slow gain times a fast one, and both carry over from step
 * to step. A rate must be set before the first step, because the coefficients start as null. The
 * channels' memory belongs to the caller.
 */
#include "nodes/excitation/limiter_core.h"

#include <algorithm>
#include <utility>

#include "framework/bfp.h"
#include "nodes/simd.h"
#include "primitives/primitives.h"

namespace talvo {
namespace {

// clang-format off
constexpr plim_coef_set kCoefSets[] = {
    {48000, 0.9771728515625f,  0.0228271484375f,  0.994232177734375f, 0.005767822265625f,
            0.83123779296875f,  0.911712646484375f},
    {44100, 0.97515869140625f, 0.02484130859375f, 0.993743896484375f, 0.006256103515625f,
            0.8177490234375f,   0.904296875f},
    {32000, 0.9659423828125f,  0.0340576171875f,  0.991363525390625f, 0.008636474609375f,
            0.75787353515625f,  0.87054443359375f},
    {24000, 0.954833984375f,   0.045166015625f,   0.988525390625f,    0.011474609375f,
            0.690948486328125f, 0.83123779296875f},
};
// clang-format on

// The slow gain falls while the fast one is below -1.5 dB.
constexpr float kHardLimiting = 0.841400146484375f;
// Scales a fast gain at the threshold to 1, so the slow attack starts there with a factor of 1 and
// without a jump.
constexpr float kInverseHardLimiting = 1.1884765625f;

// A raised cosine, sin^2(pi (i + 0.5) / 128) to 15 bits. Its second half is one less the mirrored first.
constexpr auto plim_xfade_window = [] {
  constexpr int kFirstHalf[kLimiterStep / 2] = {
      5,    44,   123,  241,  398,  593,  827,  1098, 1406,  1749,  2128,  2542,  2989,  3468,  3978,  4518,
      5087, 5682, 6304, 6950, 7619, 8308, 9018, 9745, 10487, 11245, 12014, 12794, 13583, 14378, 15179, 15982};
  std::array<float, kLimiterStep> window{};
  for (size_t i = 0; i < kLimiterStep / 2; ++i) {
    window[i] = static_cast<float>(kFirstHalf[i]) / 32768;
    // The two halves add up to exactly 1: the first weight is 5/32768 and the last 1 - 5/32768.
    window[kLimiterStep - 1 - i] = 1 - window[i];
  }
  return window;
}();

void clear_rings(plim_lim_state& core) {
  for (plim_lim_channel& channel : core.channels) delay_clear(channel.ring);
}

// For a positive, finite divisor.
float divide(float dividend, float divisor) {
  // The divisor is mantissa * 2^-shift, and the reciprocal comes halved, hence the final 2. For 4
  // that is mantissa 0.5 and shift -3: 1 * 2^-3 * 2 = 0.25.
  const auto [mantissa, shift] = normalise(divisor);
  return dividend * recip_norm_newton(mantissa) * pow2(shift) * 2;
}

// Even an infinite sample must give a peak that can be divided by.
float measure_peak(const plim_lim_state& core, const float* samples, size_t channel_stride) {
  constexpr float kLargestPeak = pow2(100);
  f32x4 peak{};
  for (uint32_t c = 0; c < core.active_channels; ++c, samples += channel_stride) {
    const auto at = [&](size_t i) { return magnitude(load4(samples + i * kLanes)); };
    for (size_t i = 0; i < kLimiterStep / kLanes; i += 4) {
      peak = max_of(max_of(max_of(at(i), at(i + 1)), max_of(at(i + 2), at(i + 3))), peak);
    }
  }
  return min_of(largest_lane(peak), kLargestPeak);
}

// The gain must suit the step that goes out as well as the one that has come in.
void update_gain(plim_lim_state& core, float peak) {
  const plim_coef_set& coefs = *core.coefs;
  // The peaks count as the slow gain leaves them. With a slow gain of 1, a ceiling of 0.9999 and a
  // peak of 2, the fast target and the allowed gain are both 0.49995.
  const float level = core.slow_gain * max_of(peak, std::exchange(core.previous_peak, peak));
  const float fast_target = level > core.ceiling ? divide(core.ceiling, level) : 1.0f;
  const float allowed = core.slow_gain * fast_target;

  // An attack takes effect in full at once; the crossfade is what smooths it.
  if (core.gain > allowed) {
    core.fast_gain = fast_target;
    core.gain = allowed;
    core.held = false;
  } else if (std::exchange(core.held, true)) {
    // At 48 kHz a fast gain of 0.5 with a target of 1 goes to 1 - 0.5 * 0.8312 = 0.584. The gain
    // cannot fall in this branch, as it is already at or below `allowed`.
    core.fast_gain = fast_target + (core.fast_gain - fast_target) * coefs.fast_release;
    core.gain = min_of(allowed, max_of(core.slow_gain * core.fast_gain, core.gain));
  }

  // This changes the slow gain for the next step only. At 48 kHz a fast gain of 0.5 multiplies it
  // by about 0.9907; otherwise it creeps back towards 1.
  if (core.fast_gain < kHardLimiting) {
    core.slow_gain *= coefs.slow_attack + coefs.slow_attack_rest * kInverseHardLimiting * core.fast_gain;
  } else {
    core.slow_gain = core.slow_gain * coefs.slow_release + coefs.slow_release_rest;
  }
}

}  // namespace

// Each ring works on its own channel's storage, so the channels must stay where they are
// afterwards.
void plim_lim_create(plim_lim_state& core, std::span<plim_lim_channel> channels) {
  core = {.channels = channels};
  for (plim_lim_channel& channel : channels) delay_init(channel.ring, channel.storage.data(), kLimiterStep);
}

void plim_lim_reset(plim_lim_state& core) {
  core.gain = core.slow_gain = core.fast_gain = 1;
  core.previous_peak = 0;
  core.held = false;
  clear_rings(core);
}

void plim_lim_reset_boost(plim_lim_state& core) { core.boost = core.boost_target = 1 / kBoostScale; }

bool plim_lim_set_channels(plim_lim_state& core, uint32_t count) {
  if (count > core.channels.size()) return false;
  core.active_channels = count;
  return true;
}

bool plim_lim_set_rate(plim_lim_state& core, uint32_t rate_hz) {
  const plim_coef_set* const coefs = std::ranges::find(kCoefSets, rate_hz, &plim_coef_set::rate_hz);
  if (coefs == std::end(kCoefSets)) return false;
  // Setting the same rate again keeps the gains, so this may be called on every update.
  if (std::exchange(core.coefs, coefs) != coefs) core.slow_gain = core.fast_gain = 1;
  return true;
}

void plim_lim_set_enable(plim_lim_state& core, bool enabled) {
  if (enabled && !core.enabled && !core.test) clear_rings(core);
  core.enabled = enabled;
}

void plim_lim_set_test(plim_lim_state& core, bool test) {
  if (core.enabled && core.test && !test) clear_rings(core);
  core.test = test;
}

void plim_lim_set_boost(plim_lim_state& core, float amplitude) {
  core.boost_target = amplitude / kBoostScale;
}

void plim_lim_boost_step(plim_lim_state& core) {
  const float pole = core.coefs->boost_glide;
  // With a pole of 0.9117, a boost going from 1/256 to 2/256 reaches 1.0883/256 after one step.
  core.boost = core.boost * pole - (pole - 1) * core.boost_target;
}

void plim_lim_push_out_gain(plim_lim_state& core, float boost) {
  core.previous_out_gain = std::exchange(core.out_gain, boost);
  core.ceiling = divide(kLimiterPeak, kBoostScale * boost);
}

void plim_core(plim_lim_state& core, float* samples, size_t channel_stride) {
  // Must be read before `update_gain` replaces the gain: it is where the last fade ended.
  const float from = core.gain * core.previous_out_gain;
  update_gain(core, measure_peak(core, samples, channel_stride));
  const float to = core.gain * core.out_gain;

  float fade[kLimiterStep];
  for (size_t i = 0; i < kLimiterStep; ++i) {
    // A blend of the two ends never leaves the range between them, and both ends allow for the
    // delayed step's peak.
    fade[i] = from * (1 - plim_xfade_window[i]) + to * plim_xfade_window[i];
  }
  for (uint32_t c = 0; c < core.active_channels; ++c, samples += channel_stride) {
    delay_step(core.channels[c].ring, samples, [&](float delayed, size_t i) { return delayed * fade[i]; });
    vec_scale_inplace_f32(kBoostScale, samples, kLimiterStep);
  }
}

}  // namespace talvo
