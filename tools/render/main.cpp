// talvo-render, the reference host: runs a sound file through Talvo, using nothing but the library's exports
// and the public headers. The output lines up with the input and is as long.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "talvo/client.h"
#include "tools/render/options.h"
#include "tools/render/sound_file.h"

namespace talvo {
namespace {

constexpr size_t kCallFrames = 8192;

volatile std::sig_atomic_t interrupted = 0;

void check(HRESULT result, const std::string& failure) {
  if (FAILED(result)) throw std::runtime_error(failure);
}

com_ptr<IClarovisTalvoCirra> start_stream(const render_options& options, int rate, stream_layout input) {
  com_ptr<IClarovisTalvoCirra> processor = create_processor();
  if (!processor) throw std::runtime_error("cannot create the processor");
  check(processor->Initialize(0, 0, reinterpret_cast<LONG_PTR>(&kEveryFeatureAvailable)),
        "Initialize failed");

  const CirraEndpointDesc description{input.mask, options.layout.mask, options.layout.mask, 0};
  const INT global_enables[] = {0, options.maximiser, options.regulator, options.optimiser};
  check(processor->Configure(options.endpoint, &description, options.mono_fill, /*libLoad=*/1, options.bypass,
                             &options.patches, options.leveller, options.dialog, options.virtual_surround,
                             options.upmix, options.intelligent_eq, options.graphic_eq, global_enables,
                             options.stream_volume_db, options.master_volume_db, 0, nullptr),
        "Configure failed");

  const UNCOMPRESSEDAUDIOFORMAT input_format = float_format(static_cast<float>(rate), input);
  const UNCOMPRESSEDAUDIOFORMAT output_format = float_format(static_cast<float>(rate), options.layout);
  check(processor->StreamReset(&input_format, &output_format),
        "Talvo cannot process the input's channel layout");
  return processor;
}

class LevelMeter {
 public:
  void Add(std::span<const float> samples) {
    for (const double sample : samples) {
      energy_ += sample * sample;
      peak_ = std::max(peak_, std::abs(sample));
    }
    count_ += static_cast<double>(samples.size());
  }
  double RmsDb() const { return 10 * std::log10(energy_ / std::max(count_, 1.0)); }
  double PeakDb() const { return 20 * std::log10(peak_); }

 private:
  double energy_ = 0;
  double peak_ = 0;
  double count_ = 0;
};

// A percentage on the terminal, if there is one, for as long as it lives.
class Progress {
 public:
  ~Progress() {
    if (shown_ >= 0) std::fputs("\r    \r", stderr);
  }
  void Show(double fraction) {
    const int percent = static_cast<int>(100 * fraction);
    if (on_terminal_ && percent != shown_) std::fprintf(stderr, "\r%3d%%", shown_ = percent);
  }

 private:
  const bool on_terminal_ = isatty(STDERR_FILENO) != 0;
  int shown_ = -1;
};

struct render_report {
  LevelMeter input;
  LevelMeter output;
  size_t frames = 0;
};

// The first `latency` frames to come out are dropped, and silence after the input pushes out its last ones.
render_report stream(IClarovisTalvoCirra& processor, size_t latency, SoundReader& reader, SoundWriter& writer,
                     size_t output_channels) {
  const size_t input_channels = reader.Layout().channels;
  std::vector<float> input(kCallFrames * input_channels);
  std::vector<float> output(kCallFrames * output_channels);
  render_report report;
  Progress progress;

  for (size_t position = 0; position <= report.frames + latency; position += kCallFrames) {
    if (interrupted != 0) throw std::runtime_error("interrupted");
    std::ranges::fill(input, 0.0f);
    const size_t samples_read = reader.Read(input);
    report.frames += samples_read / input_channels;
    report.input.Add(std::span(input).first(samples_read));

    check(processor.ProcessAudio(input.data(), output.data(), kCallFrames), "ProcessAudio failed");

    const size_t first = std::clamp(latency, position, position + kCallFrames) - position;
    const size_t end = std::min(report.frames + latency - position, kCallFrames);
    const auto kept = std::span(output).subspan(first * output_channels, (end - first) * output_channels);
    writer.Write(kept);
    report.output.Add(kept);
    progress.Show(static_cast<double>(report.frames) /
                  static_cast<double>(std::max<int64_t>(reader.Frames(), 1)));
  }
  return report;
}

void render(const render_options& options) {
  SoundReader reader(options.input);
  const std::filesystem::path source = options.input == "-" ? "/dev/stdin" : options.input;  // to libsndfile
  if (std::error_code absent; std::filesystem::equivalent(source, options.output, absent)) {
    throw std::runtime_error("the output would overwrite the input");
  }
  const com_ptr<IClarovisTalvoCirra> processor = start_stream(options, reader.Rate(), reader.Layout());
  UINT latency = 0;
  check(processor->GetLatencyFrames(&latency), "GetLatencyFrames failed");
  if (latency == 0 && !options.bypass) {
    std::fprintf(stderr,
                 "talvo-render: the engine does not process %d Hz, so only the channels are adapted\n",
                 reader.Rate());
  }

  const auto start = std::chrono::steady_clock::now();
  SoundWriter writer(options.output, reader.Rate(), options.layout);
  const render_report report = stream(*processor, latency, reader, writer, options.layout.channels);
  writer.Commit();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  const double rate = reader.Rate();
  std::printf(
      "in %.1f dB RMS, peak %.1f; out %.1f dB RMS, peak %.1f; latency %u frames (%.1f ms); %.0f times real "
      "time\n",
      report.input.RmsDb(), report.input.PeakDb(), report.output.RmsDb(), report.output.PeakDb(), latency,
      1000 * latency / rate, static_cast<double>(report.frames) / rate / elapsed.count());
}

}  // namespace
}  // namespace talvo

int main(int argc, char** argv) {
  // An interrupted run still gets to remove its unfinished file.
  for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, [](int) { talvo::interrupted = 1; });
  try {
    talvo::render(talvo::parse_options(argc, argv));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "talvo-render: %s\n", error.what());
    return 1;
  }
}
