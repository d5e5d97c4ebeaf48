/*
 * Keeps a fixed-capacity list of stages, gives each a slice of one arena and pushes audio through
 * them chunk by chunk. Stages are added first and the arena partitioned afterwards, because the
 * slices are sized from the stages present. With more than one stage, Run depends on the chunk
 * limit and slices set there. Within a chunk each stage reads what the previous one wrote, and the
 * first failure ends the run.
 */
#include "host/filter_chain.h"

#include <algorithm>
#include <cstddef>

#include "host/results.h"

namespace talvo {
namespace {

size_t floats_per_frame(const TalvoFilterChain::stage& stage) {
  return size_t{stage.channels} * stage.rate_factor;
}

}  // namespace

FilterResult TalvoFilterChain::AddStage(const stage& added) {
  if (added.filter == nullptr || added.channels == 0) return FilterResult::kBadArgument;
  if (stage_count_ == kMaxStages) return FilterResult::kFailed;
  stages_[stage_count_++] = added;
  return FilterResult::kOk;
}

FilterResult TalvoFilterChain::PartitionArena(std::span<float> arena, uint32_t granule,
                                              uint32_t latency_divisor) {
  if (arena.empty() || granule == 0 || latency_divisor == 0) return FilterResult::kBadArgument;
  latency_divisor_ = latency_divisor;
  if (stage_count_ == 0) return FilterResult::kOk;

  size_t width = 0;
  for (const stage& each : Stages()) width += floats_per_frame(each);
  // Both divisions round down. An arena of 10000 floats, a width of 18 and a granule of 32 give
  // 555 frames, then 17 whole granules, so 544.
  const size_t max_chunk = arena.size() / std::max<size_t>(width, 1) / granule * granule;
  if (max_chunk == 0) return FilterResult::kFailed;

  max_chunk_ = static_cast<uint32_t>(max_chunk);
  float* next = arena.data();
  for (uint32_t index = 0; index < stage_count_; ++index) {
    regions_[index] = next;
    next += floats_per_frame(stages_[index]) * max_chunk;
  }
  return FilterResult::kOk;
}

FilterResult TalvoFilterChain::Run(const float* input, float* output, uint32_t frames,
                                   uint32_t input_channels, uint32_t output_channels) {
  while (frames > 0) {
    // A single stage does not touch the arena.
    const uint32_t chunk = stage_count_ > 1 ? std::min(frames, max_chunk_) : frames;
    TALVO_RETURN_IF_FAILED(RunChunk(input, output, chunk));
    input += size_t{chunk} * input_channels;
    output += size_t{chunk} * output_channels;
    frames -= chunk;
  }
  return FilterResult::kOk;
}

FilterResult TalvoFilterChain::RunChunk(const float* input, float* output, uint32_t frames) {
  for (uint32_t index = 0; index < stage_count_; ++index) {
    const stage& current = stages_[index];
    float* const target = index + 1 == stage_count_ ? output : regions_[index];
    uint32_t produced = 0;
    TALVO_RETURN_IF_FAILED(current.filter->Process(input, target, current.side, frames, produced));
    input = target;
    // A stage that converts the rate changes the count for those after it.
    frames = produced;
  }
  return FilterResult::kOk;
}

uint32_t TalvoFilterChain::GetLatency() const {
  uint32_t ticks = 0;
  for (const stage& each : Stages()) ticks += each.filter->GetLatency(each.side) * each.latency_factor;
  // Adding half the divisor rounds to the nearest frame: at 3 ticks a frame, 100 ticks give 101 /
  // 3 = 33 and 101 give 102 / 3 = 34.
  return (ticks + latency_divisor_ / 2) / latency_divisor_;
}

}  // namespace talvo
