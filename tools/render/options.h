// talvo-render's command line: two files, and the arguments of Configure in plain words.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "talvo/client.h"
#include "tools/render/sound_writer.h"

namespace talvo {

// The exit status; one stopped by a signal exits with 128 and the signal's number.
enum exit_status {
  kDone = 0,
  kFailed = 1,     // nothing was written
  kReadShort = 2,  // the input ended early, and the output holds what it gave
};

// The defaults are the engine's own.
struct render_options {
  std::filesystem::path input;
  std::filesystem::path output;
  sample_format samples = sample_format::kUsual;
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

// Ends the program if the arguments are wrong or ask for help or for the `version`. Says which options do
// nothing with the others as given.
render_options parse_options(int argc, char** argv, const std::function<std::string()>& version);

// Says which options do nothing with this input, or at its rate where the engine does not process that, and
// what virtual surround leaves silent.
void warn_of_idle_options_for_stream(const render_options& options, stream_layout input, int rate,
                                     bool processed);

}  // namespace talvo
