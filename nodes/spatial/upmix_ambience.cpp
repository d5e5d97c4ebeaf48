// The decorrelator and the final mix of the upmixer.
#include "nodes/spatial/upmix_ambience.h"

#include <algorithm>

#include "nodes/simd.h"

namespace talvo {
namespace {

// The slot values up to `end` share three delays, in slots. They are longest in the bass, where an echo is
// least audible, and change places from band to band so that their combs do not line up.
struct delay_run {
  size_t end;
  std::array<uint32_t, 3> delays;
};

constexpr delay_run ngsq_decorr_delays[] = {
    {2, {23, 29, 31}},  {4, {31, 23, 29}},  {5, {29, 31, 23}},  {7, {23, 29, 31}},       {10, {31, 23, 29}},
    {12, {13, 17, 19}}, {14, {19, 13, 17}}, {15, {17, 19, 13}}, {16, {13, 17, 19}},      {17, {19, 13, 17}},
    {19, {17, 19, 13}}, {31, {5, 11, 7}},   {41, {1, 7, 5}},    {kQmfValues, {1, 2, 3}},
};

// Which of the three delays each decorrelated signal gives to the left and to the right ambience.
constexpr struct {
  size_t left;
  size_t right;
} kDelayChoices[kAmbienceSources - kPlainSources] = {{0, 1}, {2, 0}, {1, 2}};

void decorrelate_slot(const ngsq_decorrelator& lines, ngsq_signals& signals, size_t slot) {
  const auto ago = [&](uint32_t delay) { return (lines.position - delay) % ngsq_decorrelator::kLength; };
  size_t start = 0;
  for (const auto& [end, delays] : ngsq_decorr_delays) {
    // A run of odd length spills one value into the next, which overwrites it.
    for (size_t part = 2 * start; part < 2 * end; part += kLanes) {
      for (size_t n = 0; n < std::size(kDelayChoices); ++n) {
        const qmf_slot& left = lines.left[ago(delays[kDelayChoices[n].left])];
        const qmf_slot& right = lines.right[ago(delays[kDelayChoices[n].right])];
        store4(signals.ambience[kPlainSources + n][slot].parts + part,
               load4(left.parts + part) + load4(right.parts + part));
      }
    }
    start = end;
  }
  for (size_t source = kPlainSources; source < kAmbienceSources; ++source) {
    signals.ambience[source][slot].clear_padding();
  }
}

template <size_t Sources>
void mix_output(qmf_channel& target, bool keep_target, const qmf_channel& direct, const ngsq_signals& signals,
                std::array<float, Sources> gains) {
  for (size_t slot = 0; slot < kQmfSlots; ++slot) {
    for (size_t part = 0; part < kSlotParts; part += kLanes) {
      f32x4 sum = load4(direct[slot].parts + part);
      for (size_t source = 0; source < Sources; ++source) {
        sum += gains[source] * load4(signals.ambience[source][slot].parts + part);
      }
      float* const out = target[slot].parts + part;
      store4(out, keep_target ? load4(out) + sum : sum);
    }
  }
}

}  // namespace

void ngsq_decorrelate(ngsq_decorrelator& decorrelator, ngsq_signals& signals) {
  for (size_t slot = 0; slot < kQmfSlots; ++slot) {
    decorrelator.left[decorrelator.position] = signals.ambience[0][slot];
    decorrelator.right[decorrelator.position] = signals.ambience[1][slot];
    decorrelate_slot(decorrelator, signals, slot);
    decorrelator.position = (decorrelator.position + 1) % ngsq_decorrelator::kLength;
  }
}

void ngsq_ambience_mix(qmf_frame frame, const ngsq_mode& mode, const ngsq_signals& signals,
                       bool decorrelated) {
  for (const ngsq_output& output : mode.outputs) {
    const speaker channel = output.channel;
    const bool keep = channel < mode.input_channels && channel != mode.left && channel != mode.right;
    if (decorrelated) {
      mix_output(frame[channel], keep, signals.direct[channel], signals, output.decorrelated_gains);
    } else {
      mix_output(frame[channel], keep, signals.direct[channel], signals, output.plain_gains);
    }
  }
}

}  // namespace talvo
