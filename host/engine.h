// The engine adapter: one instance of the node framework on the platform's tree, with the memory that it asks
// for. It processes whole blocks, and maps the host's switches and patches onto the root's parameters.
// Only Create allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "framework/framework.h"
#include "nodes/stream.h"
#include "talvo/talvo.h"

namespace talvo {

class CTalvoCirraEngine {
 public:
  ~CTalvoCirraEngine() { Release(); }

  // `endpoint` is a TVX_ENDP_ value. A failure leaves the engine empty.
  HRESULT Create(uint32_t rate, uint32_t input_channels, uint32_t output_channels, int32_t endpoint);
  void Release();

  // Both blocks are kBlockFrames interleaved frames. One that fails comes out as silence.
  void ProcessBlock(const float* input, float* output);

  // An element of one of the root's parameters, or -1 if there is no such parameter.
  int32_t GetValue(zr_id id, uint32_t index = 0) const;
  uint32_t GetVisualizationBandCount() const { return static_cast<uint32_t>(GetValue("vnnb")); }
  // In dB; zeros unless `count` is the band count.
  HRESULT GetVisualizationData(uint32_t count, float* gains, float* excitations) const;

  // The setters are in engine_setters.cpp. One that fails leaves what it has already set.
  HRESULT SetEndpoint(int32_t endpoint);
  HRESULT SetOutputChannelFormat(int32_t format);
  HRESULT SetGain(float stream_volume_db, float master_volume_db);

  HRESULT SetAudioOptimizerEnable(bool enable);
  HRESULT SetAudioRegulatorEnable(bool enable);
  HRESULT SetVolumeMaximizerEnable(bool enable);
  HRESULT SetVolumeLevelerEnable(bool enable);
  HRESULT SetGraphicEqEnable(bool enable);
  HRESULT SetIntelligentEqEnable(bool enable);
  HRESULT SetDialogEnhancementEnable(bool enable);
  HRESULT SetHeadphoneVirtualizerEnable(bool enable);
  HRESULT SetVirtualSpeakerEnable(bool enable);
  HRESULT SetNextGenSurroundEnable(bool enable);
  HRESULT SetVisualizationEnable(bool enable);

  HRESULT SetAudioOptimizerData(const AudioOptimizerPatch& patch);
  HRESULT SetAudioRegulatorData(const AudioRegulatorPatch& patch);
  HRESULT SetVolumeMaximizerBoost(const PeakLimiterPatch& patch);
  HRESULT SetVolumeData(const TalvoVolumePatch& patch);
  HRESULT SetGraphicEqData(const EqPatch& patch);
  HRESULT SetIntelligentEqData(const EqPatch& patch);
  HRESULT SetDialogEnhancementData(const DialogEnhancementPatch& patch);
  HRESULT SetHeadphoneVirtualizerData(const VirtualSurroundPatch& patch);
  HRESULT SetVirtualSpeakerData(const VirtualSurroundPatch& patch);
  HRESULT SetNextGenSurroundData(const NextGenSurroundPatch& patch);

 private:
  using allocation = std::unique_ptr<std::byte[]>;

  HRESULT Build(uint32_t rate, int32_t endpoint);
  HRESULT Open();
  HRESULT BindMemory();
  HRESULT ReadDisplay(zr_id id, uint32_t count, float* db) const;

  // Three ways to set a parameter. If the framework clamps, the first gives E_FAIL, the second S_OK and the
  // third E_INVALIDARG.
  HRESULT SetExactly(zr_id id, int32_t value);
  HRESULT SetClamped(zr_id id, zr_fixed value);
  HRESULT SetArray(zr_id id, std::span<const zr_fixed> values);
  HRESULT Write(zr_id id, std::span<const zr_fixed> values);
  template <class Value, class Convert>
  HRESULT SetBands(zr_id id, const Value (&values)[kMaxPatchBands], uint32_t count, Convert convert);

  uint32_t input_channels_ = 0;
  uint32_t output_channels_ = 0;
  zr_instance* instance_ = nullptr;
  void* scratch_ = nullptr;
  bool opened_ = false;  // the nodes are initialised, and must be closed
  allocation instance_memory_;
  std::array<allocation, zr_mem_types()> block_memory_;
  allocation scratch_memory_;
};

}  // namespace talvo
