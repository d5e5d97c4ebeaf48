// What the analysis node at the head of an excitation bus and the gain stage at its tail have in common.
#pragma once

#include <cstddef>

#include "framework/node.h"

namespace talvo {

// The values of `nbus`.
inline constexpr zr_fixed kSingleBus = 1;
inline constexpr zr_fixed kTwoBuses = 2;

inline constexpr zr_fixed kAnalysisVersion[] = {0, 0, 1, 0};
inline constexpr zr_info kBusModeInfo{
    .name = u"Bus Mode.", .help = u"Choose between single or multiple bus mode.", .unit = u"Single;Multiple"};

constexpr zr_entry_desc zr_bus_mode(size_t offset, uint16_t flags = kResetClass2 | ZR_PRIVATE,
                                    const zr_info& info = kBusModeInfo) {
  return zr_param("nbus", offset, {.min = kSingleBus, .max = kTwoBuses, .initial = kTwoBuses, .flags = flags},
                  info);
}

}  // namespace talvo
