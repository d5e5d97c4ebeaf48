#include "host/context.h"

#include <algorithm>

#include "host/results.h"

namespace talvo {
namespace {

using Engine = CTalvoCirraEngine;

constexpr float kLowestMasterVolumeDb = -160;
constexpr uint32_t kFlushFloats = 1024;  // in each of BufferSilent's two buffers

// The lowest EQTargetIndex at which each equaliser runs.
constexpr uint32_t kGraphicEqTarget = 1;
constexpr uint32_t kIntelligentEqTarget = 2;

// NaN becomes the lowest volume.
float clamp_master_volume(float db) {
  return db >= kLowestMasterVolumeDb ? std::min(db, 0.0f) : kLowestMasterVolumeDb;
}

// Any build of the engine's version 7.6.4 will do.
constexpr bool is_compatible(const build_version& engine) {
  return engine.major == 7 && engine.minor == 6 && engine.revision == 4;
}

}  // namespace

HRESULT CTalvoCirraContext::Initialize(const featureAvailability& availability) {
  if (initialised_) return S_OK;
  if (!is_compatible(CTalvoCirraEngineHolder::GetBuildVersion())) return E_FAIL;
  engine_stage_.Holder().SetFeatureAvailability(availability);
  if (is_failure(input_converter_.Init()) || is_failure(output_converter_.Init())) return E_FAIL;
  initialised_ = true;
  return S_OK;
}

HRESULT CTalvoCirraContext::Configure(const stored_configuration& configuration) {
  if (configuration.endpoint < CirraEffectiveUnknown ||
      configuration.endpoint >= CirraEffectiveMaxEndpoints) {
    return E_INVALIDARG;
  }
  configuration_ = configuration;
  configuration_.master_volume_db = clamp_master_volume(configuration.master_volume_db);
  return S_OK;
}

HRESULT CTalvoCirraContext::StreamReset(uint32_t rate, stream_layout input, stream_layout output) {
  ready_ = BuildChain(rate, input, output) == FilterResult::kOk;
  latency_frames_ = ready_ ? chain_.GetLatency() : 0;
  return ready_ ? S_OK : E_FAIL;
}

HRESULT CTalvoCirraContext::ProcessAudio(const float* input, float* output, uint32_t frames) {
  if (!ready_) return E_FAIL;
  if (frames > 0 && (input == nullptr || output == nullptr)) return E_INVALIDARG;
  return RunChain(input, output, frames);
}

// The latency is where the filters' responses peak; they last about as long again.
HRESULT CTalvoCirraContext::BufferSilent() {
  if (!ready_) return E_FAIL;
  uint32_t remaining = 2 * latency_frames_;
  if (remaining == 0) return S_OK;
  const uint32_t chunk = kFlushFloats / std::max(format_.host_input.channels, format_.host_output.channels);
  if (chunk == 0) return E_FAIL;

  const std::array<float, kFlushFloats> silence{};
  std::array<float, kFlushFloats> discarded;
  while (remaining > 0) {
    const uint32_t frames = std::min(remaining, chunk);
    TALVO_RETURN_IF_FAILED(RunChain(silence.data(), discarded.data(), frames));
    remaining -= frames;
  }
  return S_OK;
}

HRESULT CTalvoCirraContext::RunChain(const float* input, float* output, uint32_t frames) {
  return to_hresult(
      chain_.Run(input, output, frames, format_.host_input.channels, format_.host_output.channels));
}

HRESULT CTalvoCirraContext::ChangeVolume(float stream_volume_db, float master_volume_db) {
  configuration_.stream_volume_db = stream_volume_db;
  configuration_.master_volume_db = clamp_master_volume(master_volume_db);
  return engine_stage_.Holder().Forward(&Engine::SetGain, stream_volume_db, configuration_.master_volume_db);
}

HRESULT CTalvoCirraContext::ChangePresetPatchEnable(CirraPresetTechnology technology, bool enable,
                                                    uint32_t eq_target_index) {
  CTalvoCirraEngineHolder& holder = engine_stage_.Holder();
  switch (technology) {
    case eVolumeTech:
      return holder.Forward(&Engine::SetVolumeLevelerEnable, enable);
    case eEnhancementTech:
      return holder.Forward(&Engine::SetDialogEnhancementEnable, enable);
    case eEQTech:
      TALVO_RETURN_IF_FAILED(
          holder.Forward(&Engine::SetIntelligentEqEnable, enable && eq_target_index >= kIntelligentEqTarget));
      return holder.Forward(&Engine::SetGraphicEqEnable, enable && eq_target_index >= kGraphicEqTarget);
    case eVirtualSurroundTech:
      return holder.Forward(&Engine::SetVirtualSpeakerEnable, enable);
    case eNGSurroundTech:
      return holder.Forward(&Engine::SetNextGenSurroundEnable, enable);
    default:
      return S_OK;
  }
}

HRESULT CTalvoCirraContext::ChangePresetPatchData(const CirraPresetPatchUnion& change) {
  CTalvoCirraEngineHolder& holder = engine_stage_.Holder();
  switch (change.m_presetTech) {
    case eVolumeTech:
      return holder.Forward(&Engine::SetVolumeData, change.m_patch.m_volume);
    case eEnhancementTech:
      return holder.Forward(&Engine::SetDialogEnhancementData, change.m_patch.m_dialogEnhancement);
    case eEQTech:
      TALVO_RETURN_IF_FAILED(holder.Forward(&Engine::SetIntelligentEqData, change.m_patch.m_EQ));
      return holder.Forward(&Engine::SetGraphicEqData, change.m_patch.m_EQ);
    case eVirtualSurroundTech:
      return holder.Forward(&Engine::SetVirtualSpeakerData, change.m_patch.m_virtualSurround);
    case eNGSurroundTech:
      return holder.Forward(&Engine::SetNextGenSurroundData, change.m_patch.m_NGSurround);
    default:
      return S_OK;
  }
}

HRESULT CTalvoCirraContext::ChangeGlobalPatchEnable(CirraGlobalTechnology technology, bool enable) {
  CTalvoCirraEngineHolder& holder = engine_stage_.Holder();
  switch (technology) {
    case ePeakLimiterTech:
      return holder.Forward(&Engine::SetVolumeMaximizerEnable, enable);
    case eAudioRegulatorTech:
      return holder.Forward(&Engine::SetAudioRegulatorEnable, enable);
    case eAudioOptimizerTech:
      return holder.Forward(&Engine::SetAudioOptimizerEnable, enable);
    default:
      return S_OK;
  }
}

HRESULT CTalvoCirraContext::ChangeGlobalPatchData(const CirraGlobalPatchUnion& change) {
  CTalvoCirraEngineHolder& holder = engine_stage_.Holder();
  switch (change.m_globalTech) {
    case ePeakLimiterTech:
      return holder.Forward(&Engine::SetVolumeMaximizerBoost, change.m_patch.m_peakLimiter);
    case eAudioRegulatorTech:
      return holder.Forward(&Engine::SetAudioRegulatorData, change.m_patch.m_audioRegulator);
    case eAudioOptimizerTech:
      return holder.Forward(&Engine::SetAudioOptimizerData, change.m_patch.m_audioOptimizer);
    default:
      return S_OK;
  }
}

HRESULT CTalvoCirraContext::GetVisualizationData(int32_t& bands, float* gains, float* excitations) {
  if (bands <= 0) return E_INVALIDARG;
  CTalvoCirraEngineHolder& holder = engine_stage_.Holder();
  const uint32_t count = holder.GetVisualizationBandCount();
  if (count > static_cast<uint32_t>(bands)) {
    if (gains == nullptr || excitations == nullptr) return E_INVALIDARG;
    std::fill_n(gains, bands, 0.0f);
    std::fill_n(excitations, bands, 0.0f);
    return S_OK;
  }
  // The engine refuses a missing array, and then no band has been written.
  const HRESULT result = holder.Forward(&Engine::GetVisualizationData, count, gains, excitations);
  bands = SUCCEEDED(result) ? static_cast<int32_t>(count) : 0;
  return result;
}

}  // namespace talvo
