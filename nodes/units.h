// The scales on which levels and gains travel:
//   Q4      parameters, in 1/16 dB
//   Q7      the gains that one node publishes to another, in 1/128 dB
//   level   floats on the log bus and inside most nodes, as fractions of 130 dB
#pragma once

#include "framework/bfp.h"
#include "framework/descriptor.h"

namespace talvo {

inline constexpr int kQ4PerDb = 16;
inline constexpr int kQ7PerDb = 128;
inline constexpr int kFullScaleDb = 130;
inline constexpr int kFullScaleQ4 = kFullScaleDb * kQ4PerDb;
inline constexpr int kFullScaleQ7 = kFullScaleDb * kQ7PerDb;

constexpr zr_fixed q4_from_db(int db) { return static_cast<zr_fixed>(db * kQ4PerDb); }
constexpr float level_from_db(double db) { return static_cast<float>(db / kFullScaleDb); }
constexpr float level_from_q4(int q4) { return static_cast<float>(q4) / kFullScaleQ4; }
constexpr float level_from_q7(int q7) { return static_cast<float>(q7) / kFullScaleQ7; }

// The same conversions as products, which round differently now and then.
inline constexpr float kLevelPerQ4 = level_from_q4(1);
inline constexpr float kLevelPerQ7 = level_from_q7(1);

// Octaves of amplitude per unit, each to 15 bits.
inline constexpr bfp_value kOctavesPer256Db = {21771.0f / 32768, 6};
inline constexpr bfp_value kOctavesPerLevel = {22111.0f / 32768, 5};

constexpr bfp_value amplitude_from_q4(int q4) {
  return bfp_exp2(static_cast<float>(q4) / (256 * kQ4PerDb), kOctavesPer256Db);
}
constexpr bfp_value amplitude_from_level(float level) { return bfp_exp2(level, kOctavesPerLevel); }

}  // namespace talvo
