// The processing chain as one tree for the node framework. A host addresses only the root's own parameters
// (see parameters.h); the root derives the settings of all nodes from them.
#pragma once

#include "framework/descriptor.h"

namespace talvo {

extern const zr_entry_desc platform_root;

// Values of the features' switches. Only some offer AUTO, which leaves the decision to the root.
enum : zr_fixed { TVX_FEATURE_OFF, TVX_FEATURE_ON, TVX_FEATURE_AUTO };

// `endp`
enum : zr_fixed {
  TVX_ENDP_INT_SPEAKERS,
  TVX_ENDP_EXT_SPEAKERS,
  TVX_ENDP_HEADPHONES,
  TVX_ENDP_HDMI,
  TVX_ENDP_SPDIF,
  TVX_ENDP_DLNA,
  TVX_ENDP_ANALOG,
};

// `ocf`
enum : zr_fixed { TVX_OCF_STEREO, TVX_OCF_5DOT1, TVX_OCF_7DOT1 };

// `plmd`
enum : zr_fixed {
  TVX_PLMD_DISABLE_ALL,
  TVX_PLMD_PEAK_ONLY,
  TVX_PLMD_REGULATED_PEAK,
  TVX_PLMD_REGULATED_DISTORTION,
  TVX_PLMD_AUTO,
};

// `test`
enum : zr_fixed { TVX_PLIM_TEST_DISABLE, TVX_PLIM_TEST_ENABLE };

}  // namespace talvo
