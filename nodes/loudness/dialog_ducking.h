// What the dialog enhancer does to the groups that do not carry the dialog.
//
// The ducker keeps their background a margin below the boosted dialog, band by band, and moves too slowly to
// be heard pumping. The crossfade covers the case in which the first group is silent and the dialog, if there
// is any, must be in the second: that group then gets a boost of its own in place of its ducking.
#pragma once

#include "nodes/loudness/dialog_analysis.h"

namespace talvo {

struct dele_ducker_tuning {
  float step;         // by which a gain may move in one block
  float slow_memory;  // of the speech score and the backgrounds
  float target_memory;
};

struct dele_ducked_group {
  band_row background;  // the group's level in the pauses of the dialog
  band_row target;      // the gain that would keep the margin; never positive
  band_row steps;       // the gain reached so far, as a whole number of steps from -32768 to 0
  band_row gain;        // the result, scaled by the amount of ducking
};

struct dele_ducker {
  dele_ducker_tuning tuning;
  size_t bands;
  band_row margin;
  float factor;      // the amount, from 0 to 1
  float slow_score;  // the dialog group's speech score over the last seconds
  float dominance;   // from 0 to 1: how much more like speech it is than the side group
  dele_ducked_group side;
  dele_ducked_group surrounds;
};

void dele_ducker_setup(dele_ducker& ducker, zr_rate_index rate);
void dele_ducker_set_amount(dele_ducker& ducker, int sixteenths);
void dele_ducker_clear(dele_ducker& ducker);
// Leaves its results in the groups' `gain`. `dialog_level` includes the boost, and `surround_level` is null
// when there are only two groups.
void dele_ducker_process(dele_ducker& ducker, const band_row& dialog_level, const dele_analysis& dialog,
                         const dele_analysis& side, const band_row* surround_level);

struct dele_group1_crossfade {
  float step;
  float mix;  // the share of the side group's own boost in its gain; the rest is its ducking
};

void dele_group1_crossfade_setup(dele_group1_crossfade& crossfade, zr_rate_index rate);
void dele_group1_crossfade_clear(dele_group1_crossfade& crossfade);
void dele_group1_crossfade_process(dele_group1_crossfade& crossfade, const band_row& dialog_power,
                                   const band_row& side_power);

}  // namespace talvo
