// The processing object as a host meets it: loaded from the built library and driven through its interface.
//
//   module_settings settings{.input = kLayout51, .leveller = true};
//   settings.patches.m_volume.talvoVolumeLevelerAmount = 10;
//   module_rig module(settings);
//   const samples heard = module.process_aligned(interleave({left, right, {}, {}, {}, {}}));
//   module->ChangeVolume(0, -20);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "talvo/client.h"
#include "tests/support/signals.h"

namespace talvo::test {

// As it stands: stereo at 48000 Hz through the engine, with every feature available but off.
struct module_settings {
  CirraEffectiveEndpoint endpoint = CirraEffectiveExternalSpeakers;
  float rate_hz = 48000;
  stream_layout input = kLayoutStereo;
  stream_layout output = kLayoutStereo;

  bool leveller = false;
  bool dialog = false;
  bool virtual_surround = false;  // acts on headphones and internal speakers
  bool upmix = false;
  bool intelligent_eq = false;
  bool graphic_eq = false;
  bool maximiser = false;  // acts with the leveller
  bool regulator = false;
  bool optimiser = false;  // acts on internal speakers

  float stream_volume_db = 0;
  float master_volume_db = 0;
  bool mono_speaker_fill = false;
  bool library_load = true;
  bool limit = false;
  featureAvailability available = kEveryFeatureAvailable;
  CirraPatchSet patches = default_patch_set();
};

module_settings with_every_feature(module_settings settings = {});

// The three calls that start a stream.
HRESULT initialize(IClarovisTalvoCirra& processor, const module_settings& settings);
HRESULT configure(IClarovisTalvoCirra& processor, const module_settings& settings);
HRESULT stream_reset(IClarovisTalvoCirra& processor, const module_settings& settings);

struct display {
  std::vector<float> gains_db;
  std::vector<float> excitations_db;
};

// A running stream. A call that does not return S_OK fails the test.
class module_rig {
 public:
  explicit module_rig(const module_settings& settings = {});

  // Interleaved frames in, as many out, in calls of at most `call_frames`.
  samples process(std::span<const float> input, size_t call_frames = SIZE_MAX);
  // As above, but follows the input with silence and drops the latency, so that the output lines up with it.
  samples process_aligned(std::span<const float> input);

  uint32_t latency();
  display visualisation();

  // These send one feature's patch out of a set, as a change in mid-stream.
  HRESULT change_patch(CirraPresetTechnology technology, const CirraPatchSet& patches);
  HRESULT change_patch(CirraGlobalTechnology technology, const CirraPatchSet& patches);

  IClarovisTalvoCirra* operator->() { return processor_.get(); }
  IClarovisTalvoCirra& operator*() { return *processor_; }

 private:
  com_ptr<IClarovisTalvoCirra> processor_ = create_processor();
  size_t input_channels_;
  size_t output_channels_;
};

}  // namespace talvo::test
