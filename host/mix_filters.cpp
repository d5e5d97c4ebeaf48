/*
 * Rewrites interleaved frames from one channel layout to another, one frame at a time and without
 * state between calls. The downmixes have fixed layouts and weights, while padding and copying
 * take their channel counts from Configure, which must come before the first frames.
 */
#include "host/mix_filters.h"

#include <algorithm>
#include <cstddef>

#include "host/speakers.h"

namespace talvo {
namespace {

constexpr float kMinus3Db = 0.707f;
constexpr float kMinus6Db = 0.5f;
// Each step is a further factor of about 0.707: its square is 0.5 and its cube 0.353, kept here as
// 0.35.
constexpr float kMinus9Db = 0.35f;

}  // namespace

void Talvo51To2Filter::MapFrames(const float* input, float* output, uint32_t frames) const {
  for (; frames > 0; --frames, input += kLayout51.channels, output += kLayoutStereo.channels) {
    // The LFE channel is left out. The weights of one output add up to 1.707, so full-scale inputs
    // in phase come out above 1, and nothing here limits them.
    output[kFL] = (input[kBL] + input[kFC]) * kMinus6Db + input[kFL] * kMinus3Db;
    output[kFR] = (input[kBR] + input[kFC]) * kMinus6Db + input[kFR] * kMinus3Db;
  }
}

void Talvo71To2Filter::MapFrames(const float* input, float* output, uint32_t frames) const {
  for (; frames > 0; --frames, input += kLayout71.channels, output += kLayoutStereo.channels) {
    const float centre = input[kFC] * kMinus6Db;
    output[kFL] = (input[kInternalSL] + input[kBL]) * kMinus9Db + (input[kFL] * kMinus3Db + centre);
    output[kFR] = (input[kInternalSR] + input[kBR]) * kMinus9Db + (input[kFR] * kMinus3Db + centre);
  }
}

void Talvo71To51Filter::MapFrames(const float* input, float* output, uint32_t frames) const {
  for (; frames > 0; --frames, input += kLayout71.channels, output += kLayout51.channels) {
    for (const SpeakerBit kept : {kFL, kFR, kFC, kLFE}) output[kept] = input[kept];
    // Two unrelated signals of equal level keep their power when each is scaled by 0.707, since
    // 0.5 + 0.5 = 1.
    output[kBL] = (input[kInternalSL] + input[kBL]) * kMinus3Db;
    output[kBR] = (input[kInternalSR] + input[kBR]) * kMinus3Db;
  }
}

void TalvoPadFilter::Configure(uint32_t input_channels, uint32_t extra_channels) {
  input_channels_ = input_channels;
  extra_channels_ = extra_channels;
}

// With extra channels the output runs ahead of the input, so the two buffers must not overlap.
void TalvoPadFilter::MapFrames(const float* input, float* output, uint32_t frames) const {
  const uint32_t output_channels = input_channels_ + extra_channels_;
  for (; frames > 0; --frames, input += input_channels_, output += output_channels) {
    for (uint32_t channel = 0; channel < output_channels; ++channel) {
      output[channel] = channel < input_channels_ ? input[channel] : 0.0f;
    }
  }
}

void TalvoCopyFilter::Configure(uint32_t input_channels, uint32_t output_channels) {
  input_channels_ = input_channels;
  output_channels_ = output_channels;
}

void TalvoCopyFilter::MapFrames(const float* input, float* output, uint32_t frames) const {
  CopyChannels(input, output, frames, input_channels_, output_channels_);
}

void CopyChannels(const float* input, float* output, uint32_t frames, uint32_t input_channels,
                  uint32_t output_channels) {
  if (input_channels == output_channels) {
    if (input != output) std::copy_n(input, size_t{frames} * input_channels, output);
    return;
  }
  for (; frames > 0; --frames, input += input_channels, output += output_channels) {
    const float left = input[kFL];
    // A mono frame has no second sample; reading one would take the next frame's.
    const float right = input_channels > 1 ? input[kFR] : 0.0f;
    if (output_channels == 1) {
      output[0] = (right + left) * 0.5f;
    } else {
      output[kFL] = left;
      output[kFR] = right;
      // The buffer may hold old samples, so the channels after the first pair are cleared. For six
      // outputs these are 2 to 5, and for two the range is empty.
      std::fill(output + kLayoutStereo.channels, output + output_channels, 0.0f);
    }
  }
}

}  // namespace talvo
