// Gains into block floating point, onto the records, and the records back to common shifts.
#include "nodes/excitation/equalizer_core.h"

#include <algorithm>
#include <limits>

namespace talvo {
namespace {

// A start for the maxima below. Held in 32 bits, it leaves room to subtract shifts from it without
// overflow.
constexpr int32_t kBelowAnyShift = std::numeric_limits<int16_t>::min();

// Gives each band one shift for all records, the largest that any of them needs once its headroom
// is used up. Take levels of 0.25 with shift 3 and 0.5 with shift 1, whose headrooms are 1 and 0:
// the common shift is 2 and the levels become 0.5 and 0.25, still worth 2 and 1.
void align_levels(std::span<exc_lin_record> records) {
  band_array<int32_t> shifts;
  shifts.fill(kBelowAnyShift);
  for (const exc_lin_record& record : records) {
    for (size_t band = 0; band < kBands; ++band) {
      shifts[band] = std::max(shifts[band], record.level_shift[band] - bfp_headroom(record.level[band]));
    }
  }
  for (exc_lin_record& record : records) {
    for (size_t band = 0; band < kBands; ++band) {
      record.level[band] *= bounded_pow2(record.level_shift[band] - shifts[band]);
    }
    // Stored only after the loop, which still needs the record's old shifts.
    record.level_shift = shifts;
  }
}

// The gains of a record share one shift across its bands, so the largest gain decides the
// headroom.
void align_gains(std::span<exc_lin_record> records) {
  int32_t shift = kBelowAnyShift;
  for (const exc_lin_record& record : records) {
    shift = std::max(shift, record.gain_shift - bfp_headroom(largest_of(record.gain)));
  }
  for (exc_lin_record& record : records) record.move_gains_to(shift);
}

}  // namespace

eqe_gain_record eqe_gains_from_q4(std::span<const zr_fixed> gains) {
  band_array<bfp_value> amplitudes;
  // Bands beyond the end of `gains` keep this factor of 1. There may be at most kBands gains.
  amplitudes.fill({1.0f, 0});
  std::ranges::transform(gains, amplitudes.begin(), amplitude_from_q4);

  eqe_gain_record record{.max_shift = std::ranges::max(amplitudes, {}, &bfp_value::exponent).exponent};
  for (size_t band = 0; band < kBands; ++band) {
    const auto [mantissa, exponent] = amplitudes[band];
    // Levels are powers, so they take the gain squared, while the record's own gains take it once.
    // A mantissa of 0.5 with exponent 2 is a gain of 2: here 0.25 with shift 4, a factor of 4. If
    // max_shift is 3, the norm is 0.25, and 0.25 times 8 is again 2.
    record.mant_sq[band] = mantissa * mantissa;
    record.shift2[band] = 2 * exponent;
    record.norm[band] = mantissa * pow2(exponent - record.max_shift);
  }
  return record;
}

// Nothing is renormalised here. When records are given different gains, the caller has to align
// them afterwards.
void eqe_apply(const eqe_gain_record& __restrict gains, exc_lin_record& record) {
  for (size_t band = 0; band < kBands; ++band) {
    record.level[band] *= gains.mant_sq[band];
    record.level_shift[band] += gains.shift2[band];
    record.gain[band] *= gains.norm[band];
  }
  record.gain_shift += gains.max_shift;
}

void eqe_align_exponents(std::span<exc_lin_record> records) {
  align_levels(records);
  align_gains(records);
}

display_lin_exc eqe_sum_powers(std::span<const exc_lin_record> records) {
  constexpr int32_t kSumShift = 3;  // room for eight channels
  // The first record speaks for all, so their level shifts must be equal in every band.
  const band_array<int32_t>& shifts = records.front().level_shift;
  const int32_t shift =
      std::clamp<int32_t>(std::ranges::max(shifts) + kSumShift, -kMaxDisplayShift, kMaxDisplayShift);

  band_array<float> sums{};
  for (const exc_lin_record& record : records) {
    for (size_t band = 0; band < kBands; ++band) sums[band] += record.level[band];
  }
  // With a largest shift of 2 the common shift is 5. Levels of 0.5 and 0.25 in that band add up to
  // 0.75 and are stored as 0.09375, which times 32 is the true sum of 3.
  for (size_t band = 0; band < kBands; ++band) sums[band] *= bounded_pow2(shifts[band] - shift);
  return {sums, static_cast<zr_fixed>(shift)};
}

}  // namespace talvo
