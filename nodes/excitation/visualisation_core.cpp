// Sums, smoothing and the mapping of custom bands for the display.
#include "nodes/excitation/visualisation_core.h"

#include <algorithm>
#include <numeric>

namespace talvo {
namespace {

// Smoothed powers are kept 2^12 lower than they are shown, which is 36.1 dB.
constexpr int32_t kDisplayOctaves = 12;

// A half-life of 50 ms.
struct smoothing {
  float old_share;
  float new_share;
};
// Each old share is 2^(-t / 50 ms) for a block that lasts t. The numbers fit 256 samples: 5.33 ms
// at 48000 Hz, and 2^(-5.33 / 50) is 0.9287. The shares add up to 1, so a steady power settles at
// its own value.
constexpr per_rate<smoothing> kSmoothing = {.at_48000 = {0.9287314f, 0.07126859f},
                                            .at_44100 = {0.9226787f, 0.07732132f},
                                            .at_32000 = {0.8950251f, 0.104974926f}};

// The lower bound keeps zero and negative powers out of the logarithm. A smoothed 2^-11 is shown
// 2^12 higher, as one octave or 3.01 dB; that is 48.2 sixteenths, floored to 48.
zr_fixed display_level(float smoothed) {
  constexpr float kFarBelowDisplay = pow2(-23);
  constexpr bfp_value kOctave = {0.752575f, -4};  // 3.01 dB as a fraction of 64 dB
  constexpr float kQ4PerUnit = 64 * kQ4PerDb;
  const float level = bfp_log2(max_of(smoothed, kFarBelowDisplay), kDisplayOctaves, kOctave);
  return static_cast<zr_fixed>(floor_to_int(clamp_to(level * kQ4PerUnit, kDisplayMin, kDisplayMax)));
}

}  // namespace

// Full scale is shown at the top of the display.
void visq_set_exc_offset(visq_core& core, zr_fixed offset_q4) {
  const auto [mantissa, exponent] = amplitude_from_q4(offset_q4 + kDisplayMax);
  core.exc_offset = {mantissa * mantissa, static_cast<int16_t>(2 * exponent)};
}

// Only the finished sums are clamped, so opposite gains cancel whatever the order of the sources.
// If all sources are null, each band shows the offset alone.
void visq_sum_gains(visq_core& core, zr_fixed offset_q4, std::span<const zr_fixed* const> sources) {
  display_gains sums;
  sums.fill(offset_q4);
  for (const zr_fixed* source : sources) {
    if (!source) continue;
    for (size_t band = 0; band < kBands; ++band) {
      sums[band] = static_cast<zr_fixed>(sums[band] + source[band]);
    }
  }
  for (size_t band = 0; band < kBands; ++band) {
    core.gain_sums[band] = std::min(std::max(sums[band], kDisplayMin), kDisplayMax);
  }
}

void visq_smooth_excitations(visq_core& core, std::span<const float, kBands> powers, int32_t shift) {
  const float mantissa = core.exc_offset.mantissa;
  const float scale = bounded_pow2(core.exc_offset.exponent - kDisplayOctaves + shift);
  const auto [old_share, new_share] = kSmoothing[core.rate];
  for (size_t band = 0; band < kBands; ++band) {
    // Each new power is held within 1 and the shares add up to 1, so one huge block cannot pin the
    // display for long.
    const float power = clamp_to(powers[band] * mantissa * scale, -1.0f, 1.0f);
    core.smoothed[band] = power * new_share + core.smoothed[band] * old_share;
  }
}

void visq_excitations_to_display(const visq_core& core, band_array<zr_fixed>& levels) {
  for (size_t band = 0; band < kBands; ++band) levels[band] = display_level(core.smoothed[band]);
}

// A custom band reaches as far above its centre as it began below it, but at most half-way to the next
// centre.
void visq_map_custom_bands(visq_core& core, std::span<const zr_fixed> centres) {
  const auto half_rate = static_cast<int32_t>(zr_rate_from_index(core.rate) / 2);
  core.custom_bands = {};
  core.custom_count = static_cast<int32_t>(centres.size());
  int32_t edge = 0;
  uint8_t band = 0;
  for (size_t custom = 0; custom < centres.size(); ++custom) {
    const int32_t next = custom + 1 < centres.size() ? centres[custom + 1] : half_rate;
    const int32_t midpoint = (centres[custom] + next) / 2;
    const int32_t mirrored = 2 * centres[custom] - edge;
    // With centres 100, 300, 1000 and 3000, the first three edges fall at 200, 400 and 1600 Hz:
    // for 300, `mirrored` is 2 * 300 - 200 = 400, below the midpoint of 650. `mirrored` turns
    // negative when a centre lies below half the last edge, as in a falling list; the midpoint
    // then serves.
    edge = mirrored < 0 ? midpoint : std::min(mirrored, midpoint);

    // Each range starts where the last one ended, so no critical band is counted twice. If the
    // edge has not passed another centre, the range stays empty.
    const uint8_t start = band;
    while (band < band_count(core.rate) && vis_band_centres[core.rate][band] < edge) ++band;
    core.custom_bands[custom] = {start, band};
  }
}

zr_fixed visq_custom_gain(const visq_core& core, band_range range) {
  if (range.start == range.end) return 0;
  const int32_t sum =
      std::accumulate(core.gain_sums.begin() + range.start, core.gain_sums.begin() + range.end, 0);
  // The division drops the fraction towards zero: gains of 3 and 4 give 3, and -3 and -4 give -3.
  return static_cast<zr_fixed>(sum / (range.end - range.start));
}

zr_fixed visq_custom_excitation(const visq_core& core, band_range range) {
  if (range.start == range.end) return 0;
  // Powers are added before the logarithm, so two equally strong bands show about 3 dB above one.
  return display_level(
      std::accumulate(core.smoothed.begin() + range.start, core.smoothed.begin() + range.end, 0.0f));
}

}  // namespace talvo
