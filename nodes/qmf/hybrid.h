// The three lowest QMF bands are too wide for the processing of the bass, so 13-tap filters split them
// further. The filters of a band add up to a plain delay of six slots, so merging is a sum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nodes/qmf/frame.h"

namespace talvo {

inline constexpr size_t kHybridDelay = 6;  // slots

// The bits of a mode. Without the first, the bands are split 6:2:2 into ten values.
inline constexpr uint32_t kHybridSplit844 = 1;
inline constexpr uint32_t kHybridByFrequency = 4;  // 8:4:4 in the order of a `qmf_slot`, not of the filters

struct qmf_hybrid_synthesis_record {
  uint32_t mode;
};

struct qmf_hybrid {
  // Twelve old slots and the four of a block, the oldest first.
  struct history {
    float re[2 * kHybridDelay + kQmfSlots];
    float im[2 * kHybridDelay + kQmfSlots];
  };

  alignas(16) std::array<history, kSplitBands> bands;
  uint32_t mode;
};

// Both return null for an unknown mode.
qmf_hybrid* qmf_hybrid_analysis_init(uint32_t mode, qmf_hybrid& record);
qmf_hybrid_synthesis_record* qmf_hybrid_synthesis_init(uint32_t mode, qmf_hybrid_synthesis_record& record);

// Splits bands 0 to 2 of a block's slots into the hybrid values at the head of `out`'s slots.
void qmf_hybrid_analysis(qmf_hybrid& record, qmf_channel& out, std::span<qmf_bands* const, kQmfSlots> in);

// Sums one slot's hybrid values into bands 0 to 2.
void qmf_hybrid_synthesis(const qmf_hybrid_synthesis_record& record, qmf_bands& out, const qmf_slot& in);

}  // namespace talvo
