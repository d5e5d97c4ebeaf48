// A band's direct part is the pair projected onto its dominant direction, weighted by how far that direction
// dominates: wholly for one panned source, not at all for two equal, unrelated channels.
#include "nodes/spatial/upmix_steering.h"

#include <algorithm>
#include <cmath>

#include "framework/bfp.h"
#include "nodes/simd.h"

namespace talvo {
namespace {

// The symmetric matrix that takes the pair to its direct part, for every band.
struct projections {
  band_array<float> left;
  band_array<float> right;
  band_array<float> across;
};

projections project(const ngsq_analysis& analysis) {
  constexpr float kPowerFloor = 2e-7f;  // bands this far below the loudest count as ambience
  projections direct;
  for (size_t band = 0; band < kBands; ++band) {
    const float power = min_of(analysis.sum[band] + kPowerFloor, 1.0f);
    const float correlation = div_clamped(0.5f * analysis.cross[band], power);
    const float balance = div_clamped(0.5f * analysis.difference[band], power);
    const float dominance = std::sqrt(correlation * correlation + balance * balance);
    direct.left[band] = dominance + balance;
    direct.right[band] = dominance - balance;
    direct.across[band] = correlation;
  }
  return direct;
}

// Counts instead of searching: the positions of diffuse sound would defeat the branch predictor.
const ngsq_sector& ngsq_sector_of(ngsq_panning_set sectors, int32_t position) {
  size_t passed = 0;
  for (const ngsq_sector& sector : sectors) passed += position >= sector.bound;
  return sectors[passed];
}

// What one signal takes of the pair, in one band.
struct tap {
  qmf_channel& target;
  float left_gain;
  float right_gain;
};

// Most bands are only a value or two wide, so a vector holds one value of two neighbouring slots.
f32x4 load_slot_pair(const qmf_channel& channel, size_t slot, size_t value) {
  return f32x4{channel[slot].re(value), channel[slot].im(value), channel[slot + 1].re(value),
               channel[slot + 1].im(value)};
}

void store_slot_pair(qmf_channel& channel, size_t slot, size_t value, f32x4 v) {
  channel[slot].re(value) = v[0];
  channel[slot].im(value) = v[1];
  channel[slot + 1].re(value) = v[2];
  channel[slot + 1].im(value) = v[3];
}

void ngsq_steer_value(std::span<const tap, 4> taps, const qmf_channel& left, const qmf_channel& right,
                      size_t value) {
  for (size_t slot = 0; slot < kQmfSlots; slot += 2) {
    const f32x4 x = load_slot_pair(left, slot, value);
    const f32x4 y = load_slot_pair(right, slot, value);
    for (const tap& to : taps) store_slot_pair(to.target, slot, value, to.left_gain * x + to.right_gain * y);
  }
}

}  // namespace

void ngsq_steer(ngsq_signals& signals, const ngsq_mode& mode, zr_rate_index rate,
                const ngsq_analysis& analysis, qmf_frame input) {
  const band_array<int32_t> positions = ngsq_positions(analysis);
  const projections direct = project(analysis);
  for (const ngsq_output& output : mode.outputs) signals.direct[output.channel] = {};

  size_t value = 0;
  for (size_t band = 0; band < kBands; ++band) {
    const float left = direct.left[band];
    const float right = direct.right[band];
    const float across = direct.across[band];
    const ngsq_sector& sector = ngsq_sector_of(mode.sectors, positions[band]);
    const auto speaker_tap = [&](speaker channel, float of_left, float of_right) {
      return tap{signals.direct[channel], (of_left * left + of_right * across) / kMatrixUnity,
                 (of_left * across + of_right * right) / kMatrixUnity};
    };
    const tap taps[] = {speaker_tap(sector.first, sector.matrix[0], sector.matrix[2]),
                        speaker_tap(sector.second, sector.matrix[1], sector.matrix[3]),
                        {signals.ambience[0], 1.0f - left, -across},
                        {signals.ambience[1], -across, 1.0f - right}};
    for (; value < exc_band_edges[rate][band]; ++value) {
      ngsq_steer_value(taps, input[mode.left], input[mode.right], value);
    }
  }
  for (size_t source = 0; source < kPlainSources; ++source) {
    for (qmf_slot& slot : signals.ambience[source]) slot.clear_padding();
  }
}

void ngsq_spread(ngsq_signals& signals, zr_rate_index rate) {
  constexpr float kHalfPower = 0.70710677f;
  constexpr struct {
    float keep;
    float spread;
  } kShares[] = {{0.0f, kHalfPower}, {kHalfPower, 0.5f}};

  for (size_t slot = 0; slot < kQmfSlots; ++slot) {
    size_t part = 0;
    for (size_t band = 0; band < std::size(kShares); ++band) {
      for (; part < 2 * size_t{exc_band_edges[rate][band]}; ++part) {
        float& centre = signals.direct[kCentre][slot].parts[part];
        const float spread = centre * kShares[band].spread;
        centre *= kShares[band].keep;
        signals.direct[kLeft][slot].parts[part] += spread;
        signals.direct[kRight][slot].parts[part] += spread;
      }
    }
  }
}

void ngsq_phase_rotate(ngsq_signals& signals, const ngsq_mode& mode) {
  for (const ngsq_output& output : mode.outputs) {
    if (output.quarter_turns == 0) continue;
    const f32x4 signs = f32x4{-1, 1, -1, 1} * static_cast<float>(output.quarter_turns);
    for (qmf_slot& slot : signals.direct[output.channel]) {
      for (size_t part = 0; part < kSlotParts; part += kLanes) {
        store4(slot.parts + part, shuffle4<1, 0, 3, 2>(load4(slot.parts + part)) * signs);
      }
    }
  }
}

}  // namespace talvo
