// Everything that a processing object owns: the stored configuration, the stream's format, the chain, every
// filter that the chain may use and the arena between them. Only the engine and the converters' delay lines
// are allocated apart from it. Arguments are checked here, except that pointers have become references.
#pragma once

#include <array>
#include <cstdint>

#include "host/configuration.h"
#include "host/edge_filters.h"
#include "host/engine_filter.h"
#include "host/filter_chain.h"
#include "host/mix_filters.h"
#include "host/src_filters.h"
#include "host/stream_format.h"

namespace talvo {

class CTalvoCirraContext {
 public:
  bool IsInitialised() const { return initialised_; }
  HRESULT Initialize(const featureAvailability& availability);

  // These fail unless the last StreamReset succeeded.
  HRESULT ProcessAudio(const float* input, float* output, uint32_t frames);
  HRESULT BufferSilent();

  // The rest are for an initialised context only.
  HRESULT Configure(const stored_configuration& configuration);
  HRESULT StreamReset(uint32_t rate, stream_layout input, stream_layout output);
  HRESULT ChangeVolume(float stream_volume_db, float master_volume_db);
  HRESULT ChangePresetPatchEnable(CirraPresetTechnology technology, bool enable, uint32_t eq_target_index);
  HRESULT ChangePresetPatchData(const CirraPresetPatchUnion& change);
  HRESULT ChangeGlobalPatchEnable(CirraGlobalTechnology technology, bool enable);
  HRESULT ChangeGlobalPatchData(const CirraGlobalPatchUnion& change);
  uint32_t GetLatencyFrames() const { return latency_frames_; }
  HRESULT GetVisualizationData(int32_t& bands, float* gains, float* excitations);

 private:
  static constexpr size_t kArenaFloats = 8192;

  HRESULT RunChain(const float* input, float* output, uint32_t frames);

  // In chain_building.cpp.
  FilterResult BuildChain(uint32_t rate, stream_layout input, stream_layout output);
  FilterResult AppendInputEdge();
  FilterResult AppendEngine();
  FilterResult AppendConversionIn();
  FilterResult AppendConversionOut();
  FilterResult AppendDownmix();
  FilterResult AppendPadding();
  FilterResult AppendOutputEdge();
  FilterResult AppendCopy();
  FilterResult AppendFrameFilter(TalvoFrameFilter& filter, uint32_t channels);
  uint32_t ChannelsSoFar() const;
  bool FillsSpeakersWithMono() const;
  bool FoldsFrontIntoCentre() const;
  uint32_t FoldedSpeakers() const;

  bool initialised_ = false;
  bool ready_ = false;
  uint32_t latency_frames_ = 0;
  stored_configuration configuration_{};
  TalvoStreamFormat format_;
  TalvoFilterChain chain_;

  TalvoCirraFilter engine_stage_;
  CTSRCInputInterface input_converter_;
  CTSRCOutputInterface output_converter_;
  TalvoInputEdgeFilter input_edge_;
  TalvoSRCBlockingFilter blocking_;
  Talvo51To2Filter downmix_51_to_2_;
  Talvo71To2Filter downmix_71_to_2_;
  Talvo71To51Filter downmix_71_to_51_;
  TalvoPadFilter pad_;
  TalvoOutputEdgeFilter output_edge_;
  TalvoCopyFilter copy_;
  std::array<float, kArenaFloats> arena_{};
};

}  // namespace talvo
