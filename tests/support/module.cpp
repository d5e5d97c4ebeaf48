/*
 * Drives the processing object through its interface on behalf of the tests. Starting a stream
 * takes initialize, configure and stream_reset in that order, all fed from one module_settings,
 * and the module_rig constructor runs them. After that, process cuts interleaved audio into calls,
 * and process_aligned wraps it to take out the delay that latency reports. Patch changes return
 * their HRESULT unchecked, so a test can also expect a refusal.
 */
#include "tests/support/module.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace talvo::test {

// Works on its own copy, so the caller's settings stay as they were. The dialog enhancement patch
// is replaced whole, not merged with what the caller had set.
module_settings with_every_feature(module_settings settings) {
  settings.leveller = settings.dialog = settings.virtual_surround = settings.upmix = true;
  settings.intelligent_eq = settings.graphic_eq = true;
  settings.maximiser = settings.regulator = settings.optimiser = true;
  settings.patches.m_volume.talvoVolumeModelerOnElseOff = 1;
  settings.patches.m_dialogEnhancement = {.dialogEnhancmentCenter = 0.5f, .dialogEnhancementDucking = 0.5f};
  return settings;
}

// The address travels as an integer, so the compiler cannot check that the receiver reads it as a
// featureAvailability.
HRESULT initialize(IClarovisTalvoCirra& processor, const module_settings& settings) {
  return processor.Initialize(0, 0, reinterpret_cast<LONG_PTR>(&settings.available));
}

HRESULT configure(IClarovisTalvoCirra& processor, const module_settings& settings) {
  const CirraEndpointDesc description{settings.input.mask, settings.output.mask};
  // The first entry stays 0 and the features follow from index 1: the regulator alone gives {0, 0,
  // 1, 0}.
  const INT global_enables[] = {0, settings.maximiser, settings.regulator, settings.optimiser};
  // Many neighbouring arguments are plain switches, so two swapped ones would still compile.
  return processor.Configure(settings.endpoint, &description, settings.mono_speaker_fill,
                             settings.library_load, settings.limit, &settings.patches, settings.leveller,
                             settings.dialog, settings.virtual_surround, settings.upmix,
                             settings.intelligent_eq, settings.graphic_eq, global_enables,
                             settings.stream_volume_db, settings.master_volume_db, 0, nullptr);
}

// Input and output share one rate; only their layouts can differ.
HRESULT stream_reset(IClarovisTalvoCirra& processor, const module_settings& settings) {
  const UNCOMPRESSEDAUDIOFORMAT input = float_format(settings.rate_hz, settings.input);
  const UNCOMPRESSEDAUDIOFORMAT output = float_format(settings.rate_hz, settings.output);
  return processor.StreamReset(&input, &output);
}

module_rig::module_rig(const module_settings& settings)
    : input_channels_(settings.input.channels), output_channels_(settings.output.channels) {
  EXPECT_EQ(initialize(*processor_, settings), S_OK);
  EXPECT_EQ(configure(*processor_, settings), S_OK);
  EXPECT_EQ(stream_reset(*processor_, settings), S_OK);
}

// `call_frames` must be at least 1 for the loop to advance. 1000 frames at 480 per call go as 480,
// 480 and 40, and the default of SIZE_MAX sends everything in one call.
samples module_rig::process(std::span<const float> input, size_t call_frames) {
  EXPECT_EQ(input.size() % input_channels_, 0u) << "the input is not whole frames";
  const size_t frames = input.size() / input_channels_;
  samples output(frames * output_channels_);
  for (size_t done = 0; done < frames; done += call_frames) {
    const auto count = static_cast<UINT>(std::min(call_frames, frames - done));
    const HRESULT result =
        processor_->ProcessAudio(&input[done * input_channels_], &output[done * output_channels_], count);
    EXPECT_EQ(result, S_OK);
    // Stopping here reports a failure once instead of for each remaining call; the rest of the
    // output stays zero.
    if (result != S_OK) break;
  }
  return output;
}

samples module_rig::process_aligned(std::span<const float> input) {
  const size_t delay = latency();
  samples padded(input.begin(), input.end());
  // Padding counts input channels and the cut below counts output channels. With 1000 stereo
  // frames and a latency of 256, 1256 frames go through and the first 512 output samples are
  // dropped, which leaves 1000 frames.
  padded.resize(input.size() + delay * input_channels_);
  samples output = process(padded);
  output.erase(output.begin(), output.begin() + static_cast<ptrdiff_t>(delay * output_channels_));
  return output;
}

uint32_t module_rig::latency() {
  UINT frames = 0;
  EXPECT_EQ(processor_->GetLatencyFrames(&frames), S_OK);
  return frames;
}

display module_rig::visualisation() {
  // Holds the capacity going in and the number of bands coming back, to which both vectors are
  // then cut.
  INT bands = 20;
  display shown{std::vector<float>(bands), std::vector<float>(bands)};
  EXPECT_EQ(processor_->GetVisualizationData(&bands, shown.gains_db.data(), shown.excitations_db.data()),
            S_OK);
  shown.gains_db.resize(bands);
  shown.excitations_db.resize(bands);
  return shown;
}

HRESULT module_rig::change_patch(CirraPresetTechnology technology, const CirraPatchSet& patches) {
  // The tag selects which member is filled. A technology with no line below is sent with the patch
  // as this initialiser leaves it.
  CirraPresetPatchUnion change{technology};
  if (technology == eVolumeTech) change.m_patch.m_volume = patches.m_volume;
  if (technology == eEnhancementTech) change.m_patch.m_dialogEnhancement = patches.m_dialogEnhancement;
  if (technology == eEQTech) change.m_patch.m_EQ = patches.m_EQ;
  if (technology == eVirtualSurroundTech) change.m_patch.m_virtualSurround = patches.m_virtualSurround;
  if (technology == eNGSurroundTech) change.m_patch.m_NGSurround = patches.m_NGSurround;
  return processor_->ChangePresetPatchData(&change);
}

HRESULT module_rig::change_patch(CirraGlobalTechnology technology, const CirraPatchSet& patches) {
  CirraGlobalPatchUnion change{technology};
  if (technology == ePeakLimiterTech) change.m_patch.m_peakLimiter = patches.m_peakLimiter;
  if (technology == eAudioRegulatorTech) change.m_patch.m_audioRegulator = patches.m_audioRegulator;
  if (technology == eAudioOptimizerTech) change.m_patch.m_audioOptimizer = patches.m_audioOptimizer;
  return processor_->ChangeGlobalPatchData(&change);
}

}  // namespace talvo::test
