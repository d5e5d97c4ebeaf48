// Records of the linear bus, from and to decibels.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>

#include "nodes/excitation/records.h"

namespace talvo::test {

// Unity gains, and the power that `power_db(channel, band)` gives, at shifts that all channels share.
template <class Power>
void fill_records(std::span<exc_lin_record> records, Power power_db) {
  for (size_t band = 0; band < kBands; ++band) {
    double powers[kMaxChannels] = {};
    for (size_t channel = 0; channel < records.size(); ++channel) {
      powers[channel] = std::pow(10.0, power_db(channel, band) / 10.0);
    }
    // Puts the loudest channel's level between 0.5 and 1. A power of 0.01 has the exponent -7, so
    // the shift is -6 and the level 0.64. Below the limit of -53 the level just gets smaller.
    const int shift = std::max(std::ilogb(std::ranges::max(powers)) + 1, -53);
    for (size_t channel = 0; channel < records.size(); ++channel) {
      records[channel].level[band] = static_cast<float>(std::ldexp(powers[channel], -shift));
      records[channel].level_shift[band] = shift;
      // 0.5 * 2^1 = 1, the unity gain.
      records[channel].gain[band] = 0.5f;
      records[channel].gain_shift = 1;
    }
  }
}

// Levels are powers and take 10 * log10, the gains below are amplitudes and take 20. A level of
// zero gives minus infinity.
inline double power_db_of(const exc_lin_record& record, size_t band) {
  return 10 * std::log10(std::ldexp(double{record.level[band]}, record.level_shift[band]));
}

inline double gain_db_of(const exc_lin_record& record, size_t band) {
  return 20 * std::log10(std::ldexp(double{record.gain[band]}, record.gain_shift));
}

// True for an empty span, for which records[0] is not touched.
inline bool share_shifts(std::span<const exc_lin_record> records) {
  return std::ranges::all_of(records, [&](const exc_lin_record& record) {
    return record.level_shift == records[0].level_shift && record.gain_shift == records[0].gain_shift;
  });
}

}  // namespace talvo::test
