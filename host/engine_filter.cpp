#include "host/engine_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "host/speakers.h"

namespace talvo {
namespace {

// 48 dB above full scale: room for any honest overload, while powers stay far from overflowing.
constexpr float kLargestSample = 256;

// A single NaN or infinity would stay in the nodes' smoothers for the rest of the stream.
void copy_sanitised(const float* input, size_t samples, float* output) {
  for (size_t index = 0; index < samples; ++index) {
    const float sample = input[index];
    const float finite = std::abs(sample) <= std::numeric_limits<float>::max() ? sample : 0.0f;
    output[index] = std::min(std::max(finite, -kLargestSample), kLargestSample);
  }
}

}  // namespace

FilterResult TalvoCirraFilter::Configure(uint32_t native_rate, uint32_t input_channels,
                                         uint32_t output_channels,
                                         const stored_configuration& configuration) {
  if (!is_internal_channel_count(input_channels) || !is_internal_channel_count(output_channels)) {
    return FilterResult::kBadArgument;
  }
  input_channels_ = input_channels;
  output_channels_ = output_channels;
  position_ = 0;
  input_fifo_.fill(0.0f);
  output_fifo_.fill(0.0f);
  const engine_init init{native_rate, input_channels, output_channels, configuration.endpoint};
  return SUCCEEDED(holder_.CreateEngine(init, configuration)) ? FilterResult::kOk : FilterResult::kFailed;
}

FilterResult TalvoCirraFilter::Process(const float* input, float* output, FilterSide, uint32_t frames,
                                       uint32_t& produced) {
  produced = frames;
  while (frames > 0) {
    // A full block waits until its first frame is due, so it hears the changes made up to then.
    if (position_ == kBlockFrames) {
      holder_.ProcessBlock(input_fifo_.data(), output_fifo_.data(), kBlockFrames);
      position_ = 0;
    }
    const size_t count = std::min(frames, kBlockFrames - position_);
    copy_sanitised(input, count * input_channels_, &input_fifo_[size_t{position_} * input_channels_]);
    output =
        std::copy_n(&output_fifo_[size_t{position_} * output_channels_], count * output_channels_, output);
    input += count * input_channels_;
    position_ += count;
    frames -= count;
  }
  return FilterResult::kOk;
}

}  // namespace talvo
