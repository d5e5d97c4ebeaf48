// The two ends of the chain: from the host's input layout to an internal one, and from an internal layout to
// the host's output layout. The masks are turned into lists of channels once, at Configure.
#pragma once

#include <array>
#include <cstdint>

#include "host/filter.h"
#include "host/speakers.h"

namespace talvo {

class TalvoInputEdgeFilter final : public TalvoFrameFilter {
 public:
  // A mono signal goes to the centre, or with `fill` to all five main speakers.
  FilterResult Configure(stream_layout host, uint32_t internal_channels, bool mono, bool fill,
                         LayoutVariant variant);
  const char* GetName(FilterSide) const override { return "InputEdge"; }

 private:
  void MapFrames(const float* input, float* output, uint32_t frames) const override;
  void MapMono(const float* input, float* output, uint32_t frames) const;
  // A layout without heights takes a loop of its own, which does nothing for them.
  template <bool kHeights>
  void MapTo51(const float* input, float* output, uint32_t frames) const;
  template <bool kHeights>
  void MapTo71(const float* input, float* output, uint32_t frames) const;
  void AddHeights(const float* input, float* frame) const;

  // A height speaker's share of one internal channel.
  struct height_feed {
    int32_t slot = 0;  // in the host's frame
    uint32_t channel = 0;
    double gain = 0;
  };
  // The top centre plays on four speakers, the top back centre on two and each other height on one.
  static constexpr uint32_t kMaxHeightFeeds = 4 + 2 + 5;

  uint32_t host_channels_ = 0;
  uint32_t internal_channels_ = 0;
  bool mono_ = false;
  bool fill_ = false;
  LayoutVariant variant_ = LayoutVariant::kNone;
  bool inner_front_ = false;  // the host carries a front left or right of centre
  uint32_t height_feed_count_ = 0;
  std::array<height_feed, kMaxHeightFeeds> height_feeds_{};
  // Places in the host's frame; negative for a speaker that it does not carry.
  int32_t first_speaker_slot_ = 0;
  std::array<int32_t, kSpeakerBitCount> slots_{};
};

class TalvoOutputEdgeFilter final : public TalvoFrameFilter {
 public:
  // `folded` names the internal speakers that are mixed into the host's when its layout lacks them. The
  // others that it lacks are dropped. `fold_to_centre` adds the mean of the front pair to the centre, in
  // place of folding them.
  FilterResult Configure(uint32_t internal_channels, stream_layout host, uint32_t folded,
                         bool fold_to_centre);
  const char* GetName(FilterSide) const override { return "OutputEdge"; }

 private:
  // One of the host's channels: an internal channel at its level, and the sum of others 3 dB down.
  struct channel_feed {
    int32_t alone = -1;  // none if negative
    uint32_t mixed_count = 0;
    std::array<uint32_t, kMaxStageChannels - 1> mixed{};  // all but its own, into a lone front speaker
  };

  void MapFrames(const float* input, float* output, uint32_t frames) const override;
  static channel_feed FeedOf(SpeakerBit speaker, uint32_t internal_channels, uint32_t present,
                             uint32_t folded);
  static float Fed(const float* frame, const channel_feed& feed);

  uint32_t internal_channels_ = 0;
  uint32_t host_channels_ = 0;
  bool fold_to_centre_ = false;
  uint32_t centre_place_ = 0;
  uint32_t feed_count_ = 0;
  std::array<channel_feed, kMainLayerBitCount> feeds_{};  // for the host's channels in order
};

}  // namespace talvo
