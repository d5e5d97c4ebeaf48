// The sample-rate converter's own class.
#include <gmock/gmock.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

using converter = IClarovisTalvoSampleRateConverter;
using std::numbers::pi;

// The converter's filters, written out coefficient by coefficient; the first weighs the newest sample.
constexpr float kDownBy2[] = {
    9.88940592e-05f,  0.000122409649f,  -0.000224228439f,
    -0.0003710819f,   0.000329485047f,  0.000829041412f,
    -0.000307993585f, -0.0015314389f,   0.0f,
    0.00245323265f,   0.000794236141f,  -0.0034771862f,
    -0.0022858514f,   0.00436876342f,   0.00465608109f,
    -0.00476318458f,  -0.00800912548f,  0.00416484987f,
    0.0123290541f,    -0.00194929377f,  -0.0174515434f,
    -0.00266203587f,  0.0230595395f,    0.0107323416f,
    -0.0287076179f,   -0.0240823366f,   0.0338739268f,
    0.0470593944f,    -0.0380321927f,   -0.0955721736f,
    0.0407312028f,    0.314700335f,     0.458333343f,
    0.314700335f,     0.0407312028f,    -0.0955721736f,
    -0.0380321927f,   0.0470593944f,    0.0338739268f,
    -0.0240823366f,   -0.0287076179f,   0.0107323416f,
    0.0230595395f,    -0.00266203587f,  -0.0174515434f,
    -0.00194929377f,  0.0123290541f,    0.00416484987f,
    -0.00800912548f,  -0.00476318458f,  0.00465608109f,
    0.00436876342f,   -0.0022858514f,   -0.0034771862f,
    0.000794236141f,  0.00245323265f,   0.0f,
    -0.0015314389f,   -0.000307993585f, 0.000829041412f,
    0.000329485047f,  -0.0003710819f,   -0.000224228439f,
    0.000122409649f,  9.88940592e-05f,
};

constexpr float kDownBy4[] = {
    -9.88940592e-05f, -6.46349945e-05f, 0.000121351557f, 0.000419501885f,  0.000636516255f,  0.000498539826f,
    -0.000155325615f, -0.00116133213f,  -0.00196973374f, -0.00186035363f,  -0.000400544784f, 0.00209098822f,
    0.00441592559f,   0.00493881386f,   0.00251985295f,  -0.00251506642f,  -0.00800912548f,  -0.0106741572f,
    -0.00777021609f,  0.000976738171f,  0.0123401051f,   0.0203509815f,    0.0189397167f,    0.00547130033f,
    -0.0165743511f,   -0.0374601446f,   -0.0442584194f,  -0.0262352694f,   0.0196869131f,    0.0860126838f,
    0.15602693f,      0.209286839f,     0.229166672f,    0.209286839f,     0.15602693f,      0.0860126838f,
    0.0196869131f,    -0.0262352694f,   -0.0442584194f,  -0.0374601446f,   -0.0165743511f,   0.00547130033f,
    0.0189397167f,    0.0203509815f,    0.0123401051f,   0.000976738171f,  -0.00777021609f,  -0.0106741572f,
    -0.00800912548f,  -0.00251506642f,  0.00251985295f,  0.00493881386f,   0.00441592559f,   0.00209098822f,
    -0.000400544784f, -0.00186035363f,  -0.00196973374f, -0.00116133213f,  -0.000155325615f, 0.000498539826f,
    0.000636516255f,  0.000419501885f,  0.000121351557f, -6.46349945e-05f, -9.88940592e-05f,
};

// The four phases interleave to one filter of 33 + 3 * 32 = 129 taps at four times the input rate.
// Tap `age` of phase p stands at 4 * age + p, so the centre, tap 16 here, is at 64, or 16 input
// frames. Phases 0 and 2 alone make the 65 taps for twice the rate, and halved they are kDownBy2:
// 0.000197788118 / 2 = 9.88940592e-05.
constexpr float kUpPhase0[] = {
    0.000197788118f, -0.000448456878f, 0.000658970093f, -0.00061598717f, 0.0f,           0.00158847228f,
    -0.0045717028f,  0.00931216218f,   -0.016018251f,   0.0246581081f,   -0.0349030867f, 0.046119079f,
    -0.0574152358f,  0.0677478537f,    -0.0760643855f,  0.0814624056f,   0.916666687f,   0.0814624056f,
    -0.0760643855f,  0.0677478537f,    -0.0574152358f,  0.046119079f,    -0.0349030867f, 0.0246581081f,
    -0.016018251f,   0.00931216218f,   -0.0045717028f,  0.00158847228f,  0.0f,           -0.00061598717f,
    0.000658970093f, -0.000448456878f, 0.000197788118f,
};

constexpr float kUpPhase1[] = {
    0.000302699977f,  -0.000773809792f, 0.00146174652f,  -0.00226004119f, 0.00291630509f,  -0.0030100937f,
    0.00195963797f,   0.000939584977f,  -0.00645279372f, 0.015344453f,    -0.0283653084f,  0.0463858172f,
    -0.0709292367f,   0.106021799f,     -0.166390911f,   0.350659937f,    0.838915169f,    -0.110663109f,
    0.0260652825f,    0.00568171032f,   -0.0195827764f,  0.0245100223f,   -0.0242770631f,  0.0211490784f,
    -0.0166962687f,   0.0120276511f,    -0.00786469411f, 0.0045891786f,   -0.00230485783f, 0.000916793128f,
    -0.000217675275f, -3.33714997e-05f,
};

constexpr float kUpPhase2[] = {
    0.000244819297f, -0.0007421638f,  0.00165808282f,  -0.0030628778f,  0.0049064653f,   -0.00695437239f,
    0.00873752683f,  -0.00952636916f, 0.00832969975f,  -0.00389858754f, -0.00532407174f, 0.0214646831f,
    -0.0481646731f,  0.0941187888f,   -0.191144347f,   0.629400671f,    0.629400671f,    -0.191144347f,
    0.0941187888f,   -0.0481646731f,  0.0214646831f,   -0.00532407174f, -0.00389858754f, 0.00832969975f,
    -0.00952636916f, 0.00873752683f,  -0.00695437239f, 0.0049064653f,   -0.0030628778f,  0.00165808282f,
    -0.0007421638f,  0.000244819297f,
};

// kUpPhase1 in reverse, as the whole filter is symmetric: tap 15 here is at 63 and tap 16 there at
// 65, either side of the centre, both 0.838915169.
constexpr float kUpPhase3[] = {
    -3.33714997e-05f, -0.000217675275f, 0.000916793128f, -0.00230485783f, 0.0045891786f,   -0.00786469411f,
    0.0120276511f,    -0.0166962687f,   0.0211490784f,   -0.0242770631f,  0.0245100223f,   -0.0195827764f,
    0.00568171032f,   0.0260652825f,    -0.110663109f,   0.838915169f,    0.350659937f,    -0.166390911f,
    0.106021799f,     -0.0709292367f,   0.0463858172f,   -0.0283653084f,  0.015344453f,    -0.00645279372f,
    0.000939584977f,  0.00195963797f,   -0.0030100937f,  0.00291630509f,  -0.00226004119f, 0.00146174652f,
    -0.000773809792f, 0.000302699977f,
};

// A step is the least that can be converted: it takes `frames_in` frames and writes one frame for
// each branch, so 4 in and 1 out with kDownBy4, 1 in and 4 out with the four up phases. The length
// of a call must be a whole number of steps.
struct conversion {
  float input_rate;
  float output_rate;
  size_t frames_in;                              // of a step
  std::vector<std::span<const float>> branches;  // one for each frame that a step writes
  // How far the output lags the input, in input frames: where the filters are centred, behind the newest
  // frame of a step. The output of a step stands in time for its first frame.
  double delay_frames;
};

// Going up, a step has one frame, so the delay is just the centre at 16. Going down by 4, output n
// is computed when frame 4n + 3 is the newest. The centre lies 32 behind that, at 4n - 29, while
// the output stands for frame 4n: a lag of 29.
const conversion kConversions[] = {
    {48000, 96000, 1, {kUpPhase0, kUpPhase2}, 16},
    {11025, 44100, 1, {kUpPhase0, kUpPhase1, kUpPhase2, kUpPhase3}, 16},
    {88200, 44100, 2, {kDownBy2}, 32 - 1},
    {192000, 48000, 4, {kDownBy4}, 32 - 3},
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
  // Growing calls put the borders in ever new places, so the history must carry over from call to
  // call. With 2500 steps the first 70 calls take 2485 and the 71st takes the last 15.
  for (size_t done = 0, call = 1; done < steps; done += call++) {
    const auto frames = static_cast<UINT>(std::min(call, steps - done) * mode.frames_in);
    EXPECT_EQ(object.ProcessAudio(&input[done * step_in], &output[done * step_out], frames), S_OK);
  }
  return output;
}

// The reference for one channel. It sums in single precision from the newest sample to the oldest;
// another order or a wider type could round differently and break the exact match.
samples convolve(const conversion& mode, const samples& signal) {
  samples result;
  // A step is computed once its last frame is in: going down by 4, `newest` is 3, 7, 11 and so on.
  for (size_t newest = mode.frames_in - 1; newest < signal.size(); newest += mode.frames_in) {
    for (const std::span<const float> taps : mode.branches) {
      float sum = 0;
      // Samples before the stream count as zero. The bound on `age` also keeps the unsigned newest
      // - age from wrapping round.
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

// The branches are the phases of one filter at the higher rate. An up-converter's input holds only every
// so many samples of that rate, which divides the gain by as many.
std::complex<double> response(const conversion& mode, double hz) {
  // With four phases, each sums to about 1 and the whole to about 4, which the division at the end
  // brings back to 1. A down-converter has a single branch, so its sum stays as it is.
  const size_t phases = mode.branches.size();
  const double rate = std::max(mode.input_rate, mode.output_rate);
  std::complex<double> sum;
  for (size_t phase = 0; phase < phases; ++phase) {
    for (size_t age = 0; age < mode.branches[phase].size(); ++age) {
      const double at = static_cast<double>(age * phases + phase);
      sum += static_cast<double>(mode.branches[phase][age]) * std::polar(1.0, -2 * pi * hz * at / rate);
    }
  }
  return sum / static_cast<double>(phases);
}

// The complex amplitude of a tone in a stretch that holds it a whole number of times. `first` places the
// stretch in the stream, so that the phase is that at the stream's start.
std::complex<double> amplitude_at(std::span<const float> stretch, size_t first, double rate, double hz) {
  std::complex<double> sum;
  for (size_t i = 0; i < stretch.size(); ++i) {
    sum += static_cast<double>(stretch[i]) *
           std::polar(1.0, -2 * pi * hz * static_cast<double>(first + i) / rate);
  }
  // A real tone is two rotating halves, at hz and at -hz. The sum picks out the one while the
  // other cancels over whole periods, hence the doubling.
  return 2.0 * sum / static_cast<double>(stretch.size());
}

// Tones come out at the gain and with the delay that the filters give, their images and aliases as faintly.
// Each output phase passes a constant at unit gain.
TEST(Converter, RespondsAsItsFiltersDo) {
  // The longest start is that of the fourfold rate: its filters reach back 32 input frames, which
  // is 128 frames of output. From 256 on, no output depends on the silence before the stream.
  constexpr size_t kSettled = 256, kStretch = 4096;  // frames of output
  constexpr double kLevelDb = -10;
  // The level is that of the RMS, and a sine's peak is sqrt(2) times as high: -10 dB is 0.316 RMS
  // and 0.447 at the peak.
  const double amplitude = std::numbers::sqrt2 * amplitude_from_db(kLevelDb);
  for (const conversion& mode : kConversions) {
    SCOPED_TRACE(testing::Message() << mode.input_rate << " Hz to " << mode.output_rate);
    const size_t frames = static_cast<size_t>((kSettled + kStretch) * mode.input_rate / mode.output_rate);
    const samples constant = convert(*create_rate_converter(), mode, 1, samples(frames, 0.5f));
    // Checked frame by frame, since a mean over all phases would hide one whose taps sum too high
    // and another whose taps sum too low.
    for (const float value : std::span(constant).subspan(kSettled)) EXPECT_NEAR(value, 0.5f, 0.5f * 3e-4f);

    const bool up = mode.output_rate > mode.input_rate;
    const double low = std::min(mode.input_rate, mode.output_rate);
    const double bin = mode.output_rate / kStretch;
    // In fractions of the lower rate: the pass band, where the gain is flat up to 0.3, then the stop band.
    for (const double fraction : {0.02, 0.1, 0.2, 0.3, 0.38, 0.62, 0.8, 0.95, 1.2, 1.45, 1.7, 1.95}) {
      // amplitude_at needs whole periods in the stretch, so the tone moves to the nearest bin. For
      // 48000 to 96000 a bin is 23.4375 Hz, and 0.1 * 48000 = 4800 Hz becomes 205 bins, 4804.6875
      // Hz. The lower rate is a whole number of bins too, so images and aliases fall on bins by
      // themselves.
      const double hz = std::round(fraction * low / bin) * bin;
      // The input cannot hold such a tone. Going up, the list thus ends at 0.38, going down by 2
      // at 0.95; going down by 4 uses all of it.
      if (hz >= mode.input_rate / 2) continue;
      const samples output =
          convert(*create_rate_converter(), mode, 1, sine(frames, mode.input_rate, hz, kLevelDb));
      const auto stretch = std::span(output).subspan(kSettled, kStretch);
      // Where the tone can be heard: as itself, as images around multiples of the lower rate, or as an alias.
      std::vector<double> heard_at{hz};
      for (double multiple = 1; multiple * low - hz < mode.output_rate / 2; ++multiple) {
        // Those beyond the output's band are skipped below. From 192000 to 48000, a tone near
        // 81600 Hz puts 33600, 129600, 14400 and 177600 here, and only 14400 is under 24000. For
        // one near 57600 Hz the difference to 48000 is negative, and its absolute value, 9600, is
        // where the alias is heard.
        heard_at.insert(heard_at.end(), {std::abs(multiple * low - hz), multiple * low + hz});
      }
      for (const double heard : heard_at) {
        if (heard >= mode.output_rate / 2) continue;
        SCOPED_TRACE(testing::Message() << "a tone at " << hz << " Hz heard at " << heard);
        // Images are there before the filter, which weighs them where they lie. Aliases arise
        // after it, when frames are dropped, so for them the gain at the tone's own frequency
        // counts.
        const std::complex<double> expected = response(mode, up ? heard : hz);
        // A sine lags a cosine by a quarter turn.
        const std::complex<double> measured =
            amplitude_at(stretch, kSettled, mode.output_rate, heard) / (amplitude * std::complex(0.0, -1.0));
        const double level_db = db_from_amplitude(std::abs(measured));
        if (heard != hz) {
          EXPECT_NEAR(level_db, db_from_amplitude(std::abs(expected)), 0.5);
          EXPECT_LT(level_db, -70);
          continue;
        }
        EXPECT_NEAR(level_db, db_from_amplitude(std::abs(expected)), 0.001);
        if (fraction <= 0.3) {
          EXPECT_NEAR(level_db, 0, 0.01);
        }
        const double lag = 2 * pi * hz * mode.delay_frames / mode.input_rate;
        // Turning the phase back by the lag and comparing with 0 avoids counting full turns: at
        // 4804.6875 Hz, 16 frames of a 48000 Hz stream are already 1.6 turns.
        EXPECT_NEAR(std::arg(measured * std::polar(1.0, lag)), 0, 1e-4) << "radians off the filters' delay";
      }
    }
  }
}

// A rough check of the whole: a tone keeps its level and brings no images.
TEST(Converter, KeepsTheLevelOfAToneAndAddsNoImages) {
  for (const conversion& mode : kConversions) {
    // Low enough for the images to fall into the band measured below: for 48000 to 96000 the tone
    // is at 6000 Hz, its image at 42000, and the band runs from 12000 to 48000.
    const double tone_hz = std::min(mode.input_rate, mode.output_rate) / 8;
    const samples input = sine(8192 * mode.frames_in, mode.input_rate, tone_hz, -10);
    const samples output = convert(*create_rate_converter(), mode, 1, input);
    const auto settled = std::span(output).subspan(256);
    EXPECT_NEAR(level_db(settled), -10, 0.02);
    EXPECT_LT(band_level_db(settled, mode.output_rate, 2 * tone_hz, mode.output_rate / 2), -80);
  }
}

TEST(Converter, TakesOnlyExactRatiosAndUpToEightChannels) {
  // Whole ratios other than 2 and 4 are refused as well: 1, 3 and 8. The negative pair has a ratio
  // of 2, so its sign has to rule it out, and the last two rows fail by their channel count alone.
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
    // A working stream comes first, so that the refused reset has one to end. Its rates pass
    // without their fractions, as 96000 to 48000; rounding 96000.9 would give 96001 and no exact
    // ratio.
    ASSERT_EQ(reset(*object, 96000.9f, 48000.2f, 2), S_OK);
    EXPECT_EQ(reset(*object, row.input_rate, row.output_rate, row.channels), E_FAIL)
        << row.input_rate << " to " << row.output_rate;
    // Two frames are a whole step of the stream set up before, so the call fails for want of a
    // stream and not for its length.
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
  EXPECT_EQ(object->ProcessAudio(nullptr, nullptr, 4), E_FAIL);  // before a stream, whatever the buffers

  ASSERT_EQ(reset(*object, 192000, 48000, 1), S_OK);
  // At four to one, 12 frames would fill the 3 of output. The 7s show at the end that no refused
  // call has written anything.
  samples input(12, 1), output(3, 7);
  EXPECT_EQ(object->ProcessAudio(nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(object->ProcessAudio(nullptr, output.data(), 4), E_INVALIDARG);
  EXPECT_EQ(object->ProcessAudio(input.data(), nullptr, 4), E_INVALIDARG);
  EXPECT_EQ(object->ProcessAudio(input.data(), output.data(), 10), E_FAIL);
  EXPECT_EQ(object->ProcessAudio(nullptr, nullptr, 10), E_FAIL);  // a count it refuses comes first
  ASSERT_EQ(reset(*object, 88200, 44100, 1), S_OK);
  EXPECT_EQ(object->ProcessAudio(input.data(), output.data(), 3), E_FAIL);
  EXPECT_THAT(output, testing::Each(7));
}

TEST(Converter, FlushesDenormalsOnlyWhileItRuns) {
  volatile float denormal = 1e-39f;
  // 1e-39 is below the least normal float, about 1.18e-38. Flushed, it counts as 0; otherwise the
  // filters would pass it on as tiny values that are not zero.
  const samples output = convert(*create_rate_converter(), kConversions[0], 1, samples(64, 1e-39f));
  EXPECT_THAT(output, testing::Each(0));
  // Back in the caller, denormals count again. `volatile` keeps the compiler from working out the
  // product beforehand.
  EXPECT_GT(denormal * 2, 0);
}

}  // namespace
}  // namespace talvo::test
