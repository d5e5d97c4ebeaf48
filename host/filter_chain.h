// The ordered list of filters that every buffer passes through. The chain owns nothing: each stage writes
// into its slice of an arena, and a long buffer is cut into chunks that fit. The first stage reads the
// caller's input and the last writes the caller's output.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "host/filter.h"

namespace talvo {

class TalvoFilterChain {
 public:
  static constexpr uint32_t kMaxStages = 16;

  struct stage {
    CTalvoFilterBase* filter = nullptr;
    uint32_t channels = 0;  // of its output
    FilterSide side = FilterSide::kInput;
    uint32_t rate_factor = 1;     // frames of room that its output gets for each frame of the host's
    uint32_t latency_factor = 1;  // ticks in a frame of its latency, a tick being a frame of the highest rate
  };

  void Reset() { *this = {}; }
  FilterResult AddStage(const stage& added);
  // Chunks become a multiple of `granule` frames. `latency_divisor` is the ticks in one of the host's frames.
  FilterResult PartitionArena(std::span<float> arena, uint32_t granule, uint32_t latency_divisor);

  FilterResult Run(const float* input, float* output, uint32_t frames, uint32_t input_channels,
                   uint32_t output_channels);
  uint32_t GetLatency() const;  // in the host's frames, to the nearest
  std::span<const stage> Stages() const { return {stages_.data(), stage_count_}; }

 private:
  FilterResult RunChunk(const float* input, float* output, uint32_t frames);

  uint32_t max_chunk_ = 0;  // in the host's frames
  uint32_t latency_divisor_ = 1;
  uint32_t stage_count_ = 0;
  std::array<stage, kMaxStages> stages_;
  std::array<float*, kMaxStages> regions_{};
};

}  // namespace talvo
