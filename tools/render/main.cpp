// talvo-render, the reference host: runs a sound file through Talvo, using nothing but the library's exports
// and the public headers. The output lines up with the input and is as long.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "talvo/client.h"
#include "tools/render/options.h"
#include "tools/render/placement.h"
#include "tools/render/sound_reader.h"
#include "tools/render/sound_writer.h"

namespace talvo {
namespace {

constexpr size_t kCallFrames = 8192;

// The module's version is in the name that its build gave the library file, so it is read from the file
// that was loaded; the engine's comes from the interface.
std::string module_version() {
  Dl_info library{};
  if (dladdr(reinterpret_cast<const void*>(&DllGetClassObject), &library) == 0 || !library.dli_fname) {
    throw std::runtime_error("cannot tell which file the module was loaded from");
  }
  const std::filesystem::path file = std::filesystem::canonical(library.dli_fname);
  const std::string name = file.filename().string();
  const size_t suffix = name.find(".so.");
  const std::string module = suffix == std::string::npos ? "of no stated version" : name.substr(suffix + 4);

  const com_ptr<IClarovisTalvoCirra> processor = create_processor();
  void* found = nullptr;
  if (!processor || FAILED(processor->QueryInterface(IID_IClarovisVersion, &found))) {
    throw std::runtime_error("cannot create the processor");
  }
  const com_ptr<IClarovisVersion> versioned(static_cast<IClarovisVersion*>(found));
  BYTE bytes[64] = {};
  check(versioned->GetVersionInfo(sizeof bytes, bytes), "GetVersionInfo failed");
  uint32_t words[4];
  std::memcpy(words, bytes, sizeof words);  // the third holds major and minor, the second revision and build
  return "talvo-render: Talvo " + module + ", engine " + std::to_string(words[2] >> 16) + '.' +
         std::to_string(words[2] & 0xFFFF) + '.' + std::to_string(words[1] >> 16) + '.' +
         std::to_string(words[1] & 0xFFFF) + ", from " + file.string();
}

bool error_terminal = false;  // where the message overwrites the percentage

// Ends the program at once, even within a read that would resume, and leaves no unfinished file.
void stop(int signal) {
  remove_unfinished_output();
  static constexpr char kMessage[] = "\rtalvo-render: interrupted\n";
  const size_t skipped = error_terminal ? 0 : 1;
  [[maybe_unused]] const ssize_t written =
      write(STDERR_FILENO, kMessage + skipped, sizeof kMessage - 1 - skipped);
  _exit(128 + signal);
}

// The keyboard's interrupt, a request to end, and the terminal gone. One that the caller ignores, as nohup
// ignores the last, stays ignored.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void stop_on_signals() {
  error_terminal = isatty(STDERR_FILENO) != 0;
  struct sigaction action {};
  action.sa_handler = stop;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kStopSignals) {
    struct sigaction before {};
    sigaction(signal, nullptr, &before);
    if (before.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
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
  std::string Level() const {
    if (peak_ == 0) return "silence";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f dB RMS, peak %.1f", 10 * std::log10(energy_ / count_), PeakDb());
    return text;
  }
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
  uint64_t input_non_finite = 0;   // samples that were silenced as they were read
  uint64_t output_non_finite = 0;  // and as they were written
};

// Silence in place of each sample that is not a number, or is infinite, as no sound is: --bypass would pass
// it on, and mixing samples near the largest float makes one. Returns how many there were.
uint64_t silence_non_finite(std::span<float> samples) {
  uint64_t count = 0;
  for (float& sample : samples) {
    if (!std::isfinite(sample)) sample = 0, ++count;
  }
  return count;
}

std::string non_finite(uint64_t count) {
  return count == 1 ? "1 sample that was not a finite number (NaN or infinity)"
                    : std::to_string(count) + " samples that were not finite numbers (NaN or infinity)";
}

// "first" for 0, and so on.
std::string ordinal(int place) {
  constexpr const char* kOrdinals[] = {"first", "second",  "third",  "fourth", "fifth",
                                       "sixth", "seventh", "eighth", "ninth",  "tenth"};
  return place < std::ssize(kOrdinals) ? kOrdinals[place] : "number " + std::to_string(place + 1);
}

// The first `latency` frames to come out are dropped, and silence after the input pushes out its last ones.
render_report stream(IClarovisTalvoCirra& processor, size_t latency, SoundReader& reader, SoundWriter& writer,
                     size_t output_channels) {
  const size_t input_channels = reader.Layout().channels;
  std::vector<float> input(kCallFrames * input_channels);
  std::vector<float> output(kCallFrames * output_channels);
  render_report report;
  Progress progress;

  for (size_t position = 0; position <= report.frames + latency; position += kCallFrames) {
    const size_t frames_read = reader.Read(input);
    const auto read = std::span(input).first(frames_read * input_channels);
    report.input_non_finite += silence_non_finite(read);
    report.frames += frames_read;
    report.input.Add(read);

    check(processor.ProcessAudio(input.data(), output.data(), kCallFrames), "ProcessAudio failed");

    const size_t first = std::clamp(latency, position, position + kCallFrames) - position;
    const size_t end = std::min(report.frames + latency - position, kCallFrames);
    const auto kept = std::span(output).subspan(first * output_channels, (end - first) * output_channels);
    report.output_non_finite += silence_non_finite(kept);
    writer.Write(kept);
    report.output.Add(kept);
    if (reader.Frames() > 0) {
      progress.Show(static_cast<double>(report.frames) / static_cast<double>(reader.Frames()));
    }
  }
  return report;
}

exit_status render(const render_options& options) {
  check_output(options.output, options.samples);
  if (options.input == "-" && isatty(STDIN_FILENO)) {
    fail("read", "-", "standard input is a terminal: pipe a sound file into it, or name the file");
  }
  SoundReader reader(options.input);
  const std::filesystem::path source = options.input == "-" ? "/dev/stdin" : options.input;
  if (std::error_code absent;
      options.output != "-" && std::filesystem::equivalent(source, options.output, absent)) {
    throw std::runtime_error("the output would overwrite the input");
  }
  const stream_layout layout = reader.Layout();
  const std::vector<channel> sources = channels_of(layout, &reader);
  const std::string input = options.input == "-" ? "standard input" : options.input.string();
  if (const auto [streams, read] = reader.SoundStreams(); streams > 1) {
    std::fprintf(stderr, "talvo-render: %s holds %d audio streams, of which only the %s is read\n",
                 input.c_str(), streams, ordinal(read).c_str());
  }
  if (!reader.NamesSpeakers() && layout.channels > 2) {
    std::fprintf(
        stderr,
        "talvo-render: %s does not say which speakers its %u channels are for, so they are taken for "
        "%s\n",
        input.c_str(), layout.channels, speakers_of(sources).c_str());
  }
  const com_ptr<IClarovisTalvoCirra> processor = start_stream(options, reader.Rate(), layout);
  UINT latency = 0;
  check(processor->GetLatencyFrames(&latency), "GetLatencyFrames failed");
  const bool processed = latency > 0 || (options.bypass && engine_runs(options, reader.Rate()));
  warn_of_idle_options_for_stream(options, layout, reader.Rate(), processed);
  tell_channels(options, reader.Rate(), layout, sources, latency, processed);

  const auto start = std::chrono::steady_clock::now();
  SoundWriter writer(options.output, options.samples, reader.Rate(), options.layout, reader.FramesHeld());
  if (writer.InVorbisOrder()) {
    std::fprintf(stderr,
                 "talvo-render: %s holds its channels in Vorbis' order, which neither sox nor libsndfile "
                 "puts back in the speakers' order: for them, name it .flac\n",
                 options.output.c_str());
  }
  const render_report report = stream(*processor, latency, reader, writer, options.layout.channels);
  writer.Commit();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  // The result goes to standard output, unless the sound did.
  const bool piped = options.output == "-";
  FILE* const result = piped ? stderr : stdout;
  const std::string output = piped ? "standard output" : options.output.string();
  const double rate = reader.Rate();
  // A header's promise kept is the whole sound, whatever fails to be read after it.
  const int64_t promised = reader.Frames();
  const bool whole =
      promised < 0 ? reader.Failure().empty() : static_cast<int64_t>(report.frames) >= promised;
  if (piped && (whole || report.frames > 0)) std::fputs("talvo-render: ", stderr);
  if (report.frames == 0) {
    // Or none of what it promised, which the shortfall tells.
    if (whole) {
      std::fprintf(result, "%s held no sound, so %s holds none either\n", input.c_str(), output.c_str());
    }
  } else {
    std::fprintf(result, "in %s; out %s; latency %u frames (%.1f ms); %.0f times real time\n",
                 report.input.Level().c_str(), report.output.Level().c_str(), latency, 1000 * latency / rate,
                 static_cast<double>(report.frames) / rate / elapsed.count());
  }

  if (report.input_non_finite > 0) {
    std::fprintf(stderr, "talvo-render: %s held %s, which Talvo got as silence\n", input.c_str(),
                 non_finite(report.input_non_finite).c_str());
  }
  if (report.output_non_finite > 0) {
    std::fprintf(stderr, "talvo-render: Talvo made %s, which %s holds as silence\n",
                 non_finite(report.output_non_finite).c_str(), output.c_str());
  }
  if (const uint64_t clipped = writer.Clipped(); clipped > 0) {
    // Rounded up, so that lowering the level by as much is enough.
    const double over_db = std::ceil(10 * report.output.PeakDb()) / 10;
    std::fprintf(
        stderr,
        "talvo-render: %s clipped %llu sample%s, which rose up to %.1f dB above the full scale of its "
        "integers: %slower the level by as much\n",
        output.c_str(), static_cast<unsigned long long>(clipped), clipped == 1 ? "" : "s", over_db,
        writer.TakesFloats() ? "write --sample-format float, or " : "");
  }

  const std::string failure = reader.Failure().empty() ? "" : " (" + reader.Failure() + ")";
  if (whole) {
    if (!failure.empty()) {
      std::fprintf(stderr,
                   "talvo-render: after the %lld frames that %s promised, what follows is no sound%s\n",
                   static_cast<long long>(promised), input.c_str(), failure.c_str());
    }
    return kDone;
  }
  const std::string count = "only " + std::to_string(report.frames);
  const std::string read = promised < 0
                               ? (report.frames == 0 ? "no" : count) + " frames of " + input
                               : (report.frames == 0 ? "none" : count) + " of the " +
                                     std::to_string(promised) + " frames that " + input + " promised";
  std::fprintf(stderr, "talvo-render: read %s%s; %s holds %s\n", read.c_str(), failure.c_str(),
               output.c_str(), report.frames == 0 ? "no sound" : "what they gave");
  return kReadShort;
}

}  // namespace
}  // namespace talvo

int main(int argc, char** argv) {
  talvo::stop_on_signals();
  try {
    return talvo::render(talvo::parse_options(argc, argv, talvo::module_version));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "talvo-render: %s\n", error.what());
    return talvo::kFailed;
  }
}
