// The sample-rate converter: a polyphase FIR filter that goes up or down by a factor of 2 or 4.
//
// It advances in steps of one frame at the lower rate. Every result is summed from the newest sample to the
// oldest, so it does not depend on how the stream is cut into calls; the speed comes from summing the results
// of many consecutive steps side by side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace talvo {

enum class SrcMode : uint32_t { kCopy, kUpBy2, kUpBy4, kDownBy2, kDownBy4 };

enum class SrcStatus : uint32_t { kOk = 0, kNoMemory = 3702, kBadMode = 3703 };

// One channel's recent input. The samples of a step are dealt out to one row each, so that what a coefficient
// meets in consecutive steps lies side by side.
class SrcDelayLine {
 public:
  static constexpr uint32_t kBatchSteps = 32;    // eight vectors of sums, which hides the adder's latency
  static constexpr uint32_t kHistorySteps = 32;  // as far back as any filter reaches
  using batch = std::array<float, kBatchSteps>;

  SrcStatus Alloc(uint32_t samples_per_step);  // a power of two
  void Reset();
  void Free();

  // Takes in up to a batch of steps, from samples that lie `stride` apart.
  void Push(const float* samples, size_t stride, uint32_t steps);
  // The filter's result at each step of the last Push; the rest of the batch is meaningless.
  batch DotProduct(std::span<const float> coefficients) const;

 private:
  using row = std::array<float, kHistorySteps + kBatchSteps>;

  uint32_t samples_per_step_ = 0;
  uint32_t steps_pushed_ = 0;
  std::unique_ptr<row[]> rows_;  // row 0 has the newest sample of each step
};

class TalvoSrcConverter {
 public:
  SrcStatus Create(SrcMode mode, uint32_t channels);
  void Destroy();
  void ResetDelayLines();

  // Returns the frames written. Frames that do not fill a last step are not consumed.
  uint32_t Run(uint32_t frames, const float* input, float* output);

  uint32_t InputFramesPerStep() const;
  uint32_t GetLatency() const;  // in frames of the higher rate

 private:
  void RunBatch(uint32_t steps, const float* input, float* output);

  SrcMode mode_ = SrcMode::kCopy;
  uint32_t channels_ = 0;
  std::unique_ptr<SrcDelayLine[]> lines_;
};

}  // namespace talvo
