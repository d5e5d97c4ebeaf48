// The rate converter as a filter, and the blocking filter that stands on both sides of it in the chain.
#pragma once

#include <array>
#include <cstdint>

#include "host/filter.h"
#include "host/src_converter.h"

namespace talvo {

class CTSRCInterface : public CTalvoFilterBase {
 public:
  // The start-up step, which has nothing to do: Setup takes all the memory.
  FilterResult Init() { return FilterResult::kOk; }
  // One rate must be exactly 2 or 4 times the other. A failure leaves the filter idle.
  FilterResult Setup(uint32_t input_rate, uint32_t output_rate, uint32_t channels);
  void Free();
  // Whether Process would convert this many frames rather than refuse them.
  bool Accepts(uint32_t frames) const { return ready_ && frames % converter_.InputFramesPerStep() == 0; }

  // Going down, `frames` must be a multiple of the factor.
  FilterResult Process(const float* input, float* output, FilterSide, uint32_t frames,
                       uint32_t& produced) override;
  uint32_t GetLatency(FilterSide) const override { return converter_.GetLatency(); }
  const char* GetName(FilterSide) const override { return "SRC"; }

 private:
  TalvoSrcConverter converter_;
  bool ready_ = false;
};

class CTSRCInputInterface final : public CTSRCInterface {
 public:
  const char* GetName(FilterSide) const override { return "SRCInput"; }
};

class CTSRCOutputInterface final : public CTSRCInterface {
 public:
  const char* GetName(FilterSide) const override { return "SRCOutput"; }
};

// Frames in which the converters are fed: a whole number of steps at either factor.
inline constexpr uint32_t kSrcGranule = 4;

// Carries up to a granule of frames from one call to the next.
class TalvoFrameFifo {
 public:
  void Reset(uint32_t silent_frames);
  uint32_t Count() const { return count_; }
  // Writes the queued frames and then the input's, and queues what is left. Fails, moving nothing, if that
  // would be too few or leave too many.
  FilterResult Transfer(const float* input, float* output, uint32_t input_frames, uint32_t output_frames,
                        uint32_t channels);

 private:
  uint32_t count_ = 0;
  std::array<float, size_t{kSrcGranule} * kMaxStageChannels> samples_{};  // oldest first
};

// Its input side holds back the frames that do not fill a granule. Its output side starts a granule ahead, so
// that it can always return as many frames as the input side was given.
class TalvoSRCBlockingFilter final : public CTalvoFilterBase {
 public:
  void Reset();
  FilterResult SetChannels(FilterSide side, uint32_t channels);

  FilterResult Process(const float* input, float* output, FilterSide side, uint32_t frames,
                       uint32_t& produced) override;
  uint32_t GetLatency(FilterSide side) const override { return side == FilterSide::kInput ? 0 : kSrcGranule; }
  const char* GetName(FilterSide side) const override {
    return side == FilterSide::kInput ? "SRCBlockIn" : "SRCBlockOut";
  }

 private:
  uint32_t input_channels_ = 0;
  uint32_t output_channels_ = 0;
  uint32_t pending_frames_ = 0;  // what the input side was last given
  TalvoFrameFifo input_fifo_;
  TalvoFrameFifo output_fifo_;
};

}  // namespace talvo
