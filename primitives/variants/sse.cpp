// The variants of the four-lane builds.

#include "primitives/variants/split.h"

namespace talvo {
namespace {

// Splits a transform of 8n values into column transforms and a final radix-8 pass over their
// results. The column step gathers four columns into four regions of n values, then finishes each
// region separately. The combine step reads eight such regions and writes through a sink that sets
// the output layout.
constexpr size_t kRowValues = 8;
constexpr size_t kColumns = 4;  // of one call

// The first pass takes all columns from each row that it visits; then each column is finished on its own.
template <fft_direction Dir, class Source>
void transform_columns(Source source, float* dst, size_t n, const float* twiddles, const int32_t* bitrev,
                       float* data) {
  const size_t region_floats = 2 * n;
  for (size_t block = 0; block < n / 4; ++block) {
    // Half the table entry is the row number: an entry of 6 gives row 3, whose first value has
    // index 24.
    const size_t row = static_cast<size_t>(bitrev[block]) / 2;
    // A float4 holds two complex values, so one gather serves two neighbouring columns and fills
    // two regions.
    for (size_t column = 0; column < kColumns; column += 2) {
      float* first = data + column * region_floats + 8 * block;
      gather_blocks<Dir, float4>(source, kRowValues * n, kRowValues * row + column, first,
                                 first + region_floats);
    }
  }
  // Counts floats: with n = 64 the regions start at 0, 128, 256 and 384. By now the source has
  // been read completely, so `dst` may overwrite it.
  for (size_t region = 0; region < kColumns * region_floats; region += region_floats) {
    finish_transform<Dir, sse_stages>(data + region, n, twiddles, block_sink{dst + region},
                                      first_pass_done{});
  }
}

// Unlike the legs of the other passes, the regions lie in natural order.
template <fft_direction Dir, class Sink>
void combine_regions(const float* src, Sink sink, size_t stride, int64_t count, const float* record) {
  using legs = strided_legs<8, float4, Sink, false>;
  // Each step handles four positions and uses one twiddle record, which is why `count` must be a
  // multiple of 4.
  for (int64_t index = 0; index < count; index += 4, record += legs::kRecordFloats) {
    twiddled_butterfly<Dir, 8, kRadixStage, false>(
        legs{src, static_cast<size_t>(index), stride, record, sink});
  }
}

}  // namespace

template <fft_direction Dir>
void fft_by_eight<Dir>::columns(const float* src, float* dst, size_t n, const float* twiddles,
                                const int32_t* bitrev, float* work) {
  // The first pass writes regions while later rows are still unread, so an in-place call has to
  // gather into `work`.
  float* data = src != dst && suits_vectors<sse_stages>(dst) ? dst : work;
  transform_columns<Dir>(interleaved_source{src}, dst, n, twiddles, bitrev, data);
}

template <fft_direction Dir>
void fft_by_eight<Dir>::split_columns(const float* re_in, const float* im_in, float* dst, size_t n,
                                      const float* twiddles, const int32_t* bitrev) {
  transform_columns<Dir>(split_source{re_in, im_in}, dst, n, twiddles, bitrev, dst);
}

template <fft_direction Dir>
void fft_by_eight<Dir>::combine(const float* src, float* dst, size_t stride, int64_t count,
                                const float* twiddles) {
  combine_regions<Dir>(src, interleaved_sink{dst}, stride, count, twiddles);
}

template <fft_direction Dir>
void fft_by_eight<Dir>::split_combine(const float* src, float* re_out, float* im_out, size_t stride,
                                      int32_t count, const float* twiddles) {
  combine_regions<Dir>(src, split_sink{re_out, im_out}, stride, count, twiddles);
}

TALVO_TWINS(template, fft_split_radix, baseline_stages);
TALVO_TWINS(template, fft_split_radix, sse_stages);
// There is no stages parameter, so one instance per direction serves slots 2 to 4.
template struct fft_by_eight<kForward>;
template struct fft_by_eight<kInverse>;

}  // namespace talvo
