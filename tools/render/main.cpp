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
#include <numbers>
#include <ranges>
#include <stdexcept>
#include <string>
#include <vector>

#include "talvo/client.h"
#include "tools/render/options.h"
#include "tools/render/sound_reader.h"
#include "tools/render/sound_writer.h"

namespace talvo {
namespace {

constexpr size_t kCallFrames = 8192;

void check(HRESULT result, const std::string& failure) {
  if (FAILED(result)) throw std::runtime_error(failure);
}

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

// Speakers by the bits of a channel mask. Talvo drops those above the side pair.
constexpr const char* kSpeakerNames[] = {
    "front left",
    "front right",
    "centre",
    "LFE",
    "back left",
    "back right",
    "front left of centre",
    "front right of centre",
    "back centre",
    "side left",
    "side right",
    "top centre",
    "top front left",
    "top front centre",
    "top front right",
    "top back left",
    "top back centre",
    "top back right",
};

struct channel {
  std::string name;  // what the user calls it
  int speaker;       // its bit in the mask, or -1
};

// A channel without a speaker is named by its place among the file's channels.
std::vector<channel> channels_of(stream_layout layout, const SoundReader* file = nullptr) {
  std::vector<channel> channels;
  for (int bit = 0; bit < std::ssize(kSpeakerNames) && channels.size() < layout.channels; ++bit) {
    if ((layout.mask >> bit & 1) != 0) channels.push_back({std::string("the ") + kSpeakerNames[bit], bit});
  }
  while (channels.size() < layout.channels) {
    const size_t place = file ? file->FileChannel(channels.size()) : channels.size();
    channels.push_back({"channel " + std::to_string(place + 1), -1});
  }
  if (layout.channels == 1) channels[0].name = "mono";
  if (layout == kLayoutStereo) channels[0].name = "the left", channels[1].name = "the right";
  return channels;
}

// What the channels of a file without a mask are taken for, as those of a WAV file are: the lowest bits, and
// then no speaker.
std::string speakers_of(const std::vector<channel>& channels) {
  std::vector<std::string> speakers;
  for (const channel& taken : channels) {
    if (taken.speaker >= 0) speakers.push_back(taken.name);
  }
  const std::string none = speakers.size() < channels.size()
                               ? ", and from channel " + std::to_string(speakers.size() + 1) + " on for none"
                               : "";
  return listed(speakers, "and") + none;
}

std::string named(const std::vector<std::string>& names, const char* one, const char* several) {
  return names.empty() ? "" : listed(names, "and") + (names.size() == 1 ? one : several);
}

constexpr char kPassesAsItIs[] = "the sound passes as it is";

// What the channels get where the engine does not run and the chain only moves and mixes them. Each input
// channel alone, at full scale, shows where it goes.
std::string adapted_channels(const render_options& options, int rate, stream_layout input,
                             const std::vector<channel>& sources) {
  const std::vector<channel> speakers = channels_of(options.layout);
  std::vector<float> alone(sources.size() * sources.size());
  std::vector<float> heard(sources.size() * speakers.size());
  for (size_t from = 0; from < sources.size(); ++from) alone[from * sources.size() + from] = 1;
  const com_ptr<IClarovisTalvoCirra> processor = start_stream(options, rate, input);
  check(processor->ProcessAudio(alone.data(), heard.data(), static_cast<UINT>(sources.size())),
        "ProcessAudio failed");
  const auto gain = [&](size_t from, size_t to) { return heard[from * speakers.size() + to]; };

  // Each output channel is silent, plays its own speaker's input, plays another's, or mixes several.
  std::vector<std::vector<std::string>> elsewhere(sources.size());  // the speakers that play each input alone
  std::vector<std::string> mixes, kept, silent;
  for (size_t to = 0; to < speakers.size(); ++to) {
    std::vector<size_t> whole, halved;
    for (size_t from = 0; from < sources.size(); ++from) {
      if (gain(from, to) == 1) whole.push_back(from);
      if (gain(from, to) == 0.5f) halved.push_back(from);
    }
    if (whole.empty() && halved.empty()) {
      silent.push_back(speakers[to].name);
    } else if (halved.empty() && whole.size() == 1 && sources[whole[0]].speaker == speakers[to].speaker) {
      kept.push_back(sources[whole[0]].name);
    } else if (halved.empty() && whole.size() == 1) {
      elsewhere[whole[0]].push_back(speakers[to].name);
    } else {
      std::string sum;
      for (const size_t from : whole) sum += (sum.empty() ? "" : " plus ") + sources[from].name;
      std::vector<std::string> halves;
      for (const size_t from : halved) halves.push_back(sources[from].name);
      if (!halves.empty()) {
        sum += (sum.empty() ? "" : " plus ") + std::string(halves.size() == 2 ? "the mean of " : "half of ") +
               listed(halves, "and");
      }
      mixes.push_back(speakers[to].name + " gets " + sum);
    }
  }
  std::vector<std::string> clauses, dropped;
  for (size_t from = 0; from < sources.size(); ++from) {
    bool heard_anywhere = false;
    for (size_t to = 0; to < speakers.size(); ++to) heard_anywhere |= gain(from, to) != 0;
    if (!heard_anywhere) dropped.push_back(sources[from].name);
    if (elsewhere[from].empty()) continue;
    // One channel that leaves speakers silent plays on the others "only".
    const bool only = sources.size() == 1 && !silent.empty();
    clauses.push_back(sources[from].name + " plays on " + listed(elsewhere[from], "and") +
                      (only ? " only" : ""));
  }
  if (clauses.empty() && mixes.empty() && dropped.empty() && silent.empty()) return kPassesAsItIs;
  if (sources.size() == 1) silent.clear();
  clauses.insert(clauses.end(), mixes.begin(), mixes.end());
  for (const std::string& clause :
       {named(kept, " passes as it is", " pass as they are"), named(dropped, " is dropped", " are dropped"),
        named(silent, " stays silent", " stay silent")}) {
    if (!clause.empty()) clauses.push_back(clause);
  }
  std::string said = "only the channels are adapted: ";
  for (size_t i = 0; i < clauses.size(); ++i) said += (i == 0 ? "" : "; ") + clauses[i];
  return said;
}

// How a probe plays a tone: in calls of one block, over a hundredth of a second and more at any rate.
constexpr size_t kProbeFrames = 256;
constexpr size_t kToneFrames = 2048;

// What a tone on some of the input's channels gives each of the output's, through a stream of its own set up
// as the render's, until the tone has passed the latency: the energy of each output channel. The buffers are
// the caller's, as clearing them for each probe would cost the square of the channels.
std::vector<double> heard_from(const render_options& options, int rate, stream_layout input,
                               std::span<const size_t> playing, UINT latency, std::vector<float>& tone,
                               std::vector<float>& heard) {
  const com_ptr<IClarovisTalvoCirra> processor = start_stream(options, rate, input);
  std::vector<double> energy(options.layout.channels);
  for (size_t position = 0; position < latency + kToneFrames; position += kProbeFrames) {
    for (size_t frame = 0; frame < kProbeFrames; ++frame) {
      const size_t at = position + frame;
      const double sample =
          at < kToneFrames ? 0.1 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(at) / rate) : 0;
      for (const size_t from : playing) tone[frame * input.channels + from] = static_cast<float>(sample);
    }
    check(processor->ProcessAudio(tone.data(), heard.data(), kProbeFrames), "ProcessAudio failed");
    for (size_t at = 0; at < heard.size(); ++at) energy[at % energy.size()] += heard[at] * heard[at];
  }
  for (size_t frame = 0; frame < kProbeFrames; ++frame) {
    for (const size_t from : playing) tone[frame * input.channels + from] = 0;
  }
  return energy;
}

// Below the loudest, what the probe takes for the engine's leakage between speakers: -30 dB.
constexpr double kLeakage = 1e-3;

// The output's channels that a channel plays on, alone; none if it is dropped.
using placement = std::vector<size_t>;

placement placed(const std::vector<double>& energy) {
  const double loudest = std::ranges::max(energy);
  placement speakers;
  for (size_t to = 0; to < energy.size(); ++to) {
    if (energy[to] > 0 && energy[to] >= kLeakage * loudest) speakers.push_back(to);
  }
  return speakers;
}

// Where each of the input's channels plays. A stream for each would cost the square of the channels, so
// each channel that names a speaker has its own, and those that name none share one while it stays silent:
// a group that is heard is halved until each heard channel plays alone.
std::vector<placement> placements(const render_options& options, int rate, stream_layout input,
                                  const std::vector<channel>& sources, UINT latency) {
  std::vector<placement> found(sources.size());
  std::vector<std::vector<size_t>> groups;
  std::vector<size_t> unnamed;
  for (size_t from = 0; from < sources.size(); ++from) {
    if (sources[from].speaker >= 0) {
      groups.push_back({from});
    } else {
      unnamed.push_back(from);
    }
  }
  if (!unnamed.empty()) groups.push_back(unnamed);
  std::vector<float> tone(kProbeFrames * input.channels);  // silent after each probe
  std::vector<float> heard(kProbeFrames * options.layout.channels);
  while (!groups.empty()) {
    const std::vector<size_t> group = std::move(groups.back());
    groups.pop_back();
    const std::vector<double> energy = heard_from(options, rate, input, group, latency, tone, heard);
    if (std::ranges::all_of(energy, [](double sum) { return sum == 0; })) continue;
    if (group.size() == 1) {
      found[group[0]] = placed(energy);
    } else {
      const auto half = group.begin() + std::ssize(group) / 2;
      groups.emplace_back(group.begin(), half);
      groups.emplace_back(half, group.end());
    }
  }
  return found;
}

// Tells which channels no speaker plays, and which play elsewhere than on their own speaker while the output
// has it, or play at all while they name none.
void tell_placements(const std::vector<channel>& sources, const std::vector<placement>& found,
                     stream_layout output) {
  const std::vector<channel> speakers = channels_of(output);
  std::vector<std::string> dropped, moved;
  for (size_t from = 0; from < sources.size(); ++from) {
    if (found[from].empty()) {
      dropped.push_back(sources[from].name);
      continue;
    }
    const auto own = [&](size_t to) { return speakers[to].speaker == sources[from].speaker; };
    const bool output_has_it =
        sources[from].speaker < 0 || std::ranges::any_of(std::views::iota(size_t{0}, speakers.size()), own);
    if (!output_has_it || std::ranges::any_of(found[from], own)) continue;
    std::vector<std::string> names;
    for (const size_t to : found[from]) names.push_back(speakers[to].name);
    moved.push_back(sources[from].name + " on " + listed(names, "and"));
  }
  if (!moved.empty()) {
    std::string said;
    for (const std::string& clause : moved) said += (said.empty() ? "" : "; ") + clause;
    std::fprintf(stderr, "talvo-render: Talvo plays %s\n", said.c_str());
  }
  if (!dropped.empty()) {
    std::fprintf(stderr, "talvo-render: Talvo plays %s on no speaker, so %s dropped\n",
                 listed(dropped, "and").c_str(), dropped.size() == 1 ? "it is" : "they are");
  }
}

// Whether the engine runs at the rate, which a stream with --bypass does not show: there, as where it does
// not run, only the channels are adapted.
bool engine_runs(const render_options& options, int rate, stream_layout input) {
  render_options processed = options;
  processed.bypass = false;
  UINT latency = 0;
  check(start_stream(processed, rate, input)->GetLatencyFrames(&latency), "GetLatencyFrames failed");
  return latency > 0;
}

// Says what the module does with the input's channels wherever their names would not tell.
void tell_channels(const render_options& options, int rate, stream_layout input,
                   const std::vector<channel>& sources, UINT latency) {
  if (options.bypass ? engine_runs(options, rate, input) : latency > 0) {
    tell_placements(sources, placements(options, rate, input, sources, latency), options.layout);
    return;
  }
  const std::string adapted = adapted_channels(options, rate, input, sources);
  if (!options.bypass || adapted != kPassesAsItIs) {  // which --bypass asks for
    std::fprintf(stderr, "talvo-render: the engine does not process %d Hz, so %s\n", rate, adapted.c_str());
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
  check_output(options.output, options.samples, options.layout);
  SoundReader reader(options.input);
  const std::filesystem::path source = options.input == "-" ? "/dev/stdin" : options.input;
  if (std::error_code absent;
      options.output != "-" && std::filesystem::equivalent(source, options.output, absent)) {
    throw std::runtime_error("the output would overwrite the input");
  }
  const stream_layout layout = reader.Layout();
  const std::vector<channel> sources = channels_of(layout, &reader);
  const std::string input = options.input == "-" ? "standard input" : options.input.string();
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
  tell_channels(options, reader.Rate(), layout, sources, latency);

  const auto start = std::chrono::steady_clock::now();
  SoundWriter writer(options.output, options.samples, reader.Rate(), options.layout, reader.FramesHeld());
  if (writer.InVorbisOrder()) {
    std::fprintf(stderr,
                 "talvo-render: %s holds its channels in Vorbis' order, which sox does not put back in the "
                 "speakers' order: for sox, name it .flac\n",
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
