// Block-floating-point kernels. The nodes compute in single precision but keep the behaviour of a
// fixed-point design: exponentials, logarithms and reciprocals are short polynomials and Newton steps whose
// order of operations is part of the sound.
//
// Everything here works on the bits of a float and selects instead of branching, so that a loop over bands
// vectorises. Denormals count as zero, as they do while audio is processed.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace talvo {

// mantissa * 2^exponent
struct bfp_value {
  float mantissa;
  int16_t exponent;
};

inline constexpr int kFloatMantissaBits = 23;
inline constexpr int kFloatExponentBias = 127;

// 2^exponent, exactly, for exponents from -126 to 127.
constexpr float pow2(int exponent) {
  return std::bit_cast<float>(static_cast<uint32_t>(exponent + kFloatExponentBias) << kFloatMantissaBits);
}

constexpr float to_float(bfp_value value) { return value.mantissa * pow2(value.exponent); }

// The standard functions return references, which keeps compilers from using the min and max instructions.
constexpr float min_of(float a, float b) { return a < b ? a : b; }
constexpr float max_of(float a, float b) { return a > b ? a : b; }
constexpr float clamp_to(float x, float low, float high) { return min_of(max_of(x, low), high); }
constexpr float magnitude(float x) { return __builtin_fabsf(x); }

// Also one step of a one-pole smoother, whose "memory" is the share of the old value that stays.
constexpr float blend(float a, float b, float share_of_a) { return share_of_a * a + (1.0f - share_of_a) * b; }

// For |x| < 2^31.
constexpr int32_t floor_to_int(float x) {
  const auto truncated = static_cast<int32_t>(x);
  return truncated - (x < static_cast<float>(truncated));
}

// x = mantissa * 2^-shift, with the mantissa in [0.5, 1) or [-1, -0.5) as in two's complement.
struct normalised {
  float mantissa;
  int32_t shift;
};

// Zero gets the shift of a 24-bit word without any set bit.
constexpr normalised normalise(float x) {
  constexpr uint32_t kExponentMask = 0xFFu << kFloatMantissaBits;
  constexpr uint32_t kSignBit = 1u << 31;
  constexpr int32_t kShiftOfZero = 24;

  const auto bits = std::bit_cast<uint32_t>(x);
  const auto biased = static_cast<int32_t>((bits & kExponentMask) >> kFloatMantissaBits);
  const int32_t shift = kFloatExponentBias - 1 - biased + ((bits & ~kExponentMask) == kSignBit);
  const uint32_t shifted = bits + (static_cast<uint32_t>(shift) << kFloatMantissaBits);
  return {std::bit_cast<float>(biased == 0 ? 0 : shifted), biased == 0 ? kShiftOfZero : shift};
}

// The doublings after which x still lies in [-1, 1).
constexpr int32_t bfp_headroom(float x) {
  const int32_t shift = normalise(x).shift;
  return shift > 0 ? shift : 0;
}

// 2^(x * scale) within 0.07 %, with a mantissa in [0.5, 1]. The scale's exponent lies from 0 to 62.
constexpr bfp_value bfp_exp2(float x, bfp_value scale) {
  const float power = x * scale.mantissa * pow2(scale.exponent);
  const int32_t whole = floor_to_int(power);
  const float f = power - static_cast<float>(whole);
  return {((0.029449463f * f + 0.12741089f) * f + 0.34313965f) * f + 0.5f, static_cast<int16_t>(whole + 1)};
}

inline void bfp_exp2_vec(bfp_value* out, const float* in, bfp_value scale, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = bfp_exp2(in[i], scale);
}

// scale * (log2(x) + exponent) for x > 0, the logarithm within 0.01; zero counts as 2^-26.67. The scale's
// exponent lies from -59 to 0.
constexpr float bfp_log2(float x, int32_t exponent, bfp_value scale) {
  const auto [y, shift] = normalise(x);
  const float quarter_log = (-0.3333435f * y + 0.9999695f) * y - 0.6666565f;
  const float octaves = static_cast<float>(exponent - shift);
  return (pow2(scale.exponent) * quarter_log + pow2(scale.exponent - 2) * octaves) * scale.mantissa * 4.0f;
}

// 0.5 / x for x in [0.5, 1).
constexpr float recip_norm_newton(float x) {
  constexpr float kSeedCrossover = 0.7071228f;  // where the errors of the two straight seeds meet
  float y = x > kSeedCrossover ? 1.0f - 0.5f * x : 2.0f * (1.0f - x);
  for (int step = 0; step < 4; ++step) y += 2.0f * y * (0.5f - x * y);
  return y;
}

// a / b limited to [-1, 1], or 0 when b is next to nothing.
constexpr float div_clamped(float a, float b) {
  constexpr float kSmallestDivisor = 5e-9f;
  const float dividend = b < 0.0f ? -a : a;
  const float divisor = magnitude(b);
  const auto [mantissa, shift] = normalise(divisor);
  const float quotient = 2.0f * clamp_to(dividend * pow2(shift) * recip_norm_newton(mantissa), -0.5f, 0.5f);
  const float saturated = dividend < 0.0f ? -1.0f : 1.0f;
  return divisor <= kSmallestDivisor ? 0.0f : magnitude(a) >= divisor ? saturated : quotient;
}

// The level of the sum of two powers, within 0.05 dB. All three are fractions of 130 dB.
constexpr float db_log_add(float a, float b) {
  constexpr float kNegligibleDistance = 0.15384616f;  // 20 dB
  const float larger = max_of(a, b);
  const float d = magnitude(a - b);
  const float rise = (d * ((-0.63515127f * d + 0.23647338f) * d - 0.030754402f) + 0.0014472456f) * 16.0f;
  return d >= kNegligibleDistance ? larger : clamp_to(larger + rise, -1.0f, 1.0f);
}

}  // namespace talvo
