/*
 * Derives everything the chain needs to know about a stream from its rate and its two layouts. Set
 * looks the rate up in a table, fills in missing speaker masks and then picks stereo, 5.1 or 7.1
 * as the internal layout of each side. The input's choice also settles whether it must be remapped
 * and which 7.1 variant it is.
 */
#include "host/stream_format.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace talvo {
namespace {

constexpr uint32_t kDefinedSpeakers = 18;
constexpr uint32_t kFrontMask = mask_of(kFL, kFR, kFC);
// 5.1 with its surround pair at the sides. Set lets it through without remapping although its mask
// differs from the internal one.
constexpr stream_layout kLayout51Side{6, kFrontMask | mask_of(kLFE, kSL, kSR)};

struct rate_row {
  uint32_t stream;
  uint32_t native;
};

// Each pair of rates is equal or differs by exactly 2 or 4, so the factors that Set divides out
// are whole.
constexpr rate_row kRates[] = {
    {8000, 32000},  {11025, 44100}, {16000, 32000}, {22050, 44100},  {32000, 32000},  {44100, 44100},
    {48000, 48000}, {88200, 44100}, {96000, 48000}, {176400, 44100}, {192000, 48000},
};

std::optional<uint32_t> native_rate_for(uint32_t rate) {
  for (const rate_row& row : kRates) {
    if (row.stream == rate) return row.native;
  }
  return std::nullopt;
}

// Empty for a layout that is not carried as 7.1.
std::optional<LayoutVariant> variant_of(uint32_t mask) {
  // The LFE is left out of the comparison, so a layout matches with or without it.
  switch (without_lfe(mask)) {
    case kFrontMask | mask_of(kBL, kBR, kSL, kSR):
      return LayoutVariant::kNone;
    case kFrontMask | mask_of(kBL, kBR, kBC):
      return LayoutVariant::kBackPairAndCentre;
    case kFrontMask | mask_of(kBC, kSL, kSR):
      return LayoutVariant::kSidePairAndCentre;
    case kFrontMask | mask_of(kFLC, kFRC, kSL, kSR):
      return LayoutVariant::kWideFront;
    default:
      return std::nullopt;
  }
}

stream_layout with_mask(stream_layout layout) {
  if (layout.mask != 0) return layout;
  if (layout.channels == kLayoutMono.channels) return kLayoutMono;
  if (layout.channels == kLayout71.channels) return kLayout71;
  // Names the lowest speakers, one per channel: 4 channels give 0xF. The cap at 18 keeps the shift
  // within 32 bits for any channel count.
  return {layout.channels, (1u << std::min(layout.channels, kDefinedSpeakers)) - 1};
}

stream_layout internal_layout_for(uint32_t mask) {
  if (mask == kLayoutStereo.mask) return kLayoutStereo;
  // Whatever is neither stereo nor a 7.1 variant becomes 5.1, mono included.
  return variant_of(mask) ? kLayout71 : kLayout51;
}

// The input edge folds the heights that an input carries onto the layer beneath them, so that layer tells
// whether it is carried as 5.1 or 7.1. A stream without them is carried as before, whatever its mask names.
uint32_t beneath_heights(stream_layout input) {
  const bool heights = (carried_speakers(input) & kHeightSpeakers) != 0;
  return heights ? input.mask & ~kHeightSpeakers : input.mask;
}

}  // namespace

void TalvoStreamFormat::Set(uint32_t rate, stream_layout input, stream_layout output) {
  *this = {};

  const std::optional<uint32_t> native = native_rate_for(rate);
  stream_rate = rate;
  // An unlisted rate counts as its own native rate, so no conversion is asked for and both factors
  // stay 1; only unsupported_rate tells it apart.
  native_rate = native.value_or(rate);
  unsupported_rate = !native;
  conversion_needed = native_rate != stream_rate;
  if (stream_rate > native_rate) down_factor = stream_rate / native_rate;
  if (stream_rate < native_rate) up_factor = native_rate / stream_rate;

  host_input = with_mask(input);
  const uint32_t layer = beneath_heights(host_input);
  internal_input = internal_layout_for(layer);
  // Only the input edge folds heights, and it makes 5.1 or 7.1.
  if (layer != host_input.mask && internal_input == kLayoutStereo) internal_input = kLayout51;
  // kNone stands for plain 7.1 as well as for any input that is not carried as 7.1, so read it
  // together with internal_input.
  input_variant = variant_of(layer).value_or(LayoutVariant::kNone);
  remap_needed = host_input.mask != internal_input.mask && host_input.mask != kLayout51Side.mask;
  // A single speaker beside an LFE counts as mono too, even with two channels.
  mono_input = remap_needed && internal_input == kLayout51 &&
               (host_input.channels == 1 || PopCountMask(without_lfe(host_input.mask)) == 1);

  host_output = with_mask(output);
  internal_output = internal_layout_for(host_output.mask);
  four_channel_output = host_output.mask == (kFrontMask | mask_of(kBC));
}

// An unlisted rate yields an empty optional, which equals no number. 48000 maps to itself and
// passes; 96000 maps to 48000 and does not.
bool is_native_rate(uint32_t rate) { return native_rate_for(rate) == rate; }

uint32_t PopCountMask(uint32_t mask) { return std::popcount(mask & ((1u << kDefinedSpeakers) - 1)); }

bool IsValidChannelLayout(stream_layout layout) {
  // Stereo is also accepted without a mask; no other layout here has that exception.
  return layout == kLayoutStereo || layout == stream_layout{2, 0} || layout == kLayout51 ||
         layout == kLayout51Side || layout == kLayout71;
}

}  // namespace talvo
