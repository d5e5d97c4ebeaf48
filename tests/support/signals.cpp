/*
 * Makes test signals and measures them. Levels are RMS in dB relative to an amplitude of 1, and
 * the noise generators and gated finish by scaling to the level wanted, so their raw amplitudes do
 * not matter. The spectral half rests on one fft: pink_noise shapes its bins with it,
 * cross_spectrum averages windowed segments through it, and band_level_db sums the result over a
 * band. Noise depends only on its arguments, seed included, so a test can repeat it.
 */
#include "tests/support/signals.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>

namespace talvo::test {
namespace {

constexpr double kTurn = 2 * std::numbers::pi;

// Silence stays silence: its level reads as -600 dB and the gain becomes huge, but zero times that
// is still zero.
samples at_level(const samples& signal, double db) {
  return scaled(signal, amplitude_from_db(db - level_db(signal)));
}

}  // namespace

// The floor of 1e-30 turns an amplitude of 0 into -600 dB instead of minus infinity.
double db_from_amplitude(double amplitude) { return 20 * std::log10(std::max(amplitude, 1e-30)); }
double amplitude_from_db(double db) { return std::pow(10, db / 20); }

samples sine(size_t frames, double rate_hz, double frequency_hz, double db) {
  // The level is RMS, so the peak is higher by the square root of 2: 0 dB peaks at about 1.414.
  const double amplitude = std::numbers::sqrt2 * amplitude_from_db(db);
  samples signal(frames);
  for (size_t i = 0; i < frames; ++i) {
    signal[i] =
        static_cast<float>(amplitude * std::sin(kTurn * frequency_hz * static_cast<double>(i) / rate_hz));
  }
  return signal;
}

samples white_noise(size_t frames, double db, uint32_t seed) {
  std::mt19937 random(seed);
  samples signal(frames);
  // Reading the 32 random bits as signed centres the noise on zero.
  for (float& sample : signal) sample = static_cast<float>(static_cast<int32_t>(random()));
  return at_level(signal, db);
}

// Shaped in the frequency domain, and repeated where more is wanted than one transform gives.
samples pink_noise(size_t frames, double rate_hz, double db, uint32_t seed) {
  constexpr double kLowestHz = 20;
  // The fft needs a power of two. 48000 frames give 65536; 200000 would give 262144 but are held
  // to 131072, after which the noise repeats.
  const size_t period = std::clamp<size_t>(std::bit_ceil(frames), 1 << 12, 1 << 17);
  std::mt19937 random(seed);
  spectrum bins(period);
  for (size_t k = 1; k < period / 2; ++k) {
    const double hz = static_cast<double>(k) * rate_hz / static_cast<double>(period);
    // Drawn even for bins below the lowest frequency, so a bin's phase depends on its index and
    // the seed, not on the rate.
    const double phase = kTurn * static_cast<double>(random()) / 0x1p32;
    // An amplitude of 1 / sqrt(f) makes the power fall as 1 / f. Filling half the bins is enough
    // because only the real part is kept.
    if (hz >= kLowestHz) bins[k] = std::polar(1 / std::sqrt(hz), phase);
  }
  bins = fft(std::move(bins));
  samples signal(frames);
  for (size_t i = 0; i < frames; ++i) signal[i] = static_cast<float>(bins[i % period].real());
  return at_level(signal, db);
}

samples scaled(std::span<const float> signal, double factor) {
  samples result(signal.size());
  std::ranges::transform(signal, result.begin(), [&](float x) { return static_cast<float>(x * factor); });
  return result;
}

samples gated(std::span<const float> signal, double rate_hz) {
  // At 48000 Hz a stretch is 6000 samples, and each second one is lowered by 12 dB. The samples
  // are counted singly, so the signal should be one channel.
  const auto stretch = static_cast<size_t>(0.125 * rate_hz);
  const auto dip = static_cast<float>(amplitude_from_db(-12));
  samples result(signal.begin(), signal.end());
  for (size_t i = 0; i < result.size(); ++i) {
    if (i / stretch % 2 == 1) result[i] *= dip;
  }
  return at_level(result, level_db(signal));
}

samples interleave(const std::vector<samples>& channels) {
  // Shorter channels end in zeros and an empty one is silent: {{1, 2}, {}} becomes 1, 0, 2, 0.
  size_t frames = 0;
  for (const samples& channel : channels) frames = std::max(frames, channel.size());
  samples result(frames * channels.size());
  for (size_t c = 0; c < channels.size(); ++c) {
    for (size_t i = 0; i < channels[c].size(); ++i) result[i * channels.size() + c] = channels[c][i];
  }
  return result;
}

samples channel_of(std::span<const float> interleaved, size_t channels, size_t channel) {
  samples result(interleaved.size() / channels);
  for (size_t i = 0; i < result.size(); ++i) result[i] = interleaved[i * channels + channel];
  return result;
}

// Lets tests compare exactly: identical NaNs match, while 0.0 and -0.0 differ.
std::vector<uint32_t> bits_of(std::span<const float> signal) {
  std::vector<uint32_t> bits(signal.size());
  std::ranges::transform(signal, bits.begin(), [](float x) { return std::bit_cast<uint32_t>(x); });
  return bits;
}

double level_db(std::span<const float> signal) {
  double sum = 0;
  for (const double x : signal) sum += x * x;
  return db_from_amplitude(std::sqrt(sum / static_cast<double>(signal.size())));
}

double peak(std::span<const float> signal) {
  double largest = 0;
  for (const double x : signal) {
    // std::max would keep `largest` and lose the NaN, since comparing with it is false.
    if (std::isnan(x)) return x;
    largest = std::max(largest, std::abs(x));
  }
  return largest;
}

// A forward transform without scaling, for power-of-two sizes. Each pass writes into a second
// buffer and swaps, which leaves the bins in order with no bit reversal. For size 8 the passes
// have length 1, 2, 4 and stride 4, 2, 1.
spectrum fft(spectrum values) {
  const size_t size = values.size();
  spectrum next(size);
  for (size_t length = 1; length < size; length *= 2) {
    const size_t stride = size / (2 * length);
    const std::complex<double> step = std::polar(1.0, -kTurn / static_cast<double>(2 * length));
    std::complex<double> twiddle = 1;
    for (size_t k = 0; k < length; ++k, twiddle *= step) {
      for (size_t j = 0; j < stride; ++j) {
        const std::complex<double> even = values[2 * k * stride + j];
        const std::complex<double> odd = twiddle * values[(2 * k + 1) * stride + j];
        next[k * stride + j] = even + odd;
        next[k * stride + j + size / 2] = even - odd;
      }
    }
    values.swap(next);
  }
  return values;
}

spectrum cross_spectrum(std::span<const float> a, std::span<const float> b, size_t fft_size) {
  const auto size = static_cast<double>(fft_size);
  std::vector<double> hann(fft_size);
  for (size_t i = 0; i < fft_size; ++i) hann[i] = 0.5 - 0.5 * std::cos(kTurn * static_cast<double>(i) / size);

  // Both real signals go through one complex transform, and symmetry parts them again.
  spectrum sum(fft_size / 2 + 1);
  double segments = 0;
  // Segments overlap by half, and a tail too short for a whole one is left out. Both signals need
  // at least fft_size samples, or there is nothing to average.
  for (size_t start = 0; start + fft_size <= std::min(a.size(), b.size());
       start += fft_size / 2, ++segments) {
    spectrum both(fft_size);
    for (size_t i = 0; i < fft_size; ++i) both[i] = {hann[i] * a[start + i], hann[i] * b[start + i]};
    both = fft(std::move(both));
    for (size_t k = 0; k < sum.size(); ++k) {
      const std::complex<double> mirror = std::conj(both[(fft_size - k) % fft_size]);
      // With both = A + iB, the sum with the mirror is 2A and the difference 2iB, so the factor
      // -0.25i leaves conj(A) * B.
      sum[k] += std::conj(both[k] + mirror) * (both[k] - mirror) * std::complex<double>(0, -0.25);
    }
  }
  constexpr double kHannMeanSquare = 0.375;
  // Undoes the transform's gain and the window's loss; the 2 accounts for the negative frequencies
  // left out.
  for (std::complex<double>& bin : sum) bin *= 2 / (segments * size * size * kHannMeanSquare);
  return sum;
}

double band_level_db(std::span<const float> signal, double rate_hz, double low_hz, double high_hz,
                     size_t fft_size) {
  const spectrum power = cross_spectrum(signal, signal, fft_size);
  double sum = 0;
  for (size_t k = 0; k < power.size(); ++k) {
    const double hz = static_cast<double>(k) * rate_hz / static_cast<double>(fft_size);
    // The upper edge is excluded, so adjoining bands share no bin. At 48000 Hz and size 4096, 1000
    // to 2000 Hz takes bins 86 to 170.
    if (hz >= low_hz && hz < high_hz) sum += power[k].real();
  }
  return db_from_amplitude(std::sqrt(sum));
}

}  // namespace talvo::test
