// What every stage of the processing chain is: a filter over interleaved float frames.
#pragma once

#include <cstdint>

namespace talvo {

enum class FilterResult : uint32_t { kOk, kFailed, kNoMemory, kBadArgument, kNotSetUp };

// A filter that stands in the chain twice is told which of its two places it is serving.
enum class FilterSide : uint32_t { kInput, kOutput };

// The widest layout inside the chain is 7.1.
inline constexpr uint32_t kMaxStageChannels = 8;

class CTalvoFilterBase {
 public:
  // A filter that can be a chain's only stage works in place when it keeps the channel count.
  virtual FilterResult Process(const float* input, float* output, FilterSide side, uint32_t frames,
                               uint32_t& produced) = 0;
  // In frames; those of the higher rate if the filter converts.
  virtual uint32_t GetLatency(FilterSide) const { return 0; }
  virtual const char* GetName(FilterSide side) const = 0;

 protected:
  ~CTalvoFilterBase() = default;
};

// A filter without memory: each output frame is a function of the input frame in the same place.
class TalvoFrameFilter : public CTalvoFilterBase {
 public:
  FilterResult Process(const float* input, float* output, FilterSide, uint32_t frames,
                       uint32_t& produced) final {
    MapFrames(input, output, frames);
    produced = frames;
    return FilterResult::kOk;
  }

 protected:
  ~TalvoFrameFilter() = default;

 private:
  virtual void MapFrames(const float* input, float* output, uint32_t frames) const = 0;
};

}  // namespace talvo
