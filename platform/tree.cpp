// The one tree that names every node. Child order is processing order.
#include <algorithm>
#include <array>
#include <iterator>

#include "nodes/nodes.h"
#include "platform/parameters.h"
#include "platform/platform.h"
#include "platform/root.h"

namespace talvo {
namespace {

// Child lists are written inside out, because a constexpr list must be defined before the bus that
// holds it: this one and the linear bus's come before kChain, and kChain before the root's
// entries. Of the nodes here only scle is marked droppable.
constexpr zr_entry_desc kLogBusNodes[] = {
    kMaxOutputs,
    zr_node("q2le", q2le_node),
    zr_node("scle", scle_node, kDroppable),
    zr_node("dele", dele_node),
    zr_node("tvle", tvle_node),
    zr_node("legq", legq_node),
};
constexpr zr_children kLogBusChildren = zr_children_of(kLogBusNodes);

constexpr zr_entry_desc kLinearBusNodes[] = {
    kMaxOutputs,  //
    zr_node("q2e", q2e_node),
    zr_node("eqe", eqe_node),
    zr_node("are", are_node),
    zr_node("egq", egq_node),
};
constexpr zr_children kLinearBusChildren = zr_children_of(kLinearBusNodes);

// gq_node stands in the chain twice, as gq before the e bus and as gq2 after it. The names tell
// the two apart, and node_settings keeps a separate switch and gain for each.
constexpr zr_entry_desc kChain[] = {
    zr_node("gndb", gndb_node),
    zr_node("fqmf", fqmf_node),
    zr_node("ngsq", ngsq_node, kDroppable),
    zr_node("fshq", fshq_node, kDroppable),
    zr_bus("le", le_bus, kLogBusChildren),
    zr_node("rshq", rshq_node, kDroppable),
    zr_node("gq", gq_node, kDroppable),
    zr_node("tvsq", tvsq_node, kDroppable),
    zr_node("thq", thq_node, kDroppable),
    zr_node("dmxq", dmxq_node, kDroppable),
    zr_bus("e", e_bus, kLinearBusChildren),
    zr_node("gq2", gq_node, kDroppable),
    zr_node("visq", visq_node),
    zr_node("umxq", umxq_node, kDroppable),
    zr_node("rqmf", rqmf_node),
    zr_node("plim", plim_node),
};

// ---- What the tree says about itself

constexpr zr_fixed kPlatformVersion[] = {2, 0, 2, 0};
constexpr zr_fixed kFrameworkVersion[] = {2, 6, 0, 0};
// Two characters go into each number, the first in the low byte: 'T' | 'V' << 8 is 0x54 | 0x5600 =
// 0x5654. 'X' stands alone, so its high byte stays zero.
constexpr zr_fixed kBundleId[] = {'T' | 'V' << 8, 'X'};

constexpr zr_info kBundleVersionInfo{
    .name = u"Bundle version",
    .help = u"Identifies the version of the bundle as a combination of versions of all objects."};
constexpr zr_info kFrameworkInfo{.name = u"ZR framework",
                                 .help = u"Directory node that contains information about the ZR framework"};
constexpr zr_info kBundleIdInfo{
    .name = u"Bundle id",
    .help = u"Identifies the bundle.",
    .long_help = u"This can be turned into a four character name using the zr_ints_to_name() function"};

constexpr zr_entry_desc kFrameworkEntries[] = {zr_version(kFrameworkVersion)};
constexpr zr_children kFrameworkChildren = zr_children_of(kFrameworkEntries);

constexpr zr_entry_desc kIdentity[] = {
    zr_computed("bver", 5, version_sum_callbacks, kBundleVersionInfo),
    zr_version(kPlatformVersion),
    zr_directory("zr", kFrameworkChildren, kFrameworkInfo),
    zr_constant("bndl", kBundleId, kBundleIdInfo),
};

// Joined at compile time: identity first, then the chain, then the descriptor member of each user
// parameter. Each copy returns where the next one starts. A further list needs its size added to
// the sum as well, since writing past the array is rejected in a constant expression.
constexpr auto kRootEntries = [] {
  std::array<zr_entry_desc, std::size(kIdentity) + std::size(kChain) + std::size(kUserParameters)> entries;
  auto next = std::ranges::copy(kIdentity, entries.begin()).out;
  next = std::ranges::copy(kChain, next).out;
  std::ranges::transform(kUserParameters, next, &user_parameter::descriptor);
  return entries;
}();
constexpr zr_children kRootChildren = zr_children_of(kRootEntries);

}  // namespace

// Outside the unnamed namespace so that other sources can name it. A constexpr object has external
// linkage only if an extern declaration came before it.
constexpr zr_entry_desc platform_root = zr_bus("//", root_bus, kRootChildren);

}  // namespace talvo
