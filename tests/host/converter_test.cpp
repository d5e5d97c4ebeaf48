// The sample-rate converter's own class.
#include <gmock/gmock.h>

#include <cmath>

#include "host/src_coefficients.h"
#include "tests/support/module.h"

namespace talvo::test {
namespace {

using converter = IClarovisTalvoSampleRateConverter;

struct conversion {
  float input_rate;
  float output_rate;
  size_t frames_in;                              // of a step
  std::vector<std::span<const float>> branches;  // one for each frame that a step writes
};

const conversion kConversions[] = {
    {48000, 96000, 1, {kUpPhase0Taps, kUpPhase2Taps}},
    {11025, 44100, 1, {kUpPhase0Taps, kUpPhase1Taps, kUpPhase2Taps, kUpPhase3Taps}},
    {88200, 44100, 2, {kDownBy2Taps}},
    {192000, 48000, 4, {kDownBy4Taps}},
};

HRESULT reset(converter& object, float input_rate, float output_rate, uint32_t channels) {
  const auto input = float_format(input_rate, {channels, 0});
  const auto output = float_format(output_rate, {channels, 0});
  return object.StreamReset(&input, &output);
}

// In calls of 1, 2, 3... steps.
samples convert(converter& object, const conversion& mode, uint32_t channels, const samples& input) {
  EXPECT_EQ(reset(object, mode.input_rate, mode.output_rate, channels), S_OK);
  const size_t step_in = mode.frames_in * channels, step_out = mode.branches.size() * channels;
  const size_t steps = input.size() / step_in;
  samples output(steps * step_out);
  for (size_t done = 0, call = 1; done < steps; done += call++) {
    const auto frames = static_cast<UINT>(std::min(call, steps - done) * mode.frames_in);
    EXPECT_EQ(object.ProcessAudio(&input[done * step_in], &output[done * step_out], frames), S_OK);
  }
  return output;
}

samples convolve(const conversion& mode, const samples& signal) {
  samples result;
  for (size_t newest = mode.frames_in - 1; newest < signal.size(); newest += mode.frames_in) {
    for (const std::span<const float> taps : mode.branches) {
      float sum = 0;
      for (size_t age = 0; age < taps.size() && age <= newest; ++age) sum += taps[age] * signal[newest - age];
      result.push_back(sum);
    }
  }
  return result;
}

TEST(Converter, EqualsDirectConvolutionBitForBit) {
  const auto object = create_rate_converter();  // one for all, so each reset must forget the last stream
  for (const conversion& mode : kConversions) {
    for (const uint32_t channels : {1, 3, 8}) {
      const samples input = white_noise(2500 * mode.frames_in * channels, -10);
      const samples output = convert(*object, mode, channels, input);
      for (size_t channel = 0; channel < channels; ++channel) {
        EXPECT_EQ(channel_of(output, channels, channel), convolve(mode, channel_of(input, channels, channel)))
            << mode.input_rate << " Hz, channel " << channel << " of " << channels;
      }
    }
  }
}

// This is what would notice a wrong coefficient, or branches in the wrong order.
TEST(Converter, KeepsTheLevelOfAToneAndAddsNoImages) {
  for (const conversion& mode : kConversions) {
    const double tone_hz = std::min(mode.input_rate, mode.output_rate) / 8;
    const samples input = sine(8192 * mode.frames_in, mode.input_rate, tone_hz, -10);
    const samples output = convert(*create_rate_converter(), mode, 1, input);
    const auto settled = std::span(output).subspan(256);
    EXPECT_NEAR(level_db(settled), -10, 0.02);
    EXPECT_LT(band_level_db(settled, mode.output_rate, 2 * tone_hz, mode.output_rate / 2), -80);
  }
}

TEST(Converter, TakesOnlyExactRatiosAndUpToEightChannels) {
  const struct {
    float input_rate, output_rate;
    uint32_t channels;
  } kRefused[] = {
      {48000, 48000, 2},   {48000, 44100, 2}, {44100, 96000, 2}, {96000, 44100, 2},
      {48000, 16000, 2},   {8000, 64000, 2},  {0, 0, 2},         {NAN, INFINITY, 2},
      {-96000, -48000, 2}, {0x1p31f, 0, 2},   {48000, 96000, 0}, {48000, 96000, 9},
  };
  const auto object = create_rate_converter();
  float frames[8]{};
  for (const auto& row : kRefused) {
    ASSERT_EQ(reset(*object, 96000.9f, 48000.2f, 2), S_OK);
    EXPECT_EQ(reset(*object, row.input_rate, row.output_rate, row.channels), E_FAIL)
        << row.input_rate << " to " << row.output_rate;
    EXPECT_EQ(object->ProcessAudio(frames, frames, 2), E_FAIL);
  }
}

TEST(Converter, ChecksItsArguments) {
  const auto object = create_rate_converter();
  const auto stereo = float_format(192000, kLayoutStereo), surround = float_format(48000, kLayout51);
  EXPECT_EQ(object->Initialize(0, 0, 0), S_OK);
  EXPECT_EQ(object->BufferSilent(), S_OK);
  EXPECT_EQ(object->StreamReset(&stereo, nullptr), E_INVALIDARG);
  EXPECT_EQ(object->StreamReset(nullptr, &stereo), E_INVALIDARG);
  EXPECT_EQ(object->StreamReset(&stereo, &surround), E_INVALIDARG);

  ASSERT_EQ(reset(*object, 192000, 48000, 1), S_OK);
  samples input(12, 1), output(3, 7);
  EXPECT_EQ(object->ProcessAudio(nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(object->ProcessAudio(nullptr, output.data(), 4), E_INVALIDARG);
  EXPECT_EQ(object->ProcessAudio(input.data(), nullptr, 4), E_INVALIDARG);
  EXPECT_EQ(object->ProcessAudio(input.data(), output.data(), 10), E_FAIL);
  EXPECT_THAT(output, testing::Each(7));
}

TEST(Converter, FlushesDenormalsOnlyWhileItRuns) {
  volatile float denormal = 1e-39f;
  const samples output = convert(*create_rate_converter(), kConversions[0], 1, samples(64, 1e-39f));
  EXPECT_THAT(output, testing::Each(0));
  EXPECT_GT(denormal * 2, 0);
}

}  // namespace
}  // namespace talvo::test
