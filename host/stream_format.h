// What the chain must know about a stream: how its rate relates to one that the engine runs at, and which
// internal layouts carry the host's input and output.
#pragma once

#include <cstdint>

#include "host/speakers.h"

namespace talvo {

struct TalvoStreamFormat {
  void Set(uint32_t rate, stream_layout input, stream_layout output);

  uint32_t stream_rate = 0;  // Hz
  uint32_t native_rate = 0;  // Hz, of the engine
  // A mask of 0 has been replaced by the usual one for the channel count.
  stream_layout host_input{};
  stream_layout host_output{};
  stream_layout internal_input{};
  stream_layout internal_output{};

  bool unsupported_rate = false;
  bool conversion_needed = false;
  uint32_t down_factor = 1;  // stream rate / native rate, if that is above 1
  uint32_t up_factor = 1;    // native rate / stream rate, if that is above 1

  bool remap_needed = false;  // the input must pass the input edge
  bool mono_input = false;
  LayoutVariant input_variant = LayoutVariant::kNone;
  bool four_channel_output = false;  // FL FR FC BC
};

bool is_native_rate(uint32_t rate);

// Whether a host's frames per second name a rate: a number of at least 1 Hz whose whole part fits 32 bits.
constexpr bool is_stream_rate(float rate) { return rate >= 1 && rate < 0x1p32f; }

// A host's frames per second, or 0 where they name no rate, so that a cast to a whole number is defined.
constexpr float usable_rate(float rate) { return is_stream_rate(rate) ? rate : 0; }

// How many of the 18 speakers that Windows defines a mask names.
uint32_t PopCountMask(uint32_t mask);

// Whether an internal frame with this many channels can go to the host as it is.
bool IsValidChannelLayout(stream_layout layout);

}  // namespace talvo
