// The audio regulator's block step: a compressor in each critical band, with one gain for all channels.
//
// A fast tracker of the loudest channel's power drives a soft knee between two thresholds. These come from
// the device's tuning and from a ceiling that sinks while the peak limiter works hard. Three things keep the
// timbre: bands whose slowly tracked power exceeds its threshold less than the others' have that threshold
// lowered, a share of the mean attenuation goes to all bands, and a band's attenuation spreads to its
// neighbours. An isolated band has no part in the first and the last, nor in the mean.
//
// Levels, thresholds and gains are fractions of 260 dB, half the usual levels, unless they say otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nodes/excitation/records.h"

namespace talvo {

enum : zr_fixed { kPeakOnly, kDistortionAndPeak };

inline constexpr zr_fixed kFullTimbre = 16;

// The node's parameters; the first four are in 1/16 dB.
struct are_config {
  zr_fixed ovdr;  // how far the signal may push past the device's thresholds
  zr_fixed lbst;  // the boost that the limiter will apply
  zr_fixed gain;  // the gain between here and the limiter
  zr_fixed polg;  // the gain after the limiter
  zr_fixed mode;
  zr_fixed tpa;  // timbre preservation, from 0 to kFullTimbre
};

struct are_core {
  zr_rate_index rate;
  uint32_t channels;
  size_t bands;

  zr_fixed mode;
  float ovdr_half;
  float polg_half;
  float gain_half;
  bfp_value lbst_power;
  float tpa_factor;
  band_array<float> thr_low;  // the device's thresholds
  band_array<float> thr_high;
  band_array<bool> iso_user;

  // What follows from the isolates and the mode.
  band_array<int32_t> iso;  // 1 for an isolated band; the others are called linked
  size_t linked_count;
  band_array<float> weight_below;
  band_array<float> weight_own;
  band_array<float> weight_above;

  float lim_gain;  // a fraction of 130 dB
  float ceiling;   // likewise
  float common;
  band_array<float> fast_power;
  band_array<float> slow_power;

  band_array<float> pwr_disp;   // the fast levels as they would reach the limiter
  band_array<float> gain_disp;  // the final gains, as fractions of 130 dB
};

// Takes a supported format. A new one starts the core afresh, without thresholds or isolates.
void are_configure(are_core& core, const are_config& config, zr_rate_index rate, uint32_t channels);
void are_set_high_thresholds(are_core& core, const band_array<zr_fixed>& q4);
void are_set_low_thresholds(are_core& core, const band_array<zr_fixed>& q4);
void are_set_isolates(are_core& core, const band_array<zr_fixed>& flags);
// To be called after any of the above.
void are_link_bands(are_core& core);

inline void are_set_limiter_gain(are_core& core, zr_fixed q7) {
  core.lim_gain = kLevelPerQ7 * static_cast<float>(q7);
}
void are_regulate(are_core& core, std::span<exc_lin_record> records);

// In 1/16 dB, rounded down to whole dB.
void are_power_to_display(band_array<zr_fixed>& out, const are_core& core);
void are_gain_to_display(band_array<zr_fixed>& out, const are_core& core);

}  // namespace talvo
