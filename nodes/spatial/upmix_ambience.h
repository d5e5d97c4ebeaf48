// The upmixer's ambience. A decorrelator can make three more signals of the two that the steering leaves, by
// delaying each band differently; every speaker then gets its direct part and its own mix of the two or five.
#pragma once

#include <array>
#include <cstdint>

#include "nodes/spatial/upmix_steering.h"

namespace talvo {

// All zeros is the state after a reset.
struct ngsq_decorrelator {
  static constexpr uint32_t kLength = 32;  // slots

  std::array<qmf_slot, kLength> left;
  std::array<qmf_slot, kLength> right;
  uint32_t position;  // where the next slot goes
};

// Fills the three decorrelated ambience signals from the two plain ones.
void ngsq_decorrelate(ngsq_decorrelator& decorrelator, ngsq_signals& signals);

// Puts the mode's outputs into the frame: in place of the upmixed pair, on top of any other input channel.
void ngsq_ambience_mix(qmf_frame frame, const ngsq_mode& mode, const ngsq_signals& signals,
                       bool decorrelated);

}  // namespace talvo
