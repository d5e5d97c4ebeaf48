// The complex QMF banks. Analysis turns each hop of 64 samples into one value for each of 64 bands,
//
//   X(k) = 1/128 sum over n of c(n) x(-n) exp(i pi (k + 1/2) (2 (n mod 128) - 1) / 128),
//
// by folding the windowed history to 64 complex values and transforming those. Synthesis does the reverse,
// and the two together delay the signal by 577 samples, with an error about 60 dB below it.
//
// One bank, with its tables and its transform, serves all channels; each channel has a history of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nodes/qmf/frame.h"
#include "nodes/simd.h"
#include "primitives/primitives.h"

namespace talvo {

inline constexpr size_t kQmfWindowHops = 10;
extern const std::array<float, kQmfWindowHops * kQmfBands> qmf_prototype;

struct qmf_bank_config {
  uint32_t bands = kQmfBands;                        // or 32
  std::span<const float> prototype = qmf_prototype;  // ten hops long, or eight
  bool aligned_phases = true;                        // without it, each band keeps a phase of its own
};

// Four neighbouring positions within a hop share a vector.
inline constexpr size_t kQmfGroups = kQmfBands / kLanes;

// Nine hops: for analysis the old samples, for synthesis the sums that have begun for the coming ones.
using qmf_history = std::array<std::array<f32x4, kQmfWindowHops - 1>, kQmfGroups>;

struct qmf_bank {
  // Rotates an even band and the odd one above it: the factors for the parts, and for the parts exchanged.
  struct pair_rotation {
    f32x4 straight;
    f32x4 crossed;
  };

  size_t bands;
  fft_c32_spec* transform;  // null until the bank is set up
  uint8_t* work;
  std::array<std::array<f32x4, kQmfWindowHops>, kQmfGroups> window;
  std::array<c32x4, kQmfGroups> time_twiddles;
  std::array<pair_rotation, kQmfBands / 2> band_twiddles;
};

// These allocate the transform. They return false, holding nothing, if that fails or `config` is impossible.
bool qmf_analysis_init(qmf_bank& bank, const qmf_bank_config& config = {});
bool qmf_synthesis_init(qmf_bank& bank, const qmf_bank_config& config = {});
void qmf_bank_release(qmf_bank& bank);

// One block of four hops.
void qmf_analysis_block(const qmf_bank& bank, qmf_history& history,
                        std::span<qmf_bands* const, kQmfSlots> out, const float* samples);
void qmf_synthesis_block(const qmf_bank& bank, qmf_history& history, float* samples,
                         std::span<const qmf_bands, kQmfSlots> in);

}  // namespace talvo
