// A look-ahead limiter with one gain for all channels. It measures the peak of each step of 64 samples, and
// fades to the gain that this calls for while the step before it goes out, so the gain never jumps and never
// comes late. A slow second gain turns the level down while the fast one has to work hard, which keeps
// sustained overload from pumping. A boost glides in on top.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nodes/excitation/delay_ring.h"

namespace talvo {

inline constexpr uint32_t kLimiterStep = 64;  // samples, and the look-ahead
inline constexpr uint32_t kLimiterRingFloats = delay_storage(kLimiterStep);
inline constexpr float kLimiterPeak = 0.9998999834060669f;

// Boosts are held as fractions of this gain.
inline constexpr float kBoostScale = 256;

// Poles and weights per step.
struct plim_coef_set {
  uint32_t rate_hz;
  float slow_attack;
  float slow_attack_rest;
  float slow_release;
  float slow_release_rest;
  float fast_release;
  float boost_glide;
};

struct plim_lim_channel {
  alignas(16) std::array<float, kLimiterRingFloats> storage;
  sample_delay_ring ring;
};

struct plim_lim_state {
  std::span<plim_lim_channel> channels;  // all that there is room for
  uint32_t active_channels = 0;
  const plim_coef_set* coefs = nullptr;
  bool enabled = false;
  bool test = false;  // the owner clips instead of calling `plim_core`

  float boost_target = 1 / kBoostScale;
  float boost = 1 / kBoostScale;
  float out_gain = 1 / kBoostScale;  // the boost of this step
  float previous_out_gain = 1 / kBoostScale;
  float ceiling = 1;  // the largest input that this boost leaves below the peak

  float previous_peak = 0;
  float gain = 1;  // at the end of the current step
  float slow_gain = 1;
  float fast_gain = 1;  // relative to the slow one
  bool held = false;    // a release starts only after one step of holding
};

void plim_lim_create(plim_lim_state& core, std::span<plim_lim_channel> channels);
void plim_lim_reset(plim_lim_state& core);
void plim_lim_reset_boost(plim_lim_state& core);

// These two change nothing and return false for what the core cannot do.
bool plim_lim_set_channels(plim_lim_state& core, uint32_t count);
bool plim_lim_set_rate(plim_lim_state& core, uint32_t rate_hz);

// Whenever limiting resumes, it starts from silence.
void plim_lim_set_enable(plim_lim_state& core, bool enabled);
void plim_lim_set_test(plim_lim_state& core, bool test);

void plim_lim_set_boost(plim_lim_state& core, float amplitude);
// Moves `boost` one step towards its target.
void plim_lim_boost_step(plim_lim_state& core);
// Before each step: the boost that it fades to, as a fraction of `kBoostScale`. The ceiling follows from it.
void plim_lim_push_out_gain(plim_lim_state& core, float boost);

// One step, in place, on planar channels that lie `channel_stride` samples apart.
void plim_core(plim_lim_state& core, float* samples, size_t channel_stride);

// Replaces a step's samples by `shape(delayed sample, position in the step)`.
template <class Shape>
void delay_step(sample_delay_ring& ring, float* samples, Shape shape) {
  for (uint32_t start = 0; start < kLimiterStep; start += kDelayRun) {
    float delayed[kDelayRun];
    delay_read_block32(ring, delayed, kLimiterStep - kDelayRun);
    delay_write_block32(ring, samples + start);
    for (size_t i = 0; i < kDelayRun; ++i) samples[start + i] = shape(delayed[i], start + i);
  }
}

}  // namespace talvo
