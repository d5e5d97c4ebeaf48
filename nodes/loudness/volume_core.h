// The signal processing of the volume node, on the records of the log bus. A block goes through these stages:
//
//   excitation      the levels as the ear receives them
//   events          silences and sudden drops, after which everything starts afresh
//   loudness        of every band and group
//   change          how much the spectrum is moving, and with it how fast the gains may
//   leveller        one slow gain towards the target loudness
//   band leveller   fast gains for what departs from that
//   dynamic EQ      gains towards a preset spectral balance
//   modeller        the gain that stands for the playback level
//   synthesis       from all these gains in loudness to gains in level
#pragma once

#include <cstdint>
#include <span>

#include "nodes/loudness/volume_analysis.h"
#include "nodes/loudness/volume_band_leveller.h"
#include "nodes/loudness/volume_dynamic_eq.h"

namespace talvo {

struct tvle_compute_state {
  tvle_settings settings;
  tvle_detector detector;
  loudness_smoothers smoothers;
  tvle_leveller leveller;
  tvle_band_leveller band_leveller;
  tvle_deq_record deq;
};

// Discards all history and leaves everything switched off. A refused format changes nothing.
zr_status tvle_configure(tvle_compute_state& core, uint32_t groups, zr_rate_index rate);

// Switching the node off also switches off the leveller and the modeller, until they are enabled again.
void tvle_set_enable(tvle_compute_state& core, bool on);
void tvle_set_leveller_enable(tvle_compute_state& core, bool on);
void tvle_set_modeller_enable(tvle_compute_state& core, bool on);
void tvle_set_deq_enable(tvle_compute_state& core, bool on);

void tvle_set_leveller_amount(tvle_compute_state& core, uint32_t amount);
void tvle_set_deq_amount(tvle_compute_state& core, float amount);

// In fractions of 130 dB.
void tvle_set_digital_volume(tvle_compute_state& core, float level);
void tvle_set_analog_volume(tvle_compute_state& core, float level);
void tvle_set_input_target(tvle_compute_state& core, float level);
void tvle_set_output_target(tvle_compute_state& core, float level);

void tvle_request_reset(tvle_compute_state& core);

// One record for each group. Unless the node is switched off, the scratch then holds the block's gains.
void tvle_compute(tvle_compute_state& core, std::span<exc_log_record> records, tvle_scratch& scratch);

// The first group's gains, in 1/16 dB and rounded down, with the equalizer's added once more while it is on,
// to make its shape plain.
void tvle_show_gains(const tvle_settings& settings, const tvle_scratch& scratch, display_gains& dig);

}  // namespace talvo
