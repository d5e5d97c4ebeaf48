// The numbers behind the display: summed gains and smoothed levels in the critical bands, and both again in
// bands of the host's choice. All results are in 1/16 dB, from kDisplayMin to kDisplayMax.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nodes/excitation/records.h"

namespace talvo {

// The critical bands that make up one custom band; there may be none.
struct band_range {
  uint8_t start;
  uint8_t end;
};

struct visq_core {
  zr_rate_index rate;
  bfp_value exc_offset;  // a power factor
  display_gains gain_sums;
  band_array<float> smoothed;           // powers, 1.0 being just above the top of the display
  band_array<band_range> custom_bands;  // empty beyond the host's count
  int32_t custom_count;                 // of the last sharing out
};

void visq_set_exc_offset(visq_core& core, zr_fixed offset_q4);

// Each source is null or a node's display gains.
void visq_sum_gains(visq_core& core, zr_fixed offset_q4, std::span<const zr_fixed* const> sources);

// Takes one block's band powers, each `powers[band] * 2^shift`.
void visq_smooth_excitations(visq_core& core, std::span<const float, kBands> powers, int32_t shift);
void visq_excitations_to_display(const visq_core& core, band_array<zr_fixed>& levels);

// Shares the critical bands out among custom bands with these centres in Hz.
void visq_map_custom_bands(visq_core& core, std::span<const zr_fixed> centres);

// The mean gain and the total level of a custom band; both are 0 for an empty one.
zr_fixed visq_custom_gain(const visq_core& core, band_range range);
zr_fixed visq_custom_excitation(const visq_core& core, band_range range);

}  // namespace talvo
