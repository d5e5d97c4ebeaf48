// Stream formats: sample rates and channel identifiers.
#pragma once

#include <array>
#include <cstdint>

namespace talvo {

enum zr_rate_index : uint32_t {
  ZR_RATE_96000,
  ZR_RATE_48000,
  ZR_RATE_44100,
  ZR_RATE_32000,
  ZR_RATE_24000,
  ZR_RATE_22050,
  ZR_RATE_16000,
  ZR_RATE_12000,
  ZR_RATE_11025,
  ZR_RATE_8000,
  ZR_RATE_NONE = 0xFFFFFFFF,
};

// In Hz; 0 for an index without a rate.
constexpr uint32_t zr_rate_from_index(uint32_t index) {
  constexpr uint32_t kRates[] = {96000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  return index <= ZR_RATE_8000 ? kRates[index] : 0;
}

enum : uint8_t {
  ZR_CHAN_EMPTY = 0,
  ZR_CHAN_L = 2,
  ZR_CHAN_R = 3,
  ZR_CHAN_C = 4,
  ZR_CHAN_LFE = 5,
  ZR_CHAN_LS = 7,  // the surround pair next to the front
  ZR_CHAN_RS = 8,
  ZR_CHAN_LB = 9,  // the second surround pair of 7.1
  ZR_CHAN_RB = 10,
  ZR_CHAN_SURROUNDS = 11,  // all surround channels as one group
  ZR_CHAN_MID = 14,
  ZR_CHAN_SIDE = 15,
  ZR_CHAN_LAST = ZR_CHAN_SIDE,
};

inline constexpr uint32_t kMaxChannels = 8;
using zr_channel_ids = std::array<uint8_t, kMaxChannels>;

struct zr_stream_format {
  uint32_t block = 0;  // frames
  zr_rate_index rate = ZR_RATE_NONE;
  uint32_t channels = 0;
  uint32_t latency = 0;  // frames that the nodes so far have added
  zr_channel_ids ids{};
};

}  // namespace talvo
