// The streams that the nodes work on: blocks of 256 frames, three sample rates, three channel layouts.
#pragma once

#include <algorithm>
#include <cstdint>

#include "framework/format.h"
#include "framework/port.h"

namespace talvo {

inline constexpr uint32_t kBlockFrames = 256;

constexpr bool is_supported(zr_rate_index rate) {
  return rate == ZR_RATE_48000 || rate == ZR_RATE_44100 || rate == ZR_RATE_32000;
}

// One value for each supported rate.
template <class T>
struct per_rate {
  T at_48000;
  T at_44100;
  T at_32000;

  constexpr const T& operator[](zr_rate_index rate) const {
    return rate == ZR_RATE_32000 ? at_32000 : rate == ZR_RATE_44100 ? at_44100 : at_48000;
  }
};

// Builds such a table from a rule that takes the rate.
template <class Rule>
constexpr auto for_each_rate(Rule rule) {
  return per_rate<decltype(rule(ZR_RATE_48000))>{rule(ZR_RATE_48000), rule(ZR_RATE_44100),
                                                 rule(ZR_RATE_32000)};
}

// Stereo, 5.1 and 7.1 are the first two, six and eight channels of one order.
inline constexpr uint32_t kStereo = 2;
inline constexpr uint32_t k5Point1 = 6;
inline constexpr uint32_t k7Point1 = 8;
inline constexpr zr_channel_ids kSpeakerIds = {ZR_CHAN_L,  ZR_CHAN_R,  ZR_CHAN_C,  ZR_CHAN_LFE,
                                               ZR_CHAN_LS, ZR_CHAN_RS, ZR_CHAN_LB, ZR_CHAN_RB};
inline constexpr zr_channel_ids kMidSideIds = {ZR_CHAN_MID, ZR_CHAN_SIDE};

// Positions in that order.
enum speaker : uint32_t {
  kLeft,
  kRight,
  kCentre,
  kLfe,
  kLeftSurround,
  kRightSurround,
  kLeftBack,
  kRightBack,
};

constexpr bool is_supported_count(uint32_t channels) {
  return channels == kStereo || channels == k5Point1 || channels == k7Point1;
}

// Whether the input's channels, however many, are the first of `ids`.
constexpr bool has_ids(const zr_input& input, const zr_channel_ids& ids) {
  return input.channels <= kMaxChannels &&
         std::equal(ids.begin(), ids.begin() + input.channels, input.ids.begin());
}

// Replaces what a node has so far added to its port's latency.
inline void report_latency(zr_instance* zr, const zr_input& input, uint32_t& reported, uint32_t frames) {
  zr_port_add_latency(zr, input.port, reported, frames);
  reported = frames;
}

// Where the input carries a channel, or its channel count if nowhere.
constexpr uint32_t position_of(const zr_input& input, uint8_t id) {
  uint32_t position = 0;
  while (position < input.channels && input.ids[position] != id) ++position;
  return position;
}

}  // namespace talvo
