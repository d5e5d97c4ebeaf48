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

constexpr double kLess3Db = 0.707;
constexpr double kLess6Db = 0.5;

float less_3_db(float sample) { return static_cast<float>(sample * kLess3Db); }

// A height speaker plays on the speakers of the layer beneath it, each at a gain that keeps its power: the
// top back ones on the surround speakers of their side, the top centre on the four corners.
struct height_fold {
  SpeakerBit height;
  uint32_t onto;
  double gain;  // on each of them
};

constexpr height_fold kHeightFolds[] = {
    {kTC, mask_of(kFL, kFR, kBL, kBR), kLess6Db},
    {kTFL, mask_of(kFL), 1},
    {kTFC, mask_of(kFC), 1},
    {kTFR, mask_of(kFR), 1},
    {kTBL, mask_of(kBL), 1},
    {kTBC, mask_of(kBL, kBR), kLess3Db},
    {kTBR, mask_of(kBR), 1},
};

// The surround speaker of a side is the back one where the host names the back pair, else the side one.
SpeakerBit beneath(SpeakerBit speaker, uint32_t host_mask) {
  if ((host_mask & mask_of(kBL, kBR)) == mask_of(kBL, kBR)) return speaker;
  return speaker == kBL ? kSL : speaker == kBR ? kSR : speaker;
}

// The internal channel that a speaker of the main layer plays on. 5.1 adds each side's surrounds into one.
uint32_t internal_channel_of(SpeakerBit speaker, uint32_t internal_channels, LayoutVariant variant) {
  if (internal_channels == kLayout71.channels) {
    const auto& sources = kSourcesOf71[static_cast<int>(variant)];
    return static_cast<uint32_t>(std::ranges::find(sources, speaker) - std::begin(sources));
  }
  return speaker == kSL ? kBL : speaker == kSR ? kBR : speaker;
}

// A speaker that the host lacks plays on the nearest that it has, the first of its places here: a surround
// speaker on the other surround pair's speaker of its side, on a back centre, and then where the front
// speaker of its side would; a front speaker on the centre, else on the other front speaker.
constexpr SpeakerBit kNowhere = kSpeakerBitCount;  // a place that no host has

struct speaker_fold {
  SpeakerBit lacked;
  std::array<SpeakerBit, 5> places;
};

constexpr speaker_fold kFolds[] = {
    {kBL, {kSL, kBC, kFL, kFC, kFR}},
    {kBR, {kSR, kBC, kFR, kFC, kFL}},
    {kSL, {kBL, kBC, kFL, kFC, kFR}},
    {kSR, {kBR, kBC, kFR, kFC, kFL}},
    {kFL, {kFC, kFR, kNowhere, kNowhere, kNowhere}},
    {kFR, {kFC, kFL, kNowhere, kNowhere, kNowhere}},
};

// The centre goes to the front pair, or to the one front speaker that the host has. The LFE, and any speaker
// left without a place, is dropped.
bool folds_into(SpeakerBit lacked, SpeakerBit speaker, uint32_t present) {
  if (lacked == kFC) return speaker == kFL || speaker == kFR;
  for (const auto& [folded, places] : kFolds) {
    if (folded != lacked) continue;
    const auto place =
        std::ranges::find_if(places, [&](SpeakerBit s) { return (present & mask_of(s)) != 0; });
    return place != places.end() && *place == speaker;
  }
  return false;
}

bool is_front(SpeakerBit speaker) { return speaker == kFL || speaker == kFR || speaker == kFC; }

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
  inner_front_ = (carried_speakers(host) & mask_of(kFLC, kFRC)) != 0;
  for (uint32_t speaker = 0; speaker < kSpeakerBitCount; ++speaker) slots_[speaker] = slot_of(host, speaker);

  height_feed_count_ = 0;
  for (const auto& [height, onto, gain] : kHeightFolds) {
    if (slots_[height] == kNoSlot) continue;
    for (uint32_t rest = onto; rest != 0; rest &= rest - 1) {
      const SpeakerBit below = beneath(static_cast<SpeakerBit>(std::countr_zero(rest)), host.mask);
      height_feeds_[height_feed_count_++] = {
          .slot = slots_[height],
          .channel = internal_channel_of(below, internal_channels, variant),
          .gain = gain};
    }
  }
  return FilterResult::kOk;
}

void TalvoInputEdgeFilter::MapFrames(const float* input, float* output, uint32_t frames) const {
  const bool heights = height_feed_count_ != 0;  // the host carries a height speaker
  if (mono_) {
    MapMono(input, output, frames);
  } else if (internal_channels_ == kLayout71.channels) {
    heights ? MapTo71<true>(input, output, frames) : MapTo71<false>(input, output, frames);
  } else {
    heights ? MapTo51<true>(input, output, frames) : MapTo51<false>(input, output, frames);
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

// The front pair's inner speakers, which 5.1 lacks, play 3 dB down on the speakers beside them: the front
// speaker of their side and the centre. A layout without them keeps its front speakers bit for bit.
template <bool kHeights>
void TalvoInputEdgeFilter::MapTo51(const float* input, float* output, uint32_t frames) const {
  for (; frames > 0; --frames, input += host_channels_) {
    const auto from = [&](SpeakerBit speaker) { return sample_at(input, slots_[speaker]); };
    std::array frame{from(kFL),
                     from(kFR),
                     from(kFC),
                     from(kLFE),
                     (from(kBL) + from(kSL)) + from(kBC),
                     (from(kBR) + from(kSR)) + from(kBC)};
    if (inner_front_) {
      frame[kFL] += less_3_db(from(kFLC));
      frame[kFR] += less_3_db(from(kFRC));
      frame[kFC] += less_3_db(from(kFLC) + from(kFRC));
    }
    if constexpr (kHeights) AddHeights(input, frame.data());
    output = std::ranges::copy(frame, output).out;
  }
}

template <bool kHeights>
void TalvoInputEdgeFilter::MapTo71(const float* input, float* output, uint32_t frames) const {
  const auto& sources = kSourcesOf71[static_cast<int>(variant_)];
  for (; frames > 0; --frames, input += host_channels_) {
    std::array<float, kLayout71.channels> frame;
    std::ranges::transform(sources, frame.begin(),
                           [&](SpeakerBit speaker) { return sample_at(input, slots_[speaker]); });
    if constexpr (kHeights) AddHeights(input, frame.data());
    output = std::ranges::copy(frame, output).out;
  }
}

void TalvoInputEdgeFilter::AddHeights(const float* input, float* frame) const {
  for (uint32_t index = 0; index < height_feed_count_; ++index) {
    const height_feed& feed = height_feeds_[index];
    frame[feed.channel] += static_cast<float>(input[feed.slot] * feed.gain);
  }
}

FilterResult TalvoOutputEdgeFilter::Configure(uint32_t internal_channels, stream_layout host, uint32_t folded,
                                              bool fold_to_centre) {
  if (!is_internal_channel_count(internal_channels)) return FilterResult::kBadArgument;

  internal_channels_ = internal_channels;
  host_channels_ = host.channels;
  const uint32_t present = carried_speakers(host);
  fold_to_centre_ = fold_to_centre && (present & mask_of(kFC)) != 0;
  // A lone centre takes the mean of the front pair, as a mono mix does, rather than each 3 dB down.
  if (fold_to_centre_) folded &= ~mask_of(kFL, kFR);
  // An output's heights come after the main layer's speakers, and stay silent.
  feed_count_ = 0;
  for (uint32_t speaker = 0; speaker < kMainLayerBitCount; ++speaker) {
    if ((present & mask_of(speaker)) == 0) continue;
    if (speaker == kFC) centre_place_ = feed_count_;
    feeds_[feed_count_++] = FeedOf(static_cast<SpeakerBit>(speaker), internal_channels, present, folded);
  }
  return FilterResult::kOk;
}

// Where a speaker plays more than one internal channel, each comes 3 dB down, except a front speaker's own
// (the centre's too). So the centre and the surrounds meet the front pair in the ratios of the downmix to
// stereo, and two surround speakers meet in one as in the downmix to 5.1.
TalvoOutputEdgeFilter::channel_feed TalvoOutputEdgeFilter::FeedOf(SpeakerBit speaker,
                                                                  uint32_t internal_channels,
                                                                  uint32_t present, uint32_t folded) {
  const auto& internal_speakers = kSourcesOf71[static_cast<int>(LayoutVariant::kNone)];
  const uint32_t lacking = folded & ~present;
  channel_feed feed;
  for (uint32_t channel = 0; channel < internal_channels; ++channel) {
    const SpeakerBit from = internal_speakers[channel];
    if (from == speaker && is_front(speaker)) {
      feed.alone = static_cast<int32_t>(channel);
    } else if (from == speaker || ((lacking & mask_of(from)) != 0 && folds_into(from, speaker, present))) {
      feed.mixed[feed.mixed_count++] = channel;
    }
  }
  if (feed.alone == kNoSlot && feed.mixed_count == 1) {
    feed.alone = static_cast<int32_t>(feed.mixed[0]);
    feed.mixed_count = 0;
  }
  return feed;
}

// A speaker that plays a single channel copies it, so that even its sign of zero and a NaN pass as they are.
float TalvoOutputEdgeFilter::Fed(const float* frame, const channel_feed& feed) {
  const float alone = feed.alone == kNoSlot ? 0.0f : frame[feed.alone];
  if (feed.mixed_count == 0) return alone;
  float mixed = frame[feed.mixed[0]];
  for (uint32_t source = 1; source < feed.mixed_count; ++source) mixed += frame[feed.mixed[source]];
  return feed.alone == kNoSlot ? less_3_db(mixed) : alone + less_3_db(mixed);
}

void TalvoOutputEdgeFilter::MapFrames(const float* input, float* output, uint32_t frames) const {
  for (; frames > 0; --frames, input += internal_channels_, output += host_channels_) {
    std::array<float, kMainLayerBitCount> frame{};
    for (uint32_t place = 0; place < feed_count_; ++place) frame[place] = Fed(input, feeds_[place]);
    if (fold_to_centre_) frame[centre_place_] += (input[kFL] + input[kFR]) * 0.5f;
    for (uint32_t channel = 0; channel < host_channels_; ++channel) {
      output[channel] = channel < feed_count_ ? frame[channel] : 0.0f;
    }
  }
}

}  // namespace talvo
