// Test signals and measurements, all in double precision and independent of the module's own arithmetic.
// Levels are in dB RMS relative to 1.0, so a full-scale sine is at -3 dB.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace talvo::test {

using samples = std::vector<float>;
using spectrum = std::vector<std::complex<double>>;

double db_from_amplitude(double amplitude);
double amplitude_from_db(double db);

samples sine(size_t frames, double rate_hz, double frequency_hz, double level_db);
// The same seed gives the same noise on every platform. Pink noise falls 3 dB an octave from 20 Hz up.
samples white_noise(size_t frames, double level_db, uint32_t seed = 1);
samples pink_noise(size_t frames, double rate_hz, double level_db, uint32_t seed = 1);
samples scaled(std::span<const float> signal, double factor);
// Alternately 125 ms as it is and 125 ms 12 dB lower, which makes noise vary as a programme does. The result
// as a whole has the level that the signal had.
samples gated(std::span<const float> signal, double rate_hz);

// The channels have equal lengths, except that an empty one stands for silence.
samples interleave(const std::vector<samples>& channels);
samples channel_of(std::span<const float> interleaved, size_t channels, size_t channel);

// Compared, these tell -0 from 0, and a NaN equals the same NaN.
std::vector<uint32_t> bits_of(std::span<const float> signal);

double level_db(std::span<const float> signal);
double peak(std::span<const float> signal);

// The length must be a power of two.
spectrum fft(spectrum values);
// Welch's estimate of conj(A) * B from bin 0 to half the rate, scaled so that a signal's bins with itself
// add up to its mean square.
spectrum cross_spectrum(std::span<const float> a, std::span<const float> b, size_t fft_size = 4096);
// The level of what a signal holds between two frequencies.
double band_level_db(std::span<const float> signal, double rate_hz, double low_hz, double high_hz,
                     size_t fft_size = 4096);

}  // namespace talvo::test
