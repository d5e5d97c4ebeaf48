// Views of audio in a caller's own layout, and the conversions between sample types.
#pragma once

#include <cstdint>

namespace talvo {

enum zr_sample_type : uint32_t {
  ZR_SAMPLE_FLOAT = 3,  // a port's own buffer
  ZR_SAMPLE_INT16 = 4,
  ZR_SAMPLE_INT32 = 6,
  ZR_SAMPLE_FLOAT_IO = 7,  // floats as a host delivers them
};

struct zr_buffer {
  uint32_t channel_count = 0;
  uint64_t stride = 1;  // samples from one frame to the next: 1 if planar, the channel count if interleaved
  zr_sample_type sample_type = ZR_SAMPLE_FLOAT;
  void** channels = nullptr;  // each channel's first sample
};

enum zr_convert_result { ZR_CONVERT_OK = 0, ZR_CONVERT_CHANNELS_DIFFER = 1, ZR_CONVERT_UNSUPPORTED = 2 };

// One side must be ZR_SAMPLE_FLOAT. Integers are rounded half away from zero and saturate.
zr_convert_result zr_convert(const zr_buffer& source, const zr_buffer& destination, uint32_t source_offset,
                             uint32_t destination_offset, uint32_t frames, uint32_t samples_per_step = 1);

}  // namespace talvo
