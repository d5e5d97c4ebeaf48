#include "tools/render/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvo {

void check(HRESULT result, const std::string& failure) {
  if (FAILED(result)) throw std::runtime_error(failure);
}

namespace {

// Talvo works in stereo, 5.1 and 7.1, and hands on the channels of an input whose layout is one of those, or
// 5.1 with the side pair, as they are, which it can only where there are 2, 6 or 8 of them. A layout names
// fewer speakers than its file has channels where the rest name none.
std::string refusal(stream_layout input) {
  constexpr struct {
    uint32_t mask;
    const char* speakers;
  } kTakenAsTheyAre[] = {{kLayoutStereo.mask, "the front pair"},
                         {kLayout51.mask, "5.1"},
                         {0x60F, "5.1 with the side pair"},
                         {kLayout71.mask, "7.1"}};
  for (const auto& [mask, speakers] : kTakenAsTheyAre) {
    if (input.mask != mask) continue;
    return "Talvo cannot process the input's " + std::to_string(input.channels) +
           " channels: their layout names only the speakers of " + speakers +
           ", and Talvo then takes the channels as they are, which it does with 2, 6 or 8 of them; it takes "
           "a layout that names a speaker for each channel, or names none";
  }
  return "Talvo cannot process the input's channel layout";
}

}  // namespace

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
  if (FAILED(processor->StreamReset(&input_format, &output_format))) throw std::runtime_error(refusal(input));
  return processor;
}

namespace {

// Speakers by the bits of a channel mask: the main layer, then the heights that Talvo plays beneath.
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

}  // namespace

std::vector<channel> channels_of(stream_layout layout, const SoundReader* file) {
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

namespace {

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

// Tells which channels no speaker plays, which play at all while they name none, and which play elsewhere
// than on their own speaker: one that the output has, or, where it lacks that speaker, the ones that it is
// folded into. Mono and stereo fold all that they lack into the front, as any downmix does, which goes
// without saying.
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
    if ((!output_has_it && output.channels <= 2) || std::ranges::any_of(found[from], own)) continue;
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

}  // namespace

bool engine_runs(const render_options& options, int rate) {
  render_options processed = options;
  processed.bypass = false;
  UINT latency = 0;
  check(start_stream(processed, rate, kLayoutStereo)->GetLatencyFrames(&latency), "GetLatencyFrames failed");
  return latency > 0;
}

void tell_channels(const render_options& options, int rate, stream_layout input,
                   const std::vector<channel>& sources, UINT latency, bool processed) {
  if (processed) {
    tell_placements(sources, placements(options, rate, input, sources, latency), options.layout);
    return;
  }
  const std::string adapted = adapted_channels(options, rate, input, sources);
  if (!options.bypass || adapted != kPassesAsItIs) {  // which --bypass asks for
    std::fprintf(stderr, "talvo-render: the engine does not process %d Hz, so %s\n", rate, adapted.c_str());
  }
}

}  // namespace talvo
