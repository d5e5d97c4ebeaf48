// The speakers that a channel mask can name, and the layouts that the chain works in.
#pragma once

#include <cstdint>

#include "talvo/stream_layout.h"

namespace talvo {

// Bit positions in a channel mask: the main layer, then the height speakers above it.
enum SpeakerBit : uint32_t {
  kFL,
  kFR,
  kFC,
  kLFE,
  kBL,
  kBR,
  kFLC,
  kFRC,
  kBC,
  kSL,
  kSR,
  // Above it: top centre; top front left, centre and right; top back left, centre and right.
  kTC,
  kTFL,
  kTFC,
  kTFR,
  kTBL,
  kTBC,
  kTBR,
  kSpeakerBitCount
};

template <class... Speakers>
constexpr uint32_t mask_of(Speakers... speakers) {
  return ((1u << speakers) | ...);
}

constexpr uint32_t without_lfe(uint32_t mask) { return mask & ~mask_of(kLFE); }

// The speakers of the main layer are the bits below the heights.
inline constexpr uint32_t kMainLayerBitCount = kTC;
inline constexpr uint32_t kSurroundSpeakers = mask_of(kBL, kBR, kBC, kSL, kSR);
inline constexpr uint32_t kHeightSpeakers = mask_of(kTC, kTFL, kTFC, kTFR, kTBL, kTBC, kTBR);

// The speakers that have a channel: a mask may name more than a stream carries, and bits that the chain does
// not know.
constexpr uint32_t carried_speakers(stream_layout layout) {
  uint32_t carried = 0;
  for (uint32_t rest = layout.mask, count = 0; rest != 0 && count < layout.channels; ++count) {
    carried |= rest & (~rest + 1);
    rest &= rest - 1;
  }
  return carried & ((1u << kSpeakerBitCount) - 1);
}

// Inside the chain a stream is stereo, 5.1 or 7.1.
constexpr bool is_internal_channel_count(uint32_t channels) {
  return channels == kLayoutStereo.channels || channels == kLayout51.channels ||
         channels == kLayout71.channels;
}

// The first six channels of an internal frame are numbered like their speakers. 7.1 adds these two.
inline constexpr uint32_t kInternalSL = 6;
inline constexpr uint32_t kInternalSR = 7;

// Layouts that are carried as 7.1 although they lack one of its pairs.
enum class LayoutVariant {
  kNone,
  kBackPairAndCentre,  // FL FR FC [LFE] BL BR BC
  kSidePairAndCentre,  // FL FR FC [LFE] BC SL SR
  kWideFront,          // FL FR FC [LFE] FLC FRC SL SR
};

}  // namespace talvo
