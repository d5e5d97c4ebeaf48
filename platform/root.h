// The root of the tree is the bus that carries the audio, and the chain's control node: its parameters are
// the only ones that a host sets, and its methods turn them into the parameters of the nodes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "framework/node.h"
#include "nodes/qmf/frame.h"
#include "platform/band_map.h"
#include "platform/driven.h"
#include "platform/settings.h"

namespace talvo {

// One array of user values and the node parameter that receives it on the critical bands.
struct root_band_map {
  band_context* context;
  uint32_t set;
  bool stepped;
  zr_handle target;
  const zr_fixed* values;
};

// One of the root's computed values and the visualisation node's parameter behind it.
struct display_source {
  zr_id id;
  zr_handle source;
};

struct root_state {
  user_values user;
  band_context graphic_eq;
  band_context intelligent_eq;
  band_context optimizer;
  band_context regulator;
  std::array<root_band_map, 6> band_maps;

  zr_input input;
  node_settings written;
  std::array<zr_handle, std::size(kDrivenValues)> driven;
  zr_handle silent_channels;
  zr_handle custom_bands_on;
  zr_handle custom_centres;
  bool custom_centres_changed;
  std::array<display_source, 4> displays;

  alignas(qmf_slot) std::array<std::byte, kQmfAreaBytes> area;
};
static_assert(offsetof(root_state, user) == 0);

extern const zr_node_type root_bus;

extern const zr_param_callbacks version_sum_callbacks;
extern const zr_param_callbacks frequency_callbacks;
extern const zr_param_callbacks band_value_callbacks;
extern const zr_param_callbacks custom_centre_callbacks;
extern const zr_param_callbacks native_centre_callbacks;
extern const zr_param_callbacks display_callbacks;

}  // namespace talvo
