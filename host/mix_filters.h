// The filters that adapt the channel count when the engine does not run: three downmixes between the
// internal layouts, padding with silent channels, and the copy that stands alone when nothing else is needed.
#pragma once

#include <cstdint>

#include "host/filter.h"

namespace talvo {

class Talvo51To2Filter final : public TalvoFrameFilter {
 public:
  const char* GetName(FilterSide) const override { return "T51To2"; }

 private:
  void MapFrames(const float* input, float* output, uint32_t frames) const override;
};

class Talvo71To2Filter final : public TalvoFrameFilter {
 public:
  const char* GetName(FilterSide) const override { return "T71To2"; }

 private:
  void MapFrames(const float* input, float* output, uint32_t frames) const override;
};

class Talvo71To51Filter final : public TalvoFrameFilter {
 public:
  const char* GetName(FilterSide) const override { return "T71To51"; }

 private:
  void MapFrames(const float* input, float* output, uint32_t frames) const override;
};

class TalvoPadFilter final : public TalvoFrameFilter {
 public:
  void Configure(uint32_t input_channels, uint32_t extra_channels);
  const char* GetName(FilterSide) const override { return "TPad"; }

 private:
  void MapFrames(const float* input, float* output, uint32_t frames) const override;

  uint32_t input_channels_ = 0;
  uint32_t extra_channels_ = 0;
};

class TalvoCopyFilter final : public TalvoFrameFilter {
 public:
  void Configure(uint32_t input_channels, uint32_t output_channels);
  const char* GetName(FilterSide) const override { return "Copy"; }

 private:
  void MapFrames(const float* input, float* output, uint32_t frames) const override;

  uint32_t input_channels_ = 0;
  uint32_t output_channels_ = 0;
};

// Copies everything if the counts are equal. Otherwise only the first two channels survive, as their mean if
// there is one output channel.
void CopyChannels(const float* input, float* output, uint32_t frames, uint32_t input_channels,
                  uint32_t output_channels);

}  // namespace talvo
