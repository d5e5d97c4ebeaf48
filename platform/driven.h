// The node parameters that the root drives, by their path in the tree. This one table says what the root
// looks up at init and what it writes whenever a setting has changed.
#pragma once

#include <string_view>

#include "platform/settings.h"

namespace talvo {

// Ties a parameter of a node to the setting that feeds it. Both halves are constants, so the table
// can be walked for the lookup and again for the writing without code for each parameter.
struct driven_value {
  // Node names from the outside in, then the parameter's own name: le/tvle/mode is `mode` of
  // `tvle` inside `le`. The compiler does not compare these strings with the nodes' descriptors,
  // so a renamed node or parameter has to be followed up here by hand.
  std::string_view path;
  // Names a member, not a value; it yields one only when applied to a node_settings object. The
  // type admits just zr_fixed members, so switches are held in that type as well.
  zr_fixed node_settings::*setting;
};

// Several settings feed two rows, which keeps those parameters in step: log_bus_on switches both
// le/q2le and le/legq, linear_bus_on does so for e/q2e and e/egq, and limiter_boost goes to
// e/are/lbst and plim/lbst. To drive another parameter, add the member to node_settings and a row
// here.
inline constexpr driven_value kDrivenValues[] = {
    {"gndb/on", &node_settings::gndb_on},
    {"gndb/gain", &node_settings::gndb_gain},
    {"ngsq/on", &node_settings::ngsq_on},
    {"ngsq/ofmt", &node_settings::ngsq_ofmt},
    {"ngsq/dcor", &node_settings::ngsq_dcor},
    {"ngsq/cspd", &node_settings::ngsq_cspd},
    {"ngsq/ccnt", &node_settings::ngsq_ccnt},
    {"fshq/on", &node_settings::shuffles_on},
    {"le/q2le/on", &node_settings::log_bus_on},
    {"le/q2le/preg", &node_settings::q2le_preg},
    {"le/scle/on", &node_settings::scle_on},
    {"le/scle/bost", &node_settings::scle_bost},
    {"le/dele/on", &node_settings::dele_on},
    {"le/dele/duck", &node_settings::dele_duck},
    {"le/dele/amou", &node_settings::dele_amou},
    {"le/tvle/tve", &node_settings::tvle_tve},
    {"le/tvle/lvle", &node_settings::tvle_lvle},
    {"le/tvle/lvla", &node_settings::tvle_lvla},
    {"le/tvle/mode", &node_settings::tvle_mode},
    {"le/tvle/deqe", &node_settings::tvle_deqe},
    {"le/tvle/deqa", &node_settings::tvle_deqa},
    {"le/tvle/ilt", &node_settings::tvle_ilt},
    {"le/tvle/olt", &node_settings::tvle_olt},
    {"le/tvle/mcal", &node_settings::tvle_mcal},
    {"le/tvle/dvm", &node_settings::tvle_dvm},
    {"le/tvle/avm", &node_settings::tvle_avm},
    {"le/legq/on", &node_settings::log_bus_on},
    {"le/legq/gain", &node_settings::legq_gain},
    {"le/legq/ethr", &node_settings::legq_ethr},
    {"rshq/on", &node_settings::shuffles_on},
    {"gq/on", &node_settings::gq_on},
    {"gq/gain", &node_settings::gq_gain},
    {"tvsq/on", &node_settings::tvsq_on},
    {"tvsq/ofmt", &node_settings::tvsq_ofmt},
    {"tvsq/angl", &node_settings::tvsq_angl},
    {"tvsq/sbnd", &node_settings::tvsq_sbnd},
    {"thq/on", &node_settings::thq_on},
    {"thq/revb", &node_settings::thq_revb},
    {"dmxq/on", &node_settings::dmxq_on},
    {"dmxq/ofmt", &node_settings::dmxq_ofmt},
    {"e/q2e/on", &node_settings::linear_bus_on},
    {"e/eqe/ondy", &node_settings::eqe_ondy},
    {"e/eqe/onst", &node_settings::eqe_onst},
    {"e/eqe/even", &node_settings::display_on},
    {"e/are/on", &node_settings::are_on},
    {"e/are/mode", &node_settings::are_mode},
    {"e/are/ovdr", &node_settings::are_ovdr},
    {"e/are/tpa", &node_settings::are_tpa},
    {"e/are/lbst", &node_settings::limiter_boost},
    {"e/are/polg", &node_settings::are_polg},
    {"e/are/gain", &node_settings::are_gain},
    {"e/egq/on", &node_settings::linear_bus_on},
    {"e/egq/gain", &node_settings::egq_gain},
    {"gq2/on", &node_settings::gq2_on},
    {"gq2/gain", &node_settings::gq2_gain},
    {"visq/on", &node_settings::display_on},
    {"visq/dcnb", &node_settings::visq_dcnb},
    {"visq/offg", &node_settings::visq_offg},
    {"visq/offe", &node_settings::visq_offe},
    {"umxq/on", &node_settings::umxq_on},
    {"umxq/ofmt", &node_settings::umxq_ofmt},
    {"plim/on", &node_settings::plim_on},
    {"plim/lbst", &node_settings::limiter_boost},
    {"plim/test", &node_settings::plim_test},
};

}  // namespace talvo
