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

// A surround speaker that the host lacks goes to the first of these that it has: the other surround pair's
// speaker on its side, a back centre, or the front speaker on its side.
struct surround_fold {
  SpeakerBit surround;
  std::array<SpeakerBit, 3> into;
};

constexpr surround_fold kSurroundFolds[] = {
    {kBL, {kSL, kBC, kFL}},
    {kBR, {kSR, kBC, kFR}},
    {kSL, {kBL, kBC, kFL}},
    {kSR, {kBR, kBC, kFR}},
};

// The centre goes to the front pair. The LFE, and any speaker left without a place, is dropped.
bool folds_into(SpeakerBit lacked, SpeakerBit speaker, uint32_t present) {
  if (lacked == kFC) return speaker == kFL || speaker == kFR;
  for (const auto& [surround, into] : kSurroundFolds) {
    if (surround != lacked) continue;
    const auto place = std::ranges::find_if(into, [&](SpeakerBit s) { return (present & mask_of(s)) != 0; });
    return place != into.end() && *place == speaker;
  }
  return false;
}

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

// The front pair's inner speakers, which 5.1 lacks, play 3 dB down on the speakers beside them: the front
// speaker of their side and the centre. A layout without them keeps its front speakers bit for bit.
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

FilterResult TalvoOutputEdgeFilter::Configure(uint32_t internal_channels, stream_layout host, uint32_t folded,
                                              bool fold_to_centre) {
  if (!is_internal_channel_count(internal_channels)) return FilterResult::kBadArgument;

  internal_channels_ = internal_channels;
  host_channels_ = host.channels;
  const uint32_t present = carried_speakers(host);
  fold_to_centre_ = fold_to_centre && (present & mask_of(kFC)) != 0;
  feed_count_ = 0;
  for (uint32_t speaker = 0; speaker < kSpeakerBitCount; ++speaker) {
    if ((present & mask_of(speaker)) == 0) continue;
    if (speaker == kFC) centre_place_ = feed_count_;
    feeds_[feed_count_++] = FeedOf(static_cast<SpeakerBit>(speaker), internal_channels, present, folded);
  }
  return FilterResult::kOk;
}

// Where a speaker plays more than one internal channel, each comes 3 dB down, except a front speaker's own.
// So the centre and the surrounds meet the front pair in the ratios of the downmix to stereo, and two
// surround speakers meet in one as in the downmix to 5.1.
TalvoOutputEdgeFilter::channel_feed TalvoOutputEdgeFilter::FeedOf(SpeakerBit speaker,
                                                                  uint32_t internal_channels,
                                                                  uint32_t present, uint32_t folded) {
  const auto& internal_speakers = kSourcesOf71[static_cast<int>(LayoutVariant::kNone)];
  const uint32_t lacking = folded & ~present;
  std::array<uint32_t, kMaxStageChannels> sources;
  uint32_t count = 0;
  for (uint32_t channel = 0; channel < internal_channels; ++channel) {
    const SpeakerBit from = internal_speakers[channel];
    if (from == speaker || ((lacking & mask_of(from)) != 0 && folds_into(from, speaker, present))) {
      sources[count++] = channel;
    }
  }

  channel_feed feed;
  if (count == 0) return feed;
  // Every internal layout has the front pair, and first, so a front speaker's own channel leads its sources.
  const bool first_at_level = count == 1 || speaker == kFL || speaker == kFR;
  if (first_at_level) feed.alone = static_cast<int32_t>(sources[0]);
  for (uint32_t source = first_at_level ? 1 : 0; source < count; ++source) {
    feed.mixed[feed.mixed_count++] = sources[source];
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
    std::array<float, kSpeakerBitCount> frame{};
    for (uint32_t place = 0; place < feed_count_; ++place) frame[place] = Fed(input, feeds_[place]);
    if (fold_to_centre_) frame[centre_place_] += (input[kFL] + input[kFR]) * 0.5f;
    for (uint32_t channel = 0; channel < host_channels_; ++channel) {
      output[channel] = channel < feed_count_ ? frame[channel] : 0.0f;
    }
  }
}

}  // namespace talvo
