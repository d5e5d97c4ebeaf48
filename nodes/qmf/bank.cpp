// Signs, conjugations and powers of two all go into the tables, so the kernels only multiply and add. The
// window runs over the four slots of a block together, which loads each coefficient and old sample once.
#include "nodes/qmf/bank.h"

#include <algorithm>
#include <bit>
#include <complex>
#include <numbers>
#include <utility>

namespace talvo {
namespace {

using complex = std::complex<double>;
// A hop being worked out needs itself and the nine before it, so nine hops per channel are carried
// from one block to the next.
constexpr size_t kOldHops = kQmfWindowHops - 1;
constexpr size_t kShortWindowHops = 8;

// ---- Set-up

bool create_transform(qmf_bank& bank, const qmf_bank_config& config) {
  // The lower bound of 1 only keeps zero bands from dividing by zero; the check below then turns
  // them down. The default prototype of 640 values gives 10 hops for 64 bands but 20 for 32, so a
  // bank of 32 bands has to bring a prototype of its own.
  const size_t hops = config.prototype.size() / std::max(config.bands, 1u);
  // This comes before the checks so that a refusal leaves both pointers null. It also zeroes the
  // window, on which short prototypes rely. Pointers already in the bank are dropped without being
  // freed, so a bank in use has to be released first.
  bank = {.bands = config.bands};
  if (config.bands != kQmfBands && config.bands != kQmfBands / 2) return false;
  if (hops != kQmfWindowHops && hops != kShortWindowHops) return false;

  int32_t work_bytes = 0;
  // The transform takes its size as a power of two: 64 bands give 6, 32 give 5.
  if (fft_c32_create(&bank.transform, std::countr_zero(config.bands), FFT_SCALE_FWD, 0) == PRIM_OK &&
      fft_c32_bufsize(bank.transform, &work_bytes) == PRIM_OK) {
    bank.work = static_cast<uint8_t*>(prim_malloc(work_bytes));
    // A transform that asks for no work space is complete with a null `work`.
    if (bank.work || work_bytes == 0) return true;
  }
  // The transform may exist by now even though a later step failed.
  qmf_bank_release(bank);
  return false;
}

bool is_short(const qmf_bank_config& config) {
  return config.prototype.size() < kQmfWindowHops * config.bands;
}

// Even hops make up the real part of the folded signal and odd hops the imaginary part. A short prototype
// leaves its last two hops zero.
void fill_window(qmf_bank& bank, std::span<const float> prototype, float even_sign, float odd_sign) {
  for (size_t n = 0; n < prototype.size(); ++n) {
    const size_t hop = n / bank.bands;
    const size_t position = n % bank.bands;
    // Positions are grouped by lane so that the kernels load whole vectors. With 64 bands, n = 70
    // is position 6 of hop 1 and lands in window[1][1], lane 2.
    bank.window[position / kLanes][hop][position % kLanes] = prototype[n] * (hop % 2 ? odd_sign : even_sign);
  }
}

// Half a band's turn over the hop, which puts the transform's bins on the bands' centres.
void fill_time_twiddles(qmf_bank& bank, double gain) {
  for (size_t m = 0; m < bank.bands; ++m) {
    const complex twiddle = gain * std::polar(1.0, -std::numbers::pi * double(m) / double(2 * bank.bands));
    bank.time_twiddles[m / kLanes].re[m % kLanes] = static_cast<float>(twiddle.real());
    bank.time_twiddles[m / kLanes].im[m % kLanes] = static_cast<float>(twiddle.imag());
  }
}

// With b bands, the angle runs from just below 0 for band 0 to just above -pi/2 for the last. The
// full-size bank turns it by another half circle.
std::complex<float> band_phase(const qmf_bank_config& config, size_t band) {
  if (!config.aligned_phases) return 1;
  const complex phase = std::polar(1.0, -std::numbers::pi * double(2 * band + 1) / (4 * config.bands));
  return std::complex<float>(config.bands == kQmfBands ? -phase : phase);
}

// An even band is conjugated as it is rotated.
void fill_band_twiddles(qmf_bank& bank, const qmf_bank_config& config, bool conjugate_odd_phases) {
  // Conjugating and rotating by a unit phase undoes itself when done twice, so even bands use the
  // same factors in both directions. Odd bands are only rotated, and synthesis needs the conjugate
  // phase to turn them back.
  for (size_t pair = 0; pair < bank.bands / 2; ++pair) {
    const std::complex<float> even = band_phase(config, 2 * pair);
    std::complex<float> odd = band_phase(config, 2 * pair + 1);
    if (conjugate_odd_phases) odd = std::conj(odd);
    bank.band_twiddles[pair] = {.straight = f32x4{even.real(), -even.real(), odd.real(), odd.real()},
                                .crossed = f32x4{even.imag(), even.imag(), -odd.imag(), odd.imag()}};
  }
}

// ---- Kernels

f32x4 rotate(const qmf_bank::pair_rotation& twiddle, f32x4 pair) {
  // For an even band (a, b) with phase (c, s) this gives (ac + bs, as - bc), the conjugate times
  // the phase. For an odd band it gives (ac - bs, as + bc), the plain product.
  return pair * twiddle.straight + shuffle4<1, 0, 3, 2>(pair) * twiddle.crossed;
}

// Within a hop, positions count back from the newest sample.
void window_and_fold(const qmf_bank& bank, qmf_history& history, const float* samples,
                     std::span<qmf_bands, kQmfSlots> folded) {
  const size_t bands = bank.bands;
  for (size_t group = 0; group < bands / kLanes; ++group) {
    f32x4 hops[kOldHops + kQmfSlots];  // the oldest first
    for (size_t i = 0; i < kOldHops; ++i) hops[i] = history[group][i];
    for (size_t slot = 0; slot < kQmfSlots; ++slot) {
      // Reversing the lanes puts the newest sample first. With 64 bands, group 0 of slot 0 loads
      // samples 60 to 63 and holds them as 63, 62, 61, 60.
      hops[kOldHops + slot] =
          shuffle4<3, 2, 1, 0>(load4(samples + (slot + 1) * bands - (group + 1) * kLanes));
    }
    const auto& window = bank.window[group];
#pragma GCC unroll 4
    for (size_t slot = 0; slot < kQmfSlots; ++slot) {
      // The hop of the given age becomes the real part and the next older one the imaginary part.
      // Slot 0 at age 9 reaches back to hops[0], the oldest one kept.
      const auto two_hops = [&](size_t age) {
        return c32x4{window[age] * hops[kOldHops + slot - age],
                     window[age + 1] * hops[kOldHops + slot - age - 1]};
      };
      const c32x4 sum = two_hops(0) + two_hops(2) + two_hops(4) + two_hops(6) + two_hops(8);
      store_complex4(folded[slot].parts + 2 * kLanes * group, sum * bank.time_twiddles[group]);
    }
#pragma GCC unroll 9
    // The last nine of the thirteen hops become the history, still oldest first, so hops[4] moves
    // to entry 0.
    for (size_t i = 0; i < kOldHops; ++i) history[group][i] = hops[kQmfSlots + i];
  }
}

// Even bands come from the bottom of the spectrum upwards, odd bands from its top downwards.
void bins_to_bands(const qmf_bank& bank, const qmf_bands& bins, qmf_bands& out) {
  // Band 2p is taken from bin p and band 2p + 1 from bin bands - 1 - p. With 64 bands, the first
  // round reads bins 0, 1, 62 and 63 and writes bands 0 to 3 from bins 0, 63, 1 and 62.
  const size_t bands = bank.bands;
  for (size_t pair = 0; pair < bands / 2; pair += 2) {
    const f32x4 low = load4(bins.parts + 2 * pair);
    const f32x4 high = load4(bins.parts + 2 * (bands - 2 - pair));
    store4(out.parts + 4 * pair, rotate(bank.band_twiddles[pair], shuffle4<0, 1, 6, 7>(low, high)));
    store4(out.parts + 4 * pair + 4, rotate(bank.band_twiddles[pair + 1], shuffle4<2, 3, 4, 5>(low, high)));
  }
}

// The inverse order of `bins_to_bands`. The rotation has to come first here, since its factors are
// laid out by band and not by bin.
void bands_to_bins(const qmf_bank& bank, const qmf_bands& in, qmf_bands& bins) {
  const size_t bands = bank.bands;
  for (size_t pair = 0; pair < bands / 2; pair += 2) {
    const f32x4 first = rotate(bank.band_twiddles[pair], load4(in.parts + 4 * pair));
    const f32x4 second = rotate(bank.band_twiddles[pair + 1], load4(in.parts + 4 * pair + 4));
    store4(bins.parts + 2 * pair, shuffle4<0, 1, 4, 5>(first, second));
    store4(bins.parts + 2 * (bands - 2 - pair), shuffle4<2, 3, 6, 7>(second, first));
  }
}

// Each slot adds to its own hop and the nine after it.
void window_and_add(const qmf_bank& bank, qmf_history& history, std::span<const qmf_bands, kQmfSlots> folded,
                    float* samples) {
  const size_t bands = bank.bands;
  for (size_t group = 0; group < bands / kLanes; ++group) {
    c32x4 slots[kQmfSlots];
    for (size_t slot = 0; slot < kQmfSlots; ++slot) {
      slots[slot] = load_complex4(folded[slot].parts + 2 * kLanes * group) * bank.time_twiddles[group];
    }
#pragma GCC unroll 13
    // Hops must be taken in ascending order: entry hop - 4 of the history is overwritten in the
    // same pass that reads entry `hop`.
    for (size_t hop = 0; hop < kQmfSlots + kOldHops; ++hop) {
      f32x4 sum = hop < kOldHops ? history[group][hop] : splat4(-0.0f);  // adding to -0 is free
#pragma GCC unroll 4
      for (size_t slot = 0; slot < kQmfSlots; ++slot) {
        // The subtraction is unsigned, so a slot that starts after this hop wraps to a huge age.
        // One comparison thus leaves out both slots that have not begun and those whose window has
        // ended: hop 0 with slot 1, and hop 12 with slot 2, whose age is 10.
        const size_t age = hop - slot;
        if (age < kQmfWindowHops) {
          sum += bank.window[group][age] * (age % 2 ? slots[slot].im : slots[slot].re);
        }
      }
      // No later block adds to the first four hops, so they go out. The other nine still lack
      // contributions and wait in the history.
      if (hop < kQmfSlots) {
        store4(samples + hop * bands + group * kLanes, sum);
      } else {
        history[group][hop - kQmfSlots] = sum;
      }
    }
  }
}

}  // namespace

bool qmf_analysis_init(qmf_bank& bank, const qmf_bank_config& config) {
  if (!create_transform(bank, config)) return false;
  // The tables are filled only after `create_transform`, which clears the whole bank.
  fill_window(bank, config.prototype, 1, is_short(config) ? 1 : -1);
  fill_time_twiddles(bank, -0.5);
  fill_band_twiddles(bank, config, false);
  return true;
}

bool qmf_synthesis_init(qmf_bank& bank, const qmf_bank_config& config) {
  if (!create_transform(bank, config)) return false;
  fill_window(bank, config.prototype, is_short(config) ? -1 : 1, 1);
  fill_time_twiddles(bank, 2.0 * config.bands);
  fill_band_twiddles(bank, config, true);
  return true;
}

// Each pointer is cleared as it is handed over, so a second call does not free the same memory
// again.
void qmf_bank_release(qmf_bank& bank) {
  if (bank.transform) fft_c32_free(std::exchange(bank.transform, nullptr));
  prim_free(std::exchange(bank.work, nullptr));
}

// Reads four hops of `bands` samples, all of them before anything is written to `out`. The slots
// come as pointers and need not be adjacent. With 32 bands only the first half of each slot is
// written.
void qmf_analysis_block(const qmf_bank& bank, qmf_history& history,
                        std::span<qmf_bands* const, kQmfSlots> out, const float* samples) {
  std::array<qmf_bands, kQmfSlots> folded;
  window_and_fold(bank, history, samples, folded);
  for (size_t slot = 0; slot < kQmfSlots; ++slot) {
    qmf_bands bins;
    fft_c32_fwd(folded[slot].parts, bins.parts, bank.transform, bank.work);
    bins_to_bands(bank, bins, *out[slot]);
  }
}

// Synthesis uses the forward transform too; the tables and the order of the bins make it the
// reverse. All four slots are transformed before `samples` is written, because the window runs
// over them together.
void qmf_synthesis_block(const qmf_bank& bank, qmf_history& history, float* samples,
                         std::span<const qmf_bands, kQmfSlots> in) {
  std::array<qmf_bands, kQmfSlots> folded;
  for (size_t slot = 0; slot < kQmfSlots; ++slot) {
    qmf_bands bins;
    bands_to_bins(bank, in[slot], bins);
    fft_c32_fwd(bins.parts, folded[slot].parts, bank.transform, bank.work);
  }
  window_and_add(bank, history, folded, samples);
}

}  // namespace talvo
