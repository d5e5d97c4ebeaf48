// Tells the volume node when to adapt. A change of gain goes unnoticed while the sound itself is changing, so
// the levellers and the equalizer move at such moments and hold still through sustained sounds. A silence or
// a sudden drop is taken for the start of another programme.
#pragma once

#include <cstdint>

#include "nodes/loudness/volume_rows.h"

namespace talvo {

// The pace at which the node settles after an event or a change: halfway in a quarter of a second.
inline constexpr auto kSettlingMemory =
    for_each_rate([](zr_rate_index rate) { return memory_from_half_life(rate, 0.25); });

struct tvle_detector {
  // Events
  bool reset_request;  // makes the next block an event
  bool reset_mark;     // this block is one: what has been learnt about the programme is void
  bool resume_mark;    // this block ends a silence
  float adapt_weight;  // scales memories: next to 0 after an event, rising to 1 while there is sound
  uint32_t silence_count;
  bool drop_seen;
  band_row previous;  // the excitations of the last two blocks
  band_row second_previous;

  // Spectral change, from 0 to 1
  float change_held;
  float wchange_held;   // the same, counted only as far as the spectrum has distinct peaks
  bool wchange_rising;  // this block has set a new peak of that
  float skew_smoothed;
  band_row prev_activity;

  bool restarting() const { return reset_mark || resume_mark; }
};

// Each band's power relative to the strongest, to the nearest step of 6.5 dB.
band_row tvle_relative_powers(const band_row& excitation, size_t bands);

void tvle_init_detector(const tvle_settings& settings, tvle_detector& detector);

// These run before and after the loudness analysis.
void tvle_detect_events(const tvle_settings& settings, tvle_detector& detector, const tvle_scratch& scratch);
void tvle_detect_change(const tvle_settings& settings, tvle_detector& detector, const tvle_scratch& scratch);

}  // namespace talvo
