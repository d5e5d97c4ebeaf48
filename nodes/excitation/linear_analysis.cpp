// The head of the linear bus.
#include <cstddef>

#include "nodes/excitation/bus_ends.h"
#include "nodes/excitation/records.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

struct q2e_state {
  zr_fixed on, nbus, hdrm;
};

// ---- Descriptors

constexpr zr_entry_desc kChildren[] = {
    zr_version(kAnalysisVersion),
    zr_enable(offsetof(q2e_state, on), kResetClass2),
    zr_bus_mode(offsetof(q2e_state, nbus)),
    zr_headroom(offsetof(q2e_state, hdrm)),
};

}  // namespace

constexpr zr_node_type q2e_node = {
    .info = {.name = u"QMF to Linear Excitation.",
             .help = u"Convert from 77 band complex data to (real) linear power on 20 critical bands "
                     u"averaged over the 4 blocks."},
    .methods = {.size = zr_size_of<q2e_state>, .reset = zr_default_reset, .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
