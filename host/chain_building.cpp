// Chooses the chain's stages for a stream. Each is left out when it has nothing to do:
//
//   input edge > blocking > converter > engine > converter > blocking > output edge    with the engine
//   input edge > downmix > padding > output edge                                       without it
//   output edge                                                                        at an unsupported rate
//
// If no stage remains, or the endpoint is unknown, the chain is a copy.
//
// Latencies are summed in ticks of the higher of the stream's rate and the engine's. A frame of the stream is
// up_factor ticks, a frame of the engine down_factor, and the converters count in ticks themselves.
#include "host/context.h"
#include "host/results.h"

namespace talvo {

FilterResult CTalvoCirraContext::BuildChain(uint32_t rate, stream_layout input, stream_layout output) {
  chain_.Reset();
  format_.Set(rate, input, output);
  if (input.channels == 0 || output.channels == 0) return FilterResult::kBadArgument;

  if (configuration_.endpoint != CirraEffectiveUnknown) {
    if (!format_.unsupported_rate) {
      TALVO_RETURN_IF_FAILED(AppendInputEdge());
      if (configuration_.library_load && !configuration_.limit) {
        TALVO_RETURN_IF_FAILED(AppendConversionIn());
        TALVO_RETURN_IF_FAILED(AppendEngine());
        TALVO_RETURN_IF_FAILED(AppendConversionOut());
      } else {
        TALVO_RETURN_IF_FAILED(AppendDownmix());
        TALVO_RETURN_IF_FAILED(AppendPadding());
      }
    }
    TALVO_RETURN_IF_FAILED(AppendOutputEdge());
  }
  if (chain_.Stages().empty()) TALVO_RETURN_IF_FAILED(AppendCopy());
  return chain_.PartitionArena(arena_, kSrcGranule, format_.up_factor);
}

FilterResult CTalvoCirraContext::AppendInputEdge() {
  if (!format_.remap_needed) return FilterResult::kOk;
  const uint32_t channels = format_.internal_input.channels;
  TALVO_RETURN_IF_FAILED(input_edge_.Configure(format_.host_input, channels, format_.mono_input,
                                               FillsSpeakersWithMono(), format_.input_variant));
  return AppendFrameFilter(input_edge_, channels);
}

FilterResult CTalvoCirraContext::AppendConversionIn() {
  if (!format_.conversion_needed) return FilterResult::kOk;
  const uint32_t channels = ChannelsSoFar();
  blocking_.Reset();
  TALVO_RETURN_IF_FAILED(blocking_.SetChannels(FilterSide::kInput, channels));
  TALVO_RETURN_IF_FAILED(input_converter_.Setup(format_.stream_rate, format_.native_rate, channels));
  TALVO_RETURN_IF_FAILED(chain_.AddStage({.filter = &blocking_,
                                          .channels = channels,
                                          .rate_factor = format_.up_factor,
                                          .latency_factor = format_.up_factor}));
  return chain_.AddStage(
      {.filter = &input_converter_, .channels = channels, .rate_factor = format_.up_factor});
}

FilterResult CTalvoCirraContext::AppendEngine() {
  const uint32_t channels = format_.internal_output.channels;
  TALVO_RETURN_IF_FAILED(
      engine_stage_.Configure(format_.native_rate, ChannelsSoFar(), channels, configuration_));
  return chain_.AddStage({.filter = &engine_stage_,
                          .channels = channels,
                          .rate_factor = format_.up_factor,
                          .latency_factor = format_.down_factor});
}

FilterResult CTalvoCirraContext::AppendConversionOut() {
  if (!format_.conversion_needed) return FilterResult::kOk;
  const uint32_t channels = ChannelsSoFar();
  TALVO_RETURN_IF_FAILED(blocking_.SetChannels(FilterSide::kOutput, channels));
  TALVO_RETURN_IF_FAILED(output_converter_.Setup(format_.native_rate, format_.stream_rate, channels));
  TALVO_RETURN_IF_FAILED(chain_.AddStage(
      {.filter = &output_converter_, .channels = channels, .rate_factor = format_.down_factor}));
  return chain_.AddStage({.filter = &blocking_,
                          .channels = channels,
                          .side = FilterSide::kOutput,
                          .rate_factor = format_.down_factor,
                          .latency_factor = format_.up_factor});
}

FilterResult CTalvoCirraContext::AppendDownmix() {
  const struct {
    stream_layout from;
    stream_layout to;
    TalvoFrameFilter& filter;
  } downmixes[] = {
      {kLayout51, kLayoutStereo, downmix_51_to_2_},
      {kLayout71, kLayoutStereo, downmix_71_to_2_},
      {kLayout71, kLayout51, downmix_71_to_51_},
  };
  for (const auto& [from, to, filter] : downmixes) {
    if (from.channels == ChannelsSoFar() && to == format_.internal_output) {
      return AppendFrameFilter(filter, to.channels);
    }
  }
  return FilterResult::kOk;
}

FilterResult CTalvoCirraContext::AppendPadding() {
  const uint32_t channels = ChannelsSoFar();
  const stream_layout host = format_.host_output;
  if (host.channels <= channels || !IsValidChannelLayout(host)) return FilterResult::kOk;
  pad_.Configure(channels, host.channels - channels);
  return AppendFrameFilter(pad_, host.channels);
}

FilterResult CTalvoCirraContext::AppendOutputEdge() {
  const uint32_t channels = ChannelsSoFar();
  const stream_layout host = format_.host_output;
  if (channels == host.channels && IsValidChannelLayout(host)) return FilterResult::kOk;
  // No input edge has made an internal layout of this stream, so the copy must serve it.
  if (format_.unsupported_rate && !is_internal_channel_count(channels)) return FilterResult::kOk;

  TALVO_RETURN_IF_FAILED(output_edge_.Configure(channels, host, FoldedSpeakers(), FoldsFrontIntoCentre()));
  return AppendFrameFilter(output_edge_, host.channels);
}

FilterResult CTalvoCirraContext::AppendCopy() {
  copy_.Configure(ChannelsSoFar(), format_.host_output.channels);
  return AppendFrameFilter(copy_, format_.host_output.channels);
}

FilterResult CTalvoCirraContext::AppendFrameFilter(TalvoFrameFilter& filter, uint32_t channels) {
  return chain_.AddStage({.filter = &filter, .channels = channels, .rate_factor = format_.down_factor});
}

uint32_t CTalvoCirraContext::ChannelsSoFar() const {
  return chain_.Stages().empty() ? format_.host_input.channels : chain_.Stages().back().channels;
}

// Fill is for the surround speakers. An output without any plays mono on its front pair or centre already,
// and filling would only have the downmix fold the surrounds back in there and make it louder.
bool CTalvoCirraContext::FillsSpeakersWithMono() const {
  return format_.mono_input && configuration_.mono_speaker_fill &&
         (carried_speakers(format_.host_output) & kSurroundSpeakers) != 0;
}

// A lone centre speaker must play the front pair too. Filled mono never meets one.
bool CTalvoCirraContext::FoldsFrontIntoCentre() const {
  return without_lfe(format_.host_output.mask) == mask_of(kFC);
}

// What the output lacks is mixed into what it has, except at an unsupported rate, where only the four-channel
// layout gets its back centre from the back pair. Filled mono leaves out the centre: the front pair already
// plays it 3 dB down, and adding it there again would make a layout of few speakers the loudest of all.
uint32_t CTalvoCirraContext::FoldedSpeakers() const {
  if (format_.unsupported_rate) return format_.four_channel_output ? mask_of(kBL, kBR) : 0;
  return FillsSpeakersWithMono() ? ~mask_of(kFC) : ~0u;
}

}  // namespace talvo
