// The signal between the two QMF banks. A block of 256 samples is four time slots per channel, each of 77
// complex values; the nodes find this frame in their port's buffer and change it in place.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nodes/simd.h"
#include "nodes/stream.h"

namespace talvo {

inline constexpr size_t kQmfBands = 64;  // and as many samples in a slot
inline constexpr size_t kQmfSlots = kBlockFrames / kQmfBands;

// The three lowest bands are split into 16 hybrid values, which come first, by rising frequency. Bands 3 to
// 63 follow, and three zeros round the slot up to whole vectors.
inline constexpr size_t kSplitBands = 3;
inline constexpr size_t kHybridValues = 16;
inline constexpr size_t kQmfValues = kHybridValues + kQmfBands - kSplitBands;
inline constexpr size_t kSlotValues = 80;
inline constexpr size_t kSlotParts = 2 * kSlotValues;

struct alignas(16) qmf_slot {
  float parts[kSlotParts];  // real and imaginary, interleaved

  float& re(size_t value) { return parts[2 * value]; }
  float& im(size_t value) { return parts[2 * value + 1]; }
  float re(size_t value) const { return parts[2 * value]; }
  float im(size_t value) const { return parts[2 * value + 1]; }
  void clear_padding() { std::fill(parts + 2 * kQmfValues, parts + kSlotParts, 0.0f); }
};

using qmf_channel = std::array<qmf_slot, kQmfSlots>;
using qmf_frame = std::span<qmf_channel>;

// The channels that arrive at a node, or as many as it makes of them: there is always room for eight.
inline qmf_frame frame_of(const zr_input& input, uint32_t channels) {
  return {static_cast<qmf_channel*>(input.buffer), channels};
}
inline qmf_frame frame_of(const zr_input& input) { return frame_of(input, input.channels); }

// One slot as the banks see it, before the split and after the merge.
struct alignas(16) qmf_bands {
  float parts[2 * kQmfBands];
};

// Between a `qmf_bands` and a `qmf_slot`, either way. Fixed runs, because a library call would cost more.
inline void copy_unsplit_bands(float* to, const float* from) {
  constexpr size_t kParts = 2 * (kQmfBands - kSplitBands);
#pragma GCC unroll 30
  for (size_t i = 0; i < kParts - 2; i += kLanes) store4(to + i, load4(from + i));
  std::copy_n(from + kParts - 2, 2, to + kParts - 2);
}

// What a bank node has been set up for. Any change restarts it from silence.
struct qmf_frame_header {
  zr_rate_index rate;
  uint32_t channels;
  const void* buffer;

  bool operator==(const qmf_frame_header&) const = default;
};

inline qmf_frame_header header_of(const zr_input& input) {
  return {input.rate, input.channels, input.buffer};
}

// Frame and samples share one area. The frame starts at its beginning; the input lies so far in that the
// slots of one channel never reach the samples of the next, and the output overwrites the frame from the
// front.
inline constexpr size_t kChannelSampleBytes = kBlockFrames * sizeof(float);
inline constexpr size_t kQmfInputOffset =
    kMaxChannels * sizeof(qmf_channel) - (kMaxChannels - 1) * kChannelSampleBytes;
inline constexpr size_t kQmfAreaBytes = kQmfInputOffset + kMaxChannels * kChannelSampleBytes;
static_assert(sizeof(qmf_channel) == 2560 && kQmfInputOffset == 13312 && kQmfAreaBytes == 21504);

// The centre of a slot value in 1024ths of the sample rate.
constexpr uint32_t qmf_centre(size_t value) {
  constexpr uint8_t kHybridCentres[kHybridValues] = {1, 1, 3, 3, 5, 6, 7, 9, 10, 11, 14, 14, 18, 18, 22, 26};
  const auto band = static_cast<uint32_t>(value - kHybridValues + kSplitBands);
  return value < kHybridValues ? kHybridCentres[value] : 8 * band + 4;
}

// The same in Hz, rounded; 0 for the padding.
inline constexpr auto qmf_band_centres = for_each_rate([](zr_rate_index rate) {
  std::array<uint16_t, kSlotValues> centres{};
  for (size_t value = 0; value < kQmfValues; ++value) {
    centres[value] = static_cast<uint16_t>((qmf_centre(value) * zr_rate_from_index(rate) + 512) / 1024);
  }
  return centres;
});

}  // namespace talvo
