// What Configure stores for the next StreamReset.
#pragma once

#include <array>

#include "talvo/talvo.h"

namespace talvo {

struct preset_enables {
  bool volume;
  bool enhancement;
  bool virtual_surround;
  bool next_gen_surround;
  bool intelligent_eq;
  bool graphic_eq;
};

struct stored_configuration {
  CirraEffectiveEndpoint endpoint;
  CirraEndpointDesc endpoint_description;
  bool mono_speaker_fill;
  bool library_load;
  bool limit;
  float stream_volume_db;
  float master_volume_db;
  CirraPatchSet patches;
  preset_enables enables;
  std::array<INT, eNumberCirraGlobalTechnologies> global_enables;
};

}  // namespace talvo
