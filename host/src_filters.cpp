/*
 * Wraps the converter as a filter and regroups arbitrary call sizes into granules of four frames
 * around it. In each pass the blocking filter's input side runs first, then whatever works on
 * whole granules, then its output side, which returns the frame count that the input side
 * recorded. Two small queues hold the difference between passes.
 */
#include "host/src_filters.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace talvo {
namespace {

bool is_channel_count(uint32_t channels) { return channels >= 1 && channels <= kMaxStageChannels; }

// The 64-bit parameters keep 4 * rate from wrapping. Equal rates give no mode, so a converter is
// never set up merely to copy.
std::optional<SrcMode> mode_between(uint64_t input_rate, uint64_t output_rate) {
  // Without this, two zero rates would pass as 0 == 2 * 0.
  if (input_rate == 0) return std::nullopt;
  if (input_rate == 2 * output_rate) return SrcMode::kDownBy2;
  if (input_rate == 4 * output_rate) return SrcMode::kDownBy4;
  if (output_rate == 2 * input_rate) return SrcMode::kUpBy2;
  if (output_rate == 4 * input_rate) return SrcMode::kUpBy4;
  return std::nullopt;
}

}  // namespace

FilterResult CTSRCInterface::Setup(uint32_t input_rate, uint32_t output_rate, uint32_t channels) {
  // Freeing first means that every failure below leaves ready_ false.
  Free();
  const std::optional<SrcMode> mode = mode_between(input_rate, output_rate);
  if (!mode || !is_channel_count(channels)) return FilterResult::kBadArgument;

  if (const SrcStatus status = converter_.Create(*mode, channels); status != SrcStatus::kOk) {
    return status == SrcStatus::kNoMemory ? FilterResult::kNoMemory : FilterResult::kFailed;
  }
  converter_.ResetDelayLines();
  ready_ = true;
  return FilterResult::kOk;
}

void CTSRCInterface::Free() {
  converter_.Destroy();
  ready_ = false;
}

FilterResult CTSRCInterface::Process(const float* input, float* output, FilterSide, uint32_t frames,
                                     uint32_t& produced) {
  if (!ready_) return FilterResult::kNotSetUp;
  // Run would leave an incomplete last step unconsumed, so such a count is refused here, before
  // `produced` is written.
  if (!Accepts(frames)) return FilterResult::kBadArgument;
  produced = converter_.Run(frames, input, output);
  return FilterResult::kOk;
}

void TalvoFrameFifo::Reset(uint32_t silent_frames) {
  // At most kSrcGranule, the capacity of the queue.
  count_ = silent_frames;
  samples_.fill(0.0f);
}

FilterResult TalvoFrameFifo::Transfer(const float* input, float* output, uint32_t input_frames,
                                      uint32_t output_frames, uint32_t channels) {
  const uint32_t available = count_ + input_frames;
  // With 3 frames queued, 6 coming in and 8 wanted, 9 are available and 1 stays queued.
  if (output_frames > available || available - output_frames > kSrcGranule) return FilterResult::kFailed;

  const size_t queued = size_t{count_} * channels;
  const size_t wanted = size_t{output_frames} * channels;
  const size_t from_queue = std::min(queued, wanted);
  const size_t from_input = wanted - from_queue;
  std::copy_n(input, from_input, std::copy_n(samples_.begin(), from_queue, output));

  // Returns the end of what remains, or the beginning if the queue was drained, so the leftover
  // input is appended right there. The queue holds interleaved samples, so `channels` must not
  // change while frames are queued.
  const auto queue_end =
      std::shift_left(samples_.begin(), samples_.begin() + queued, static_cast<ptrdiff_t>(from_queue));
  std::copy(input + from_input, input + size_t{input_frames} * channels, queue_end);
  count_ = available - output_frames;
  return FilterResult::kOk;
}

void TalvoSRCBlockingFilter::Reset() {
  // This clears the channel counts too, so SetChannels must follow for both sides before Process.
  input_channels_ = output_channels_ = pending_frames_ = 0;
  input_fifo_.Reset(0);
  output_fifo_.Reset(kSrcGranule);
}

FilterResult TalvoSRCBlockingFilter::SetChannels(FilterSide side, uint32_t channels) {
  if (!is_channel_count(channels)) return FilterResult::kBadArgument;
  (side == FilterSide::kInput ? input_channels_ : output_channels_) = channels;
  return FilterResult::kOk;
}

FilterResult TalvoSRCBlockingFilter::Process(const float* input, float* output, FilterSide side,
                                             uint32_t frames, uint32_t& produced) {
  if (side == FilterSide::kInput) {
    pending_frames_ = frames;
    // Rounds down to whole granules: two calls of 10 frames pass on 8 and then 12, holding 2 and
    // then 0.
    produced = (input_fifo_.Count() + frames) / kSrcGranule * kSrcGranule;
    return input_fifo_.Transfer(input, output, frames, produced, input_channels_);
  }
  // If the chain between returns as many frames as it got, the two queues together always hold 4.
  // For calls of 10, this side gets 8 and keeps 4 + 8 - 10 = 2, then gets 12 and keeps 4.
  produced = pending_frames_;
  return output_fifo_.Transfer(input, output, frames, produced, output_channels_);
}

}  // namespace talvo
