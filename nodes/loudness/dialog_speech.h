// The dialog enhancer's first look at a group: its smoothed band levels, and how much they move like speech.
//
// Speech changes its spectrum with every syllable, while noise and held notes do not. The detector compares
// the mean spectrum of the last 0.1 s with that of the 0.1 s before, averages the difference over 0.4 s, and
// lets a score drift after it. It knows nothing else of speech: anything with such a rhythm scores as high.
#pragma once

#include "nodes/loudness/dialog_analysis.h"

namespace talvo {

// The share of a step that the smoother takes in one block, as a parabola over the size of the step.
struct dele_step_response {
  float quadratic;
  float linear;
  float constant;
};

// Follows large steps quickly and small ones slowly, and rises faster than it falls.
struct dele_level_smoother {
  dele_step_response rising;
  dele_step_response falling;
  band_row level;
};

void dele_level_smoother_setup(dele_level_smoother& smoother, zr_rate_index rate);
void dele_level_smoother_clear(dele_level_smoother& smoother);
// `attenuation` is added to every level first.
const band_row& dele_level_smoother_process(dele_level_smoother& smoother, const band_row& level,
                                            float attenuation);

// Levels as linear powers, 1 for 0 dB. A spectrum that exceeds that is scaled down by whole powers of two
// until it fits, and bands that lie some 75 dB under the loudest count as empty.
band_row dele_band_powers(const band_row& level, size_t bands);

// From 0 for equal power spectra to 1 for two that share no energy.
float dele_spectral_change(const band_row& before, const band_row& now);

inline constexpr uint32_t kLongestSyllable = 18;  // blocks
inline constexpr uint32_t kSyllablesAveraged = 4;

// The mean of the latest power spectra, summed afresh in every block: powers span too wide a range for a
// running sum to forget a loud one.
struct dele_ring_mean {
  dele_history<band_array<double>, kLongestSyllable> weighted;
  float weight;
};

using dele_frame_delay = dele_history<band_row, kLongestSyllable>;

// A running sum, replaced once a lap by the lap's own total so that rounding errors cannot pile up.
struct dele_running_mean {
  dele_history<float, kSyllablesAveraged * kLongestSyllable> weighted;
  float weight;
  float lap_total;
  float sum;
};

struct dele_speech_detector {
  dele_ring_mean spectrum;
  dele_frame_delay earlier_spectrum;
  dele_running_mean change;
  float score;
};

void dele_speech_detector_setup(dele_speech_detector& detector, zr_rate_index rate);
void dele_speech_detector_clear(dele_speech_detector& detector);
// Returns the speech score.
float dele_speech_detector_process(dele_speech_detector& detector, const band_row& power);

}  // namespace talvo
