// Surround channels over a front pair of loudspeakers. A decorrelator pulls the two surrounds apart, a
// symmetric 2 x 2 matrix of complex weights cancels their crosstalk, and the result either replaces them or
// joins left and right along with the centre.
#pragma once

#include <array>
#include <cstdint>

#include "nodes/qmf/slot_ring.h"

namespace talvo {

struct tvsq_config {
  bool on;
  uint32_t ofmt;  // 0 for two outputs, 1 for six
  uint32_t angl;
  uint32_t dcor;
  uint32_t sbnd;  // slot values below this one pass unfiltered
  zr_rate_index rate;
  uint32_t channels;
  std::array<uint32_t, kMaxChannels> positions;  // in the frame, by `speaker`
  qmf_channel* frame;
};

enum class tvsq_result { ok, bad_channels, bad_ofmt, bad_rate, bad_angl, bad_dcor, bad_sbnd };

inline constexpr uint32_t kDecorrelatorSlots = 5;  // for a delay of four

// Arrays of two are left and right.
struct tvsq_core {
  tvsq_config config;  // the last one accepted
  qmf_slot same_side;
  qmf_slot other_side;

  qmf_slot_ring rings[2];
  qmf_slot storage[2 * kDecorrelatorSlots];
  uint32_t slots_to_flush;
  uint32_t positions_before_flush[2];
};

struct tvsq_work {
  qmf_slot fronts[3];
  qmf_slot sums[2];  // of surround and back
  qmf_slot decorrelated[2];
  qmf_slot virtualised[2];
  qmf_slot term;
};

// A core of zero bytes has no configuration yet. A refused one leaves the core as it was.
tvsq_result tvsq_configure(tvsq_core& core, const tvsq_config& config);

uint32_t tvsq_out_channels(const tvsq_core& core);
uint32_t tvsq_headroom(const tvsq_core& core);  // in doublings

// Renders one block in place. The input must be 5.1 or 7.1; the outputs are in the usual order.
void tvsq_process_core(tvsq_core& core, tvsq_work& work);

}  // namespace talvo
