// The equalizers, the optimizer and the regulator are tuned on up to 40 bands of the user's choosing, but
// their nodes work on the critical bands. This maps the one onto the other, linearly in frequency.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/descriptor.h"
#include "nodes/excitation/bands.h"

namespace talvo {

inline constexpr uint32_t kMaxUserBands = 40;
using user_bands = std::array<zr_fixed, kMaxUserBands>;

// The optimizer lists a channel identifier and its gains for each channel, then ZR_CHAN_EMPTY.
inline constexpr uint32_t kOptimizerValues = kMaxChannels * (1 + kMaxUserBands) + 1;
using mapped_values = std::array<zr_fixed, kMaxChannels*(1 + kBands) + 1>;

// One feature's user bands. Up to three arrays of values, its value sets, can be given on them.
struct band_context {
  user_bands frequencies;  // Hz, ascending; the storage of the parameter

  uint32_t bands;
  uint32_t lists;  // how many lists of `bands` values follow each other in an array
  bool channel_prefixed;
  zr_rate_index rate;

  // Each critical band lies above one user band, which gets a weight of up to 0.5; the next gets the rest.
  band_array<uint32_t> lower;
  band_array<float> weight;

  bool frequencies_changed;
  bool weights_valid;
  uint32_t changed_sets;  // one bit for each value set
  uint32_t mapped_sets;

  void reset(uint32_t list_count, bool prefixed);
  void mark_frequencies();
  void mark_values(uint32_t set);
  // Whatever has been mapped is mapped again.
  void set_rate(zr_rate_index new_rate);
  // New counts make the frequencies meaningless, so nothing is mapped until they have been set again.
  void set_counts(uint32_t band_count, uint32_t list_count);

 private:
  void invalidate();
};

// Does the work that is pending for one value set and returns how many values it wrote, which is 0 if none
// was. A stepped set holds switches, and each critical band takes that of the nearer user band.
size_t root_map_bands(band_context& context, mapped_values& out, const zr_fixed* values, bool stepped,
                      uint32_t set);

}  // namespace talvo
