// The split works on a whole block at once, one slot in each lane.
#include "nodes/qmf/hybrid.h"

#include <cstring>

#include "nodes/simd.h"

namespace talvo {
namespace {

static_assert(kQmfSlots == kLanes);

// ---- Filters

// The prototypes of the parametric stereo tool of ISO/IEC 14496-3, from the middle tap outwards.
using half_filter = std::array<float, kHybridDelay + 1>;
constexpr half_filter kEightBands = {0.125f,      0.1179371f,  0.098851085f, 0.07266114f,
                                     0.04546866f, 0.02270421f, 0.0074608293f};
constexpr half_filter kFourBands = {0.25f, 0.21227807f,   0.12542449f,   0.04318924f,
                                    0,     -0.007948623f, -0.0030515192f};
constexpr half_filter kTwoBands = {0.5f, 0.30596632f, 0, -0.072931394f, 0, 0.018994875f, 0};

// cos(eighths * pi / 8)
constexpr float cosine(int eighths) {
  constexpr float kQuarterWave[] = {1, 0.9238795f, 0.70710677f, 0.38268343f, 0};
  const int folded = eighths & 8 ? -eighths & 15 : eighths & 15;
  return folded <= 4 ? kQuarterWave[folded] : -kQuarterWave[8 - folded];
}

// The taps that lie as far before as after the middle one meet the same coefficient, conjugated.
struct folded_taps {
  c32x4 middle;
  std::array<c32x4, kHybridDelay + 1> sum;
  std::array<c32x4, kHybridDelay + 1> difference;  // older less newer
};

folded_taps fold(const qmf_hybrid::history& band) {
  const auto tap = [&](size_t position) {
    return c32x4{load4(band.re + position), load4(band.im + position)};
  };
  folded_taps taps;
  taps.middle = tap(kHybridDelay);
  for (size_t k = 1; k <= kHybridDelay; ++k) {
    taps.sum[k] = tap(kHybridDelay - k) + tap(kHybridDelay + k);
    taps.difference[k] = tap(kHybridDelay - k) - tap(kHybridDelay + k);
  }
  return taps;
}

// Sub-band q is the prototype shifted to (q + 1/2) / Count of a turn per slot. Its mirror, Count - 1 - q,
// turns the other way, and so shares the cosine and the sine part.
template <size_t Count>
void split(const qmf_hybrid::history& band, c32x4* sub_bands) {
  constexpr half_filter prototype = Count == 8 ? kEightBands : kFourBands;
  const folded_taps taps = fold(band);
#pragma GCC unroll 4
  for (size_t q = 0; q < Count / 2; ++q) {
    c32x4 even = taps.middle * splat4(prototype[0]);
    c32x4 odd{};
#pragma GCC unroll 6
    for (size_t k = 1; k <= kHybridDelay; ++k) {
      const auto eighths = static_cast<int>((2 * q + 1) * k * 8 / Count);
      const float in_phase = prototype[k] * cosine(eighths);
      const float quadrature = prototype[k] * cosine(eighths - 4);
      if (in_phase != 0) even = even + taps.sum[k] * splat4(in_phase);
      if (quadrature != 0) odd = odd + taps.difference[k] * splat4(quadrature);
    }
    sub_bands[q] = {even.re - odd.im, even.im + odd.re};
    sub_bands[Count - 1 - q] = {even.re + odd.im, even.im - odd.re};
  }
}

// Two bands need no modulation: a real low-pass and its complement.
template <>
void split<2>(const qmf_hybrid::history& band, c32x4* sub_bands) {
  const folded_taps taps = fold(band);
  const c32x4 middle = taps.middle * splat4(kTwoBands[0]);
  c32x4 sides{};
  for (size_t k = 1; k <= kHybridDelay; k += 2) sides = sides + taps.sum[k] * splat4(kTwoBands[k]);
  sub_bands[0] = middle + sides;
  sub_bands[1] = middle - sides;
}

// ---- Where the sub-bands go

enum storage : uint8_t {
  kAsIs,
  kConjugated,  // mirrors a negative frequency to a positive one
  kWithMirror,  // added to the sub-band that turns the other way
};

struct source {
  uint8_t band;
  uint8_t sub_band;
  storage stored = kAsIs;
};

constexpr size_t kLowestSplit = 8;

struct layout {
  size_t upper_split;  // of bands 1 and 2
  size_t count;
  std::array<source, kHybridValues> values;
};

// clang-format off
constexpr layout kByFrequency = {4, 16, {{
    {0, 0}, {0, 7, kConjugated}, {0, 1}, {0, 6, kConjugated}, {0, 2}, {1, 1}, {0, 3}, {0, 4},
    {1, 2}, {0, 5}, {1, 3}, {2, 3}, {1, 0}, {2, 0}, {2, 1}, {2, 2}}}};
constexpr layout kByFilter = {4, 16, {{
    {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7},
    {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}}};
constexpr layout kTenValues = {2, 10, {{
    {0, 0}, {0, 1}, {0, 2, kWithMirror}, {0, 3, kWithMirror}, {0, 6}, {0, 7},
    {1, 0}, {1, 1}, {2, 0}, {2, 1}}}};
// clang-format on

template <const layout& Layout>
void analyse(const qmf_hybrid& record, qmf_channel& out) {
  c32x4 sub_bands[kSplitBands][kLowestSplit];
  split<kLowestSplit>(record.bands[0], sub_bands[0]);
  for (size_t band = 1; band < kSplitBands; ++band) {
    split<Layout.upper_split>(record.bands[band], sub_bands[band]);
  }

  const auto value_at = [&](size_t index) {
    const auto [band, q, stored] = Layout.values[index];
    const c32x4 value = sub_bands[band][q];
    if (stored == kWithMirror) return value + sub_bands[band][kLowestSplit - 1 - q];
    return stored == kConjugated ? c32x4{value.re, -value.im} : value;
  };
#pragma GCC unroll 8
  for (size_t index = 0; index < Layout.count; index += 2) {
    const c32x4 first = value_at(index);
    const c32x4 second = value_at(index + 1);
    const std::array<f32x4, kLanes> slots = transpose4(first.re, first.im, second.re, second.im);
    for (size_t slot = 0; slot < kQmfSlots; ++slot) store4(&out[slot].re(index), slots[slot]);
  }
}

template <const layout& Layout>
void merge(qmf_bands& out, const qmf_slot& in) {
  float sums[kSplitBands][2] = {};
#pragma GCC unroll 16
  for (size_t index = 0; index < Layout.count; ++index) {
    const source from = Layout.values[index];
    sums[from.band][0] += in.re(index);
    sums[from.band][1] += from.stored == kConjugated ? -in.im(index) : in.im(index);
  }
  std::memcpy(out.parts, sums, sizeof sums);
}

bool is_known(uint32_t mode) {
  constexpr uint32_t kSplitField = 3;  // of whose four values two are defined
  return (mode & kSplitField) <= kHybridSplit844;
}

}  // namespace

qmf_hybrid* qmf_hybrid_analysis_init(uint32_t mode, qmf_hybrid& record) {
  return is_known(mode) ? &(record = {.mode = mode}) : nullptr;
}

qmf_hybrid_synthesis_record* qmf_hybrid_synthesis_init(uint32_t mode, qmf_hybrid_synthesis_record& record) {
  return is_known(mode) ? &(record = {.mode = mode}) : nullptr;
}

void qmf_hybrid_analysis(qmf_hybrid& record, qmf_channel& out, std::span<qmf_bands* const, kQmfSlots> in) {
  const auto push = [&](float* history, size_t part) {
    std::memmove(history, history + kQmfSlots, 2 * kHybridDelay * sizeof(float));
    store4(history + 2 * kHybridDelay,
           f32x4{in[0]->parts[part], in[1]->parts[part], in[2]->parts[part], in[3]->parts[part]});
  };
  for (size_t band = 0; band < kSplitBands; ++band) {
    push(record.bands[band].re, 2 * band);
    push(record.bands[band].im, 2 * band + 1);
  }
  if (!(record.mode & kHybridSplit844)) return analyse<kTenValues>(record, out);
  return record.mode & kHybridByFrequency ? analyse<kByFrequency>(record, out)
                                          : analyse<kByFilter>(record, out);
}

void qmf_hybrid_synthesis(const qmf_hybrid_synthesis_record& record, qmf_bands& out, const qmf_slot& in) {
  if (!(record.mode & kHybridSplit844)) return merge<kTenValues>(out, in);
  return record.mode & kHybridByFrequency ? merge<kByFrequency>(out, in) : merge<kByFilter>(out, in);
}

}  // namespace talvo
