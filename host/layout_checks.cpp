// Stops the build if a structure of the public header has changed its layout.
#include <cstddef>

#include "talvo/talvo.h"

namespace talvo {

#define TALVO_SIZE(type, bytes) static_assert(sizeof(type) == (bytes) && alignof(type) == 4)
#define TALVO_FIELD(type, field, offset) static_assert(offsetof(type, field) == (offset))
#include "host/layouts.inc"

// The type library knows this one only as an address.
TALVO_SIZE(featureAvailability, 44);
TALVO_FIELD(featureAvailability, version, 0);
TALVO_FIELD(featureAvailability, audioOptimizer, 4);
TALVO_FIELD(featureAvailability, audioRegulator, 8);
TALVO_FIELD(featureAvailability, volumeLeveler, 12);
TALVO_FIELD(featureAvailability, volumeMaximizer, 16);
TALVO_FIELD(featureAvailability, graphicEq, 20);
TALVO_FIELD(featureAvailability, intelligentEq, 24);
TALVO_FIELD(featureAvailability, nextGenSurround, 28);
TALVO_FIELD(featureAvailability, dialogEnhancement, 32);
TALVO_FIELD(featureAvailability, headphoneVirtualizer, 36);
TALVO_FIELD(featureAvailability, virtualSpeaker, 40);

}  // namespace talvo
