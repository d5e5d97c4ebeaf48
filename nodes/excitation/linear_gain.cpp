// The tail of the linear bus.
#include <cstddef>

#include "nodes/excitation/bus_ends.h"
#include "nodes/excitation/records.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

struct egq_state {
  zr_fixed on, nbus, gain, hdrm;
};

// ---- Descriptors

constexpr zr_info kBusCountInfo{.name = u"Bus Number",
                                .help = u"The total input/output bus number of this node."};
constexpr zr_info kGainInfo{.name = u"Wide band gain",
                            .help = u"A wide band gain to apply in conjunction with each QMF gain.",
                            .unit = u"dB"};

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(egq_state, on), kResetClass2),
    zr_bus_mode(offsetof(egq_state, nbus), kLocked | ZR_PRIVATE, kBusCountInfo),
    zr_param("gain", offsetof(egq_state, gain),
             {.min = -288, .max = 960, .fraction_bits = 4, .flags = kLocked}, kGainInfo),
    zr_headroom(offsetof(egq_state, hdrm)),
};

}  // namespace

constexpr zr_node_type egq_node = {
    .info = {.name = u"QMF Gain (E)", .help = u"Apply linear excitation bus gains to the QMF domain."},
    .methods = {.size = zr_size_of<egq_state>, .reset = zr_default_reset, .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
