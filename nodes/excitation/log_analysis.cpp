// The head of the log bus.
#include <cstddef>

#include "nodes/excitation/bus_ends.h"
#include "nodes/excitation/records.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

struct q2le_state {
  zr_fixed on, nbus, preg, hdrm;
};

// ---- Descriptors

constexpr zr_info kPreGainInfo{.name = u"Pre-gain.",
                               .help = u"The gain applied to the signal prior to entering the q2le node.",
                               .unit = u"dB"};

constexpr zr_entry_desc kChildren[] = {
    zr_version(kAnalysisVersion),
    zr_enable(offsetof(q2le_state, on)),
    zr_bus_mode(offsetof(q2le_state, nbus)),
    zr_param("preg", offsetof(q2le_state, preg),
             {.min = -2080, .max = 480, .fraction_bits = 4, .flags = kLocked}, kPreGainInfo),
    zr_headroom(offsetof(q2le_state, hdrm), kNodeHeadroomInfo),
};

}  // namespace

constexpr zr_node_type q2le_node = {
    .info = {.name = u"QMF to LogExcitation.",
             .help = u"Convert from 77 band complex data to (real) log power on 20 critical bands."},
    .methods = {.size = zr_size_of<q2le_state>, .reset = zr_default_reset, .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
