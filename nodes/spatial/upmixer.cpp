// `ngsq`, the next-generation surround upmixer.
#include <cstddef>

#include "nodes/nodes.h"

namespace talvo {
namespace {

struct ngsq_state {
  zr_fixed on;
  zr_fixed hdrm;
  zr_fixed dcor;
  zr_fixed cspd;
  zr_fixed ccnt;
  zr_fixed ofmt;
};

// ---- Methods

constexpr auto ngsq_size = zr_size_of<ngsq_state>;
constexpr auto ngsq_reset = zr_default_reset;

// ---- Descriptors

constexpr zr_value_traits kSwitch{.min = 0, .max = 1, .flags = kResetClass2};

constexpr zr_info kDecorrelatorInfo{.name = u"Decorrelator Enabled",
                                    .help = u"Makes the ambience differ from speaker to speaker.",
                                    .unit = u"Disabled;Enabled;"};
constexpr zr_info kSpreadInfo{.name = u"Centre spread",
                              .help = u"Moves the bass of the upmixed centre to the left and right speakers.",
                              .unit = u"Don't Spread;Spread;"};
constexpr zr_info kCleanCentreInfo{.name = u"Clean centre",
                                   .help = u"Keeps an input centre channel unaffected.",
                                   .unit = u"Not Clean;Clean;"};
constexpr zr_info kFormatInfo{
    .name = u"Output Format", .help = u"The speaker layout to upmix to.", .unit = u"5.1;7.1;"};

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(ngsq_state, on)),
    zr_headroom(offsetof(ngsq_state, hdrm)),
    zr_param("dcor", offsetof(ngsq_state, dcor), kSwitch, kDecorrelatorInfo),
    zr_param("cspd", offsetof(ngsq_state, cspd), kSwitch, kSpreadInfo),
    zr_param("ccnt", offsetof(ngsq_state, ccnt), kSwitch, kCleanCentreInfo),
    zr_param("ofmt", offsetof(ngsq_state, ofmt), kSwitch, kFormatInfo),
};

}  // namespace

constexpr zr_node_type ngsq_node = {
    .info = {.name = u"Next Generation Surround",
             .help = u"Upmixes to speakers located in arbitrary positions."},
    .methods = {.size = ngsq_size, .reset = ngsq_reset, .close = zr_default_close},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
