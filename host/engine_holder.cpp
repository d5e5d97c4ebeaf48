/*
 * Turns a stream's set-up and the stored configuration into a running engine. CreateEngine checks
 * the request, translates the endpoint and channel count into the framework's values, applies
 * switches and tuning through ConfigureFeatures, and stores the engine only at the end. The
 * availability set beforehand masks the feature switches, so a change to it takes effect when the
 * next engine is created. Blocks then pass straight through to the engine.
 */
#include "host/engine_holder.h"

#include <new>

#include "host/results.h"
#include "host/stream_format.h"
#include "platform/platform.h"

namespace talvo {
namespace {

bool is_valid(const engine_init& init) {
  // Both endpoint limits are exclusive: the unknown value and the end marker are refused.
  return is_internal_channel_count(init.input_channels) && is_internal_channel_count(init.output_channels) &&
         is_native_rate(init.rate) && init.endpoint > CirraEffectiveUnknown &&
         init.endpoint < CirraEffectiveMaxEndpoints;
}

int32_t engine_endpoint(CirraEffectiveEndpoint endpoint) {
  switch (endpoint) {
    case CirraEffectiveInternalSpeakers:
      return TVX_ENDP_INT_SPEAKERS;
    case CirraEffectiveHeadphones:
      return TVX_ENDP_HEADPHONES;
    case CirraEffectiveSPDIF:
      return TVX_ENDP_SPDIF;
    case CirraEffectiveHDMI:
      return TVX_ENDP_HDMI;
    // Any other endpoint that passes is_valid is treated as external speakers.
    default:
      return TVX_ENDP_EXT_SPEAKERS;
  }
}

int32_t output_channel_format(uint32_t channels) {
  if (channels == kLayout51.channels) return TVX_OCF_5DOT1;
  if (channels == kLayout71.channels) return TVX_OCF_7DOT1;
  return TVX_OCF_STEREO;
}

}  // namespace

void CTalvoCirraEngineHolder::SetFeatureAvailability(const featureAvailability& availability) {
  // A structure of another version is ignored without an error, and the earlier availability
  // stays.
  if (availability.version == 0) available_ = availability;
}

HRESULT CTalvoCirraEngineHolder::CreateEngine(const engine_init& init,
                                              const stored_configuration& configuration) {
  // The old engine goes before the request is even checked, so a refused request also leaves none,
  // and the two engines do not hold memory at once.
  engine_.reset();
  if (!is_valid(init)) return E_INVALIDARG;

  // Held locally until the required steps have succeeded: an early return destroys it, and engine_
  // does not get a half-configured one.
  std::unique_ptr<CTalvoCirraEngine> engine(new (std::nothrow) CTalvoCirraEngine);
  if (!engine) return E_OUTOFMEMORY;
  TALVO_RETURN_IF_FAILED(
      engine->Create(init.rate, init.input_channels, init.output_channels, engine_endpoint(init.endpoint)));
  TALVO_RETURN_IF_FAILED(engine->SetOutputChannelFormat(output_channel_format(init.output_channels)));
  TALVO_RETURN_IF_FAILED(ConfigureFeatures(*engine, configuration));

  // Neither is worth losing the stream for: a volume beyond the engine's range is clamped.
  engine->SetGain(configuration.stream_volume_db, configuration.master_volume_db);
  engine->SetVisualizationEnable(true);
  engine_ = std::move(engine);
  return S_OK;
}

// A feature gets its tuning even while it is off, since the host may switch it on in mid-stream.
HRESULT CTalvoCirraEngineHolder::ConfigureFeatures(CTalvoCirraEngine& engine,
                                                   const stored_configuration& configuration) const {
  using Engine = CTalvoCirraEngine;
  const auto configure = [&](auto set_enable, bool enabled, bool available, auto set_data,
                             const auto& patch) {
    // A feature that the host wants but the device lacks is switched off, yet its patch is still
    // written. A patch that the engine refuses therefore fails the whole creation, even for a
    // feature that is off.
    TALVO_RETURN_IF_FAILED((engine.*set_enable)(enabled && available));
    return (engine.*set_data)(patch);
  };
  const CirraPatchSet& patches = configuration.patches;
  const preset_enables& preset = configuration.enables;
  const auto& global = configuration.global_enables;

  // The first three features take their switch from the global enables, the rest from the preset.
  TALVO_RETURN_IF_FAILED(configure(&Engine::SetAudioOptimizerEnable, global[eAudioOptimizerTech],
                                   available_.audioOptimizer, &Engine::SetAudioOptimizerData,
                                   patches.m_audioOptimizer));
  TALVO_RETURN_IF_FAILED(configure(&Engine::SetAudioRegulatorEnable, global[eAudioRegulatorTech],
                                   available_.audioRegulator, &Engine::SetAudioRegulatorData,
                                   patches.m_audioRegulator));
  TALVO_RETURN_IF_FAILED(configure(&Engine::SetVolumeMaximizerEnable, global[ePeakLimiterTech],
                                   available_.volumeMaximizer, &Engine::SetVolumeMaximizerBoost,
                                   patches.m_peakLimiter));
  TALVO_RETURN_IF_FAILED(configure(&Engine::SetVolumeLevelerEnable, preset.volume, available_.volumeLeveler,
                                   &Engine::SetVolumeData, patches.m_volume));
  TALVO_RETURN_IF_FAILED(configure(&Engine::SetGraphicEqEnable, preset.graphic_eq, available_.graphicEq,
                                   &Engine::SetGraphicEqData, patches.m_EQ));
  // Both equalisers share one patch; this setter reads its dynEq fields and the graphic one its
  // stdEq fields.
  TALVO_RETURN_IF_FAILED(configure(&Engine::SetIntelligentEqEnable, preset.intelligent_eq,
                                   available_.intelligentEq, &Engine::SetIntelligentEqData, patches.m_EQ));
  TALVO_RETURN_IF_FAILED(configure(&Engine::SetDialogEnhancementEnable, preset.enhancement,
                                   available_.dialogEnhancement, &Engine::SetDialogEnhancementData,
                                   patches.m_dialogEnhancement));
  // One preset switch and one patch serve both virtualizers. Each is set to automatic, not forced
  // on, so enabling both leaves the choice to the root.
  TALVO_RETURN_IF_FAILED(configure(&Engine::SetHeadphoneVirtualizerEnable, preset.virtual_surround,
                                   available_.headphoneVirtualizer, &Engine::SetHeadphoneVirtualizerData,
                                   patches.m_virtualSurround));
  TALVO_RETURN_IF_FAILED(configure(&Engine::SetVirtualSpeakerEnable, preset.virtual_surround,
                                   available_.virtualSpeaker, &Engine::SetVirtualSpeakerData,
                                   patches.m_virtualSurround));
  return configure(&Engine::SetNextGenSurroundEnable, preset.next_gen_surround, available_.nextGenSurround,
                   &Engine::SetNextGenSurroundData, patches.m_NGSurround);
}

void CTalvoCirraEngineHolder::ProcessBlock(const float* input, float* output, uint32_t frames) {
  // Without an engine, or for a partial block, the output keeps what it held.
  if (engine_ && frames == kBlockFrames) engine_->ProcessBlock(input, output);
}

}  // namespace talvo
