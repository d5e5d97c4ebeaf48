#include "host/edge_filters.h"

#include <algorithm>
#include <bit>

namespace talvo {
namespace {

constexpr int32_t kNoSlot = -1;

// The speaker that feeds each channel of an internal 7.1 frame, by LayoutVariant.
constexpr SpeakerBit kSourcesOf71[][kMaxStageChannels] = {
    {kFL, kFR, kFC, kLFE, kBL, kBR, kSL, kSR},
    {kFL, kFR, kFC, kLFE, kBC, kBC, kBL, kBR},
    {kFL, kFR, kFC, kLFE, kBC, kBC, kSL, kSR},
    {kFLC, kFRC, kFC, kLFE, kSL, kSR, kFL, kFR},
};

// `bit` is a mask of one bit, which need not be one of the speakers that the chain knows.
int32_t slot_of_bit(stream_layout layout, uint32_t bit) {
  if ((layout.mask & bit) == 0) return kNoSlot;
  const int32_t slot = std::popcount(layout.mask & (bit - 1));
  return static_cast<uint32_t>(slot) < layout.channels ? slot : kNoSlot;
}

int32_t slot_of(stream_layout layout, uint32_t speaker) {
  return speaker < kSpeakerBitCount ? slot_of_bit(layout, mask_of(speaker)) : kNoSlot;
}

// A mono stream's signal is on its lowest speaker other than the LFE, whichever speaker that is.
int32_t mono_slot_of(stream_layout layout) {
  const uint32_t others = without_lfe(layout.mask);
  return slot_of_bit(layout, others & (~others + 1));
}

float sample_at(const float* frame, int32_t slot) { return slot == kNoSlot ? 0.0f : frame[slot]; }

float less_3_db(float sample) { return static_cast<float>(sample * 0.707); }

}  // namespace

FilterResult TalvoInputEdgeFilter::Configure(stream_layout host, uint32_t internal_channels, bool mono,
                                             bool fill, LayoutVariant variant) {
  const bool suits_51 = internal_channels == kLayout51.channels && variant == LayoutVariant::kNone;
  const bool suits_71 = internal_channels == kLayout71.channels && !mono;
  if (!suits_51 && !suits_71) return FilterResult::kBadArgument;

  host_channels_ = host.channels;
  internal_channels_ = internal_channels;
  mono_ = mono;
  fill_ = fill;
  variant_ = variant;
  first_speaker_slot_ = mono_slot_of(host);
  for (uint32_t speaker = 0; speaker < kSpeakerBitCount; ++speaker) slots_[speaker] = slot_of(host, speaker);
  return FilterResult::kOk;
}

void TalvoInputEdgeFilter::MapFrames(const float* input, float* output, uint32_t frames) const {
  if (mono_) {
    MapMono(input, output, frames);
  } else if (internal_channels_ == kLayout71.channels) {
    MapTo71(input, output, frames);
  } else {
    MapTo51(input, output, frames);
  }
}

// Each mapping reads a whole frame before it writes any of it, because the two may be the same memory.

void TalvoInputEdgeFilter::MapMono(const float* input, float* output, uint32_t frames) const {
  for (; frames > 0; --frames, input += host_channels_) {
    const float mono = sample_at(input, first_speaker_slot_);
    const float around = fill_ ? less_3_db(mono) : 0.0f;
    const std::array frame{around, around, fill_ ? around : mono, sample_at(input, slots_[kLFE]),
                           around, around};
    output = std::ranges::copy(frame, output).out;
  }
}

void TalvoInputEdgeFilter::MapTo51(const float* input, float* output, uint32_t frames) const {
  for (; frames > 0; --frames, input += host_channels_) {
    const auto from = [&](SpeakerBit speaker) { return sample_at(input, slots_[speaker]); };
    const float left_surround = (from(kBL) + from(kSL)) + from(kBC);
    const float right_surround = (from(kBR) + from(kSR)) + from(kBC);
    const std::array frame{from(kFL), from(kFR), from(kFC), from(kLFE), left_surround, right_surround};
    output = std::ranges::copy(frame, output).out;
  }
}

void TalvoInputEdgeFilter::MapTo71(const float* input, float* output, uint32_t frames) const {
  const auto& sources = kSourcesOf71[static_cast<int>(variant_)];
  for (; frames > 0; --frames, input += host_channels_) {
    std::array<float, kLayout71.channels> frame;
    std::ranges::transform(sources, frame.begin(),
                           [&](SpeakerBit speaker) { return sample_at(input, slots_[speaker]); });
    output = std::ranges::copy(frame, output).out;
  }
}

FilterResult TalvoOutputEdgeFilter::Configure(uint32_t internal_channels, stream_layout host,
                                              bool four_channel, CentreFold fold) {
  if (!is_internal_channel_count(internal_channels)) return FilterResult::kBadArgument;

  internal_channels_ = internal_channels;
  host_channels_ = host.channels;
  four_channel_ = four_channel;
  fold_ = fold;
  position_count_ = 0;
  for (uint32_t speaker = 0; speaker < kSpeakerBitCount; ++speaker) {
    if (slot_of(host, speaker) != kNoSlot) positions_[position_count_++] = static_cast<SpeakerBit>(speaker);
  }
  return FilterResult::kOk;
}

void TalvoOutputEdgeFilter::MapFrames(const float* input, float* output, uint32_t frames) const {
  const auto& internal_speakers = kSourcesOf71[static_cast<int>(LayoutVariant::kNone)];
  for (; frames > 0; --frames, input += internal_channels_, output += host_channels_) {
    std::array<float, kSpeakerBitCount> feeds{};
    for (uint32_t channel = 0; channel < internal_channels_; ++channel) {
      feeds[internal_speakers[channel]] = input[channel];
    }
    if (four_channel_) feeds[kBC] = less_3_db(feeds[kBL] + feeds[kBR]);
    if (fold_ == CentreFold::kAdded || (fold_ == CentreFold::kWhereSilent && feeds[kFC] == 0)) {
      feeds[kFC] += (feeds[kFL] + feeds[kFR]) * 0.5f;
    }
    for (uint32_t channel = 0; channel < host_channels_; ++channel) {
      output[channel] = channel < position_count_ ? feeds[positions_[channel]] : 0.0f;
    }
  }
}

}  // namespace talvo
