// The upmixer's modes: for each combination of input and output layout, which pair of channels is upmixed,
// where the speakers lie on the circle of its directions, and what each speaker gets of its ambience.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nodes/stream.h"

namespace talvo {

// A direction is a position on a circle: 0 is the pair's left channel alone, 256 both in phase, 512 the right
// channel alone and 768 both in opposite phase.
inline constexpr int32_t kCirclePositions = 1024;

// The arc between two neighbouring speakers, from the bound of the sector before it.
struct ngsq_sector {
  int32_t bound;  // the first position beyond it
  speaker first;
  speaker second;
  // Undoes the panning between the two: the left channel's weights in the first and second speaker, then the
  // right channel's.
  std::array<int16_t, 4> matrix;
};
inline constexpr float kMatrixUnity = 4096;

// A whole circle of them, by rising position.
using ngsq_panning_set = std::span<const ngsq_sector>;

// The ambience of the left and right channel, then the three signals that the decorrelator makes of them.
inline constexpr size_t kPlainSources = 2;
inline constexpr size_t kAmbienceSources = 5;

struct ngsq_output {
  speaker channel;
  int32_t quarter_turns;  // of its direct part's phase: 1, -1 or 0
  // Over all of a mode's outputs the squares of either set add up to 2, one for each channel of the pair.
  std::array<float, kPlainSources> plain_gains;
  std::array<float, kAmbienceSources> decorrelated_gains;
};

struct ngsq_mode {
  enum centre_rule { kEitherCentre, kSharedCentre, kCleanCentre };

  uint32_t input_channels;
  uint32_t output_channels;
  centre_rule centre;
  speaker left;
  speaker right;
  ngsq_panning_set sectors;
  std::span<const ngsq_output> outputs;
};

// Null when no mode makes that output of that input.
const ngsq_mode* ngsq_select_mode(uint32_t input_channels, uint32_t output_channels, bool clean_centre);

}  // namespace talvo
