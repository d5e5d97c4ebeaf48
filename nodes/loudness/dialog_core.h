// The dialog enhancer's work on one block of the log bus.
//
// Dialog is expected in the first group, which is the mid signal or the centre channel. That group is boosted
// and the others are ducked. The second group is analysed and given a boost in just the same way, both to
// compare the first with and to stand in when the first is silent.
//
//   level -> smoother -+-> speech detector -+-> threshold, active level -+-> boost of the first group
//                      +-> noise floor -----+-> bandwidth weight --------+-> ducking of the others
#pragma once

#include <span>

#include "nodes/loudness/dialog_boost.h"
#include "nodes/loudness/dialog_ducking.h"
#include "nodes/loudness/dialog_presence.h"
#include "nodes/loudness/dialog_speech.h"

namespace talvo {

// The stages of a group that may carry dialog.
struct dele_candidate {
  dele_level_smoother smoother;
  dele_speech_detector detector;
  dele_noise_floor noise;
  dele_active_level active;
  dele_boost boost;
};

struct dele_core {
  zr_rate_index rate;
  dele_candidate mid;
  dele_candidate side;
  dele_level_smoother surround_smoother;
  dele_bandwidth_weight bandwidth;
  band_row dialog_level;  // after the boost, over the last seconds
  dele_ducker ducker;
  dele_group1_crossfade crossfade;
};

// Starts afresh at a rate, with both amounts at 0.
void dele_configure(dele_core& core, zr_rate_index rate);
// Forgets the signal so far and keeps the settings.
void dele_clear(dele_core& core);
// Both from 0 to 16.
void dele_set_amount(dele_core& core, int amount);
void dele_set_ducking(dele_core& core, int ducking);

// Adds the block's gains to two or three records and shows the first group's in `display`. The levels are
// judged as if `attenuation` had been added to them.
void dele_compute(dele_core& core, std::span<exc_log_record> records, display_gains& display,
                  float attenuation);

}  // namespace talvo
