// talvo-render, run as a user runs it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <sndfile.hh>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "host/speakers.h"
#include "tests/support/module.h"

// Under the sanitizers, the leak that libvorbis leaves where it sets up six channels is not ours; leaks.supp
// tells the program the same.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:vorbis_encode_setup_init\n";
}

namespace talvo::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

std::string contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

class Render : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(directory);
    setenv("LSAN_OPTIONS", "suppressions=" TALVO_LEAKS ":print_suppressions=0", 1);
  }
  void TearDown() override {
    fs::remove_all(directory);
    fs::remove(errors);
  }

  void write_input(const samples& audio, int rate,
                   std::vector<int> speakers = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}) {
    SndfileHandle file(directory / "in.wav", SFM_WRITE, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, speakers.size(),
                       rate);
    file.command(SFC_SET_CHANNEL_MAP_INFO, speakers.data(), speakers.size() * sizeof(int));
    file.write(audio.data(), audio.size());
  }

  // In the order of the speakers, as WAV files have them.
  void write_without_mask(const samples& audio, int rate, size_t channels, int kind = SF_FORMAT_FLOAT) {
    SndfileHandle(directory / "in.wav", SFM_WRITE, SF_FORMAT_WAV | kind, channels, rate)
        .write(audio.data(), audio.size());
  }

  samples read(const std::string& name) {
    SndfileHandle file(directory / name);
    samples audio(file.frames() * file.channels());
    file.read(audio.data(), audio.size());
    return audio;
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      names.insert(entry.path().filename());
    }
    return names;
  }

  // Runs a shell command in the directory, with each word talvo-render standing for the program, and returns
  // its exit status; `told` is what it wrote to standard output, `said` what it wrote to standard error.
  int run(const std::string& command) {
    FILE* const pipe = popen(in_directory(command).c_str(), "r");
    told.clear();
    char chunk[4096];
    while (const size_t bytes = std::fread(chunk, 1, sizeof chunk, pipe)) told.append(chunk, bytes);
    const int status = pclose(pipe);
    said = contents(errors);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs a command as run() does, but for its standard output, and returns the most memory in KiB that it,
  // or anything that it started, held at once; -1 if it failed.
  long peak_kib(const std::string& command) {
    const pid_t child = fork();
    if (child == 0) {
      // AddressSanitizer keeps freed memory a while, to catch its use; here it gives it back at once.
      const char* const options = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", ((options ? options + std::string(":") : "") + "quarantine_size_mb=0").c_str(),
             1);
      execl("/bin/sh", "sh", "-c", (in_directory(command) + " >/dev/null").c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    said = contents(errors);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
  }

  std::string in_directory(std::string command) const {
    for (size_t at = 0; (at = command.find("talvo-render", at)) != std::string::npos;) {
      command.replace(at, 12, "'" TALVO_RENDER "'");
      at += std::strlen(TALVO_RENDER) + 2;
    }
    return "cd '" + directory.string() + "' && { " + command + "; } 2>'" + errors.string() + "'";
  }

  // How talvo-render sets up the module by default.
  static module_settings render_settings(stream_layout from, stream_layout to, float rate_hz = 48000) {
    return {.endpoint = CirraEffectiveInternalSpeakers,
            .rate_hz = rate_hz,
            .input = from,
            .output = to,
            .leveller = true,
            .upmix = true,
            .maximiser = true,
            .regulator = true};
  }

  // What talvo-render makes of a stream by default.
  static samples rendered(std::span<const float> input, stream_layout from, stream_layout to = kLayoutStereo,
                          float rate_hz = 48000) {
    return module_rig(render_settings(from, to, rate_hz)).process_aligned(input);
  }

  const fs::path directory = fs::temp_directory_path() / ("talvo-render-" + std::to_string(getpid()));
  const fs::path errors = directory.string() + ".stderr";
  std::string told;
  std::string said;
};

TEST_F(Render, GivesWhatTheModuleGivesLinedUpAndAsLong) {
  for (const size_t frames : {0, 100, 8192 - 1281, 8192, 20000}) {
    const samples input = white_noise(2 * frames, -20);
    write_input(input, 48000);
    ASSERT_EQ(run("talvo-render in.wav out.wav"), 0) << said;
    EXPECT_EQ(read("out.wav"), rendered(input, kLayoutStereo)) << frames << " frames";
    if (frames == 0) {
      EXPECT_EQ(told, "in.wav held no sound, so out.wav holds none either\n");
    }
  }
  EXPECT_THAT(told, testing::MatchesRegex("in -20.0 dB RMS.*; latency 1281 frames.* times real time\n"));
}

// Of several audio streams, the library's choice is read, and said: the one marked as the default.
TEST_F(Render, SaysWhichOfSeveralAudioStreamsItReads) {
  const samples mono = white_noise(10000, -20);
  const samples stereo = white_noise(2 * 10000, -20);
  SndfileHandle(directory / "mono.wav", SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000)
      .write(mono.data(), mono.size());
  write_input(stereo, 48000);
  for (const auto& [marked, expected, which] : {std::tuple{0, rendered(mono, kLayoutMono), "first"},
                                                {1, rendered(stereo, kLayoutStereo), "second"}}) {
    const std::string made =
        "ffmpeg -v error -y -i mono.wav -i in.wav -map 0 -map 1 -c:a pcm_f32le -disposition:a 0 "
        "-disposition:a:" +
        std::to_string(marked) + " default two.mka";
    ASSERT_EQ(run(made), 0) << said;
    for (const auto& [command, input] : {std::pair{"talvo-render two.mka out.wav", "two.mka"},
                                         {"cat two.mka | talvo-render - out.wav", "standard input"}}) {
      ASSERT_EQ(run(command), 0) << said;
      EXPECT_EQ(said, "talvo-render: " + std::string(input) + " holds 2 audio streams, of which only the " +
                          which + " is read\n")
          << command;
      EXPECT_EQ(read("out.wav"), expected) << command;
    }
  }
}

TEST_F(Render, TakesOptionsFromTheCommandLineAndAFileAndTheMaskFromTheInput) {
  const samples input = white_noise(3 * 10000, -20);
  write_input(input, 96000, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_CENTER});
  std::ofstream(directory / "tuning.ini")
      << "leveller=false\noptimiser=true\noptimiser-hz=[100,5000]\noptimiser-db=[1,2,3,4]\n";
  ASSERT_EQ(run("talvo-render --config tuning.ini --layout 5.1 --no-regulator --graphic-eq --graphic-eq-db "
                "-6,0,6 --graphic-eq-hz 100,1000,8000 in.wav out.wav"),
            0)
      << said;

  module_settings settings{.endpoint = CirraEffectiveInternalSpeakers,
                           .rate_hz = 96000,
                           .input = {3, 0x103},
                           .output = kLayout51,
                           .upmix = true,
                           .graphic_eq = true,
                           .maximiser = true,
                           .optimiser = true};
  EqPatch& eq = settings.patches.m_EQ;
  eq.stdEqFreqBands = eq.stdEqGainBands = 3;
  std::ranges::copy(std::array{100.0f, 1000.0f, 8000.0f}, eq.stdEqFreq);
  std::ranges::copy(std::array{-6.0f, 0.0f, 6.0f}, eq.stdEqGain);
  settings.patches.m_audioOptimizer = {0, 2, 2, {2, 2}, {100, 5000}, {{1, 2}, {3, 4}}};
  EXPECT_EQ(read("out.wav"), module_rig(settings).process_aligned(input));
}

// The volumes reach the render only by their sum, through the modeller, below 0 dB after the maximiser's
// boost, and through speaker protection, which full-scale bass meets at any volume. Where the program says
// that they do nothing, the output is that of no volume, and elsewhere it is not.
TEST_F(Render, SaysWhenTheVolumesChangeNothing) {
  const samples bass = sine(20000, 48000, 60, -1);
  write_input(interleave({bass, bass}), 48000);
  const std::string unregulated = "--no-regulator --modeller ";
  const struct {
    std::string options;
    std::string volumes;
    std::string said;  // by each volume given, if they do nothing
  } kCases[] = {
      {"--no-regulator", "--stream-volume -40 --master-volume -20", "without --modeller or --regulator"},
      {"--no-regulator", "--stream-volume 20", "without --modeller or --regulator"},
      {"", "--stream-volume 20 --master-volume -20", "while the volumes add up to 0 dB"},
      {unregulated, "--master-volume -6",
       "without --regulator while the volumes and the maximiser's boost of 9 dB add up to 0 dB or more"},
      {unregulated + "--no-leveller", "--stream-volume 10",
       "without --regulator while the volumes add up to 0 dB or more"},
      {unregulated, "--master-volume -12", ""},
      {unregulated + "--no-maximiser", "--master-volume -1", ""},
      {"", "--stream-volume -1", ""},
      {"", "--stream-volume 1", ""},
  };
  for (const auto& [options, volumes, why] : kCases) {
    ASSERT_EQ(run("talvo-render " + options + " in.wav reference.wav"), 0) << said;
    const std::string command = "talvo-render " + options + " " + volumes + " in.wav out.wav";
    ASSERT_EQ(run(command), 0) << said;
    std::string expected;
    for (const std::string volume : {"--stream-volume", "--master-volume"}) {
      if (!why.empty() && volumes.find(volume) != std::string::npos) {
        expected += "talvo-render: " + volume + " does nothing " + why + "\n";
      }
    }
    EXPECT_EQ(said, expected) << command;
    EXPECT_EQ(read("out.wav") == read("reference.wav"), !why.empty()) << command;
  }
}

// Off internal speakers the regulator only limits peaks, which a volume beyond 0 dB makes it do; mono fill
// takes mono, an output with surround speakers and a rate that the engine processes; the upmix does nothing
// to stereo unless virtual surround renders it; and gains of 0 dB change nothing. Where the program says that
// an option does nothing, the output is that without it, and elsewhere it is not.
TEST_F(Render, SaysWhenAnOptionChangesNothing) {
  const samples bass = sine(20000, 48000, 60, -1);
  const auto write = [&](const char* name, const samples& audio, int rate, int channels) {
    SndfileHandle(directory / name, SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, rate)
        .write(audio.data(), audio.size());
  };
  write("stereo.wav", interleave({bass, white_noise(20000, -20)}), 48000, 2);
  write("mono.wav", white_noise(20000, -20), 48000, 1);
  write("slow.wav", white_noise(10000, -20), 24000, 1);
  write_input(interleave({white_noise(20000, -20), white_noise(20000, -30)}), 48000,
              {SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE});  // mono, as one speaker besides the LFE is
  const std::string bands = "0,0,0,0,0,0,0,0,0,";
  const std::string lows = "--regulator-low -40,-40,-40,-40,-40,-40,-40,-40,-40,-40";
  const std::string loud = " --stream-volume 24";
  const std::string peaks = ", where the regulator only limits peaks";
  const struct {
    std::string options;
    std::string option;
    const char* input;
    std::string said;  // by the option, if it does nothing
  } kCases[] = {
      {"--endpoint headphones" + loud, lows, "stereo.wav",
       "--regulator-low does nothing on headphones" + peaks},
      {"--endpoint external-speakers" + loud, "--regulator-overdrive 12", "stereo.wav",
       "--regulator-overdrive does nothing on external-speakers" + peaks},
      {"--endpoint hdmi" + loud, "--regulator-isolate 1,1,1,1,1,1,1,1,1,1", "stereo.wav",
       "--regulator-isolate does nothing on hdmi" + peaks},
      {"--endpoint spdif" + loud, "--regulator-high -6,-6,-6,-6,-6,-6,-6,-6,-6,-6", "stereo.wav",
       "--regulator-high does nothing on spdif" + peaks},
      {"--endpoint headphones" + loud, "--regulator-timbre 0", "stereo.wav", ""},
      {"--endpoint headphones", "--no-regulator", "stereo.wav", ""},
      {loud.substr(1), lows, "stereo.wav", ""},
      {"--layout stereo", "--mono-fill", "mono.wav", "--mono-fill does nothing with --layout stereo"},
      {"--layout 5.1", "--mono-fill", "stereo.wav", "--mono-fill does nothing to an input that is not mono"},
      {"--layout 5.1", "--mono-fill", "slow.wav", "--mono-fill does nothing at 24000 Hz"},
      {"--layout 5.1", "--mono-fill", "mono.wav", ""},
      {"--layout 5.1", "--mono-fill", "in.wav", ""},
      {"--layout 5.1 --bypass", "--mono-fill", "mono.wav", ""},
      {"--layout stereo", "--no-upmix", "stereo.wav",
       "--no-upmix does nothing with --layout stereo without --virtual-surround"},
      {"--endpoint hdmi", "--no-upmix", "stereo.wav", "--no-upmix does nothing with --layout stereo"},
      {"--layout stereo --virtual-surround", "--no-upmix", "stereo.wav", ""},
      {"--layout mono", "--no-upmix", "stereo.wav", ""},
      {"--layout 5.1", "--no-upmix", "stereo.wav", ""},
      {"", "--graphic-eq", "stereo.wav",
       "--graphic-eq does nothing while the gains of --graphic-eq-db are all 0 dB"},
      {"", "--graphic-eq --graphic-eq-hz 100,1000 --graphic-eq-db 0,0", "stereo.wav",
       "--graphic-eq does nothing while the gains of --graphic-eq-db are all 0 dB\n"
       "talvo-render: --graphic-eq-hz does nothing while the gains of --graphic-eq-db are all 0 dB"},
      {"", "--graphic-eq --graphic-eq-db " + bands + "0.1", "stereo.wav", ""},
      {"", "--optimiser", "stereo.wav",
       "--optimiser does nothing while the gains of --optimiser-db are all 0 dB"},
      {"", "--optimiser --optimiser-hz 100,1000 --optimiser-db 0,0,0,1", "stereo.wav", ""},
  };
  for (const auto& [options, option, input, why] : kCases) {
    ASSERT_EQ(run("talvo-render " + options + " " + input + " reference.wav"), 0) << said;
    const std::string before = said;
    const std::string command = "talvo-render " + options + " " + option + " " + input + " out.wav";
    ASSERT_EQ(run(command), 0) << said;
    // Before what the options as they were say, as options are told of first.
    EXPECT_EQ(said, (why.empty() ? "" : "talvo-render: " + why + "\n") + before) << command;
    EXPECT_EQ(read("out.wav") == read("reference.wav"), !why.empty()) << command;
  }

  // Virtual surround renders two channels, and leaves the rest of the output to silence.
  for (const std::string endpoint : {"headphones", "internal-speakers"}) {
    for (const auto& [layout, channels] : {std::pair{"5.1", 6}, {"7.1", 8}}) {
      const std::string command = "talvo-render --endpoint " + endpoint + " --virtual-surround --layout " +
                                  layout + " stereo.wav out.wav";
      ASSERT_EQ(run(command), 0) << said;
      EXPECT_EQ(said, "talvo-render: --virtual-surround renders only the front pair, and leaves the other " +
                          std::to_string(channels - 2) + " channels of --layout " + layout + " silent\n")
          << command;
      const samples out = read("out.wav");
      for (int channel = 0; channel < channels; ++channel) {
        EXPECT_EQ(level_db(channel_of(out, channels, channel)) > -100, channel < 2) << command << channel;
      }
    }
  }
}

// Talvo equalises the channels that it renders the output from: stereo's own, 7.1's, or else 5.1's. The gains
// of the last channel that it takes change the output, if only through the limiter where the output lacks
// that speaker, and one more is refused.
TEST_F(Render, TakesSpeakerGainsForTheChannelsThatTalvoRenders) {
  write_without_mask(white_noise(6 * 10000, -6), 48000, 6);
  for (const auto& [layout, channels] :
       {std::pair{"mono", 6}, {"stereo", 2}, {"quad", 6}, {"5.1", 6}, {"7.1", 8}}) {
    const auto gains = [&](size_t count, const char* last) {
      std::string list;
      for (size_t channel = 1; channel <= count; ++channel) list += channel < count ? "0,0," : last;
      return "talvo-render --layout " + std::string(layout) +
             " --optimiser --optimiser-hz 100,5000 --optimiser-db " + list + " in.wav ";
    };
    ASSERT_EQ(run(gains(channels, "0,0") + "flat.wav"), 0) << said;
    ASSERT_EQ(run(gains(channels, "6,6") + "out.wav"), 0) << said;
    EXPECT_NE(read("out.wav"), read("flat.wav")) << layout;
    EXPECT_EQ(run(gains(channels + 1, "6,6") + "out.wav"), 1) << layout;
    EXPECT_EQ(said, "talvo-render: --optimiser-db takes 2 values for each of up to " +
                        std::to_string(channels) + " channels for --layout " + layout + ", not " +
                        std::to_string(2 * channels + 2) + "\n");
  }
}

// Mono fill adds the surround speakers, which quad, 5.1 and 7.1 have, and on 7.1 only one of their pairs, as
// the help says.
TEST_F(Render, FillsMonoWhereItsHelpSays) {
  write_without_mask(white_noise(10000, -20), 48000, 1);
  const struct {
    const char* options;
    std::vector<size_t> silent;  // the output's channels, 30 dB or more below the loudest
  } kCases[] = {
      {"--layout mono", {}},
      {"--layout stereo", {}},
      {"--layout quad --no-mono-fill", {2, 3}},
      {"--layout quad", {}},
      {"--layout 5.1 --no-mono-fill", {0, 1, 3, 4, 5}},
      {"--layout 5.1", {3}},
      {"--layout 5.1 --bypass", {3}},
      {"--layout 7.1", {3, 4, 5}},           // the back pair
      {"--layout 7.1 --bypass", {3, 6, 7}},  // the side pair
  };
  for (const auto& [options, silent] : kCases) {
    const std::string command = "talvo-render --mono-fill " + std::string(options) + " in.wav out.wav";
    ASSERT_EQ(run(command), 0) << said;
    const samples out = read("out.wav");
    const size_t channels = out.size() / 10000;
    std::vector<double> levels;
    for (size_t channel = 0; channel < channels; ++channel)
      levels.push_back(level_db(channel_of(out, channels, channel)));
    std::vector<size_t> quiet;
    for (size_t channel = 0; channel < channels; ++channel) {
      if (levels[channel] < std::ranges::max(levels) - 30) quiet.push_back(channel);
    }
    EXPECT_EQ(quiet, silent) << command;
  }
  ASSERT_EQ(run("talvo-render --help"), 0);
  EXPECT_THAT(told, HasSubstr("Play mono on the surround speakers too"));
  EXPECT_THAT(
      told,
      HasSubstr("With --mono-fill, 7.1 plays mono on its side pair, or with --bypass on its back pair"));
}

// Where the engine does not run, the chain only copies the front pair, or mixes it into one speaker, and the
// output edge hands on the speakers that the output has.
TEST_F(Render, SaysWhatTheChannelsGetWhereTheEngineDoesNotRun) {
  const std::vector<int> k51 = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                                SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
  const struct {
    std::vector<int> speakers;
    const char* layout;
    const char* message;
    std::vector<std::vector<std::pair<size_t, float>>> sources;  // of each output channel, with their gains
  } kCases[] = {
      {{SF_CHANNEL_MAP_CENTER},
       "stereo",
       "only the channels are adapted: mono plays on the left only",
       {{{0, 1}}, {}}},
      {{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT},
       "stereo",
       "the sound passes as it is",
       {{{0, 1}}, {{1, 1}}}},
      {k51,
       "stereo",
       "only the channels are adapted: the front left and the front right pass as they are; the centre, the "
       "LFE, the back left and the back right are dropped",
       {{{0, 1}}, {{1, 1}}}},
      {{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT},
       "5.1",
       "only the channels are adapted: the left and the right pass as they are; the centre, the LFE, the "
       "back "
       "left and the back right stay silent",
       {{{0, 1}}, {{1, 1}}, {}, {}, {}, {}}},
      {k51,
       "mono",
       "only the channels are adapted: mono gets the centre plus the mean of the front left and the front "
       "right; the LFE, the back left and the back right are dropped",
       {{{2, 1}, {0, 0.5f}, {1, 0.5f}}}},
      // Six channels are taken for 5.1 by their places, whatever their speakers.
      {{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_REAR_LEFT,
        SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_REAR_CENTER},
       "7.1",
       "only the channels are adapted: the back left plays on the LFE; the back right plays on the back "
       "left; "
       "the back centre plays on the back right; the front left, the front right and the centre pass as they "
       "are; the side left and the side right stay silent",
       {{{0, 1}}, {{1, 1}}, {{2, 1}}, {{3, 1}}, {{4, 1}}, {{5, 1}}, {}, {}}},
  };
  for (const auto& [speakers, layout, message, sources] : kCases) {
    const samples input = white_noise(speakers.size() * 3000, -20);
    write_input(input, 24000, speakers);
    samples expected;
    for (size_t frame = 0; frame < 3000; ++frame) {
      for (const auto& channel : sources) {
        double sum = 0;
        for (const auto& [from, gain] : channel) sum += gain * input[frame * speakers.size() + from];
        expected.push_back(static_cast<float>(sum));
      }
    }
    // --bypass adapts the channels alike, and asks for a sound that passes as it is.
    for (const std::string bypass : {"", "--bypass "}) {
      const std::string command = "talvo-render " + bypass + "--layout " + layout + " in.wav out.wav";
      ASSERT_EQ(run(command), 0) << said;
      const bool asked = !bypass.empty() && std::string(message) == "the sound passes as it is";
      EXPECT_EQ(said, asked ? ""
                            : "talvo-render: the engine does not process 24000 Hz, so " +
                                  std::string(message) + "\n")
          << command;
      EXPECT_THAT(read("out.wav"), testing::Pointwise(testing::FloatNear(1e-7f), expected)) << command;
    }
  }
}

// Drops the end of a file, leaving its header's promise as it was.
void cut(const fs::path& from, const fs::path& to, size_t dropped_bytes) {
  const std::string whole = contents(from);
  std::ofstream(to, std::ios::binary) << whole.substr(0, whole.size() - dropped_bytes);
}

// A float WAV file whose header promises more sound than it holds, as much as 32-bit sizes allow.
void write_boastful(const fs::path& from, const fs::path& to) {
  std::string whole = contents(from);
  const size_t data = whole.find("data");
  for (const size_t size : {size_t{4}, data + 4}) whole.replace(size, 4, "\xF0\xFF\xFF\xFF");
  std::ofstream(to, std::ios::binary) << whole;
}

TEST_F(Render, ExplainsAFailureAndDestroysNothing) {
  const samples input = white_noise(2 * 10000, -20);
  write_input(input, 48000);
  fs::copy_file(directory / "in.wav", directory / "old.wav");
  fs::copy_file(directory / "in.wav", directory / "old.w64");
  fs::create_symlink("in.wav", directory / "link.wav");
  fs::create_directory(directory / "folder.wav");
  fs::create_symlink("loop.wav", directory / "round.wav");
  fs::create_symlink("round.wav", directory / "loop.wav");
  std::ofstream(directory / "typo.ini") << "# a comment\nleveler=false\n";
  std::ofstream(directory / "unknown.ini") << "surround=true\n";
  std::ofstream(directory / "words.ini") << "layout=5.1 ; surround\n";
  std::ofstream(directory / "twice.ini") << "reverb=-6\nleveller=true\nreverb=-3\n";
  std::ofstream(directory / "idle.ini") << "dialog-amount=0.5\n";
  std::ofstream(directory / "marked.ini") << "\xEF\xBB\xBF"
                                             "dialog-amount=0.5\n";  // a byte-order mark
  std::ofstream(directory / "empty.wav");
  std::ofstream(directory / "section.ini") << "leveller=false\n [volume]\nleveller-amount=3\n";
  std::ofstream(directory / "nested.ini") << "reverb=-6\nconfig=typo.ini\n";
  std::ofstream(directory / "maybe.ini") << "# a switch\nleveller=maybe\n";
  std::ofstream(directory / "range.ini") << "leveller=false\nreverb=31\n";
  std::ofstream(directory / "limits.ini") << "regulator-hz=100,1000\nregulator-low=-12,-6\n";
  cut(directory / "in.wav", directory / "short.wav", 6000 * 2 * sizeof(float));
  SndfileHandle(directory / "whole.flac", SFM_WRITE, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000)
      .write(input.data(), input.size());
  cut(directory / "whole.flac", directory / "broken.flac", fs::file_size(directory / "whole.flac") / 2);
  // whose demuxer must seek in it
  SndfileHandle(directory / "whole.caf", SFM_WRITE, SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 48000)
      .write(input.data(), input.size());
  write_boastful(directory / "in.wav", directory / "boastful.wav");
  SndfileHandle(directory / "mono.wav", SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000)
      .write(input.data(), input.size());
  // Layouts that name fewer speakers than their files have channels, which Talvo takes as they are.
  for (const auto& [name, layout] :
       {std::pair{"front.wav", stream_layout{3, 0x3}}, {"seven.wav", {9, 0x63F}}}) {
    SndfileHandle(directory / name, SFM_WRITE, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, layout.channels, 48000)
        .write(white_noise(layout.channels * 1000, -20).data(), layout.channels * 1000);
    std::string whole = contents(directory / name);
    std::memcpy(whole.data() + whole.find("fmt ") + 28, &layout.mask, 4);  // of WAVE_FORMAT_EXTENSIBLE
    std::ofstream(directory / name, std::ios::binary) << whole;
  }
  // A terminal, which standard input is where nothing is piped or redirected into it.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  fs::create_symlink(ptsname(terminal), directory / "terminal");
  // As long as it promises, and silent in the holes that the file system leaves.
  fs::copy_file(directory / "boastful.wav", directory / "long.wav");
  fs::resize_file(directory / "long.wav", uint64_t{1} << 32);
  // Damaged where the messages would name a wrong cause: cut in its header, before its index or within its
  // first page of sound, with its header's second page or its first bytes zeroed, with a COMM chunk that
  // gives 15376 bits, or an unknown kind of sound.
  const std::string wav = contents(directory / "in.wav");
  std::ofstream(directory / "header.wav", std::ios::binary) << wav.substr(0, 40);
  std::ofstream(directory / "unsounded.wav", std::ios::binary) << wav.substr(0, wav.find("data") + 8);
  std::ofstream(directory / "zeroed.wav", std::ios::binary) << std::string(512, '\0') << wav.substr(512);
  std::ofstream(directory / "nothing.wav", std::ios::binary) << std::string(1000, '\0');
  std::ofstream(directory / "cut10.flac", std::ios::binary)
      << contents(directory / "whole.flac").substr(0, 10);
  ASSERT_EQ(run("ffmpeg -v error -i in.wav whole.m4a && ffmpeg -v error -i in.wav whole.ogg && "
                "ffmpeg -v error -i in.wav whole.wv && ffmpeg -v error -stream_loop 4 -i in.wav long.opus"),
            0)
      << said;
  const std::string m4a = contents(directory / "whole.m4a");
  std::ofstream(directory / "unindexed.m4a", std::ios::binary) << m4a.substr(0, m4a.find("moov") - 4);
  std::string ogg = contents(directory / "whole.ogg");
  const size_t second_page = ogg.find("OggS", 4);
  ogg.replace(second_page, ogg.find("OggS", second_page + 4) - second_page,
              ogg.find("OggS", second_page + 4) - second_page, '\0');
  std::ofstream(directory / "zeroed.ogg", std::ios::binary) << ogg;
  // After the two pages of Opus' headers, more than a pipe's first read into the page of a second's sound.
  const std::string opus = contents(directory / "long.opus");
  const size_t sound_page = opus.find("OggS", opus.find("OggS", 4) + 4);
  ASSERT_GT(opus.find("OggS", sound_page + 4), sound_page + 4096);
  std::ofstream(directory / "first-page.opus", std::ios::binary) << opus.substr(0, sound_page + 4096);
  const std::string wavpack = contents(directory / "whole.wv");
  std::ofstream(directory / "cut.wv", std::ios::binary) << wavpack.substr(0, wavpack.size() - 100);
  std::ofstream(directory / "padded.wv", std::ios::binary) << wavpack << std::string(3000, '\0');
  SndfileHandle(directory / "damaged.aiff", SFM_WRITE, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 48000)
      .write(input.data(), input.size());
  std::string aiff = contents(directory / "damaged.aiff");
  aiff.replace(aiff.find("COMM") + 14, 2, "\x3C\x10");  // the bits of a sample
  std::ofstream(directory / "damaged.aiff", std::ios::binary) << aiff;
  std::string caf = contents(directory / "whole.caf");
  caf.replace(caf.find("lpcm"), 4, "xxxx");
  std::ofstream(directory / "unknown.caf", std::ios::binary) << caf;
  // What the library's G.722 demuxer takes by its name, and starts as CAF, with a data chunk and then the
  // header of a description.
  std::ofstream(directory / "caff.g722", std::ios::binary) << std::string(
      "caff\0\0\0\0data\0\0\0\0\0\0\0\x04\xFA\x7F\x44\x4F"
      "desc\xD2\x2D\0\x96\x4D\0\0\x7E",
      36);
  for (const int channels : {513, 1024}) {
    SndfileHandle(directory / ("wide" + std::to_string(channels) + ".wav"), SFM_WRITE,
                  SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, 48000)
        .write(input.data(), input.size() / channels * channels);
  }
  const std::set<std::string> fixture = files();

  const struct {
    const char* command;
    int status;
    const char* message;  // said once; nothing at all if empty
    std::set<std::string> made;
  } kRuns[] = {
      // Refused before any work.
      {"talvo-render absent.wav old.wav", 1, "cannot read absent.wav: No such file or directory\n"},
      {"talvo-render typo.ini old.wav", 1, "cannot read typo.ini: Format not recognised\n"},
      {"talvo-render folder.wav old.wav", 1, "cannot read folder.wav: it is a folder\n"},
      {"talvo-render empty.wav old.wav", 1, "cannot read empty.wav: it is empty\n"},
      {"talvo-render - old.wav < empty.wav", 1, "cannot read -: it is empty\n"},
      {"true | talvo-render - old.wav", 1, "cannot read -: it is empty\n"},
      {"talvo-render header.wav old.wav", 1, "cannot read header.wav: it ends within its header\n"},
      {"cat cut10.flac | talvo-render - old.wav", 1, "cannot read -: it ends within its header\n"},
      {"talvo-render cut10.flac old.wav", 1, "cannot read cut10.flac: it ends within its header\n"},
      {"cat unindexed.m4a | talvo-render - old.wav", 1,
       "cannot read -: it has no index of its sound (a moov box): its writing may have been cut off\n"},
      {"talvo-render zeroed.ogg old.wav", 1, "cannot read zeroed.ogg: its header is malformed\n"},
      {"talvo-render first-page.opus old.wav", 1,
       "cannot read first-page.opus: it ends within its first page of sound\n"},
      {"cat first-page.opus | talvo-render - old.wav", 1,
       "cannot read -: it ends within its first page of sound\n"},
      {"cat damaged.aiff | talvo-render - old.wav", 1, "cannot read -: its header is malformed\n"},
      {"talvo-render damaged.aiff old.wav", 1, "cannot read damaged.aiff: its header is malformed\n"},
      {"talvo-render zeroed.wav old.wav", 1,
       "cannot read zeroed.wav: its first 512 bytes are zeros, where its header should be\n"},
      {"cat nothing.wav | talvo-render - old.wav", 1, "cannot read -: it holds nothing but zeros\n"},
      {"talvo-render unknown.caf old.wav", 1,
       "cannot read unknown.caf: its header names a kind of sound that FFmpeg does not know\n"},
      {"cat whole.caf | TMPDIR=absent talvo-render - old.wav", 1,
       "cannot read -: TMPDIR=absent is no folder to copy it into: No such file or directory\n"},
      {"talvo-render - in.wav < in.wav", 1, "would overwrite the input"},
      // Not left waiting for a sound that the user would type.
      {"timeout 10 talvo-render - old.wav < terminal", 1,
       "cannot read -: standard input is a terminal: pipe a sound file into it, or name the file\n"},
      {"talvo-render in.wav - > terminal", 1, "cannot write -: standard output is a terminal\n"},
      {"talvo-render in.wav link.wav", 1, "would overwrite the input"},
      {"talvo-render in.wav absent/out.wav", 1, "cannot write"},
      {"talvo-render wide513.wav old.wav", 1,
       "cannot read wide513.wav: it has 513 channels, and FFmpeg's decoders take at most 512"},
      {"cat wide1024.wav | talvo-render - old.wav", 1,
       "cannot read -: it has 1024 channels, and FFmpeg's decoders take at most 512"},
      {"talvo-render in.wav - > /dev/full", 1, "cannot write -: No space left on device\n"},
      // Past the header, and a file left as it was.
      {"trap '' XFSZ; ulimit -f 1; talvo-render in.wav - > big.wav",
       1,
       "cannot write -: File too large\n",
       {"big.wav"}},
      {"trap '' XFSZ; ulimit -f 1; talvo-render --sample-format 24 in.wav old.w64", 1,
       "old.w64: File too large\n"},
      {"trap '' XFSZ; ulimit -f 1; talvo-render in.wav out.ogg", 1, "cannot write out.ogg: File too large\n"},
      {"talvo-render in.wav loop.wav", 1, "cannot write loop.wav: its symbolic links go round in a loop\n"},
      {"talvo-render in.wav folder.wav", 1, "not a writable file"},
      {"talvo-render in.wav out.mp3", 1, "name it .wav, .flac, .ogg, .aiff, .aif, .w64 or .rf64, or - for"},
      {"talvo-render in.wav .", 1, "cannot write .: name it"},
      {"talvo-render in.wav ''", 1, "output: the name is empty"},
      {"talvo-render '' out.wav", 1, "input: the name is empty"},
      {"talvo-render in.wav", 1, "output is required"},
      {"talvo-render in.wav old.wav more.wav", 1,
       "there is no place for more.wav: talvo-render takes an input and an output\n"},
      {"talvo-render --sample-format float in.wav out.flac", 1, "FLAC takes --sample-format 16 or 24"},
      {"talvo-render --sample-format 16 in.wav out.ogg", 1, "Ogg Vorbis takes no --sample-format"},
      {"talvo-render --sample-format 8 in.wav out.wav", 1,
       "--sample-format takes 16, 24, 32 or float, not 8"},
      {"talvo-render --sample-format= in.wav out.wav", 1,
       "--sample-format takes 16, 24, 32 or float, not an empty"},
      // Before it writes anything: the limit would stop it.
      {"trap '' XFSZ; ulimit -f 1; talvo-render --layout 7.1 long.wav out.aiff", 1,
       "cannot write out.aiff: it cannot hold more than 4 GiB: name it .w64 or .rf64\n"},
      {"trap '' XFSZ; ulimit -f 1; talvo-render --layout 7.1 - out.aiff < long.wav", 1,
       "cannot hold more than 4 GiB"},
      {"talvo-render --bogus in.wav out.wav", 1,
       "unknown option --bogus; talvo-render --help lists them all\n"},
      // Nor the input and the output, which it would push along, called unexpected.
      {"talvo-render --endpont headphones in.wav old.wav", 1,
       "unknown option --endpont; did you mean --endpoint? talvo-render --help lists them all\n"},
      {"talvo-render --no-levller=true in.wav old.wav", 1,
       "unknown option --no-levller; did you mean --no-leveller?"},
      {"talvo-render in.wav old.wav --reverb", 1, "--reverb takes a value, and none is given\n"},
      {"talvo-render --config --layout 5.1 in.wav old.wav", 1,
       "--config takes a file's name, and none is given\n"},
      // Said with the module's rule, and what to give it.
      {"talvo-render front.wav old.wav", 1,
       "Talvo cannot process the input's 3 channels: their layout names only the speakers of the front pair, "
       "and Talvo then takes the channels as they are, which it does with 2, 6 or 8 of them; it takes a "
       "layout that names a speaker for each channel, or names none\n"},
      {"talvo-render seven.wav old.wav", 1,
       "the input's 9 channels: their layout names only the speakers of 7.1,"},
      {"talvo-render --speaker-angle 31 in.wav old.wav", 1,
       "--speaker-angle takes a number from 5 to 30, not 31"},
      {"talvo-render --reverb nan in.wav old.wav", 1, "--reverb takes a number from -130 to 12, not nan"},
      {"talvo-render --reverb '' in.wav old.wav", 1,
       "--reverb takes a number from -130 to 12, not an empty value"},
      {"talvo-render --reverb -6 --reverb=-3 in.wav old.wav", 1, "--reverb is given twice: give it once\n"},
      {"talvo-render --config= in.wav old.wav", 1, "--config takes a file's name, not an empty value\n"},
      {"talvo-render --virtual-surround= in.wav old.wav", 1,
       "--virtual-surround takes true or false, not an empty value\n"},
      {"talvo-render --no-mono-fill= in.wav old.wav", 1,
       "--no-mono-fill takes true or false, not an empty value\n"},
      {"talvo-render --leveller-amount=3.5 in.wav old.wav", 1,
       "--leveller-amount takes a whole number from 0 to 10, not 3.5"},
      {"talvo-render --graphic-eq-db 1,x in.wav old.wav", 1,
       "--graphic-eq-db takes numbers from -36 to 36, not x"},
      // Not the input's name, which would follow, nor the entries that are there.
      {"talvo-render --graphic-eq-hz=, in.wav old.wav", 1,
       "--graphic-eq-hz takes numbers from 20 to 20000, not an empty value\n"},
      {"talvo-render --graphic-eq-hz 100,,1000 in.wav old.wav", 1,
       "--graphic-eq-hz takes numbers from 20 to 20000, not an empty value\n"},
      {"talvo-render --leveller=maybe in.wav old.wav", 1, "--leveller takes true or false, not maybe\n"},
      {"talvo-render --no-leveller=maybe in.wav old.wav", 1,
       "--no-leveller takes true or false, not maybe\n"},
      {"talvo-render --graphic-eq --graphic-eq-db 1,2 in.wav old.wav", 1,
       "--graphic-eq-db takes 10 values, one for each band, not 2"},
      {"talvo-render --graphic-eq-hz 100 --graphic-eq-db 1,2 in.wav old.wav", 1,
       "--graphic-eq-db takes 1 value, one for each band, not 2"},
      {"talvo-render --intelligent-eq-db 1,2,3 --intelligent-eq-hz 100,200 in.wav old.wav", 1,
       "--intelligent-eq-db takes 2 values, one"},
      {"talvo-render --optimiser-hz 100,200 --optimiser-db 1,2,3 in.wav old.wav", 1,
       "--optimiser-db takes 2 values for each of up to 2 channels for --layout stereo, not 3\n"},
      // Talvo renders stereo from stereo, and the gains of a third channel would do nothing.
      {"talvo-render --optimiser-hz 100,200 --optimiser-db 1,2,3,4,5,6 in.wav old.wav", 1,
       "--optimiser-db takes 2 values for each of up to 2 channels for --layout stereo, not 6\n"},
      {"talvo-render --regulator-hz 100,1000 --regulator-low -12,-6 --regulator-high 0,-10 in.wav old.wav", 1,
       "--regulator-low takes thresholds at or below the limits of --regulator-high, not -6 dB above -10 dB "
       "at "
       "1000 Hz\n"},
      {"talvo-render --regulator-hz 100 --regulator-high -20 in.wav old.wav", 1,
       "--regulator-high takes limits at or above the thresholds of --regulator-low, -12 dB by default, not "
       "-20 dB at 100 Hz\n"},
      {"talvo-render --graphic-eq-hz 200,100 in.wav old.wav", 1,
       "--graphic-eq-hz takes frequencies that rise"},
      {"talvo-render --endpoint radio in.wav old.wav", 1, "headphones"},
      {"talvo-render --config typo.ini in.wav old.wav", 1,
       "typo.ini, line 2: unknown option leveler; did you mean leveller?\n"},
      {"talvo-render --config unknown.ini in.wav old.wav", 1,
       "unknown.ini, line 1: unknown option surround\n"},
      {"talvo-render --config words.ini in.wav old.wav", 1,
       "words.ini, line 1: layout takes one value, not 5.1 ; surround; a comment starts with #\n"},
      {"talvo-render --config twice.ini in.wav old.wav", 1,
       "twice.ini, line 3: reverb is given on line 1 already: give it once\n"},
      {"talvo-render --config nested.ini in.wav old.wav", 1,
       "nested.ini, line 2: a configuration file cannot read another: put the options of typo.ini here\n"},
      {"talvo-render --config maybe.ini in.wav old.wav", 1,
       "maybe.ini, line 2: leveller takes true or false, not maybe\n"},
      // A value that the file gives is refused with its line, and one that the command line gives in its
      // place
      // as without the file.
      {"talvo-render --config range.ini in.wav old.wav", 1,
       "range.ini, line 2: reverb takes a number from -130 to 12, not 31\n"},
      {"talvo-render --config range.ini --reverb 13 in.wav old.wav", 1,
       "talvo-render: --reverb takes a number from -130 to 12, not 13\n"},
      {"talvo-render --config limits.ini --regulator-high 0,-10 in.wav old.wav", 1,
       "limits.ini, line 2: regulator-low takes thresholds at or below the limits of --regulator-high, not "
       "-6 "
       "dB above -10 dB at 1000 Hz\n"},
      // A sound file is not printed.
      {"talvo-render --config in.wav in.wav old.wav", 1, "cannot read in.wav for options: it is not text\n"},
      {"talvo-render --config section.ini in.wav old.wav", 1,
       "section.ini, line 2: talvo-render has no [volume] or other sections: write each option as "
       "name=value"},
      // Done, but with an option that does nothing.
      {"talvo-render --dialog in.wav out.wav",
       0,
       "--dialog does nothing while --dialog-amount and --dialog-ducking are 0",
       {"out.wav"}},
      {"talvo-render --graphic-eq-db 1,2,3,4,5,6,7,8,9,10 in.wav out.wav",
       0,
       "--graphic-eq-db does nothing without --graphic-eq",
       {"out.wav"}},
      {"talvo-render --config idle.ini in.wav out.wav",
       0,
       "--dialog-amount does nothing without --dialog",
       {"out.wav"}},
      {"talvo-render --config marked.ini in.wav out.wav",
       0,
       "--dialog-amount does nothing without --dialog",
       {"out.wav"}},
      {"talvo-render --endpoint headphones --optimiser in.wav out.wav",
       0,
       "--optimiser does nothing on headphones",
       {"out.wav"}},
      {"talvo-render --endpoint hdmi --virtual-surround in.wav out.wav",
       0,
       "--virtual-surround does nothing on hdmi",
       {"out.wav"}},
      {"talvo-render --virtual-surround --reverb -6 in.wav out.wav",
       0,
       "--reverb does nothing on internal-speakers",
       {"out.wav"}},
      {"talvo-render --endpoint headphones --virtual-surround --speaker-angle 20 in.wav out.wav",
       0,
       "--speaker-angle does nothing on headphones",
       {"out.wav"}},
      {"talvo-render --no-leveller --maximiser-boost 3 in.wav out.wav",
       0,
       "--maximiser-boost does nothing without --leveller",
       {"out.wav"}},
      {"talvo-render --bypass --graphic-eq --no-leveller in.wav out.wav",
       0,
       "--graphic-eq does nothing with --bypass",
       {"out.wav"}},
      {"talvo-render --endpoint hdmi --reverb -6 in.wav out.wav",
       0,
       "--reverb does nothing ",  // and not twice, as it has two reasons
       {"out.wav"}},
      {"talvo-render --no-regulator --stream-volume -40 in.wav out.wav",
       0,
       "--stream-volume does nothing without --modeller or --regulator",
       {"out.wav"}},
      {"talvo-render --bypass --no-leveller --layout 5.1 --mono-fill mono.wav out.wav", 0, "", {"out.wav"}},
      // Which the chain without the engine takes.
      {"talvo-render --bypass --layout 5.1 front.wav out.wav",
       0,
       "Talvo plays channel 3 on the centre\n",
       {"out.wav"}},
      {"talvo-render --dialog --dialog-ducking 0.5 in.wav out.wav", 0, "", {"out.wav"}},
      // The input falls short of its header's promise: what it held is kept.
      {"talvo-render short.wav out.wav",
       2,
       "read only 4000 of the 10000 frames that short.wav promised; out.wav holds what they gave",
       {"out.wav"}},
      {"talvo-render - out.wav < short.wav",
       2,
       "read only 4000 of the 10000 frames that standard input",
       {"out.wav"}},
      {"cat short.wav | talvo-render - out.wav", 2, "of the 10000 frames that standard input", {"out.wav"}},
      {"cat boastful.wav | talvo-render - out.wav",
       2,
       "of the 536870910 frames that standard input",
       {"out.wav"}},
      // What it promises would not fit, but what it holds does.
      {"talvo-render --layout 7.1 boastful.wav out.aiff",
       2,
       "read only 10000 of the 536870910 frames that boastful.wav promised; out.aiff holds what they gave",
       {"out.aiff"}},
      {"talvo-render --layout 7.1 - out.aiff < boastful.wav", 2, "of the 536870910 frames", {"out.aiff"}},
      {"talvo-render broken.flac out.wav", 2, "of the 10000 frames that broken.flac promised", {"out.wav"}},
      {"talvo-render unsounded.wav out.wav",
       2,
       "read none of the 10000 frames that unsounded.wav promised; out.wav holds no sound\n",
       {"out.wav"}},
      {"talvo-render unsounded.wav - > piped.wav", 2, "; standard output holds no sound\n", {"piped.wav"}},
      {"cat cut.wv | talvo-render - out.wav",
       2,
       "read none of the 10000 frames that standard input promised (it ends within a packet)",
       {"out.wav"}},
      // Whole, and then what is not sound.
      {"talvo-render padded.wv out.wav",
       0,
       "after the 10000 frames that padded.wv promised, what follows is no sound (Invalid data found when "
       "processing input)\n",
       {"out.wav"}},
      {"talvo-render caff.g722 out.wav", 0, "", {"out.wav"}},
  };
  for (const auto& [command, status, message, made] : kRuns) {
    EXPECT_EQ(run(command), status) << command;
    std::istringstream lines(said);
    // In the program's own words, with none of its libraries' marks.
    for (std::string line; std::getline(lines, line);) {
      EXPECT_THAT(line, testing::StartsWith("talvo-render: "));
      EXPECT_THAT(line, Not(testing::StartsWith("talvo-render: talvo-render: "))) << command;
      EXPECT_THAT(line, Not(HasSubstr(" : "))) << command;
      EXPECT_THAT(line, Not(testing::EndsWith("."))) << command;
    }
    EXPECT_THAT(told, Not(HasSubstr("held no sound"))) << command;
    if (*message == '\0') {
      EXPECT_EQ(said, "") << command;
    } else {
      const size_t first = said.find(message);
      EXPECT_NE(first, std::string::npos) << command << " said " << said;
      EXPECT_EQ(said.find(message, first + 1), std::string::npos) << command << " said it twice";
    }
    std::set<std::string> expected = fixture;
    expected.insert(made.begin(), made.end());
    EXPECT_EQ(files(), expected) << command;
    for (const std::string& name : made) fs::remove(directory / name);
  }
  EXPECT_EQ(read("in.wav"), input);
  EXPECT_EQ(read("old.wav"), input);
  EXPECT_EQ(read("old.w64"), input);
  close(terminal);
}

// Lists, playlists, manifests and session descriptions name other files and addresses, whose sound the
// library's demuxers would read. Whatever such an input is named, from a file or through a pipe, it is
// refused in words, as is one that holds no sound, and nothing else is opened: no file, as inotify sees, and
// no connection to the address that it names.
TEST_F(Render, RefusesWhatHoldsNoSoundOfItsOwnAndOpensNothingElse) {
  write_input(white_noise(2 * 10000, -20), 48000);
  fs::create_directory(directory / "elsewhere");
  const std::string elsewhere = (directory / "elsewhere").string();
  ASSERT_EQ(run("ffmpeg -v error -i in.wav sound.flac && ffmpeg -v error -i in.wav elsewhere/sound.flac && "
                "ffmpeg -v error -i in.wav elsewhere/sound.m4a"),
            0)
      << said;
  // Where a manifest sends the demuxer, on this machine.
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{
      .sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  socklen_t address_bytes = sizeof address;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), address_bytes), 0);
  ASSERT_EQ(listen(server, 8), 0);
  getsockname(server, reinterpret_cast<sockaddr*>(&address), &address_bytes);
  const std::string http = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/sound.m4a";
  const auto manifest = [](const std::string& url) {
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
           "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" mediaPresentationDuration=\"PT0.2S\" "
           "minBufferTime=\"PT1S\">\n<Period>\n<AdaptationSet "
           "mimeType=\"audio/mp4\">\n<Representation id=\"0\" bandwidth=\"128000\" codecs=\"mp4a.40.2\">\n"
           "<BaseURL>" +
           url + "</BaseURL>\n</Representation>\n</AdaptationSet>\n</Period>\n</MPD>\n";
  };
  const std::string list = "a list of other files, which talvo-render does not open\n";
  const struct {
    const char* name;
    std::string text;
    std::string refusal;
  } kInputs[] = {
      {"list.wav", "ffconcat version 1.0\nfile sound.flac\n", "it is " + list},
      {"itself.flac", "ffconcat version 1.0\nfile itself.flac\n", "it is " + list},
      {"playlist.mp3",
       "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.2,\n" + elsewhere + "/sound.flac\n#EXT-X-ENDLIST\n",
       "it is an HLS playlist, " + list},
      {"manifest.m4a", manifest(elsewhere + "/sound.m4a"), "it is a DASH manifest, " + list},
      {"remote.ogg", manifest(http), "it is a DASH manifest, " + list},
      {"session.wav",
       "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 18766 RTP/AVP 0\n",
       "it is a session description, of a stream from the network, which talvo-render does not receive\n"},
      {"subtitles.wav",
       "# VobSub index file, v7 (do not modify this line!)\nsize: 720x480\nid: en, index: 0\n"
       "timestamp: 00:00:00:000, filepos: 000000000\n",
       "it is a VobSub index, of subtitles in another file, which talvo-render does not open\n"},
      {"words.wav", "1\n00:00:00,000 --> 00:00:01,000\nWords\n",
       "talvo-render does not read its format, SubRip subtitle\n"},
  };
  std::ofstream(directory / "subtitles.sub");  // which the index names by its own name

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const int here = inotify_add_watch(watch, directory.c_str(), IN_OPEN);
  ASSERT_GE(here, 0);
  ASSERT_GE(inotify_add_watch(watch, elsewhere.c_str(), IN_OPEN), 0);
  // The files opened since it was last asked, each as often as it was, and the connections made.
  const auto opened = [&] {
    std::multiset<std::string> names;
    alignas(inotify_event) char events[4096];
    for (ssize_t bytes; (bytes = ::read(watch, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < bytes;) {
        const auto& event = *reinterpret_cast<const inotify_event*>(events + at);
        if (event.len > 0) names.insert((event.wd == here ? "" : "elsewhere/") + std::string(event.name));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      }
    }
    for (int connection; (connection = accept(server, nullptr, nullptr)) >= 0;) {
      names.insert(http);
      close(connection);
    }
    return names;
  };
  for (const auto& [name, text, refusal] : kInputs) {
    std::ofstream(directory / name, std::ios::binary) << text;
    for (const auto& [command, source] :
         {std::pair{"timeout 10 talvo-render " + std::string(name) + " out.wav", std::string(name)},
          {"cat " + std::string(name) + " | timeout 10 talvo-render - out.wav", "-"}}) {
      opened();
      EXPECT_EQ(run(command), 1) << command;
      EXPECT_EQ(said, "talvo-render: cannot read " + source + ": " + refusal) << command;
      // by talvo-render or by cat
      EXPECT_EQ(opened(), std::multiset<std::string>{name}) << command;
      EXPECT_FALSE(fs::exists(directory / "out.wav")) << command;
      fs::remove(directory / "out.wav");
    }
  }
  close(watch);
  close(server);
}

// As a shell's redirection does: what the name leads to gets the sound, and keeps its mode, owner and group.
TEST_F(Render, ReplacesWhatTheNameLeadsToAsItWas) {
  write_input(white_noise(2 * 3000, -20), 48000);
  ASSERT_EQ(run("talvo-render in.wav reference.wav"), 0);
  const samples reference = read("reference.wav");
  const fs::path kept = directory / "private.wav";
  std::ofstream(kept) << "older";
  // Only root may give a file away.
  constexpr uid_t kNobody = 65534;
  const bool given_away = geteuid() == 0 && chown(kept.c_str(), kNobody, kNobody) == 0;
  fs::create_symlink("private.wav", directory / "link.wav");
  fs::create_symlink("absent/../target.wav", directory / "dangling.wav");
  fs::create_directory(directory / "absent");
  fs::create_symlink("/dev/stdout", directory / "stdout.wav");

  // Neither a new file's mode nor the unfinished file's.
  constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
  for (const auto& [name, mode] :
       {std::pair{"private.wav", kPrivate}, {"link.wav", kPrivate | fs::perms::group_read}}) {
    fs::permissions(kept, mode);
    ASSERT_EQ(run("talvo-render in.wav " + std::string(name)), 0) << said;
    EXPECT_EQ(read("private.wav"), reference) << name;
    EXPECT_EQ(fs::status(kept).permissions(), mode) << name;
    struct stat status {};
    ASSERT_EQ(stat(kept.c_str(), &status), 0);
    if (given_away) {
      EXPECT_EQ(status.st_uid, kNobody) << name;
      EXPECT_EQ(status.st_gid, kNobody) << name;
    }
  }
  EXPECT_TRUE(fs::is_symlink(directory / "link.wav"));
  ASSERT_EQ(run("talvo-render in.wav dangling.wav"), 0) << said;
  EXPECT_TRUE(fs::is_symlink(directory / "dangling.wav"));
  EXPECT_EQ(read("target.wav"), reference);

  // Refused, whether standard output is a file or a pipe, before any sound or summary reaches it.
  for (const std::string output : {"stdout.wav", "/dev/stdout"}) {
    for (const std::string into : {" > piped.wav", " | cat > piped.wav"}) {
      run("talvo-render in.wav " + output + into);
      EXPECT_EQ(said, "talvo-render: cannot write " + output +
                          ": it leads to standard output: name it - to write there\n");
      EXPECT_EQ(fs::file_size(directory / "piped.wav"), 0) << output << into;
    }
  }
  EXPECT_EQ(run("talvo-render in.wav stdout.wav > piped.wav"), 1);
  EXPECT_EQ(files(), (std::set<std::string>{"absent", "dangling.wav", "in.wav", "link.wav", "piped.wav",
                                            "private.wav", "reference.wav", "stdout.wav", "target.wav"}));

  // A folder that lets no file be made in it is to blame, not a file there that anyone may write. Root
  // writes past any mode, so the program runs as nobody.
  const std::string user = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const fs::path locked = directory / "locked";
  fs::create_directory(locked);
  std::ofstream(locked / "kept.wav") << "older";
  fs::permissions(locked / "kept.wav",
                  fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  for (const auto& [command, why] : {
           std::pair{"talvo-render in.wav locked/kept.wav",
                     "locked/kept.wav: its folder, locked, is not writable, and the output is made there "
                     "before it takes the old file's place"},
           {"talvo-render in.wav locked/new.wav", "locked/new.wav: its folder, locked, is not writable"},
           {"cd locked && talvo-render ../in.wav new.wav", "new.wav: the current folder is not writable"},
       }) {
    const std::string as_user = std::string(command).insert(std::string(command).find("talvo-render"), user);
    EXPECT_EQ(run(as_user), 1) << as_user;
    EXPECT_EQ(said, "talvo-render: cannot write " + std::string(why) + "\n") << as_user;
  }
  EXPECT_EQ(contents(locked / "kept.wav"), "older");
  fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(Render, KeepsWhatItRenderedOfAShortInput) {
  const samples input = white_noise(2 * 10000, -20);
  write_input(input, 48000);
  cut(directory / "in.wav", directory / "short.wav", 6000 * 2 * sizeof(float));
  ASSERT_EQ(run("talvo-render short.wav out.wav"), 2);
  EXPECT_EQ(read("out.wav"), rendered(std::span(input).first(2 * 4000), kLayoutStereo));
}

TEST_F(Render, WritesTheFormatThatTheNameAsksFor) {
  const samples input = white_noise(2 * 3000, -20);
  write_input(input, 44100);
  ASSERT_EQ(run("talvo-render in.wav reference.wav"), 0);
  const samples reference = read("reference.wav");

  const struct {
    const char* arguments;
    const char* name;
    int format;
    double tolerance;  // negative for a lossy format
  } kFormats[] = {
      {"reference.w64", "reference.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_32, 0x1p-30},
      {"out.wav", "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 0},
      // Integers of 16 bits in mono or stereo need no mask, which every reader takes them for.
      {"--sample-format 16 OUT.WAV", "OUT.WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0x1p-14},
      {"--sample-format 24 out.wav", "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 0x1p-22},
      {"--sample-format 32 out.wav", "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 0x1p-22},
      {"out.flac", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0x1p-22},
      {"--sample-format 16 out.flac", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0x1p-14},
      {"out.aiff", "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0},
      {"--sample-format 24 out.aif", "out.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 0x1p-22},
      {"out.rf64", "out.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 0},
      {"--sample-format 24 out.w64", "out.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 0x1p-22},
      {"out.ogg", "out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1},
      {"- > out.wav", "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 0},
      {"--sample-format 16 - | cat > out.wav", "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0x1p-14},
      {"--sample-format 24 - | '" TALVO_SOX "' -V1 -t wav - out.wav", "out.wav",
       SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 0x1p-22},
  };
  for (const auto& [arguments, name, format, tolerance] : kFormats) {
    ASSERT_EQ(run("talvo-render in.wav " + std::string(arguments)), 0) << arguments << ": " << said;
    EXPECT_EQ(SndfileHandle(directory / name).format(), format) << arguments;
    const samples written = read(name);
    ASSERT_EQ(written.size(), reference.size()) << arguments;
    if (tolerance >= 0) {
      EXPECT_THAT(written, testing::Pointwise(testing::FloatNear(tolerance), reference)) << arguments;
    }
    // ffmpeg reads the sizes of the file and of its samples, where libsndfile only finds the end. Each is
    // 64 bits after its chunk's GUID.
    if (std::string_view(name).ends_with(".w64")) {
      const std::string whole = contents(directory / name);
      const auto size_at = [&](size_t at) {
        uint64_t size = 0;
        std::memcpy(&size, whole.data() + at + 16, 8);
        return size;
      };
      EXPECT_EQ(size_at(0), whole.size()) << arguments;
      const size_t data = whole.find("data\xF3\xAC\xD3\x11");
      ASSERT_NE(data, std::string::npos) << arguments;
      EXPECT_EQ(size_at(data), whole.size() - data) << arguments;
    }
    EXPECT_FALSE(fs::exists(directory / "-"));
    fs::remove(directory / name);
  }
}

// An input that holds no sound gives a file of no frames that every reader takes. Of the others, ffmpeg takes
// no Wave64 and sox no AIFF without samples, whoever wrote it.
TEST_F(Render, WritesAFileOfNoSound) {
  write_input({}, 48000);
  for (const char* name : {"out.wav", "out.flac", "out.ogg"}) {
    ASSERT_EQ(run("talvo-render in.wav " + std::string(name)), 0) << said;
    for (const std::string& reader : {"ffmpeg -v error -i " + std::string(name) + " -f f32le -",
                                      "'" TALVO_SOX "' -V1 " + std::string(name) + " -t f32 -",
                                      "talvo-render " + std::string(name) + " -"}) {
      EXPECT_EQ(run(reader + " | wc -c"), 0) << reader;
      if (!reader.starts_with("talvo-render")) {  // which writes a header
        EXPECT_EQ(told, "0\n") << reader;
      }
      EXPECT_EQ(said, reader.starts_with("talvo-render")
                          ? "talvo-render: " + std::string(name) +
                                " held no sound, so standard output holds none either\n"
                          : "")
          << reader;
    }
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=channels -of csv=p=0 " + std::string(name)), 0);
    EXPECT_EQ(told, "2\n") << name << ": " << said;
  }
}

TEST_F(Render, ClipsIntegersInsteadOfWrappingAndSaysHowMany) {
  const samples input = {1.5f, -1.5f, 0.5f, -3.0f, 1.0f, -1.0f};
  write_input(input, 48000);
  // Three beyond full scale, the highest 9.54 dB above it.
  const std::string told_of_clipping =
      " clipped 3 samples, which rose up to 9.6 dB above the full scale of its integers: ";
  const std::string advice = "write --sample-format float, or lower the level by as much\n";
  const struct {
    const char* output;
    std::string advice;
  } kOutputs[] = {
      {"--sample-format 16 out.wav", advice},
      {"out.flac", "lower the level by as much\n"},  // FLAC holds no floats
      {"--sample-format 32 out.aiff", advice},
  };
  for (const auto& [output, advised] : kOutputs) {
    ASSERT_EQ(run("talvo-render --bypass in.wav " + std::string(output)), 0) << said;
    const std::string name = std::string(output).substr(std::string(output).rfind(' ') + 1);
    EXPECT_EQ(said, "talvo-render: " + name + told_of_clipping + advised);
    EXPECT_THAT(read(name),
                testing::Pointwise(testing::FloatNear(0x1p-14), {1.0f, -1.0f, 0.5f, -1.0f, 1.0f, -1.0f}))
        << output;
  }
  ASSERT_EQ(run("talvo-render --bypass --sample-format 16 in.wav - > out.wav"), 0);
  EXPECT_THAT(said, testing::EndsWith("talvo-render: standard output" + told_of_clipping + advice));
  ASSERT_EQ(run("talvo-render --bypass in.wav out.wav"), 0);
  EXPECT_EQ(said, "");
  EXPECT_EQ(read("out.wav"), input);
}

// No sound is a NaN or an infinity. --bypass would pass them on, as floats or as full scale in integers, and
// mixing samples near the largest float makes one: each is silenced and counted, and the figures are those of
// what was played.
TEST_F(Render, PlaysAndWritesSilenceInPlaceOfWhatIsNoNumber) {
  samples input = white_noise(2 * 3000, -20);
  samples played = input;
  for (const auto& [at, sample] : {std::pair{101, NAN}, {2000, INFINITY}, {4001, -INFINITY}}) {
    input[at] = sample;
    played[at] = 0;
  }
  write_input(input, 48000);
  const struct {
    std::string command;
    std::string source;
    samples written;
    float tolerance;
  } kRuns[] = {
      {"talvo-render --bypass in.wav out.wav", "in.wav", played, 0},
      {"cat in.wav | talvo-render --bypass - out.wav", "standard input", played, 0},
      {"talvo-render --bypass --sample-format 16 in.wav out.wav", "in.wav", played, 0x1p-15},
      {"talvo-render in.wav out.wav", "in.wav", rendered(played, kLayoutStereo), 0},
  };
  char level[64];
  std::snprintf(level, sizeof level, "in %.1f dB RMS, peak %.1f;", level_db(played),
                20 * std::log10(peak(played)));
  for (const auto& [command, source, written, tolerance] : kRuns) {
    ASSERT_EQ(run(command), 0) << command << ": " << said;
    EXPECT_EQ(said, "talvo-render: " + source +
                        " held 3 samples that were not finite numbers (NaN or infinity), which Talvo got as "
                        "silence\n")
        << command;
    EXPECT_THAT(told, testing::StartsWith(level)) << command;
    EXPECT_THAT(read("out.wav"), testing::Pointwise(testing::FloatNear(tolerance), written)) << command;
  }

  // The downmix of six channels at 3e38 overflows to infinity on both sides.
  write_without_mask(samples(6 * 1000, 3e38f), 48000, 6);
  ASSERT_EQ(run("talvo-render --bypass in.wav out.wav"), 0) << said;
  EXPECT_THAT(said,
              testing::EndsWith("talvo-render: Talvo made 2000 samples that were not finite numbers (NaN "
                                "or infinity), which out.wav holds as silence\n"));
  EXPECT_THAT(told, HasSubstr("; out silence;"));
  EXPECT_EQ(read("out.wav"), samples(2 * 1000));
}

// Writes `value` over `bytes` bytes of a header, `offset` bytes after the first `marker`.
void put(std::string& header, std::string_view marker, size_t offset, uint64_t value, size_t bytes,
         bool big_endian = false) {
  const size_t at = header.find(marker) + offset;
  for (size_t i = 0; i < bytes; ++i) {
    header[at + (big_endian ? bytes - 1 - i : i)] = static_cast<char>(value >> 8 * i);
  }
}

// What ffmpeg and sox write into a pipe, or anything else that cannot go back to the header: the sizes that
// stand for none.
void write_unknown_length(const fs::path& from, const fs::path& to, uint32_t riff_bytes,
                          uint32_t data_bytes) {
  std::string whole = contents(from);
  put(whole, "RIFF", 4, riff_bytes, 4);
  put(whole, "data", 4, data_bytes, 4);
  std::ofstream(to, std::ios::binary) << whole;
}

// Moves the chunk named `name`, which the file's size counts already, to the end of an AIFF, WAV, RF64 or
// Wave64 file.
void move_chunk_last(std::string& file, std::string_view name) {
  const bool wave64 = file.starts_with("riff");
  const bool big_endian = file.starts_with("FORM");
  const size_t at = file.find(name);
  const size_t size_at = at + (wave64 ? 16 : 4), size_bytes = wave64 ? 8 : 4;
  uint64_t size = 0;
  for (size_t i = 0; i < size_bytes; ++i) {
    size = size << 8 | static_cast<uint8_t>(file[size_at + (big_endian ? i : size_bytes - 1 - i)]);
  }
  // Wave64's size counts the chunk's header, and pads it to 8 bytes; the others' to an even length.
  const size_t bytes = wave64 ? (size + 7) / 8 * 8 : 8 + size + size % 2;
  file += file.substr(at, bytes);
  file.erase(at, bytes);
}

// The header in two writes, as a slow writer gives it: its first 16 bytes, and the rest a moment later.
std::string slowly(const std::string& name) {
  return "{ head -c 16 " + name + "; sleep 0.1; tail -c +17 " + name + "; }";
}

TEST_F(Render, TakesAStreamedWavHeaderForNoLength) {
  // Three channels of floats, so that sox's whole frames within 2 GiB less 4 KiB fall short of them.
  const samples input = white_noise(3 * 5000, -20);
  write_input(input, 48000, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER});
  ASSERT_EQ(run("talvo-render in.wav reference.wav"), 0);
  const samples reference = read("reference.wav");
  write_unknown_length(directory / "in.wav", directory / "ffmpeg.wav", UINT32_MAX, UINT32_MAX);
  write_unknown_length(directory / "in.wav", directory / "sox.wav", 0x7FFFF044, 0x7FFFEFFC);
  write_unknown_length(directory / "in.wav", directory / "zero.wav", 0, 0);
  write_unknown_length(directory / "in.wav", directory / "unsized.wav", UINT32_MAX, 0);
  for (const char* name : {"ffmpeg.wav", "sox.wav", "zero.wav", "unsized.wav"}) {
    for (const std::string& command :
         {"cat " + std::string(name) + " | talvo-render - out.wav",
          slowly(name) + " | talvo-render - out.wav", "talvo-render - out.wav < " + std::string(name),
          "talvo-render " + std::string(name) + " out.wav"}) {
      ASSERT_EQ(run(command), 0) << command << ": " << said;
      EXPECT_EQ(said, "") << command;
      EXPECT_EQ(read("out.wav"), reference) << command;
    }
  }
  ASSERT_EQ(run("'" TALVO_SOX "' -V1 -n -t wav - synth 0.25 sine 440 | talvo-render - out.wav"), 0);
  EXPECT_EQ(said, "");
  EXPECT_EQ(SndfileHandle(directory / "out.wav").frames(), 12000);
}

// What ffmpeg and sox leave in the other formats that they write into a pipe.
TEST_F(Render, TakesEveryStreamedHeaderForNoLength) {
  const samples input = white_noise(2 * 5000, -20);
  const struct {
    const char* name;
    int format;
    std::function<void(std::string&)> stream;  // what the writer leaves in the header
  } kFormats[] = {
      {"ffmpeg.rf64", SF_FORMAT_RF64,
       [](std::string& header) {
         for (const size_t at : {8, 16, 24}) put(header, "ds64", at, 0, 8);  // the file's, the data's, frames
       }},
      {"sox.aiff", SF_FORMAT_AIFF,
       [](std::string& header) {
         put(header, "COMM", 10, 0x7F000000 / 4, 4, true);  // the whole frames in 0x7F000000 bytes
         put(header, "SSND", 4, 0x7F000008, 4, true);
       }},
      {"ffmpeg.aiff", SF_FORMAT_AIFF,
       [](std::string& header) {
         put(header, "FORM", 4, 0, 4, true);
         put(header, "COMM", 10, 0, 4, true);
         put(header, "SSND", 4, 0, 4, true);
       }},
      {"streamed.au", SF_FORMAT_AU, [](std::string& header) { put(header, ".snd", 8, UINT32_MAX, 4, true); }},
      {"ffmpeg.w64", SF_FORMAT_W64,
       [](std::string& header) {
         put(header, "riff", 16, UINT64_MAX, 8);
         put(header, "data", 16, INT64_MAX, 8);
       }},
      {"ffmpeg.caf", SF_FORMAT_CAF, [](std::string& header) { put(header, "data", 4, UINT64_MAX, 8, true); }},
      {"sox.nist", SF_FORMAT_NIST,
       [](std::string& header) {  // no count, in a header as long
         const std::string count = "sample_count -i 5000\n";
         header.erase(header.find(count), count.size());
         header.insert(header.find("end_head\n") + 9, count.size(), ' ');
       }},
  };
  for (const auto& [name, format, stream] : kFormats) {
    SndfileHandle(directory / name, SFM_WRITE, format | SF_FORMAT_PCM_16, 2, 44100)
        .write(input.data(), input.size());
    ASSERT_EQ(run("talvo-render " + std::string(name) + " reference.wav"), 0) << name << ": " << said;
    std::string whole = contents(directory / name);
    stream(whole);
    std::ofstream(directory / name, std::ios::binary) << whole;
    const std::string file = name;
    for (const std::string& command :
         {"cat " + file + " | talvo-render - out.wav", slowly(file) + " | talvo-render - out.wav",
          "talvo-render " + file + " out.wav"}) {
      ASSERT_EQ(run(command), 0) << command << ": " << said;
      EXPECT_EQ(said, "") << command;
      EXPECT_EQ(read("out.wav"), read("reference.wav")) << command;
    }
  }
  // As sox writes them, of a stream whose length it does not know either.
  const std::string sox = "'" TALVO_SOX "' -V1 ";
  const std::string raw = "-t raw -r 48000 -e signed -b 16 -c 2 - ";
  for (const std::string type : {"aiff", "aifc", "au", "sph"}) {
    ASSERT_EQ(run(sox + "-n " + raw + "synth 0.25 noise | " + sox + raw + "-t " + type +
                  " - | talvo-render - out.wav"),
              0)
        << type << ": " << said;
    EXPECT_EQ(said, "") << type;
    EXPECT_EQ(SndfileHandle(directory / "out.wav").frames(), 12000) << type;
  }
}

// An AIFF stream that ffmpeg wrote into a pipe, saved past the 4 GiB that its sizes hold, reads as far as
// they reach, not as far as the file's size would wrap to in them.
TEST_F(Render, ReadsAnAiffStreamSavedPastWhatItsSizesHold) {
  ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=duration=1 -c:a pcm_s16be -f aiff - > streamed.aiff"), 0)
      << said;
  // Which would wrap to 4 bytes of sound; and takes no room on the disk.
  const uint64_t sound_at = contents(directory / "streamed.aiff").find("SSND") + 8;
  fs::resize_file(directory / "streamed.aiff", (uint64_t{1} << 32) + sound_at + 4);
  ASSERT_EQ(run("talvo-render --bypass streamed.aiff - | head -c 1000000 | wc -c"), 0);
  EXPECT_EQ(told, "1000000\n") << said;
}

// A WAV file's format and samples in a Wave64 file, whose chunks are named by GUIDs and sized from their
// start.
std::string wave64_of(const std::string& wav) {
  const auto number = [](uint64_t value, size_t bytes) {
    std::string text;
    for (size_t i = 0; i < bytes; ++i) text += static_cast<char>(value >> 8 * i);
    return text;
  };
  const auto chunk = [&](std::string_view name) {
    const size_t at = wav.find(name);
    uint32_t bytes = 0;
    std::memcpy(&bytes, wav.data() + at + 4, 4);  // little-endian, as this machine is
    const std::string body = wav.substr(at + 8, bytes);
    return std::string(name) + std::string("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12) +
           number(24 + body.size(), 8) + body + std::string((8 - body.size() % 8) % 8, '\0');
  };
  const std::string chunks = chunk("fmt ") + chunk("data");
  return std::string("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16) +
         number(40 + chunks.size(), 8) + "wave" +
         std::string("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12) + chunks;
}

// ffmpeg writes floats into Wave64 with the header that names the speakers, which libsndfile takes for
// integers.
TEST_F(Render, ReadsTheFloatsOfAWave64FileThatNamesItsSpeakers) {
  const samples input = white_noise(6 * 5000, -20);
  write_input(input, 48000,
              {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
               SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT});
  std::ofstream(directory / "ffmpeg.w64", std::ios::binary) << wave64_of(contents(directory / "in.wav"));
  for (const std::string command : {"talvo-render --bypass --layout 5.1 ffmpeg.w64 out.wav",
                                    "cat ffmpeg.w64 | talvo-render --bypass --layout 5.1 - out.wav"}) {
    ASSERT_EQ(run(command), 0) << command << ": " << said;
    EXPECT_EQ(said, "") << command;
    EXPECT_EQ(read("out.wav"), input) << command;
  }
}

// libsndfile reads whatever a file holds, though its header said how much that would be.
TEST_F(Render, HoldsEveryFileToTheLengthThatItsHeaderGives) {
  const samples input = white_noise(2 * 10000, -20);
  for (const auto& [name, format] : {std::pair{"cut.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
                                     {"cut.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
                                     {"cut.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16},
                                     {"cut.avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16},
                                     {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                     {"cut.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
                                     {"cut.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
                                     {"cut-mu-law.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW},
                                     {"cut-a-law.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW}}) {
    SndfileHandle(directory / "whole", SFM_WRITE, format, 2, 44100).write(input.data(), input.size());
    const size_t sample_bytes = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 2 : 1;
    cut(directory / "whole", directory / name, 6000 * 2 * sample_bytes);
    for (const auto& [command, source] :
         {std::pair{"talvo-render " + std::string(name) + " out.wav", std::string(name)},
          {"cat " + std::string(name) + " | talvo-render - out.wav", "standard input"},
          {slowly(name) + " | talvo-render - out.wav", "standard input"}}) {
      EXPECT_EQ(run(command), 2) << command;
      EXPECT_THAT(said, HasSubstr("read only 4000 of the 10000 frames that " + source + " promised"))
          << command;
      EXPECT_EQ(SndfileHandle(directory / "out.wav").frames(), 4000) << command;
    }
  }
}

// Files that ffmpeg and sox write whole, as long as ffmpeg decodes them, though their containers count the
// frames of whole packets or their demuxers end them with an error; and cut in half, which their containers'
// own counts tell, of frames or of bytes, where they count any.
TEST_F(Render, ReadsWholeFilesAsFfmpegDecodesThemAndTellsCutOnesByTheirContainers) {
  // The first long enough for half of a file to take more than two of the demuxers' reads.
  for (const auto& [name, rate, seconds] :
       {std::tuple{"source.wav", 44100, 3}, {"16k.wav", 16000, 1}, {"22k.wav", 22050, 1}}) {
    const samples input = white_noise(2 * rate * seconds, -20);
    SndfileHandle(directory / name, SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate)
        .write(input.data(), input.size());
  }
  // Its last two frames, of the 8 bytes that sox leaves out of the size of a VOC file's block, start as the
  // header of a block of sound that runs far past the end.
  std::string ending = contents(directory / "source.wav");
  ending.replace(ending.size() - 8, 8, std::string("\x01\x00\xFF\x7F\x00\x00\x00\x00", 8));
  std::ofstream(directory / "source.wav", std::ios::binary) << ending;
  const std::string ffmpeg = "ffmpeg -v error ", sox = "'" TALVO_SOX "' -V1 source.wav ";
  enum counts { kFrames, kBytes, kNothing };
  const struct {
    const char* name;
    std::string written_by;
    counts cut_told;  // what tells how much the file held before it was cut
  } kFiles[] = {
      // ffmpeg counts as many frames in an ALAC file's last packet as in the others, and puts the table of
      // packets after them.
      {"alac.caf", ffmpeg + "-i source.wav -c:a alac alac.caf", kBytes},
      {"whole.wma", ffmpeg + "-i source.wav whole.wma", kBytes},
      {"piped.wma", ffmpeg + "-i source.wav -f asf - > piped.wma", kNothing},
      {"whole.aud", ffmpeg + "-i source.wav -c:a adpcm_ima_ws whole.aud", kFrames},
      {"whole.mka", ffmpeg + "-i source.wav whole.mka", kBytes},
      // whose half ends within the header, which a pipe holds whole
      {"short.mka", ffmpeg + "-i source.wav -t 0.05 short.mka", kBytes},
      {"piped.mka", ffmpeg + "-i source.wav -f matroska - > piped.mka", kNothing},
      {"opus-16k.mka", ffmpeg + "-i 16k.wav -c:a libopus opus-16k.mka", kBytes},
      {"opus-22k.webm", ffmpeg + "-i 22k.wav opus-22k.webm", kBytes},
      {"ffmpeg.voc", ffmpeg + "-i source.wav ffmpeg.voc", kBytes},
      {"piped.voc", ffmpeg + "-i source.wav -f voc - > piped.voc", kBytes},
      {"sox.voc", sox + "sox.voc", kBytes},
      {"ffmpeg.sox", ffmpeg + "-i source.wav ffmpeg.sox", kFrames},
      {"piped.sox", ffmpeg + "-i source.wav -f sox - > piped.sox", kNothing},
      {"sox.sox", sox + "sox.sox", kFrames},
      {"sox.8svx", sox + "sox.8svx", kFrames},
      {"sox.maud", sox + "sox.maud", kFrames},
  };
  // How many frames ffmpeg decodes of a file, none if it decodes none, and what talvo-render makes of them
  // in reference.wav.
  const auto decoded = [&](const std::string& name) -> sf_count_t {
    fs::remove(directory / "ffmpeg.wav");
    if (run("ffmpeg -v error -i " + name + " -c:a pcm_f32le ffmpeg.wav") != 0) return 0;
    EXPECT_EQ(run("talvo-render ffmpeg.wav reference.wav"), 0) << name << ": " << said;
    return SndfileHandle(directory / "ffmpeg.wav").frames();
  };
  for (const auto& [name, written_by, cut_told] : kFiles) {
    ASSERT_EQ(run(written_by), 0) << written_by << ": " << said;
    const std::string whole = name;
    const sf_count_t whole_frames = decoded(whole);
    ASSERT_GT(whole_frames, 0) << name;
    for (const std::string& command :
         {"talvo-render " + whole + " out.wav", "cat " + whole + " | talvo-render - out.wav"}) {
      EXPECT_EQ(run(command), 0) << command << ": " << said;
      EXPECT_EQ(said, "") << command;
      EXPECT_EQ(read("out.wav"), read("reference.wav")) << command;
    }

    const std::string cut_name = "cut-" + whole;
    cut(directory / whole, directory / cut_name, fs::file_size(directory / whole) / 2);
    const size_t cut_bytes = fs::file_size(directory / cut_name);
    const sf_count_t kept = decoded(cut_name);
    for (const std::string& command :
         {"talvo-render " + cut_name + " out.wav", "cat " + cut_name + " | talvo-render - out.wav"}) {
      fs::remove(directory / "out.wav");
      const int status = run(command);
      const std::string source = command.starts_with("cat") ? "standard input" : cut_name;
      // Where the file says that it ends, which lies past the cut and no further than the whole file.
      const std::string ends = "it ends after " + std::to_string(cut_bytes) + " of the ";
      const size_t at = said.find(ends);
      const uint64_t told_bytes = at == std::string::npos ? 0 : std::stoull(said.substr(at + ends.size()));
      if (cut_told == kBytes) {
        EXPECT_GT(told_bytes, cut_bytes) << command << ": " << said;
        EXPECT_LE(told_bytes, fs::file_size(directory / whole)) << command;
      }
      const std::string bytes_told = ends + std::to_string(told_bytes) + " bytes that it says it holds";
      const std::string read_only = "talvo-render: read only " + std::to_string(kept);
      if (cut_told == kNothing) {
        EXPECT_EQ(status, 0) << command << ": " << said;
        EXPECT_EQ(said, "") << command;
      } else if (kept == 0) {
        EXPECT_EQ(status, 1) << command << ": " << said;
        EXPECT_EQ(said, "talvo-render: cannot read " + (source == cut_name ? source : "-") + ": " +
                            bytes_told + "\n")
            << command;
      } else if (cut_told == kFrames) {
        EXPECT_EQ(status, 2) << command << ": " << said;
        EXPECT_EQ(said, read_only + " of the " + std::to_string(whole_frames) + " frames that " + source +
                            " promised; out.wav holds what they gave\n")
            << command;
      } else {
        EXPECT_EQ(status, 2) << command << ": " << said;
        EXPECT_EQ(said, read_only + " frames of " + source + " (" + bytes_told +
                            "); out.wav holds what they gave\n")
            << command;
      }
      if (kept > 0) {
        EXPECT_EQ(read("out.wav"), read("reference.wav")) << command;
      }
    }
  }
}

// What hung the program, read noise or nothing, or ended without a word, and what read only from a file.
// Each from a file and through a pipe, within a time that no hang keeps to.
TEST_F(Render, EndsEveryStreamAsItsBytesSay) {
  const samples input = white_noise(2 * 20000, -20);
  write_input(input, 48000);
  const std::string wav = contents(directory / "in.wav");
  const size_t data = wav.find("data");
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(directory / name, std::ios::binary) << bytes;
  };
  // An empty data chunk, followed by another chunk that the file's size counts.
  const auto emptied = [](const std::string& whole) {
    const size_t at = whole.find("data");
    std::string empty = whole.substr(0, at) + std::string("data\0\0\0\0LIST", 12) + whole.substr(at + 4);
    put(empty, "RIFF", 4, empty.size() - 8, 4);
    return empty;
  };
  write("empty-data.wav", emptied(wav));
  // The sound after a long chunk, past the first 64 KiB, with sizes that stand for none.
  const std::string junk = "junk" + std::string("\x00\x40\x01\x00", 4) + std::string(0x14000, '\0');
  for (const auto& [name, size] : {std::pair{"late-zero.wav", uint32_t{0}}, {"late-none.wav", UINT32_MAX}}) {
    std::string late = wav.substr(0, data) + junk + wav.substr(data);
    put(late, "RIFF", 4, size, 4);
    put(late, "data", 4, size, 4);
    write(name, late);
  }
  // The same in CAF, with a data size of -1, and in RF64, with the sizes that ffmpeg leaves in a pipe.
  const auto written_as = [&](int format, size_t frames = 20000) {
    SndfileHandle(directory / "as", SFM_WRITE, format, 2, 48000).write(input.data(), 2 * frames);
    return contents(directory / "as");
  };
  write("empty-data-mu-law.wav", emptied(written_as(SF_FORMAT_WAV | SF_FORMAT_ULAW)));
  std::string caf = written_as(SF_FORMAT_CAF | SF_FORMAT_FLOAT);
  std::string unused = "free" + std::string(8, '\0') + std::string(0x14000, '\0');
  put(unused, "free", 4, 0x14000, 8, true);
  caf.insert(caf.find("data"), unused);
  put(caf, "data", 4, UINT64_MAX, 8, true);
  write("late-none.caf", caf);
  std::string rf64 = written_as(SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
  for (const size_t at : {8, 16, 24}) put(rf64, "ds64", at, 0, 8);  // the file's, the data's, frames
  rf64.insert(rf64.find("data"), junk);
  write("late-zero.rf64", rf64);
  // AIFF files that give the format of their samples after them, one as short as a pipe's first read.
  for (const auto& [name, frames] : {std::pair{"common-last.aiff", 20000}, {"short-common-last.aiff", 500}}) {
    std::string aiff = written_as(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, frames);
    move_chunk_last(aiff, "COMM");
    write(name, aiff);
  }
  // Wave64 files whose data chunk has a size past that of a signed 64-bit number, or past what a file
  // system holds, 2^50 bytes of frames that take 8.
  std::string w64 = wave64_of(wav);
  put(w64, "data", 16, (uint64_t{1} << 63) + 24, 8);
  write("past-signed.w64", w64);
  put(w64, "data", 16, (uint64_t{1} << 50) + 24, 8);
  write("past-disks.w64", w64);
  write("riff-list.wav", std::string("RIFF\xFF\xFF\xFF\xFFWAVELIST", 16));
  // An AVR file whose count of frames is 0, which stands for none.
  std::string avr = written_as(SF_FORMAT_AVR | SF_FORMAT_PCM_16);
  put(avr, "2BIT", 26, 0, 4, true);
  write("uncounted.avr", avr);
  const std::string sox = "'" TALVO_SOX "' -V1 in.wav ";
  ASSERT_EQ(run(sox + "svx.8svx && " + sox + "-e gsm-full-rate gsm.wav && " + sox +
                "-t wav -e ima-adpcm - > ima.wav && " + sox + "whole.flac && " +
                "'" TALVO_SOX "' -V1 -n -r 48000 -c 2 long.wav synth 3 noise vol 0.1 && '" TALVO_SOX
                "' -V1 long.wav vorbis.ogg && ffmpeg -v error -i long.wav opus.opus"),
            0)
      << said;
  write("trailing-byte.8svx", contents(directory / "svx.8svx") + '\0');
  write("short.8svx", contents(directory / "svx.8svx").substr(0, 18));
  write("trailing-byte.flac", contents(directory / "whole.flac") + '\0');
  cut(directory / "vorbis.ogg", directory / "cut.ogg", fs::file_size(directory / "vorbis.ogg") / 2);
  cut(directory / "opus.opus", directory / "cut.opus", fs::file_size(directory / "opus.opus") / 2);
  // Cut by a byte of its last page, whose header still says that it is the last, and by the whole page.
  const std::string vorbis = contents(directory / "vorbis.ogg");
  cut(directory / "vorbis.ogg", directory / "clipped.ogg", 1);
  write("page-short.ogg", vorbis.substr(0, vorbis.rfind("OggS")));

  const struct {
    const char* name;
    int status;
    const char* message;  // a part of what it says; nothing at all if empty
    size_t frames;        // that it writes
  } kInputs[] = {
      {"empty-data.wav", 0, "held no sound", 0},
      {"empty-data-mu-law.wav", 0, "held no sound", 0},
      {"late-zero.wav", 0, "", 20000},
      {"late-none.wav", 0, "", 20000},
      {"late-none.caf", 0, "", 20000},
      {"late-zero.rf64", 0, "", 20000},
      {"common-last.aiff", 0, "", 20000},
      {"short-common-last.aiff", 0, "", 500},
      {"past-signed.w64", 0, "", 20000},
      {"past-disks.w64", 2, "read only 20000 of the 140737488355328 frames", 20000},
      {"riff-list.wav", 1, "it ends within its header", 0},
      {"uncounted.avr", 0, "", 20000},
      {"trailing-byte.8svx", 0, "", 20000},
      {"short.8svx", 1, "cannot read", 0},
      {"gsm.wav", 0, "", 20000},
      {"ima.wav", 0, "", 20000},
      {"trailing-byte.flac", 0, "", 20000},
      {"cut.ogg", 2, " (it ends before its last page); out.wav holds what they gave", 0},
      {"clipped.ogg", 2, " (it ends before its last page)", 0},
      {"page-short.ogg", 2, " (it ends before its last page)", 0},
      {"cut.opus", 2, " (it ends before its last page); out.wav holds what they gave", 0},
  };
  for (const auto& [name, status, message, frames] : kInputs) {
    for (const std::string& command : {"timeout 20 talvo-render " + std::string(name) + " out.wav",
                                       "cat " + std::string(name) + " | timeout 20 talvo-render - out.wav"}) {
      fs::remove(directory / "out.wav");
      EXPECT_EQ(run(command), status) << command << ": " << said;
      if (*message == '\0') {
        EXPECT_EQ(said, "") << command;
      } else {
        EXPECT_THAT(said + told, HasSubstr(message)) << command;
      }
      if (status == 1) continue;
      const sf_count_t written = SndfileHandle(directory / "out.wav").frames();
      if (frames > 0) {
        // GSM and ADPCM come in blocks, whose last the encoder fills
        EXPECT_GE(written, frames) << command;
        EXPECT_LT(written, frames + 2048) << command;
      } else if (status == 0) {
        EXPECT_EQ(written, 0) << command;
      }
    }
  }
}

// A raw stream of frames, then a run of one byte, as a recorder that was cut off or a card that was erased
// leaves it, and more frames: the run holds no frame, so its length changes nothing, and takes no memory,
// though the library's parsers keep what they read until the next frame.
TEST_F(Render, ReadsARawStreamPastARunOfOneByteInLittleMemory) {
  write_input(white_noise(2 * 48000, -20), 48000);
  constexpr size_t kShortRun = 1 << 16;
  constexpr size_t kLongRun = 64 << 20;
  const auto write_padded = [&](const std::string& frames, size_t run) {
    std::ofstream padded(directory / "padded", std::ios::binary);
    padded << frames;
    for (const char byte : {'\0', '\xFF'}) {
      const std::string chunk(std::min(run, kShortRun), byte);
      for (size_t written = 0; written < run; written += chunk.size()) padded << chunk;
      padded << frames;
    }
  };
  for (const std::string name : {"in.mp3", "in.flac", "in.ac3"}) {
    ASSERT_EQ(run("ffmpeg -v error -i in.wav " + name), 0) << said;
    const std::string frames = contents(directory / name);
    write_padded(frames, kShortRun);
    const long usual_kib = peak_kib("talvo-render padded reference.wav");
    ASSERT_GT(usual_kib, 0) << name << ": " << said;
    write_padded(frames, kLongRun);
    for (const std::string command : {"talvo-render padded out.wav", "cat padded | talvo-render - out.wav"}) {
      EXPECT_LT(peak_kib(command), usual_kib + kLongRun / 1024 / 2)
          << name << ", " << command << ": " << said;
      EXPECT_EQ(said, "") << name << ", " << command;
      EXPECT_EQ(contents(directory / "out.wav"), contents(directory / "reference.wav"))
          << name << ", " << command;
    }
  }
}

// An ID3 tag of `bytes` first, as ffmpeg writes one, and then `gap` bytes of nothing before the frames:
// libsndfile knows an MP3 without a tag only by the name of its file.
void tag_mp3(const fs::path& from, const fs::path& to, size_t bytes = 10, size_t gap = 0) {
  std::string size;  // of 7 bits in each byte
  for (const int shift : {21, 14, 7, 0}) size += static_cast<char>(bytes >> shift & 0x7F);
  const std::string frames = contents(from);
  std::ofstream(to, std::ios::binary)
      << "ID3\x04" << std::string(2, '\0') << size << std::string(bytes + gap, '\0') << frames;
}

TEST_F(Render, TakesAnMp3AsLongAsItsEncoderCountedOrElseAsLongAsItLasts) {
  constexpr int kFormat = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  if (SF_INFO probe{.samplerate = 44100, .channels = 2, .format = kFormat}; !sf_format_check(&probe)) {
    GTEST_SKIP() << "libsndfile writes no MP3 here";
  }
  constexpr sf_count_t kFrames = 3 * 44100;
  // Loud and then silent, so that a guess from the bit rate of the first frames falls far short.
  samples input = white_noise(2 * kFrames / 30, -10);
  input.resize(2 * kFrames);
  // Into a pipe, the encoder cannot go back to put its count in the first frame.
  FILE* const pipe = popen(("cat > '" + (directory / "streamed").string() + "'").c_str(), "w");
  SndfileHandle(fileno(pipe), false, SFM_WRITE, kFormat, 2, 44100).write(input.data(), input.size());
  pclose(pipe);
  SndfileHandle(directory / "counted", SFM_WRITE, kFormat, 2, 44100).write(input.data(), input.size());
  tag_mp3(directory / "streamed", directory / "streamed.mp3");
  tag_mp3(directory / "counted", directory / "counted.mp3");
  // The first frame in the last bytes of a file's first read, and past them, after a picture in the tag.
  tag_mp3(directory / "counted", directory / "late.mp3", 0x10000 - 10 - 20);
  tag_mp3(directory / "counted", directory / "pictured.mp3", 100000);
  // Padded after the tag, where ffmpeg finds no count either.
  tag_mp3(directory / "counted", directory / "padded.mp3", 10, 240);
  // A count of bytes far from the file's, of which the decoder warns, and so takes no count.
  std::string misstated = contents(directory / "counted.mp3");
  const std::string_view xing = misstated.find("Xing") != std::string::npos ? "Xing" : "Info";
  put(misstated, xing, 12, fs::file_size(directory / "counted.mp3") / 2, 4, true);  // after flags and frames
  std::ofstream(directory / "misstated.mp3", std::ios::binary) << misstated;
  cut(directory / "counted.mp3", directory / "short.mp3", fs::file_size(directory / "counted.mp3") / 2);
  // As ffmpeg writes them: with libshine, whose tag counts frames of which the decoder drops its own delay
  // too; and into a pipe, where it cannot go back to count them, at a constant bit rate with a tag at the
  // end, and at a variable one that starts quiet, so that a guess from the bit rate overshoots either way.
  const samples quiet_first(input.rbegin(), input.rend());
  SndfileHandle(directory / "quiet-first.wav", SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100)
      .write(quiet_first.data(), quiet_first.size());
  const std::string ffmpeg = "ffmpeg -v error -i quiet-first.wav ";
  ASSERT_EQ(run(ffmpeg + "-c:a libshine libshine.mp3 && " + ffmpeg +
                "-b:a 128k -write_id3v1 1 -metadata title=quiet -f mp3 - > constant.mp3 && " + ffmpeg +
                "-q:a 2 -f mp3 - > variable.mp3"),
            0)
      << said;
  cut(directory / "libshine.mp3", directory / "short-libshine.mp3",
      fs::file_size(directory / "libshine.mp3") / 2);
  // How many frames ffmpeg decodes.
  const auto decoded = [&](const std::string& name) {
    EXPECT_EQ(run("ffmpeg -v error -y -i " + name + " -c:a pcm_f32le ffmpeg.wav"), 0) << name << ": " << said;
    return SndfileHandle(directory / "ffmpeg.wav").frames();
  };

  enum length {
    kCounted,  // read to the encoder's count
    kLasting,  // with the encoder's delay and the padding of its last frame
    kDecoded,  // as ffmpeg decodes it
  };
  const struct {
    const char* name;
    length read_as;
  } kFiles[] = {
      {"streamed.mp3", kLasting}, {"counted.mp3", kCounted},  {"late.mp3", kCounted},
      {"pictured.mp3", kCounted}, {"padded.mp3", kLasting},   {"misstated.mp3", kLasting},
      {"libshine.mp3", kDecoded}, {"constant.mp3", kDecoded}, {"variable.mp3", kDecoded},
  };
  for (const auto& [name, read_as] : kFiles) {
    const sf_count_t decoded_frames = read_as == kDecoded ? decoded(name) : 0;
    for (const std::string& command : {"talvo-render " + std::string(name) + " out.wav",
                                       "cat " + std::string(name) + " | talvo-render - out.wav"}) {
      fs::remove(directory / "out.wav");
      EXPECT_EQ(run(command), 0) << command << ": " << said;
      EXPECT_EQ(said, "") << command;
      const sf_count_t frames = SndfileHandle(directory / "out.wav").frames();
      if (read_as == kCounted) {
        EXPECT_EQ(frames, kFrames) << command;
      } else if (read_as == kDecoded) {
        EXPECT_EQ(frames, decoded_frames) << command;
      } else {
        EXPECT_GE(frames, kFrames) << command;
        EXPECT_LT(frames, kFrames + 3 * 1152) << command;
      }
    }
  }
  const std::string libshine_frames = std::to_string(decoded("libshine.mp3"));
  for (const auto& [name, frames] :
       {std::pair{"short.mp3", std::string("132300")}, {"short-libshine.mp3", libshine_frames}}) {
    for (const auto& [command, source] :
         {std::pair{"talvo-render " + std::string(name) + " out.wav", std::string(name)},
          {"cat " + std::string(name) + " | talvo-render - out.wav", std::string("standard input")}}) {
      EXPECT_EQ(run(command), 2) << command;
      EXPECT_THAT(said, HasSubstr("of the " + frames + " frames that " + source + " promised")) << command;
    }
  }
}

TEST_F(Render, ReadsFromAPipeWhatItReadsFromAFile) {
  constexpr size_t kFrames = 60000;  // beyond what the demuxers read at once
  const samples input = white_noise(2 * kFrames, -20);
  const struct {
    const char* name;
    int format;
    const char* written_by = nullptr;   // a command that writes the file from source.wav, if not libsndfile
    const char* format_last = nullptr;  // the chunk that gives the format, moved after the sound
  } kFormats[] = {
      {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"in.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
      {"in.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
      {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
      {"in.au", SF_FORMAT_AU | SF_FORMAT_FLOAT},
      {"in.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
      {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      // FFmpeg's demuxers of these must seek: stereo 8SVX holds one channel after the other, and WavPack
      // gives its parameters at the end.
      {"in.8svx", 0, "'" TALVO_SOX "' -V1 source.wav in.8svx"},
      {"in.wv", 0, "ffmpeg -v error -i source.wav in.wv"},
      // with the index of the sound after it, as ffmpeg writes them
      {"in.m4a", 0, "ffmpeg -v error -i source.wav in.m4a"},
      {"in.mp4", 0, "ffmpeg -v error -i source.wav -c:a alac in.mp4"},
      {"in.mov", 0, "ffmpeg -v error -i source.wav in.mov"},
      {"late.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, nullptr, "fmt "},
      {"late.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, nullptr, "fmt "},
      {"late.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, nullptr, "fmt "},
  };
  SndfileHandle(directory / "source.wav", SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100)
      .write(input.data(), input.size());
  for (const auto& [name, format, written_by, format_last] : kFormats) {
    if (written_by) {
      ASSERT_EQ(run(written_by), 0) << written_by << ": " << said;
    } else {
      SndfileHandle(directory / name, SFM_WRITE, format, 2, 44100).write(input.data(), input.size());
    }
    if (format_last) {
      std::string moved = contents(directory / name);
      move_chunk_last(moved, format_last);
      std::ofstream(directory / name, std::ios::binary) << moved;
    }
    ASSERT_EQ(run("talvo-render " + std::string(name) + " reference.wav"), 0) << name << ": " << said;
    ASSERT_EQ(run("cat " + std::string(name) + " | talvo-render - out.wav"), 0) << name << ": " << said;
    EXPECT_EQ(said, "") << name;
    EXPECT_EQ(contents(directory / "out.wav"), contents(directory / "reference.wav")) << name;
    // AAC, which ffmpeg writes into these by default, pads its last frame, and FFmpeg's decoder keeps that.
    EXPECT_GE(SndfileHandle(directory / "out.wav").frames(), kFrames) << name;
    EXPECT_LT(SndfileHandle(directory / "out.wav").frames(), kFrames + 1024) << name;
  }
}

// libsndfile's names for the speakers of a mask's bits.
constexpr int kMapNames[] = {SF_CHANNEL_MAP_LEFT,
                             SF_CHANNEL_MAP_RIGHT,
                             SF_CHANNEL_MAP_CENTER,
                             SF_CHANNEL_MAP_LFE,
                             SF_CHANNEL_MAP_REAR_LEFT,
                             SF_CHANNEL_MAP_REAR_RIGHT,
                             SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                             SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
                             SF_CHANNEL_MAP_REAR_CENTER,
                             SF_CHANNEL_MAP_SIDE_LEFT,
                             SF_CHANNEL_MAP_SIDE_RIGHT};

// A channel that names no speaker, or one that an earlier channel names, which the reader puts after the
// others.
enum : uint32_t { kNoSpeaker = 31 };

// Each channel on its own; `speakers` are the file's, in its order, as bits of a mask.
samples in_mask_order(const samples& audio, const std::vector<uint32_t>& speakers) {
  std::vector<size_t> order(speakers.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, {}, [&](size_t channel) { return speakers[channel]; });
  samples sorted;
  for (size_t at = 0; at < audio.size(); at += speakers.size()) {
    for (const size_t channel : order) sorted.push_back(audio[at + channel]);
  }
  return sorted;
}

uint32_t mask_of(const std::vector<uint32_t>& speakers) {
  uint32_t mask = 0;
  for (const uint32_t bit : speakers) mask |= bit == kNoSpeaker ? 0 : 1u << bit;
  return mask;
}

// Apple's layout before the sound of a CAF or AIFF file that names no speakers: a tag, or a label for each
// channel, each with flags and three coordinates, which are left at 0.
void put_apple_layout(std::string& file, uint32_t tag, const std::vector<uint32_t>& labels = {}) {
  const bool caf = file.starts_with("caff");
  const std::string name = caf ? "chan" : "CHAN";
  const size_t size_bytes = caf ? 8 : 4, layout_at = 4 + size_bytes;
  std::string chunk = name + std::string(size_bytes + 12 + 20 * labels.size(), '\0');
  put(chunk, name, 4, chunk.size() - layout_at, size_bytes, true);
  put(chunk, name, layout_at, tag, 4, true);
  put(chunk, name, layout_at + 8, labels.size(), 4, true);
  for (size_t channel = 0; channel < labels.size(); ++channel) {
    put(chunk, name, layout_at + 12 + 20 * channel, labels[channel], 4, true);
  }
  file.insert(file.find(caf ? "data" : "SSND"), chunk);
  if (!caf) put(file, "FORM", 4, file.size() - 8, 4, true);
}

// FLAC, Vorbis and Opus fix the speakers by the count of channels, and a FLAC file may name others in a
// comment. Any other file without a mask gets the speakers of a WAV file's lowest bits, and is told so.
TEST_F(Render, ReadsTheSpeakersWhereEachFormatPutsThem) {
  constexpr int kCaf = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
  // Where the back pair and the back centre are played, as hexagonal is, and where a back centre goes beside
  // the side pair, or alone behind.
  const char* const kBackOnSide =
      "Talvo plays the back left on the side left; the back right on the side right; the back centre on the "
      "back left and the back right\n";
  const char* const kBackCentreOnBack = "Talvo plays the back centre on the back left and the back right\n";
  const char* const kBackCentreOnSide = "Talvo plays the back centre on the side left and the side right\n";
  const char* const kInnerOnFront =
      "Talvo plays the front left of centre on the front left and the centre; the front right of centre on "
      "the front right and the centre\n";
  const char* const kSideOnBack =
      "Talvo plays the side left on the back left; the side right on the back right\n";
  enum class named_by {
    kFormat,      // or not at all
    kMap,         // as libsndfile names them
    kComment,     // in FLAC, by a WAV file's mask
    kAmbisonics,  // whose channels are no speakers
    kTag,         // of Apple's, put in by hand
    kLabels,      // of Apple's, one for each channel
  };
  struct input_file {
    std::string name;
    int format;
    std::vector<uint32_t> speakers;  // in the file's order; for a file that names none, what it is taken for
    const char* said = "";           // after the input's name
    named_by how = named_by::kFormat;
    const char* moved = "";            // what is said of the speakers that the module plays elsewhere
    std::vector<uint32_t> apple = {};  // the tag, or the labels
  };
  std::vector<input_file> files = {
      {"quad.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {kFL, kFR, kBL, kBR}},
      // FFmpeg's libraries take the surround pair of five channels for the side pair.
      {"five.flac",
       SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
       {kFL, kFR, kFC, kSL, kSR},
       "",
       named_by::kFormat,
       kSideOnBack},
      {"seven.flac",
       SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
       {kFL, kFR, kFC, kLFE, kBC, kSL, kSR},
       "",
       named_by::kFormat,
       kBackCentreOnBack},
      {"eight.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {kFL, kFR, kFC, kLFE, kBL, kBR, kSL, kSR}},
      {"back-centre.flac",
       SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
       {kFL, kFR, kFC, kBC},
       "",
       named_by::kComment,
       kBackCentreOnSide},
      // libsndfile names each of these orders by a layout's tag.
      {"centre-first.caf", kCaf, {kFC, kFL, kFR}, "", named_by::kMap},
      {"quadraphonic.caf", kCaf, {kFL, kFR, kBL, kBR}, "", named_by::kMap},
      {"pentagonal.caf", kCaf, {kFL, kFR, kBL, kBR, kFC}, "", named_by::kMap},
      {"unit-6.0.caf", kCaf, {kFL, kFR, kBL, kBR, kFC, kBC}, "", named_by::kMap, kBackOnSide},
      {"mpeg-4.0-b.caf", kCaf, {kFC, kFL, kFR, kBC}, "", named_by::kMap, kBackCentreOnSide},
      {"mpeg-5.0-c.caf", kCaf, {kFL, kFC, kFR, kBL, kBR}, "", named_by::kMap},
      {"mpeg-5.0-d.caf", kCaf, {kFC, kFL, kFR, kBL, kBR}, "", named_by::kMap},
      {"mpeg-5.1-b.caf", kCaf, {kFL, kFR, kBL, kBR, kFC, kLFE}, "", named_by::kMap},
      {"mpeg-5.1-c.caf", kCaf, {kFL, kFC, kFR, kBL, kBR, kLFE}, "", named_by::kMap},
      {"mpeg-5.1-d.caf", kCaf, {kFC, kFL, kFR, kBL, kBR, kLFE}, "", named_by::kMap},
      {"dvd-18.caf", kCaf, {kFL, kFR, kBL, kBR, kLFE}, "", named_by::kMap},
      {"aac-6.0.caf", kCaf, {kFC, kFL, kFR, kBL, kBR, kBC}, "", named_by::kMap, kBackOnSide},
      {"aac-6.1.caf", kCaf, {kFC, kFL, kFR, kBL, kBR, kBC, kLFE}, "", named_by::kMap, kBackOnSide},
      // A label for each channel, which the library reads as naming none where they are not in the order of
      // the speakers' bits, or name the rear pair; the second channel of one speaker names none.
      {"labels.caf", kCaf, {kFC, kFL, kFR}, "", named_by::kLabels, "", {3, 1, 2}},
      {"rear-labels.caf",
       kCaf,
       {kFL, kFR, kFC, kLFE, kSL, kSR, kBL, kBR},
       "",
       named_by::kLabels,
       "",
       {1, 2, 3, 4, 5, 6, 33, 34}},
      {"twice.caf",
       kCaf,
       {kFL, kFR, kBL, kFC, kLFE, kNoSpeaker},
       "",
       named_by::kLabels,
       "Talvo plays channel 6 on no speaker, so it is dropped\n",
       {1, 2, 5, 3, 4, 5}},
      {"labels.aiff",
       SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
       {kFC, kFL, kFR, kBC},
       "",
       named_by::kLabels,
       kBackCentreOnSide,
       {3, 1, 2, 9}},
      {"wave-7.1.aiff",
       SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
       {kFL, kFR, kFC, kLFE, kBL, kBR, kSL, kSR},
       "",
       named_by::kTag,
       "",
       {189 << 16 | 8}},
      {"three.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {kFL, kFC, kFR}},
      {"six.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {kFL, kFC, kFR, kBL, kBR, kLFE}},
      {"eight.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {kFL, kFC, kFR, kSL, kSR, kBL, kBR, kLFE}},
      {"five.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, {kFL, kFC, kFR, kBL, kBR}},
      {"seven.opus",
       SF_FORMAT_OGG | SF_FORMAT_OPUS,
       {kFL, kFC, kFR, kSL, kSR, kBC, kLFE},
       "",
       named_by::kFormat,
       kBackCentreOnBack},
      {"four.wav",
       SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       {kFL, kFR, kFC, kLFE},
       " does not say which speakers its 4 channels are for, so they are taken for the front left, the front "
       "right, the centre and the LFE\n"},
      {"four.au", SF_FORMAT_AU | SF_FORMAT_FLOAT, {kFL, kFR, kFC, kLFE}, " does not say"},
      // Mono, whose format chunk has more than a mask would take, and none.
      {"adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, {kFC}},
      {"eight.au",
       SF_FORMAT_AU | SF_FORMAT_FLOAT,
       {kFL, kFR, kFC, kLFE, kBL, kBR, kSL, kSR},
       " does not say which speakers its 8 channels are for, so they are taken for the front left, the front "
       "right, the centre, the LFE, the back left, the back right, the side left and the side right\n"},
      {"ambisonic.caf",
       SF_FORMAT_CAF | SF_FORMAT_FLOAT,
       {kFL, kFR, kFC, kLFE},
       " does not say",
       named_by::kAmbisonics},
      // Vorbis beyond eight channels, and Opus in its mapping family 255, leave the order to the application.
      {"nine.ogg",
       SF_FORMAT_OGG | SF_FORMAT_VORBIS,
       {kFL, kFR, kFC, kLFE, kBL, kBR, kFLC, kFRC, kBC},
       " does not"},
      {"nine.opus",
       SF_FORMAT_OGG | SF_FORMAT_OPUS,
       {kFL, kFR, kFC, kLFE, kBL, kBR, kFLC, kFRC, kBC},
       " does not"},
  };
  // The tags of Apple's that the library reads in the order of the speakers' bits, with the surround pair for
  // the side pair, or not at all, each in a CAF file. A rear pair makes the surround pair the side pair.
  const struct {
    uint32_t tag;
    std::vector<uint32_t> speakers;
    const char* moved = "";
  } kTags[] = {
      {110 << 16 | 6, {kFL, kFR, kBL, kBR, kFC, kBC}, kBackOnSide},  // hexagonal
      // octagonal
      {111 << 16 | 8,
       {kFL, kFR, kBL, kBR, kFC, kBC, kSL, kSR},
       "Talvo plays the back centre on the side left and the side right; the side left on the back left; the "
       "side right on the back right\n"},
      {118 << 16 | 5, {kFL, kFR, kBL, kBR, kFC}},                                   // MPEG 5.0 B
      {125 << 16 | 7, {kFL, kFR, kFC, kLFE, kBL, kBR, kBC}, kBackOnSide},           // MPEG 6.1 A
      {127 << 16 | 8, {kFC, kFLC, kFRC, kFL, kFR, kBL, kBR, kLFE}, kInnerOnFront},  // MPEG 7.1 B
      {129 << 16 | 8, {kFL, kFR, kBL, kBR, kFC, kLFE, kFLC, kFRC}, kInnerOnFront},  // Emagic's 7.1
      // SMPTE DTV
      {130 << 16 | 8,
       {kFL, kFR, kFC, kLFE, kBL, kBR, kNoSpeaker, kNoSpeaker},
       "Talvo plays channel 7 on the side left; channel 8 on the side right\n"},
      {135 << 16 | 5, {kFL, kFR, kLFE, kBL, kBR}},           // DVD 6
      {140 << 16 | 7, {kFL, kFR, kSL, kSR, kFC, kBL, kBR}},  // AudioUnit 7.0
      {143 << 16 | 7, {kFC, kFL, kFR, kSL, kSR, kBL, kBR}},  // AAC 7.0
      // AAC octagonal
      {144 << 16 | 8,
       {kFC, kFL, kFR, kSL, kSR, kBL, kBR, kBC},
       "Talvo plays the back centre on the side left and the side right; the side left on the back left; the "
       "side right on the back right\n"},
      // TMH 10.2 standard
      {145 << 16 | 16,
       {kFL, kFR, kFC, kTFC, kSL, kSR, kBL, kBR, kTFL, kTFR, kNoSpeaker, kNoSpeaker, kNoSpeaker, kBC, kLFE,
        kNoSpeaker},
       "Talvo plays the back centre on the side left and the side right; the side left on the back left; the "
       "side right on the back right; the top front left on the front left; the top front centre on the "
       "centre; the top front right on the front right\n"
       "talvo-render: Talvo plays channel 11, channel 12, channel 13 and channel 16 on no speaker, so they "
       "are dropped\n"},
      // TMH 10.2 full
      {146 << 16 | 21,
       {kFL,  kFR,        kFC,  kTFC,       kSL,        kSR,        kBL,
        kBR,  kTFL,       kTFR, kNoSpeaker, kNoSpeaker, kNoSpeaker, kBC,
        kLFE, kNoSpeaker, kFLC, kFRC,       kNoSpeaker, kNoSpeaker, kNoSpeaker},
       "Talvo plays the front left of centre on the front left and the centre; the front right of centre on "
       "the front right and the centre; the back centre on the side left and the side right; the side left "
       "on the back left; the side right on the back right; the top front left on the front left; the top "
       "front centre on the centre; the top front right on the front right\n"
       "talvo-render: Talvo plays channel 11, channel 12, channel 13, channel 16, channel 19, channel 20 and "
       "channel 21 on no speaker, so they are dropped\n"},
      {148 << 16 | 7, {kFL, kFR, kBL, kBR, kFC, kFLC, kFRC}, kInnerOnFront},  // AudioUnit 7.0 front
      {150 << 16 | 3, {kFL, kFC, kFR}},                                       // AC-3 3.0
      {151 << 16 | 4, {kFL, kFC, kFR, kBC}, kBackCentreOnSide},               // AC-3 3.1
      {152 << 16 | 4, {kFL, kFC, kFR, kLFE}},                                 // AC-3 3.0.1
      {153 << 16 | 4, {kFL, kFR, kBC, kLFE}, kBackCentreOnSide},              // AC-3 2.1.1
      {154 << 16 | 5, {kFL, kFC, kFR, kBC, kLFE}, kBackCentreOnSide},         // AC-3 3.1.1
      {155 << 16 | 6, {kFL, kFC, kFR, kBL, kBR, kBC}, kBackOnSide},           // E-AC-3 6.0 A
      {156 << 16 | 7, {kFL, kFC, kFR, kSL, kSR, kBL, kBR}},                   // E-AC-3 7.0 A
      {157 << 16 | 7, {kFL, kFC, kFR, kBL, kBR, kLFE, kBC}, kBackOnSide},     // E-AC-3 6.1 A
      // E-AC-3 6.1 B
      {158 << 16 | 7,
       {kFL, kFC, kFR, kBL, kBR, kLFE, kTC},
       "Talvo plays the top centre on the front left, the front right, the side left and the side right\n"},
      // E-AC-3 6.1 C
      {159 << 16 | 7,
       {kFL, kFC, kFR, kBL, kBR, kLFE, kTFC},
       "Talvo plays the top front centre on the centre\n"},
      {160 << 16 | 8, {kFL, kFC, kFR, kSL, kSR, kLFE, kBL, kBR}},                   // E-AC-3 7.1 A
      {161 << 16 | 8, {kFL, kFC, kFR, kBL, kBR, kLFE, kFLC, kFRC}, kInnerOnFront},  // E-AC-3 7.1 B
      {162 << 16 | 8, {kFL, kFC, kFR, kBL, kBR, kLFE, kSL, kSR}},                   // E-AC-3 7.1 C
      // E-AC-3 7.1 D
      {163 << 16 | 8,
       {kFL, kFC, kFR, kBL, kBR, kLFE, kNoSpeaker, kNoSpeaker},
       "Talvo plays channel 7 on the side left; channel 8 on the side right\n"},
      // E-AC-3 7.1 E
      {164 << 16 | 8,
       {kFL, kFC, kFR, kBL, kBR, kLFE, kTFL, kTFR},
       "Talvo plays the top front left on the front left; the top front right on the front right\n"},
      // E-AC-3 7.1 F
      {165 << 16 | 8,
       {kFL, kFC, kFR, kBL, kBR, kLFE, kBC, kTC},
       "Talvo plays the back left on the side left; the back right on the side right; the back centre on the "
       "back left and the back right; the top centre on the front left, the front right, the side left and "
       "the side right\n"},
      // E-AC-3 7.1 G
      {166 << 16 | 8,
       {kFL, kFC, kFR, kBL, kBR, kLFE, kBC, kTFC},
       "Talvo plays the back left on the side left; the back right on the side right; the back centre on the "
       "back left and the back right; the top front centre on the centre\n"},
      // E-AC-3 7.1 H
      {167 << 16 | 8,
       {kFL, kFC, kFR, kBL, kBR, kLFE, kTC, kTFC},
       "Talvo plays the top centre on the front left, the front right, the side left and the side right; the "
       "top front centre on the centre\n"},
      {168 << 16 | 4, {kFC, kFL, kFR, kLFE}},                            // DTS 3.1
      {169 << 16 | 5, {kFC, kFL, kFR, kBC, kLFE}, kBackCentreOnSide},    // DTS 4.1
      {170 << 16 | 6, {kFLC, kFRC, kFL, kFR, kBL, kBR}, kInnerOnFront},  // DTS 6.0 A
      // DTS 6.0 B
      {171 << 16 | 6,
       {kFC, kFL, kFR, kBL, kBR, kTC},
       "Talvo plays the top centre on the front left, the front right, the side left and the side right\n"},
      {172 << 16 | 6, {kFC, kBC, kFL, kFR, kBL, kBR}, kBackOnSide},            // DTS 6.0 C
      {173 << 16 | 7, {kFLC, kFRC, kFL, kFR, kBL, kBR, kLFE}, kInnerOnFront},  // DTS 6.1 A
      // DTS 6.1 B
      {174 << 16 | 7,
       {kFC, kFL, kFR, kBL, kBR, kTC, kLFE},
       "Talvo plays the top centre on the front left, the front right, the side left and the side right\n"},
      {175 << 16 | 7, {kFC, kBC, kFL, kFR, kBL, kBR, kLFE}, kBackOnSide},           // DTS 6.1 C
      {176 << 16 | 7, {kFLC, kFC, kFRC, kFL, kFR, kBL, kBR}, kInnerOnFront},        // DTS 7.0
      {177 << 16 | 8, {kFLC, kFC, kFRC, kFL, kFR, kBL, kBR, kLFE}, kInnerOnFront},  // DTS 7.1
      // DTS 8.0 A
      {178 << 16 | 8,
       {kFLC, kFRC, kFL, kFR, kSL, kSR, kBL, kBR},
       "Talvo plays the front left of centre on the front left and the centre; the front right of centre "
       "on the front right and the centre; the side left on the back left; the side right on the back "
       "right\n"},
      // DTS 8.0 B
      {179 << 16 | 8,
       {kFLC, kFC, kFRC, kFL, kFR, kBL, kBC, kBR},
       "Talvo plays the front left of centre on the front left and the centre; the front right of centre on "
       "the front right and the centre; the back centre on the side left and the side right\n"},
      // DTS 8.1 A
      {180 << 16 | 9,
       {kFLC, kFRC, kFL, kFR, kSL, kSR, kBL, kBR, kLFE},
       "Talvo plays the front left of centre on the front left and the centre; the front right of centre "
       "on the front right and the centre; the side left on the back left; the side right on the back "
       "right\n"},
      // DTS 8.1 B
      {181 << 16 | 9,
       {kFLC, kFC, kFRC, kFL, kFR, kBL, kBC, kBR, kLFE},
       "Talvo plays the front left of centre on the front left and the centre; the front right of centre on "
       "the front right and the centre; the back centre on the side left and the side right\n"},
      {182 << 16 | 7, {kFC, kFL, kFR, kBL, kBR, kLFE, kBC}, kBackOnSide},  // DTS 6.1 D
      {183 << 16 | 8, {kFC, kFL, kFR, kSL, kSR, kBL, kBR, kLFE}},          // AAC 7.1 B
      // AAC 7.1 C
      {184 << 16 | 8,
       {kFC, kFL, kFR, kBL, kBR, kLFE, kTFL, kTFR},
       "Talvo plays the top front left on the front left; the top front right on the front right\n"},
      {185 << 16 | 4, {kFL, kFR, kBL, kBR}},                               // WAVE 4.0 B
      {186 << 16 | 5, {kFL, kFR, kFC, kBL, kBR}},                          // WAVE 5.0 B
      {187 << 16 | 6, {kFL, kFR, kFC, kLFE, kBL, kBR}},                    // WAVE 5.1 B
      {188 << 16 | 7, {kFL, kFR, kFC, kLFE, kBC, kBL, kBR}, kBackOnSide},  // WAVE 6.1
      {189 << 16 | 8, {kFL, kFR, kFC, kLFE, kBL, kBR, kSL, kSR}},          // WAVE 7.1
      // Atmos 7.1.4
      {192 << 16 | 12,
       {kFL, kFR, kFC, kLFE, kSL, kSR, kBL, kBR, kTFL, kTFR, kTBL, kTBR},
       "Talvo plays the top front left on the front left; the top front right on the front right; the top "
       "back left on the back left; the top back right on the back right\n"},
      // Atmos 9.1.6
      {193 << 16 | 16,
       {kFL, kFR, kFC, kLFE, kSL, kSR, kBL, kBR, kNoSpeaker, kNoSpeaker, kTFL, kTFR, kNoSpeaker, kNoSpeaker,
        kTBL, kTBR},
       "Talvo plays the top front left on the front left; the top front right on the front right; the top "
       "back left on the back left; the top back right on the back right\n"
       "talvo-render: Talvo plays channel 9, channel 10, channel 13 and channel 14 on no speaker, so they "
       "are dropped\n"},
      // Atmos 5.1.2
      {194 << 16 | 8,
       {kFL, kFR, kFC, kLFE, kBL, kBR, kNoSpeaker, kNoSpeaker},
       "Talvo plays channel 7 on the side left; channel 8 on the side right\n"},
      // Atmos 5.1.4
      {195 << 16 | 10,
       {kFL, kFR, kFC, kLFE, kBL, kBR, kTFL, kTFR, kTBL, kTBR},
       "Talvo plays the top front left on the front left; the top front right on the front right; the top "
       "back left on the back left; the top back right on the back right\n"},
  };
  for (const auto& [tag, speakers, moved] : kTags) {
    files.push_back(
        {"tag-" + std::to_string(tag >> 16) + ".caf", kCaf, speakers, "", named_by::kTag, moved, {tag}});
  }
  for (const auto& [name, format, speakers, said_after_name, how, moved, apple] : files) {
    const size_t channels = speakers.size();
    std::vector<samples> tones;
    for (size_t channel = 0; channel < channels; ++channel) {
      tones.push_back(sine(6000, 48000, 200 + 150 * channel, -20));
    }
    char comment[64];
    std::snprintf(comment, sizeof comment, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x%X", mask_of(speakers));
    {
      SndfileHandle file(directory / name, SFM_WRITE, format, channels, 48000);
      if (how == named_by::kComment) {
        file.setString(SF_STR_COMMENT, std::string(std::strlen(comment) - 8, 'x').c_str());
      }
      std::vector<int> map = {SF_CHANNEL_MAP_AMBISONIC_B_W, SF_CHANNEL_MAP_AMBISONIC_B_X,
                              SF_CHANNEL_MAP_AMBISONIC_B_Y, SF_CHANNEL_MAP_AMBISONIC_B_Z};
      if (how == named_by::kMap) {
        map.clear();
        for (const uint32_t bit : speakers) map.push_back(kMapNames[bit]);
      }
      if (how == named_by::kMap || how == named_by::kAmbisonics) {
        ASSERT_TRUE(file.command(SFC_SET_CHANNEL_MAP_INFO, map.data(), map.size() * sizeof(int)));
      }
      file.write(interleave(tones).data(), 6000 * channels);
    }
    std::string whole = contents(directory / name);
    if (how == named_by::kComment) {  // in place of libsndfile's comment, which is as long
      whole.replace(whole.find("comment=x"), std::strlen(comment), comment);
    }
    if (how == named_by::kTag) put_apple_layout(whole, apple.front());
    if (how == named_by::kLabels) put_apple_layout(whole, 0, apple);
    std::ofstream(directory / name, std::ios::binary) << whole;
    const samples decoded = read(name);
    const samples expected =
        rendered(in_mask_order(decoded, speakers), {uint32_t(channels), mask_of(speakers)}, kLayout71);
    for (const auto& [command, input] : std::initializer_list<std::pair<std::string, std::string>>{
             {"talvo-render --layout 7.1 " + std::string(name) + " out.wav", name},
             {"cat " + std::string(name) + " | talvo-render --layout 7.1 - out.wav", "standard input"},
             // the first page in two writes, as a slow writer gives it
             {"{ head -c 30 " + std::string(name) + "; sleep 0.1; tail -c +31 " + std::string(name) +
                  "; } | talvo-render --layout 7.1 - out.wav",
              "standard input"}}) {
      if (command.starts_with("{") && !std::string_view(name).ends_with(".opus")) continue;
      ASSERT_EQ(run(command), 0) << command << ": " << said;
      if (*said_after_name == '\0') {
        EXPECT_EQ(said, *moved == '\0' ? "" : "talvo-render: " + std::string(moved)) << command;
      } else {
        EXPECT_THAT(said, testing::StartsWith("talvo-render: " + input + said_after_name)) << command;
      }
      // Two decoders of a lossy format round alike only within a float's precision.
      const float tolerance = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ? 1e-5f : 0;
      EXPECT_THAT(read("out.wav"), testing::Pointwise(testing::FloatNear(tolerance), expected)) << command;
    }
  }
  // Opus' ambisonics name no speakers, nor the stereo pair beside them, which is heard with them.
  ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=duration=0.1 -ac 6 -c:a libopus -mapping_family 2 "
                "ambisonic.opus && talvo-render ambisonic.opus out.wav"),
            0)
      << said;
  EXPECT_THAT(said,
              testing::StartsWith("talvo-render: ambisonic.opus does not say which speakers its 6 channels"));
}

// ffmpeg names the speakers of AIFF and CAF in a chunk of their own, by a tag or by a WAV file's mask.
TEST_F(Render, ReadsTheSpeakersThatAiffAndCafName) {
  const std::vector<int> k51 = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                                SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
  const struct {
    const char* name;
    const char* layout;  // ffmpeg's name, and talvo-render's where it has it
    std::vector<int> speakers;
    const char* moved = "";  // what is said of the speakers that the module plays elsewhere
    uint32_t tag = 0;        // put in place of ffmpeg's
  } kFiles[] = {
      {"quad.aiff",
       "quad",
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT}},
      {"five.aiff",
       "5.0",
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_REAR_LEFT,
        SF_CHANNEL_MAP_REAR_RIGHT}},
      {"five-one.caf", "5.1", k51},
      {"six.caf",
       "6.1",
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
        SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
       "talvo-render: Talvo plays the back centre on the back left and the back right\n"},
      {"hexagonal.caf",
       "hexagonal",
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_REAR_LEFT,
        SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_REAR_CENTER},
       "talvo-render: Talvo plays the back left on the side left; the back right on the side right; the back "
       "centre on the back left and the back right\n"},
      // ffmpeg tags its 7.1 with MPEG 7.1 C, and the wide pair with the side pair with MPEG 7.1 A, as it
      // reads those tags: in a WAV file's order.
      {"seven.caf",
       "7.1",
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
        SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
        SF_CHANNEL_MAP_SIDE_RIGHT}},
      {"wide.caf",
       "7.1(wide-side)",
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
        SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, SF_CHANNEL_MAP_SIDE_LEFT,
        SF_CHANNEL_MAP_SIDE_RIGHT},
       "talvo-render: Talvo plays the front left on the side left; the front right on the side right; the "
       "front left of centre on the front left; the front right of centre on the front right; the side left "
       "on the back left; the side right on the back right\n"},
      // Tagged as quad, with six channels: named by no layout, and read in a WAV file's order.
      {"miscounted.caf", "5.1", k51, "", 108 << 16 | 4},
  };
  for (const auto& [name, layout, speakers, moved, tag] : kFiles) {
    std::vector<samples> tones;
    for (size_t channel = 0; channel < speakers.size(); ++channel) {
      tones.push_back(sine(6000, 48000, 200 + 150 * channel, -20));
    }
    const samples input = interleave(tones);
    write_input(input, 48000, speakers);
    ASSERT_EQ(run("ffmpeg -v error -y -i in.wav -c:a pcm_f32be -af 'aformat=channel_layouts=" +
                  std::string(layout) + "' " + name),
              0)
        << said;
    if (tag != 0) {
      std::string whole = contents(directory / name);
      put(whole, "chan", 12, tag, 4, true);
      std::ofstream(directory / name, std::ios::binary) << whole;
    }
    // Passed as it is onto a WAV file that names the same speakers.
    for (const auto& [command, source] : std::initializer_list<std::pair<std::string, std::string>>{
             {"talvo-render --bypass --layout 7.1 " + std::string(name) + " out.wav", name},
             {"cat " + std::string(name) + " | talvo-render --bypass --layout 7.1 - out.wav",
              "standard input"}}) {
      ASSERT_EQ(run(command + " && talvo-render --bypass --layout 7.1 in.wav reference.wav"), 0)
          << command << ": " << said;
      const std::string unnamed =
          tag == 0
              ? ""
              : "talvo-render: " + source +
                    " does not say which speakers its 6 channels are for, so they are taken for the front "
                    "left, the front right, the centre, the LFE, the back left and the back right\n";
      EXPECT_EQ(said, unnamed + moved + moved) << command;
      EXPECT_EQ(read("out.wav"), read("reference.wav")) << command;
    }
  }
}

// What talvo-render says of a layout that the module refuses: that of stereo, 5.1 with either surround pair
// or 7.1 is taken as it is, in 2, 6 or 8 channels only, and a layout that names a speaker for each channel,
// or none, is taken.
TEST_F(Render, KnowsWhichLayoutsTheModuleRefuses) {
  for (const uint32_t mask : {0x3u, 0x3Fu, 0x60Fu, 0x63Fu, 0x7u, 0x33u, 0x0u}) {
    for (uint32_t channels = std::max(1, std::popcount(mask)); channels <= 10; ++channels) {
      const bool as_it_is = mask == 0x3 || mask == 0x3F || mask == 0x60F || mask == 0x63F;
      const bool taken = !as_it_is || channels == 2 || channels == 6 || channels == 8;
      for (const stream_layout output : {kLayoutMono, kLayoutStereo, kLayout51, kLayout71}) {
        const com_ptr<IClarovisTalvoCirra> processor = create_processor();
        const module_settings settings = render_settings({channels, mask}, output);
        ASSERT_EQ(initialize(*processor, settings), S_OK);
        ASSERT_EQ(configure(*processor, settings), S_OK);
        EXPECT_EQ(stream_reset(*processor, settings) == S_OK, taken)
            << channels << " channels, mask " << mask << ", to " << output.channels;
      }
    }
  }
}

// Talvo takes a mask that names speakers above the side pair, and plays them on the layer beneath. It drops
// the channels past the mask's bits, and the LFE where the output has none.
TEST_F(Render, HandsTheModuleTheWholeMaskAndSaysWhatIsDropped) {
  constexpr int kFiveOne[] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                              SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
  const auto with = [&](std::initializer_list<int> more) {
    std::vector<int> speakers(std::begin(kFiveOne), std::end(kFiveOne));
    speakers.insert(speakers.end(), more);
    return speakers;
  };
  const std::vector<int> kSevenOneFour =
      with({SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT, SF_CHANNEL_MAP_TOP_FRONT_LEFT,
            SF_CHANNEL_MAP_TOP_FRONT_RIGHT, SF_CHANNEL_MAP_TOP_REAR_LEFT, SF_CHANNEL_MAP_TOP_REAR_RIGHT});
  // Every channel from the 19th.
  const auto past_the_mask = [](size_t channels) {
    std::vector<size_t> dropped;
    for (size_t channel = 18; channel < channels; ++channel) dropped.push_back(channel);
    return dropped;
  };
  const auto numbered = [](size_t first, size_t last) {
    std::string names;
    for (size_t channel = first; channel <= last; ++channel)
      names += "channel " + std::to_string(channel) + ", ";
    return names.substr(0, names.size() - 2);
  };
  const std::string lfe_dropped = "talvo-render: Talvo plays the LFE on no speaker, so it is dropped\n";
  const std::string heights =
      "the top front left on the front left; the top front right on the front right; the top back left on "
      "the back left; the top back right on the back right";
  const std::string sides = "the side left on the back left; the side right on the back right; ";
  const std::map<std::string, stream_layout> kOutputs = {{"mono", kLayoutMono},
                                                         {"stereo", kLayoutStereo},
                                                         {"quad", {4, 0x33}},
                                                         {"5.1", kLayout51},
                                                         {"7.1", kLayout71}};
  const struct {
    std::vector<int> speakers;  // as libsndfile names them; none for a WAV file without a mask
    stream_layout layout;       // as the mask names them
    // What the engine never gets. The LFE, which a stereo output lacks, still steers the leveller.
    std::vector<size_t> dropped;
    const char* output;
    std::string said;
  } kCases[] = {
      {with({SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT}),
       {8, 0x503F},
       {},
       "7.1",
       "talvo-render: Talvo plays the top front left on the front left; the top front right on the front "
       "right\n"},
      {with({SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT, SF_CHANNEL_MAP_TOP_REAR_LEFT,
             SF_CHANNEL_MAP_TOP_REAR_RIGHT}),
       {10, 0x2D03F},
       {},
       "stereo",
       lfe_dropped},
      // Carried as 7.1, as the layer beneath its heights is.
      {kSevenOneFour, {12, 0x2D63F}, {}, "7.1", "talvo-render: Talvo plays " + heights + "\n"},
      {kSevenOneFour, {12, 0x2D63F}, {}, "5.1", "talvo-render: Talvo plays " + sides + heights + "\n"},
      {kSevenOneFour,
       {12, 0x2D63F},
       {},
       "quad",
       "talvo-render: Talvo plays the centre on the front left and the front right; " + sides + heights +
           "\n" + lfe_dropped},
      {kSevenOneFour, {12, 0x2D63F}, {}, "mono", lfe_dropped},
      {{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_TOP_CENTER}, {3, 0x803}, {}, "stereo", ""},
      // Carried as 5.1, whose front speakers and centre play the front pair's inner speakers, with the side
      // pair and the back centre added into the back pair, and the heights on the speakers beneath them.
      {{},
       {16, 0xFFFF},
       {},
       "7.1",
       "Talvo plays the front left of centre on the front left and the centre; the front right of centre on "
       "the front right and the centre; the back centre on the side left and the side right; the side left "
       "on the back left; the side right on the back right; the top centre on the front left, the front "
       "right, "
       "the side left and the side right; the top front left on the front left; the top front centre on the "
       "centre; the top front right on the front right; the top back left on the back left\n"},
      // The channels past the mask's bits are probed together, while none of them is heard.
      {{},
       {40, 0x3FFFF},
       past_the_mask(40),
       "stereo",
       "talvo-render: Talvo plays the LFE, " + numbered(19, 39) +
           " and channel 40 on no speaker, so they are dropped\n"},
  };
  for (const auto& [speakers, layout, dropped, output, message] : kCases) {
    const samples input = white_noise(layout.channels * 6000, -20);
    if (speakers.empty()) {
      write_without_mask(input, 48000, layout.channels);
    } else {
      write_input(input, 48000, speakers);
    }
    samples heard = input;
    for (size_t at = 0; at < heard.size(); at += layout.channels) {
      for (const size_t channel : dropped) heard[at + channel] = 0;
    }
    const samples expected = rendered(heard, layout, kOutputs.at(output));
    for (const std::string& command :
         {"talvo-render --layout " + std::string(output) + " in.wav out.wav",
          "cat in.wav | talvo-render --layout " + std::string(output) + " - out.wav"}) {
      ASSERT_EQ(run(command), 0) << command << ": " << said;
      EXPECT_THAT(said, testing::EndsWith(message)) << command;
      // Before it, a file without a mask is told what its channels are taken for.
      EXPECT_EQ(said.find("does not say which speakers") != std::string::npos, speakers.empty())
          << command << ": " << said;
      EXPECT_EQ(std::ranges::count(said, '\n'), std::ranges::count(message, '\n') + speakers.empty())
          << command << ": " << said;
      EXPECT_EQ(read("out.wav"), expected) << command;
    }
  }
}

// A channel that the module plays elsewhere than on its own speaker, which the output has, or folds into
// others where an output of more than two channels lacks it, or plays at all while it names none, is told of,
// processed or with --bypass. Each move is measured through the module, one channel at a time, and the
// speakers that play it are those within 30 dB of the loudest.
TEST_F(Render, SaysWhereTheModulePlaysAChannelOnAnotherSpeaker) {
  const std::string wide_front =
      "Talvo plays the front left on the side left; the front right on the side right; the front left of "
      "centre on the front left; the front right of centre on the front right; the side left on the back "
      "left; the side right on the back right\n";
  const std::string back_pair =
      "Talvo plays the back left on the side left; the back right on the side right; the back centre on the "
      "back left and the back right\n";
  const std::string side_pair =
      "Talvo plays the side left on the back left; the side right on the back right\n";
  const std::string inner_front =
      "Talvo plays the front left of centre on the front left and the centre; the front right of centre on "
      "the front right and the centre\n";
  // Three speakers in one: the back left gets its own, the back centre and the side left.
  const std::string into_back =
      "Talvo plays the back centre on the back left and the back right; the side left on the back left; the "
      "side right on the back right\n";
  const stream_layout quad = {4, 0x33};
  const struct {
    stream_layout input;  // its channels follow the mask's bits, and those past them name no speaker
    const char* options;
    stream_layout output;
    std::vector<std::pair<size_t, std::vector<size_t>>> moves;  // of an input channel, to the output's
    std::string said;
  } kCases[] = {
      {{8, 0x6CF},
       "--layout 7.1",
       kLayout71,
       {{0, {6}}, {1, {7}}, {4, {0}}, {5, {1}}, {6, {4}}, {7, {5}}},
       wide_front},
      {{7, 0x6C7},
       "--bypass --layout 7.1",
       kLayout71,
       {{0, {6}}, {1, {7}}, {3, {0}}, {4, {1}}, {5, {4}}, {6, {5}}},
       wide_front},
      {{6, 0x137}, "--layout 7.1", kLayout71, {{3, {6}}, {4, {7}}, {5, {4, 5}}}, back_pair},  // hexagonal
      {{7, 0x13F}, "--bypass --layout 7.1", kLayout71, {{4, {6}}, {5, {7}}, {6, {4, 5}}}, back_pair},
      {{6, 0x60F}, "--layout 7.1", kLayout71, {{4, {4}}, {5, {5}}}, side_pair},
      {{6, 0x60F}, "--bypass --layout 7.1", kLayout71, {{4, {4}}, {5, {5}}}, side_pair},
      {{5, 0xC7}, "--layout 5.1", kLayout51, {{3, {0, 2}}, {4, {1, 2}}}, inner_front},
      {{5, 0xC7}, "--bypass --layout 5.1", kLayout51, {{3, {0, 2}}, {4, {1, 2}}}, inner_front},
      {{9, 0x73F}, "--layout 5.1", kLayout51, {{6, {4, 5}}, {7, {4}}, {8, {5}}}, into_back},
      {{6, 0x3F},
       "--layout quad",
       quad,
       {{2, {0, 1}}},
       "Talvo plays the centre on the front left and the front right\n"
       "talvo-render: Talvo plays the LFE on no speaker, so it is dropped\n"},
      // Stereo folds the rest into its two speakers, as a downmix does, without a word.
      {{8, 0x3F},
       "",
       kLayoutStereo,
       {{2, {0, 1}}, {4, {0}}, {6, {0}}, {7, {1}}},
       "Talvo plays channel 7 on the left; channel 8 on the right\n"
       "talvo-render: Talvo plays the LFE on no speaker, so it is dropped\n"},
  };
  for (const auto& [layout, options, output, moves, message] : kCases) {
    const bool bypass = std::string(options).starts_with("--bypass");
    module_settings settings = render_settings(layout, output);
    settings.limit = bypass;
    for (const auto& [from, to] : moves) {
      std::vector<samples> alone(layout.channels, samples(6000));
      alone[from] = white_noise(6000, -20);
      std::vector<double> energy;
      const samples heard = module_rig(settings).process_aligned(interleave(alone));
      for (size_t channel = 0; channel < output.channels; ++channel) {
        energy.push_back(std::pow(10, level_db(channel_of(heard, output.channels, channel)) / 10));
      }
      std::vector<size_t> playing;
      for (size_t channel = 0; channel < output.channels; ++channel) {
        if (energy[channel] >= 1e-3 * std::ranges::max(energy)) playing.push_back(channel);
      }
      EXPECT_EQ(playing, to) << options << " " << layout.mask << ", channel " << from;
    }

    // The same mask in each format that has one, which the library drops where it names fewer speakers.
    const samples input = white_noise(layout.channels * 6000, -20);
    const auto with_mask = [&](const char* name, int format) {
      SndfileHandle(directory / name, SFM_WRITE, format | SF_FORMAT_FLOAT, layout.channels, 48000)
          .write(input.data(), input.size());
      std::string whole = contents(directory / name);
      put(whole, "fmt ", 28, layout.mask, 4);  // 20 bytes into the chunk of WAVE_FORMAT_EXTENSIBLE
      std::ofstream(directory / name, std::ios::binary) << whole;
      return whole;
    };
    std::ofstream(directory / "in.w64", std::ios::binary) << wave64_of(with_mask("in.wav", SF_FORMAT_WAVEX));
    with_mask("in.rf64", SF_FORMAT_RF64);
    for (const std::string name : {"in.wav", "in.rf64", "in.w64"}) {
      for (const std::string& command :
           {"talvo-render " + std::string(options) + " " + name + " out.wav",
            "cat " + name + " | talvo-render " + std::string(options) + " - out.wav"}) {
        ASSERT_EQ(run(command), 0) << command << ": " << said;
        EXPECT_EQ(said, "talvo-render: " + message) << command;
        EXPECT_EQ(read("out.wav"), module_rig(settings).process_aligned(input)) << command;
      }
    }
  }
}

// Where the engine does not run, the chain copies the front pair, or mono on the left.
TEST_F(Render, NamesEveryChannelOfAFileWithoutAMask) {
  const std::vector<std::string> kSpeakers = {"the front left",
                                              "the front right",
                                              "the centre",
                                              "the LFE",
                                              "the back left",
                                              "the back right",
                                              "the front left of centre",
                                              "the front right of centre",
                                              "the back centre",
                                              "the side left",
                                              "the side right",
                                              "the top centre",
                                              "the top front left",
                                              "the top front centre",
                                              "the top front right",
                                              "the top back left",
                                              "the top back centre",
                                              "the top back right"};
  const auto listed = [](std::vector<std::string> names) {
    const std::string last = names.back();
    names.pop_back();
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list + " and " + last;
  };
  // Past the 64 channels that libswresample converts, in every kind of sample that a WAV file holds.
  const std::pair<size_t, int> kFiles[] = {
      {31, SF_FORMAT_FLOAT},  {32, SF_FORMAT_FLOAT},  {33, SF_FORMAT_FLOAT},   {64, SF_FORMAT_FLOAT},
      {65, SF_FORMAT_PCM_U8}, {65, SF_FORMAT_PCM_16}, {65, SF_FORMAT_PCM_24},  {65, SF_FORMAT_PCM_32},
      {65, SF_FORMAT_FLOAT},  {65, SF_FORMAT_DOUBLE}, {512, SF_FORMAT_PCM_16},
  };
  for (const auto& [channels, kind] : kFiles) {
    write_without_mask(white_noise(channels * 3000, -20), 24000, channels, kind);
    const samples input = read("in.wav");
    ASSERT_EQ(run("talvo-render in.wav out.wav"), 0) << channels << ": " << said;
    std::vector<std::string> dropped(kSpeakers.begin() + 2, kSpeakers.end());
    for (size_t channel = kSpeakers.size() + 1; channel <= channels; ++channel) {
      dropped.push_back("channel " + std::to_string(channel));
    }
    EXPECT_EQ(said,
              "talvo-render: in.wav does not say which speakers its " + std::to_string(channels) +
                  " channels are for, so they are taken for " + listed(kSpeakers) +
                  ", and from channel 19 on for none\n"
                  "talvo-render: the engine does not process 24000 Hz, so only the channels are adapted: "
                  "the front left and the front right pass as they are; " +
                  listed(dropped) + " are dropped\n");
    samples front;
    for (size_t at = 0; at < input.size(); at += channels) {
      front.insert(front.end(), {input[at], input[at + 1]});
    }
    EXPECT_EQ(read("out.wav"), front) << channels << " channels of " << kind;
  }
  // Vorbis, whose decoder gives each channel apart, as libvorbis decodes it for sox in 16 bits.
  write_without_mask(white_noise(65 * 3000, -20), 24000, 65);
  const std::string sox = "'" TALVO_SOX "' -V1 ";
  ASSERT_EQ(run(sox + "in.wav many.ogg && " + sox + "many.ogg -e floating-point decoded.wav && " +
                "talvo-render many.ogg out.wav"),
            0)
      << said;
  const samples decoded = read("decoded.wav");
  samples front;
  for (size_t at = 0; at < decoded.size(); at += 65)
    front.insert(front.end(), {decoded[at], decoded[at + 1]});
  EXPECT_THAT(read("out.wav"), testing::Pointwise(testing::FloatNear(1e-4f), front));

  const samples mono = white_noise(3000, -20);
  write_without_mask(mono, 24000, 1);
  ASSERT_EQ(run("talvo-render in.wav out.wav"), 0) << said;
  EXPECT_EQ(said,
            "talvo-render: the engine does not process 24000 Hz, so only the channels are adapted: mono "
            "plays on the left only\n");
  samples left;
  for (const float sample : mono) left.insert(left.end(), {sample, 0});
  EXPECT_EQ(read("out.wav"), left);
  ASSERT_EQ(run("talvo-render --layout mono in.wav out.wav"), 0) << said;
  EXPECT_EQ(said, "talvo-render: the engine does not process 24000 Hz, so the sound passes as it is\n");
  EXPECT_EQ(read("out.wav"), mono);
}

// The samples of a raw stream of floats in the machine's order, as ffmpeg and sox give them.
samples floats_of(const std::string& bytes) {
  samples audio(bytes.size() / sizeof(float));
  std::memcpy(audio.data(), bytes.data(), audio.size() * sizeof(float));
  return audio;
}

// Vorbis' order of the channels, as bits of a mask, where it is not a WAV file's.
const std::map<size_t, std::vector<uint32_t>> kVorbisOrder = {
    {6, {kFL, kFC, kFR, kBL, kBR, kLFE}},
    {8, {kFL, kFC, kFR, kSL, kSR, kBL, kBR, kLFE}},
};

// The channels of `audio`, in the order of a mask, put in the order of `speakers`.
samples in_order_of(const samples& audio, uint32_t mask, const std::vector<uint32_t>& speakers) {
  samples ordered;
  for (size_t at = 0; at < audio.size(); at += speakers.size()) {
    for (const uint32_t bit : speakers)
      ordered.push_back(audio[at + std::popcount(mask & ((1u << bit) - 1))]);
  }
  return ordered;
}

// What it writes, ffmpeg, sox and talvo-render read back with the same speakers.
TEST_F(Render, CarriesEveryLayoutThroughEveryOutput) {
  const struct {
    const char* name;
    stream_layout layout;
  } kLayouts[] = {
      {"mono", kLayoutMono}, {"stereo", kLayoutStereo}, {"quad", {4, 0x33}},
      {"5.1", kLayout51},    {"7.1", kLayout71},
  };
  for (const auto& [layout_name, layout] : kLayouts) {
    std::vector<int> speakers;
    std::vector<samples> tones;
    for (uint32_t bit = 0; bit < kMainLayerBitCount; ++bit) {
      if ((layout.mask >> bit & 1) == 0) continue;
      speakers.push_back(kMapNames[bit]);
      // Vorbis takes the LFE's band only.
      tones.push_back(sine(6000, 48000, bit == kLFE ? 50 : 300 + 200 * bit, -20));
    }
    const samples input = interleave(tones);
    write_input(input, 48000, speakers);
    const std::string bypass = "talvo-render --bypass --layout " + std::string(layout_name);
    for (const std::string output :
         {"-", "out.wav", "out.flac", "out.ogg", "out.aiff", "--sample-format 32 out.w64", "out.w64",
          "--sample-format float out.w64", "out.rf64"}) {
      const std::string name = output.substr(output.rfind(' ') + 1);
      const bool piped = output == "-";
      const std::string written = bypass + " in.wav " + output;
      // Each reader's command takes the output from a pipe, or from the file.
      const auto reading = [&](const std::string& reader) {
        return piped ? written + " | " + reader : written + " >/dev/null && " + reader;
      };
      const std::string source = piped ? "-" : name;
      const bool lossy = name == "out.ogg";
      const float tolerance = lossy ? -1
                              : piped || name == "out.wav" || name == "out.rf64" || name == "out.aiff" ||
                                      output.starts_with("--sample-format float")
                                  ? 0
                                  : 0x1p-22;
      // `shortfall` is how many frames the reader may drop at the end; sox passes floats through integers.
      const auto holds = [&](samples back, const samples& expected, const std::string& reader,
                             size_t shortfall = 0, float rounding = 0) {
        ASSERT_LE(back.size(), expected.size()) << reader;
        ASSERT_GE(back.size() + shortfall * layout.channels, expected.size()) << reader;
        const auto whole = std::span(expected).first(back.size());
        if (tolerance >= 0) {
          EXPECT_THAT(back, testing::Pointwise(testing::FloatNear(std::max(tolerance, rounding)), whole))
              << reader;
          return;
        }
        for (size_t channel = 0; channel < layout.channels; ++channel) {
          samples error = channel_of(back, layout.channels, channel);
          const samples tone = channel_of(samples(whole.begin(), whole.end()), layout.channels, channel);
          for (size_t i = 0; i < error.size(); ++i) error[i] -= tone[i];
          EXPECT_LT(level_db(error), level_db(tone) - 10) << reader << ", channel " << channel;
        }
      };

      const std::string probe =
          reading("ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 " + source);
      ASSERT_EQ(run(probe), 0) << probe << ": " << said;
      // AIFF names the speakers of more channels only: every reader takes one for mono and two for stereo.
      const bool unnamed = name == "out.aiff" && layout.channels <= 2;
      EXPECT_EQ(told, std::string(unnamed ? "unknown" : layout_name) + "\n") << probe;
      const std::string ffmpeg = reading("ffmpeg -v error -i " + source + " -f f32le -");
      ASSERT_EQ(run(ffmpeg), 0) << ffmpeg << ": " << said;
      // ffmpeg ends a short Vorbis stream a short block early, whoever wrote it; talvo-render does not.
      constexpr size_t kVorbisShortBlock = 128;
      holds(floats_of(told), input, ffmpeg, lossy ? kVorbisShortBlock : 0);

      const std::string again = reading(bypass + " " + source + " back.wav");
      ASSERT_EQ(run(again), 0) << again << ": " << said;
      if (piped) said.erase(0, said.find('\n') + 1);  // what the first one did
      // Writing says what sox and libsndfile, below, make of Vorbis' own order.
      const auto vorbis = kVorbisOrder.find(layout.channels);
      const bool in_vorbis_order = lossy && vorbis != kVorbisOrder.end();
      EXPECT_EQ(said,
                in_vorbis_order
                    ? "talvo-render: out.ogg holds its channels in Vorbis' order, which neither sox nor "
                      "libsndfile puts back in the speakers' order: for them, name it .flac\n"
                    : "")
          << again;
      holds(read("back.wav"), input, again);
      if (lossy && !piped) {
        holds(read(name), in_vorbis_order ? in_order_of(input, layout.mask, vorbis->second) : input,
              "libsndfile");
      }

      // sox, through libsndfile, scales the floats of Wave64 to their peak, which is why that is not the
      // usual form; and it hands over Vorbis' channels in the format's own order, not a WAV file's.
      if (output.starts_with("--sample-format float")) continue;
      const std::string sox =
          reading("'" TALVO_SOX "' -V1 " + std::string(piped ? "-t wav " : "") + source + " -t f32 -");
      ASSERT_EQ(run(sox), 0) << sox << ": " << said;
      holds(floats_of(told), in_vorbis_order ? in_order_of(input, layout.mask, vorbis->second) : input, sox,
            0, 0x1p-22);
    }
  }
}

TEST_F(Render, PrintsTheVersionOfTheModuleThatItLoaded) {
  EXPECT_EQ(run("talvo-render --version"), 0);
  EXPECT_THAT(told, HasSubstr("Talvo " TALVO_VERSION ", engine 7.6.4.9, from "));
  // Not the libraries that the folder where it runs holds, as a folder of sound files from elsewhere may.
  ASSERT_EQ(run("readelf --dynamic talvo-render"), 0) << said;
  std::vector<std::string> needed;
  constexpr std::string_view kNeeded = "Shared library: [";
  for (size_t at = 0; (at = told.find(kNeeded, at)) != std::string::npos;) {
    at += kNeeded.size();
    needed.push_back(told.substr(at, told.find(']', at) - at));
  }
  ASSERT_THAT(needed, testing::Contains("libtalvo.so.7"));
  for (const std::string& name : needed) std::ofstream(directory / name) << "not a library\n";
  EXPECT_EQ(run("talvo-render --version"), 0) << said;
  EXPECT_THAT(told, HasSubstr("Talvo " TALVO_VERSION ", engine 7.6.4.9, from "));
  for (const std::string& name : needed) fs::remove(directory / name);
  // Another build of the library, found first.
  fs::copy_file(TALVO_LIBRARY, directory / "libtalvo.so.7.9.9.9");
  fs::create_symlink("libtalvo.so.7.9.9.9", directory / "libtalvo.so.7");
  EXPECT_EQ(run("LD_LIBRARY_PATH=. talvo-render --version"), 0);
  EXPECT_THAT(
      told, HasSubstr("Talvo 7.9.9.9, engine 7.6.4.9, from " + (directory / "libtalvo.so.7.9.9.9").string()));
}

TEST_F(Render, HelpFitsAHundredColumnsAndExplainsTheExitStatusAndTheDash) {
  EXPECT_EQ(run("talvo-render --help"), 0);
  const std::string help = told;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100) << line;
  EXPECT_THAT(help, HasSubstr("An input or output of - is standard input or output"));
  EXPECT_THAT(help, testing::ContainsRegex("Exit status: 0 .*; 1 .*; 2 .*; 128 and the signal's number"));
  EXPECT_THAT(help, testing::ContainsRegex("\n  --config FILE +Read options from a file"));
  EXPECT_EQ(run("talvo-render"), 1);
  EXPECT_EQ(said, "Usage: talvo-render [OPTIONS] input output\ntalvo-render --help lists the options\n");

  // What each format holds without --sample-format, as libsndfile reads it: the help's first word for
  // most, and the bits that it names for the others.
  const size_t said_at = help.find("by default ") + 11;
  std::istringstream usual(help.substr(said_at, help.find('\n', said_at) - said_at));
  std::string most;
  std::getline(usual, most, ',');
  std::map<std::string, std::string> held = {{".wav", most}, {".aiff", most}, {".rf64", most}};
  for (std::string extension, bits; usual >> extension >> bits;)
    held[extension] = bits.substr(0, bits.find(','));
  EXPECT_EQ(held.size(), 5) << usual.str();
  const std::map<std::string, int> kSubtypes = {{"16", SF_FORMAT_PCM_16},
                                                {"24", SF_FORMAT_PCM_24},
                                                {"32", SF_FORMAT_PCM_32},
                                                {"float", SF_FORMAT_FLOAT}};
  write_input(white_noise(2 * 48000, -20), 48000);
  for (const auto& [extension, bits] : held) {
    ASSERT_EQ(run("talvo-render --bypass in.wav out" + extension), 0) << said;
    EXPECT_EQ(SndfileHandle(directory / ("out" + extension)).format() & SF_FORMAT_SUBMASK, kSubtypes.at(bits))
        << extension;
  }

  // Mono and stereo that no layout names, which every reader takes by the count.
  for (const std::string output :
       {"--sample-format 16 out.wav", "--sample-format 16 out.w64", "--sample-format 16 out.rf64", "out.aiff",
        "--sample-format 24 out.aiff"}) {
    for (const std::string layout : {"mono", "stereo"}) {
      const size_t space = output.rfind(' ') + 1;
      const std::string name = output.substr(space);
      const std::string command = "talvo-render --layout " + layout + " " + output.substr(0, space) +
                                  "in.wav " + name + " >/dev/null && ";
      const std::string channels = layout == "mono" ? "1\n" : "2\n";
      ASSERT_EQ(
          run(command + "ffprobe -v error -show_entries stream=channel_layout,channels -of csv=p=0 " + name),
          0)
          << said;
      EXPECT_EQ(told, channels.substr(0, 1) + ",unknown\n") << output;
      ASSERT_EQ(run("'" TALVO_SOX "' --i -c " + name), 0) << said;
      EXPECT_EQ(told, channels) << output;
      EXPECT_EQ(SndfileHandle(directory / name).channels(), layout == "mono" ? 1 : 2) << output;
    }
  }

  // What reads standard output closes it early.
  EXPECT_EQ(run("{ talvo-render in.wav -; echo $? > status; } | head -c 100 > /dev/null"), 0);
  EXPECT_EQ(contents(directory / "status"), "141\n");
  EXPECT_THAT(help, HasSubstr("141 when what reads standard output closes it"));
}

// A run that waits on a named pipe, until a signal stops it.
class Stopped : public Render {
 protected:
  void SetUp() override {
    Render::SetUp();
    ASSERT_EQ(mkfifo((directory / "pipe.wav").c_str(), 0600), 0);
  }

  // `hangup` is what the child does on SIGHUP: ignore it, as under nohup, or the program's own.
  pid_t start(void (*hangup)(int) = SIG_DFL) {
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGHUP, hangup);
      const int error_file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (chdir(directory.c_str()) != 0 || dup2(error_file, STDERR_FILENO) < 0) _exit(126);
      execl(TALVO_RENDER, TALVO_RENDER, "pipe.wav", "out.wav", nullptr);
      _exit(127);
    }
    return child;
  }

  // Its exit status, or -1 if it had to be killed.
  static int finish(pid_t child) {
    int status = 0;
    for (int wait = 0; wait < 500 && waitpid(child, &status, WNOHANG) == 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (kill(child, SIGKILL) == 0) {
      waitpid(child, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits at most 5 s for `ready`.
  static bool await(const std::function<bool()>& ready) {
    for (int wait = 0; wait < 500; ++wait) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Starts a run on a fifth of `whole`, and waits until its output is begun, under its unfinished name, and
  // the rest of the sound awaited. `pipe` is the writer's end.
  void start_partway(const std::string& whole, pid_t& child, int& pipe, void (*hangup)(int) = SIG_DFL) {
    child = start(hangup);
    ASSERT_TRUE(
        await([&] { return (pipe = open((directory / "pipe.wav").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    fcntl(pipe, F_SETFL, 0);
    ASSERT_EQ(write(pipe, whole.data(), whole.size() / 5), static_cast<ssize_t>(whole.size() / 5));
    ASSERT_TRUE(await([&] { return files().size() == 2 && asleep(child); }));
  }

  // Asleep in the program itself, not in the shell or the loader, and not still working: a signal must
  // find it blocked, where only a handler that ends the program can stop it.
  static bool asleep(pid_t child) {
    const std::string stat = contents("/proc/" + std::to_string(child) + "/stat");
    return stat.find("(talvo-render) S") != std::string::npos;
  }
};

TEST_F(Stopped, WhileWaitingForAWriter) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t child = start();
    ASSERT_TRUE(await([&] { return asleep(child); }));
    kill(child, signal);
    EXPECT_EQ(finish(child), 128 + signal);
    EXPECT_EQ(contents(errors), "talvo-render: interrupted\n");
    EXPECT_EQ(files(), std::set<std::string>{"pipe.wav"});
  }
}

TEST_F(Stopped, WhileWaitingForMoreSound) {
  write_input(white_noise(2 * 48000, -20), 48000);
  const std::string whole = contents(directory / "in.wav");
  fs::remove(directory / "in.wav");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    pid_t child = -1;
    int pipe = -1;
    // A fifth of the sound, and then nothing.
    ASSERT_NO_FATAL_FAILURE(start_partway(whole, child, pipe));
    kill(child, signal);
    EXPECT_EQ(finish(child), 128 + signal);
    close(pipe);
    EXPECT_EQ(contents(errors), "talvo-render: interrupted\n");
    EXPECT_EQ(files(), std::set<std::string>{"pipe.wav"});
  }
}

// Started under nohup, it outlives the terminal.
TEST_F(Stopped, NotByAHangupThatItWasStartedToIgnore) {
  write_input(white_noise(2 * 48000, -20), 48000);
  const std::string whole = contents(directory / "in.wav");
  fs::remove(directory / "in.wav");
  pid_t child = -1;
  int pipe = -1;
  ASSERT_NO_FATAL_FAILURE(start_partway(whole, child, pipe, SIG_IGN));
  kill(child, SIGHUP);
  signal(SIGPIPE, SIG_IGN);  // should the program have gone
  const ssize_t rest = write(pipe, whole.data() + whole.size() / 5, whole.size() - whole.size() / 5);
  signal(SIGPIPE, SIG_DFL);
  close(pipe);
  EXPECT_EQ(rest, static_cast<ssize_t>(whole.size() - whole.size() / 5));
  EXPECT_EQ(finish(child), 0);
  EXPECT_EQ(files(), (std::set<std::string>{"out.wav", "pipe.wav"}));
  EXPECT_EQ(read("out.wav").size(), 2 * 48000);
}

}  // namespace
}  // namespace talvo::test
