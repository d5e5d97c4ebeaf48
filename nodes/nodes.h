// Every type of node, in the order of the chain, for the tree that strings them together.
#pragma once

#include "framework/node.h"

namespace talvo {

extern const zr_node_type gndb_node;  // qmf/gain.cpp
extern const zr_node_type fqmf_node;  // qmf/forward.cpp
extern const zr_node_type ngsq_node;  // spatial/upmixer.cpp
extern const zr_node_type fshq_node;  // qmf/shuffle.cpp

extern const zr_node_type le_bus;     // excitation/buses.cpp
extern const zr_node_type q2le_node;  // excitation/log_analysis.cpp
extern const zr_node_type scle_node;  // spatial/surround_compressor.cpp
extern const zr_node_type dele_node;  // loudness/dialog.cpp
extern const zr_node_type tvle_node;  // loudness/volume.cpp
extern const zr_node_type legq_node;  // excitation/log_gain.cpp

extern const zr_node_type rshq_node;  // qmf/shuffle.cpp
extern const zr_node_type gq_node;    // qmf/gain.cpp
extern const zr_node_type tvsq_node;  // spatial/speaker_virtualizer.cpp
extern const zr_node_type thq_node;   // spatial/headphone_virtualizer.cpp
extern const zr_node_type dmxq_node;  // qmf/downmix.cpp

extern const zr_node_type e_bus;     // excitation/buses.cpp
extern const zr_node_type q2e_node;  // excitation/linear_analysis.cpp
extern const zr_node_type eqe_node;  // excitation/equalizer.cpp
extern const zr_node_type are_node;  // excitation/regulator.cpp
extern const zr_node_type egq_node;  // excitation/linear_gain.cpp

extern const zr_node_type visq_node;  // excitation/visualisation.cpp
extern const zr_node_type umxq_node;  // qmf/padding.cpp
extern const zr_node_type rqmf_node;  // qmf/reverse.cpp
extern const zr_node_type plim_node;  // excitation/limiter.cpp

// The first child of both excitation buses: how many records the bus has room for.
inline constexpr zr_info kMaxOutputsInfo{.name = u"Maximum output channel count",
                                         .long_help =
                                             u"Call zr_set() on this parameter before calling zr_needs() to "
                                             u"set the maximum output channel count."};
inline constexpr zr_entry_desc kMaxOutputs = zr_config("mxou", 1, kMaxChannels, kMaxOutputsInfo);

}  // namespace talvo
