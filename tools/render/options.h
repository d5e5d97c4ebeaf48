// talvo-render's command line: two files, and the arguments of Configure in plain words.
#pragma once

#include <filesystem>

#include "talvo/client.h"

namespace talvo {

// The defaults are the engine's own.
struct render_options {
  std::filesystem::path input;
  std::filesystem::path output;
  CirraEffectiveEndpoint endpoint = CirraEffectiveInternalSpeakers;
  stream_layout layout = kLayoutStereo;
  bool mono_fill = false;
  bool bypass = false;
  float stream_volume_db = 0;
  float master_volume_db = 0;

  bool leveller = true;
  bool dialog = false;
  bool virtual_surround = false;
  bool upmix = true;
  bool intelligent_eq = false;
  bool graphic_eq = false;
  bool maximiser = true;
  bool regulator = true;
  bool optimiser = false;
  CirraPatchSet patches = default_patch_set();
};

// Ends the program if the arguments are wrong or ask for help.
render_options parse_options(int argc, char** argv);

}  // namespace talvo
