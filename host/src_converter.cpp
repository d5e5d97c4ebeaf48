/*
 * Resamples interleaved float frames, taking each mode's step sizes and coefficient sets from one
 * table. Create gives every channel its own delay line. Run cuts the input into batches of at most
 * 32 steps, and RunBatch pushes each channel's samples into its line, then takes one dot product
 * per branch. The lines carry history across batches and calls, so input must arrive in stream
 * order, with ResetDelayLines between unrelated streams.
 */
#include "host/src_converter.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <new>

#include "host/src_coefficients.h"
#include "nodes/simd.h"

namespace talvo {
namespace {

// A step reads `frames_in` frames and writes one for each of `frames_out` branches.
struct mode_row {
  uint32_t frames_in;
  uint32_t frames_out;
  // One coefficient set per output frame of a step. Going up by 2 borrows phases 0 and 2 of the
  // four that going up by 4 uses.
  std::span<const float> branches[4];
};

// By SrcMode.
constexpr mode_row kModes[] = {
    {1, 1, {}},
    {1, 2, {kUpPhase0Taps, kUpPhase2Taps}},
    {1, 4, {kUpPhase0Taps, kUpPhase1Taps, kUpPhase2Taps, kUpPhase3Taps}},
    {2, 1, {kDownBy2Taps}},
    {4, 1, {kDownBy4Taps}},
};

// DotProduct looks back age / frames_in steps, and a row keeps 32. At four frames a step, 129 taps
// end at age 128, which is row 0, index 32 - 32 = 0, the oldest sample kept.
static_assert(std::ranges::all_of(kModes, [](const mode_row& mode) {
  return mode.branches[0].size() <= SrcDelayLine::kHistorySteps * mode.frames_in + 1;
}));

// Unchecked lookup: Create refuses values beyond the table before mode_ can hold them.
const mode_row& row_of(SrcMode mode) { return kModes[static_cast<uint32_t>(mode)]; }

}  // namespace

SrcStatus SrcDelayLine::Alloc(uint32_t samples_per_step) {
  Free();
  // The new rows are uninitialised, so Reset below must zero them before any DotProduct.
  rows_.reset(new (std::nothrow) row[samples_per_step]);
  if (!rows_) return SrcStatus::kNoMemory;
  samples_per_step_ = samples_per_step;
  Reset();
  return SrcStatus::kOk;
}

void SrcDelayLine::Reset() {
  std::fill_n(rows_.get(), samples_per_step_, row{});
  steps_pushed_ = 0;
}

void SrcDelayLine::Free() { *this = {}; }

void SrcDelayLine::Push(const float* samples, size_t stride, uint32_t steps) {
  const size_t step_stride = stride * samples_per_step_;
  for (uint32_t age = 0; age < samples_per_step_; ++age) {
    row& recent = rows_[age];
    // Drops as many steps as the previous Push added, which leaves the latest 32 at the front and
    // room for the new ones behind them.
    std::shift_left(recent.begin(), recent.begin() + kHistorySteps + steps_pushed_, steps_pushed_);
    // With four samples a step, row 0 takes frames 3, 7, 11 and row 3 takes frames 0, 4, 8.
    const float* const first = samples + (samples_per_step_ - 1 - age) * stride;
    for (uint32_t step = 0; step < steps; ++step) recent[kHistorySteps + step] = first[step * step_stride];
  }
  steps_pushed_ = steps;
}

SrcDelayLine::batch SrcDelayLine::DotProduct(std::span<const float> coefficients) const {
  const int step_bits = std::countr_zero(samples_per_step_);
  std::array<f32x4, kBatchSteps / kLanes> sums{};
  for (size_t age = 0; age < coefficients.size(); ++age) {
    // The low bits of age choose the row and the rest count steps back; hence the power of two.
    // With four samples a step, age 6 is row 2, one step back, so reading starts at index 31.
    const float* const samples = &rows_[age & (samples_per_step_ - 1)][kHistorySteps - (age >> step_bits)];
    for (size_t part = 0; part < sums.size(); ++part) {
      sums[part] += coefficients[age] * load4(samples + part * kLanes);
    }
  }
  return std::bit_cast<batch>(sums);
}

SrcStatus TalvoSrcConverter::Create(SrcMode mode, uint32_t channels) {
  Destroy();
  if (static_cast<uint32_t>(mode) >= std::size(kModes)) return SrcStatus::kBadMode;

  std::unique_ptr<SrcDelayLine[]> lines(new (std::nothrow) SrcDelayLine[channels]);
  if (!lines) return SrcStatus::kNoMemory;
  for (SrcDelayLine& line : std::span(lines.get(), channels)) {
    if (const SrcStatus status = line.Alloc(row_of(mode).frames_in); status != SrcStatus::kOk) return status;
  }
  // Members change only once every line is allocated; an earlier return leaves the destroyed
  // state, kCopy with no channels.
  mode_ = mode;
  channels_ = channels;
  lines_ = std::move(lines);
  return SrcStatus::kOk;
}

void TalvoSrcConverter::Destroy() { *this = {}; }

void TalvoSrcConverter::ResetDelayLines() {
  for (SrcDelayLine& line : std::span(lines_.get(), channels_)) line.Reset();
}

uint32_t TalvoSrcConverter::Run(uint32_t frames, const float* input, float* output) {
  if (mode_ == SrcMode::kCopy) {
    std::copy_n(input, size_t{frames} * channels_, output);
    return frames;
  }
  const mode_row& mode = row_of(mode_);
  const uint32_t steps = frames / mode.frames_in;
  // Going down by 4, 300 frames are 75 steps, run as batches of 32, 32 and 11.
  for (size_t done = 0; done < steps; done += SrcDelayLine::kBatchSteps) {
    RunBatch(std::min<uint32_t>(steps - done, SrcDelayLine::kBatchSteps),
             input + done * mode.frames_in * channels_, output + done * mode.frames_out * channels_);
  }
  return steps * mode.frames_out;
}

void TalvoSrcConverter::RunBatch(uint32_t steps, const float* input, float* output) {
  const mode_row& mode = row_of(mode_);
  const size_t step_stride = size_t{mode.frames_out} * channels_;
  for (uint32_t channel = 0; channel < channels_; ++channel) {
    SrcDelayLine& line = lines_[channel];
    line.Push(input + channel, channels_, steps);
    for (size_t branch = 0; branch < mode.frames_out; ++branch) {
      const SrcDelayLine::batch results = line.DotProduct(mode.branches[branch]);
      // Going up by 2 in stereo, step 3 of branch 1, channel 1 lands at 3 + 3 * 4 = 15, which is
      // frame 7.
      float* const first = output + branch * channels_ + channel;
      for (uint32_t step = 0; step < steps; ++step) first[step * step_stride] = results[step];
    }
  }
}

uint32_t TalvoSrcConverter::InputFramesPerStep() const { return row_of(mode_).frames_in; }

// The first branch is centred half its length behind the last frame of a step, but its result takes the place
// of the step's first frame.
uint32_t TalvoSrcConverter::GetLatency() const {
  const mode_row& mode = row_of(mode_);
  // Copying has no taps, so its latency is 0. A 129-tap set at 4 to 1 would give 64 - 3 = 61 input
  // frames.
  const auto centre = static_cast<uint32_t>(mode.branches[0].size() / 2);
  return (centre - (mode.frames_in - 1)) * mode.frames_out;
}

}  // namespace talvo
