// talvo-render, run as a user runs it.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sndfile.hh>
#include <string>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class Render : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(directory); }
  void TearDown() override { fs::remove_all(directory); }

  void write_input(const samples& audio, int rate,
                   std::vector<int> speakers = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}) {
    SndfileHandle file(directory / "in.wav", SFM_WRITE, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, speakers.size(),
                       rate);
    file.command(SFC_SET_CHANNEL_MAP_INFO, speakers.data(), speakers.size() * sizeof(int));
    file.write(audio.data(), audio.size());
  }

  samples read(const char* name) {
    SndfileHandle file(directory / name);
    samples audio(file.frames() * file.channels());
    file.read(audio.data(), audio.size());
    return audio;
  }

  // Whether it succeeded; what it printed is in `said`.
  bool run(const std::string& arguments) {
    const std::string command =
        "cd '" + directory.string() + "' && '" TALVO_RENDER "' " + arguments + " 2>&1";
    FILE* const pipe = popen(command.c_str(), "r");
    said.resize(4096);
    said.resize(std::fread(said.data(), 1, said.size(), pipe));
    return pclose(pipe) == 0;
  }

  const fs::path directory = fs::temp_directory_path() / ("talvo-render-" + std::to_string(getpid()));
  std::string said;
};

TEST_F(Render, GivesWhatTheModuleGivesLinedUpAndAsLong) {
  for (const size_t frames : {0, 100, 8192 - 1281, 8192, 20000}) {
    const samples input = white_noise(2 * frames, -20);
    write_input(input, 48000);
    ASSERT_TRUE(run("in.wav out.wav")) << said;
    module_rig module({.endpoint = CirraEffectiveInternalSpeakers,
                       .leveller = true,
                       .upmix = true,
                       .maximiser = true,
                       .regulator = true});
    EXPECT_EQ(read("out.wav"), module.process_aligned(input)) << frames << " frames";
  }
  EXPECT_THAT(said, testing::MatchesRegex("in -20.0 dB RMS.*; latency 1281 frames.* times real time\n"));
}

TEST_F(Render, TakesOptionsFromTheCommandLineAndAFileAndTheMaskFromTheInput) {
  const samples input = white_noise(3 * 10000, -20);
  write_input(input, 96000, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_CENTER});
  std::ofstream(directory / "tuning.ini")
      << "leveller=false\noptimiser=true\noptimiser-hz=[100,5000]\noptimiser-db=[1,2,3,4]\n";
  ASSERT_TRUE(
      run("--config tuning.ini --layout 5.1 --no-regulator --graphic-eq --graphic-eq-db -6,0,6 "
          "--graphic-eq-hz 100,1000,8000 in.wav out.wav"))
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

TEST_F(Render, SaysSoWhenTheEngineDoesNotProcessTheRate) {
  const samples input = white_noise(2000, -20);
  write_input(input, 24000);
  EXPECT_TRUE(run("in.wav out.wav"));
  EXPECT_THAT(said, HasSubstr("does not process 24000 Hz"));
  EXPECT_EQ(read("out.wav"), input);
}

TEST_F(Render, ExplainsAFailureAndDestroysNothing) {
  const samples input = white_noise(2000, -20);
  write_input(input, 48000);
  fs::copy_file(directory / "in.wav", directory / "old.wav");
  fs::create_symlink("in.wav", directory / "link.wav");
  std::ofstream(directory / "typo.ini") << "leveler=false\n";
  SndfileHandle(directory / "surround.ogg", SFM_WRITE, SF_FORMAT_OGG | SF_FORMAT_OPUS, 6, 48000)
      .write(input.data(), 600);

  const std::pair<const char*, const char*> kFailures[] = {
      {"absent.wav old.wav", "cannot read absent.wav"},
      {"typo.ini old.wav", "cannot read typo.ini"},
      {"surround.ogg old.wav", "not in the order of a WAV file"},
      {"- in.wav < in.wav", "would overwrite the input"},
      {"in.wav link.wav", "would overwrite the input"},
      {"in.wav absent/out.wav", "cannot write"},
      {"in.wav .", "not a writable file"},
      {"--speaker-angle 31 in.wav old.wav", "31 is not a number from 5 to 30"},
      {"--reverb nan in.wav old.wav", "nan is not a number from -130 to 12"},
      {"--reverb '' in.wav old.wav", "is not a number"},
      {"--leveller=maybe in.wav old.wav", "--leveller"},
      {"--graphic-eq-db 1,2 in.wav old.wav", "needs 10 values"},
      {"--graphic-eq-hz 200,100 in.wav old.wav", "must rise"},
      {"--endpoint radio in.wav old.wav", "headphones"},
      {"--config typo.ini in.wav old.wav", "leveler"},
  };
  for (const auto& [arguments, message] : kFailures) {
    EXPECT_FALSE(run(arguments)) << arguments;
    EXPECT_THAT(said, HasSubstr(message));
  }
  EXPECT_EQ(read("in.wav"), input);
  EXPECT_EQ(read("old.wav"), input);
  EXPECT_EQ(std::distance(fs::directory_iterator(directory), {}), 5);
}

}  // namespace
}  // namespace talvo::test
