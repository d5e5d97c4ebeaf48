// Times the module through its COM interface, one engine block to a call.
//
//   module_bench [stereo.f32 [yardstick CPU seconds]]
//
// Without a file of raw stereo floats at 48000 Hz it makes a minute of keyed pink noise.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

constexpr double kRateHz = 48000;
constexpr size_t kBlockFrames = 256;
// 256 frames at 48000 Hz last 5333.3 us. Cases at a higher rate get proportionally more frames to
// a call, so this deadline holds for all of them.
constexpr double kDeadlineUs = 1e6 * kBlockFrames / kRateHz;
constexpr int kRuns = 3;  // the fastest counts

struct bench_case {
  const char* name;
  module_settings settings;
  bool fading = false;
};

struct timing {
  double cpu_seconds = INFINITY;
  double first_us = 0;
  std::vector<double> block_us;  // sorted
  size_t bytes = 0;
};

samples load(const char* path) {
  // Bytes after the last whole float are dropped, and a path that does not exist throws here.
  samples audio(std::filesystem::file_size(path) / sizeof(float));
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(audio.data()),
            static_cast<std::streamsize>(audio.size() * sizeof(float)));
  return audio;
}

samples keyed_noise() {
  const auto channel = [](uint32_t seed) {
    return gated(pink_noise(size_t{60} * 48000, kRateHz, -20, seed), kRateHz);
  };
  return interleave({channel(1), channel(2)});
}

// Further channels are the pair, delayed. A higher rate just plays the samples faster, over again.
samples arrange(const samples& stereo, const bench_case& test) {
  const size_t channels = test.settings.input.channels;
  // At 192000 Hz a minute of input, 2880000 frames, becomes 11520000, which is still a minute.
  const auto frames =
      static_cast<size_t>(static_cast<double>(stereo.size()) / 2 * test.settings.rate_hz / kRateHz);
  samples audio(frames * channels);
  for (size_t i = 0; i < audio.size(); ++i) {
    const size_t frame = i / channels, c = i % channels;
    // Ten octaves a second take it through the denormals and, after 16 s, back to the start.
    const double fade =
        test.fading ? std::exp2(-10 * std::fmod(static_cast<double>(frame) / kRateHz, 16)) : 1;
    // Integer division gives the pair: channel 5 is the right side of pair 2 and reads 9602 frames
    // further along, wrapping at the end. The product is rounded to float last, and a full-scale
    // sample becomes denormal about 12.6 s into the fade.
    audio[i] = static_cast<float>(fade * stereo[(2 * (frame + c / 2 * 4801) + c % 2) % stereo.size()]);
  }
  return audio;
}

size_t heap_in_use() {
  const struct mallinfo2 heap = mallinfo2();
  // Large allocations can get their own mappings, which glibc counts in hblkhd and not in
  // uordblks.
  return heap.uordblks + heap.hblkhd;
}

timing run(const module_settings& settings, const samples& input) {
  const auto frames = static_cast<UINT>(kBlockFrames * settings.rate_hz / kRateHz);
  const size_t call_samples = size_t{frames} * settings.input.channels;
  samples output(size_t{frames} * settings.output.channels);
  timing result{.block_us = std::vector<double>(input.size() / call_samples)};

  // The output buffer and the list of times exist by now, so they do not count towards the
  // module's memory.
  const size_t heap_before = heap_in_use();
  // Starting before the rig is built puts its setup into the CPU time, which covers every thread
  // of the process.
  const std::clock_t cpu_start = std::clock();
  module_rig module(settings);
  for (size_t call = 0; call < result.block_us.size(); ++call) {
    const auto start = std::chrono::steady_clock::now();
    module->ProcessAudio(&input[call * call_samples], output.data(), frames);
    result.block_us[call] =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  result.cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  // Read while the rig still exists, since its destruction on return could give memory back.
  result.bytes = heap_in_use() - heap_before;
  // Has to precede the sort, after which index 1 holds the second shortest time. The input must
  // fill at least two blocks.
  result.first_us = result.block_us[1];  // the first call only gathers it
  std::ranges::sort(result.block_us);
  return result;
}

// Returns the CPU time.
double report(const bench_case& test, const samples& stereo) {
  const samples input = arrange(stereo, test);
  timing best;
  double first_us = 0;
  for (int i = 0; i < kRuns; ++i) {
    timing next = run(test.settings, input);
    // The slowest first block of all runs is kept, while the other figures come together from the
    // run with the least CPU time.
    first_us = std::max(first_us, next.first_us);
    if (next.cpu_seconds < best.cpu_seconds) best = std::move(next);
  }
  const size_t blocks = best.block_us.size();
  const double median = best.block_us[blocks / 2];
  // Multiplying first keeps the integer division from giving zero. For a minute of 11250 blocks
  // the index is 11238, with 11 entries above it.
  const double slow = best.block_us[blocks * 999 / 1000];
  // The speed is audio time over CPU time: a minute handled in 0.5 s prints as 120x.
  std::printf("%-42s %7.0fx %6.1f us %6.2f %% %6.2f %% %6.0f us %5zu KiB\n", test.name,
              static_cast<double>(blocks) * kDeadlineUs / 1e6 / best.cpu_seconds, median,
              100 * median / kDeadlineUs, 100 * slow / kDeadlineUs, first_us, best.bytes / 1024);
  return best.cpu_seconds;
}

}  // namespace
}  // namespace talvo::test

int main(int argc, char** argv) {
  using namespace talvo;
  using namespace talvo::test;
  const samples stereo = argc > 1 ? load(argv[1]) : keyed_noise();
  const module_settings headphones = with_every_feature({.endpoint = CirraEffectiveHeadphones});
  const bench_case kOthers[] = {
      {"the same, fading through the denormals", headphones, true},
      {"the same at 192000 Hz",
       with_every_feature({.endpoint = CirraEffectiveHeadphones, .rate_hz = 192000})},
      {"every feature, 7.1 to internal speakers",
       with_every_feature({.endpoint = CirraEffectiveInternalSpeakers, .input = kLayout71})},
      {"every feature, stereo to 7.1", with_every_feature({.output = kLayout71})},
      {"no feature, stereo", {}},
      {"no feature, 7.1", {.input = kLayout71, .output = kLayout71}},
  };

  std::printf("%-42s %8s %9s %8s %8s %9s %9s\n", "256 frames, due in 5.3 ms", "speed", "median", "share",
              "99.9th", "first", "memory");
  const double seconds = report({"every feature, stereo to headphones", headphones}, stereo);
  for (const bench_case& test : kOthers) report(test, stereo);
  if (argc > 2) {
    const double yardstick = std::strtod(argv[2], nullptr);
    // A yardstick of 2 s against 0.1 s prints as 1/20.0.
    std::printf("\nThe first case takes %.3f s of CPU time and the yardstick %.3f s: 1/%.1f of it.\n",
                seconds, yardstick, yardstick / seconds);
  }
}
