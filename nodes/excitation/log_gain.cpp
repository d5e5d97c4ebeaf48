// The tail of the log bus.
#include <cstddef>

#include "nodes/excitation/bus_ends.h"
#include "nodes/excitation/records.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

constexpr zr_fixed kHighestThreshold = q4_from_db(30);
struct legq_state {
  zr_fixed on, gain, ethr, mbus;
};

// ---- Descriptors

constexpr zr_info kGainInfo{.name = u"Static Gain",
                            .help = u"A static gain to apply in conjunction with each QMF gain.",
                            .unit = u"dB"};
constexpr zr_info kThresholdInfo{
    .name = u"Log excitation threshold",
    .help = u"Gains will be limited, so that excitations will not exceed this threshold.",
    .unit = u"dB"};
constexpr zr_info kModeInfo{
    .name = u"Bus Mode",
    .help = u"Defines the different ways the node handles buses.",
    .long_help =
        u"The node can operate in one of 3 modes. Mode 0 is the standard 2 bus mode. Mode 1 is single bus "
        u"mode where 6 channel hcqmf data is assumed for threechannel log excitation data. Mode 2 is single "
        u"bus mode where 8 channelhcqmf data is assumed for 3 channel log excitation data. For 2 channel log "
        u"excitation data, 2 channel mid-side hcqmf data is assumed in all cases.",
    .unit = u"Dual Bus; Single Bus 6ch QMF; Single Bus 8ch QMF"};

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(legq_state, on), kResetClass2),
    zr_param("gain", offsetof(legq_state, gain), {.min = -2080, .max = 480, .fraction_bits = 4}, kGainInfo),
    zr_param("ethr", offsetof(legq_state, ethr),
             {.min = -480, .max = 480, .fraction_bits = 4, .initial = kHighestThreshold}, kThresholdInfo),
    zr_param("mbus", offsetof(legq_state, mbus), {.min = 0, .max = 2, .flags = kLocked | ZR_PRIVATE},
             kModeInfo),
};

}  // namespace

constexpr zr_node_type legq_node = {
    .info = {.name = u"QMF Gain (LE)", .help = u"Apply log excitation gains to the QMF domain."},
    .methods = {.size = zr_size_of<legq_state>, .reset = zr_default_reset, .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
