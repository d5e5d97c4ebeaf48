// The stage through which audio reaches the engine. It takes chunks of any length, gathers them into whole
// blocks, and meanwhile serves the block that the engine produced last.
#pragma once

#include <array>
#include <cstdint>

#include "host/configuration.h"
#include "host/engine_holder.h"
#include "host/filter.h"

namespace talvo {

class TalvoCirraFilter final : public CTalvoFilterBase {
 public:
  // Starts from silence with a new engine.
  FilterResult Configure(uint32_t native_rate, uint32_t input_channels, uint32_t output_channels,
                         const stored_configuration& configuration);

  FilterResult Process(const float* input, float* output, FilterSide, uint32_t frames,
                       uint32_t& produced) override;
  uint32_t GetLatency(FilterSide) const override {
    return kBlockFrames + CTalvoCirraEngineHolder::GetLatency();
  }
  const char* GetName(FilterSide) const override { return "CirraFilter"; }

  CTalvoCirraEngineHolder& Holder() { return holder_; }

 private:
  CTalvoCirraEngineHolder holder_;
  uint32_t input_channels_ = 0;
  uint32_t output_channels_ = 0;
  uint32_t position_ = 0;  // frames gathered so far, and as many served
  std::array<float, size_t{kBlockFrames} * kMaxStageChannels> input_fifo_{};
  std::array<float, size_t{kBlockFrames} * kMaxStageChannels> output_fifo_{};
};

}  // namespace talvo
