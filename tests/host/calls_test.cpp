// The order of calls and the checks on their arguments.
#include <gmock/gmock.h>
#include <xmmintrin.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

using testing::Each;
using processor = IClarovisTalvoCirra;

constexpr HRESULT kTooEarly = APOERR_NOT_INITIALIZED;
constexpr HRESULT kBad = E_INVALIDARG;

// The arguments of the calls below.
constexpr auto kFormat = float_format(48000, kLayoutStereo);
constexpr auto kOtherRate = float_format(44100, kLayoutStereo);
// Another float, though alone it runs at 48000 Hz too.
constexpr auto kNearlyTheRate = float_format(48000.4f, kLayoutStereo);
constexpr auto kNoRate = float_format(std::numeric_limits<float>::quiet_NaN(), kLayoutStereo);
constexpr auto kBelowZero = float_format(-1, kLayoutStereo);
constexpr auto kFurtherBelowZero = float_format(-2, kLayoutStereo);
// The least rate and the greatest, which are not processed but copied.
constexpr auto kOneHertz = float_format(1, kLayoutStereo);
constexpr auto kMostHertz = float_format(0x1p32f - 256, kLayoutStereo);
constexpr CirraEndpointDesc kDescription{};
constexpr CirraPatchSet kPatches = default_patch_set();
constexpr INT kEnables[4]{};
constexpr CirraPresetPatchUnion kPreset{eEnhancementTech, {.m_dialogEnhancement = {}}};
constexpr CirraGlobalPatchUnion kGlobal{ePeakLimiterTech};
// Global, because the rows of the table are lambdas without a capture. The 600 values serve 300
// frames of stereo, which ProcessAudio reads and writes in place.
float floats[2 * 300];
UINT number;

// Takes the endpoint as an int so that the table can also pass -1 and 6. The switches and volumes
// are fixed, as no row varies them.
HRESULT configure_with(processor& p, int endpoint, const CirraEndpointDesc* description,
                       const CirraPatchSet* patches, const INT* enables) {
  return p.Configure(static_cast<CirraEffectiveEndpoint>(endpoint), description, 0, 1, 0, patches, 0, 0, 0, 0,
                     0, 0, enables, 0, 0, 0, nullptr);
}

// room is a copy, since the call may write a count back and a row has to start from its own number
// in each state.
HRESULT visualise(processor& p, INT room, float* gains, float* excitations) {
  return p.GetVisualizationData(&room, gains, excitations);
}

// Indexes call_case::expected, so the order of the states is also the order of the three results
// in a row. kStates is their number.
enum state { kCreated, kInitialised, kStreaming, kStates };

struct call_case {
  const char* text;
  HRESULT (*call)(processor&);
  std::array<HRESULT, kStates> expected;
};

// Gives two initialisers: the call as text for the failure message, and as a function pointer, to
// which a lambda without a capture converts. Commas inside the call's own parentheses do not split
// the macro's argument.
#define CALL(expression) #expression, [](processor & p) { return expression; }

// The results also fix the order of the checks: kBad in all three states means that the argument
// is checked before the state, kTooEarly in the first that the state comes first. The volume rows
// fit a sum from -130 to 30 dB, with the second volume held between -160 and 0. 30.03 * 16 is
// 480.48, which rounds to 480 and passes as 30 dB; 30.0313 * 16 rounds to 481 and fails. 30 with
// -200 makes -130 and passes; 29 with -200 does not.
const call_case kCalls[] = {
    {CALL(initialize(p, {})), {S_OK, S_OK, S_OK}},
    {CALL(p.Initialize(0, 0, 0)), {kBad, kBad, kBad}},
    {CALL(configure_with(p, 5, &kDescription, &kPatches, kEnables)), {kTooEarly, S_OK, S_OK}},
    {CALL(configure_with(p, 6, &kDescription, &kPatches, kEnables)), {kTooEarly, kBad, kBad}},
    {CALL(configure_with(p, -1, &kDescription, &kPatches, kEnables)), {kTooEarly, kBad, kBad}},
    {CALL(configure_with(p, 0, nullptr, &kPatches, kEnables)), {kTooEarly, kBad, kBad}},
    {CALL(configure_with(p, 0, &kDescription, nullptr, kEnables)), {kTooEarly, kBad, kBad}},
    {CALL(configure_with(p, 0, &kDescription, &kPatches, nullptr)), {kTooEarly, kBad, kBad}},
    {CALL(p.StreamReset(&kFormat, &kFormat)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.StreamReset(nullptr, &kFormat)), {kBad, kBad, kBad}},
    {CALL(p.StreamReset(&kFormat, nullptr)), {kBad, kBad, kBad}},
    {CALL(p.StreamReset(&kFormat, &kOtherRate)), {kBad, kBad, kBad}},
    {CALL(p.StreamReset(&kFormat, &kNearlyTheRate)), {kBad, kBad, kBad}},
    {CALL(p.StreamReset(&kNoRate, &kNoRate)), {kBad, kBad, kBad}},
    {CALL(p.StreamReset(&kBelowZero, &kFurtherBelowZero)), {kBad, kBad, kBad}},
    {CALL(p.StreamReset(&kOneHertz, &kOneHertz)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.StreamReset(&kMostHertz, &kMostHertz)), {kTooEarly, S_OK, S_OK}},
    {CALL(stream_reset(p, {.input = {0, 3}})), {kTooEarly, E_FAIL, E_FAIL}},
    {CALL(stream_reset(p, {.input = {0, 4}})), {kTooEarly, E_FAIL, E_FAIL}},
    {CALL(stream_reset(p, {.output = {0, 3}})), {kTooEarly, E_FAIL, E_FAIL}},
    {CALL(stream_reset(p, {.rate_hz = 192000, .output = {0x40000000, 3}})), {kTooEarly, E_FAIL, E_FAIL}},
    {CALL(p.ProcessAudio(floats, floats, 300)), {E_FAIL, E_FAIL, S_OK}},
    {CALL(p.ProcessAudio(nullptr, nullptr, 0)), {E_FAIL, E_FAIL, S_OK}},
    {CALL(p.ProcessAudio(nullptr, floats, 1)), {E_FAIL, E_FAIL, kBad}},
    {CALL(p.ProcessAudio(floats, nullptr, 1)), {E_FAIL, E_FAIL, kBad}},
    {CALL(p.BufferSilent()), {E_FAIL, E_FAIL, S_OK}},
    {CALL(p.ChangeVolume(-10, -20)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangeVolume(30, 5)), {kTooEarly, S_OK, S_OK}},
    // The sum is rounded to sixteenths of a decibel before its range is checked.
    {CALL(p.ChangeVolume(30.03f, 0)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangeVolume(30.0313f, 0)), {kTooEarly, S_OK, E_FAIL}},
    {CALL(p.ChangeVolume(-130.03f, 0)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangeVolume(-130.0313f, 0)), {kTooEarly, S_OK, E_FAIL}},
    {CALL(p.ChangeVolume(30, -200)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangeVolume(29, -200)), {kTooEarly, S_OK, E_FAIL}},
    {CALL(p.ChangeVolume(100, -200)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangeVolume(30, NAN)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangeVolume(31, 0)), {kTooEarly, S_OK, E_FAIL}},
    {CALL(p.ChangeVolume(4096, 0)), {kTooEarly, S_OK, E_FAIL}},
    {CALL(p.ChangeVolume(NAN, 0)), {kTooEarly, S_OK, E_FAIL}},
    {CALL(p.ChangePresetPatchEnable(eEQTech, 1, 2)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangePresetPatchEnable(eNumberCirraPresetTechnologies, 1, 0)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangePresetPatchData(&kPreset)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangePresetPatchData(nullptr)), {kBad, kBad, kBad}},
    {CALL(p.ChangeGlobalPatchEnable(eAudioRegulatorTech, 1)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangeGlobalPatchEnable(eGlobalNoTech, 1)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangeGlobalPatchData(&kGlobal)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.ChangeGlobalPatchData(nullptr)), {kBad, kBad, kBad}},
    {CALL(p.GetLatencyFrames(&number)), {kTooEarly, S_OK, S_OK}},
    {CALL(p.GetLatencyFrames(nullptr)), {kTooEarly, kBad, kBad}},
    {CALL(visualise(p, 20, floats, floats)), {kTooEarly, S_OK, S_OK}},
    {CALL(visualise(p, 0, floats, floats)), {kTooEarly, kBad, kBad}},
    {CALL(visualise(p, 20, floats, nullptr)), {kTooEarly, S_OK, kBad}},
    {CALL(visualise(p, 10, nullptr, floats)), {kTooEarly, S_OK, kBad}},
    {CALL(p.GetVisualizationData(nullptr, floats, floats)), {kTooEarly, kBad, kBad}},
    {CALL(p.TestControl(0, 0, nullptr, nullptr, nullptr)), {S_OK, S_OK, S_OK}},
    {CALL(p.TestControl(1, 0, &number, &number, &number)), {S_OK, S_OK, S_OK}},
    {CALL(p.TestControl(1, 0, &number, nullptr, &number)), {kBad, kBad, kBad}},
};

// Builds a new object and takes it as far as the state wanted, Initialize before Configure and
// StreamReset. The results are not checked here, so a setup that fails shows up as wrong results
// in the tests.
com_ptr<processor> processor_in(state wanted) {
  auto created = create_processor();
  if (wanted >= kInitialised) initialize(*created, {});
  if (wanted == kStreaming) {
    configure(*created, {});
    stream_reset(*created, {});
  }
  return created;
}

TEST(Calls, GiveTheResultDueInEachStateAndRestoreTheControlRegister) {
  // The low six bits of the control register are sticky flags that ordinary arithmetic sets, so
  // they are left out. The rounding and flush modes and the exception masks must come back
  // unchanged.
  constexpr unsigned kExceptionFlags = 0x3F;
  for (const call_case& row : kCalls) {
    for (const state current : {kCreated, kInitialised, kStreaming}) {
      // A new object for each cell, because calls such as StreamReset change the state that the
      // next row relies on.
      const auto object = processor_in(current);
      const unsigned control = _mm_getcsr() & ~kExceptionFlags;
      EXPECT_EQ(row.call(*object), row.expected[current]) << row.text << " in state " << current;
      EXPECT_EQ(_mm_getcsr() & ~kExceptionFlags, control) << row.text;
    }
  }
}

// Only an engine checks the volumes, so without one they are stored and the call succeeds. The engine of an
// earlier stream lives on after a StreamReset without the engine, and checks them still.
TEST(Calls, ChangeVolumeFailsOnlyWhileAnEngineExists) {
  const module_settings kWithoutEngine[] = {
      {.library_load = false}, {.limit = true}, {.endpoint = CirraEffectiveUnknown}, {.rate_hz = 24000}};
  for (const module_settings& settings : kWithoutEngine) {
    // The rig is new in each round, so no engine of an earlier stream exists and 31 dB, which is
    // out of range, is stored unchecked.
    EXPECT_EQ(module_rig(settings)->ChangeVolume(31, 0), S_OK)
        << settings.rate_hz << " " << settings.endpoint;
  }
  module_rig module;
  EXPECT_EQ(module->ChangeVolume(31, 0), E_FAIL);
  // One object goes through the four settings in turn, and the engine of its first stream has to
  // outlast them all.
  for (const module_settings& settings : kWithoutEngine) {
    ASSERT_EQ(configure(*module, settings), S_OK);
    ASSERT_EQ(stream_reset(*module, settings), S_OK);
    EXPECT_EQ(module->ChangeVolume(31, 0), E_FAIL) << settings.rate_hz << " " << settings.endpoint;
  }
}

TEST(Calls, ProcessAudioFlushesDenormals) {
  // 1e-39 lies below the least normal float, about 1.18e-38, so it is a denormal. With the library
  // off there is no engine, so the flush cannot depend on one.
  EXPECT_THAT(module_rig({.input = kLayout51, .library_load = false}).process(samples(6, 1e-39f)), Each(0));
}

TEST(Calls, TestControlCountsNothing) {
  // Filled with 7 so that the zeros can come from the call alone.
  std::array<UINT, 3> counts{7, 7, 7};
  EXPECT_EQ(create_processor()->TestControl(1, 0, &counts[0], &counts[1], &counts[2]), S_OK);
  EXPECT_THAT(counts, Each(0));
}

TEST(Calls, ARefusedConfigureStoresNothing) {
  module_rig module;
  // The null enables cause the refusal. Had the endpoint been stored all the same, the stream
  // below would run without the engine and its latency would not be 1281.
  ASSERT_EQ(configure_with(*module, CirraEffectiveUnknown, &kDescription, &kPatches, nullptr), kBad);
  ASSERT_EQ(stream_reset(*module, {}), S_OK);
  EXPECT_EQ(module.latency(), 1281u);
}

// Neither a StreamReset that comes too early nor Configure starts one.
TEST(Calls, NoStreamRunsBeforeAStreamResetSucceeds) {
  const auto object = create_processor();
  const auto refused = [&](const char* when) {
    EXPECT_EQ(object->ProcessAudio(floats, floats, 1), E_FAIL) << when;
    EXPECT_EQ(object->BufferSilent(), E_FAIL) << when;
  };
  ASSERT_EQ(stream_reset(*object, {}), kTooEarly);
  refused("after a StreamReset before Initialize");
  ASSERT_EQ(initialize(*object, {}), S_OK);
  ASSERT_EQ(configure(*object, {}), S_OK);
  refused("after Configure");
  ASSERT_EQ(stream_reset(*object, {}), S_OK);
  EXPECT_EQ(object->ProcessAudio(floats, floats, 1), S_OK);
}

TEST(Calls, AFailedStreamResetStopsTheStreamUntilTheNext) {
  module_rig module;
  // The engine does not take four channels under the exact stereo mask. Unlike a refused rate,
  // this failure gives up the running stream, hence the latency of 0. The next StreamReset needs
  // no new Configure.
  ASSERT_EQ(stream_reset(*module, {.input = {4, kLayoutStereo.mask}}), E_FAIL);
  EXPECT_EQ(module->ProcessAudio(floats, floats, 1), E_FAIL);
  EXPECT_EQ(module->BufferSilent(), E_FAIL);
  EXPECT_EQ(module.latency(), 0u);
  ASSERT_EQ(stream_reset(*module, {}), S_OK);
  EXPECT_EQ(module->ProcessAudio(floats, floats, 1), S_OK);
}

// Rates below 1 Hz, beyond 32 bits or beyond any number, which a cast to a whole number would make undefined.
TEST(Calls, ARateThatIsNoRateIsRefusedFirstAndChangesNothing) {
  // As a whole number 0.999 would become 0, and 0x1p32 is the first float too large for 32 bits.
  // The float just below it, kMostHertz, is accepted.
  constexpr float kNoRates[] = {0, 0.999f, -0.0f, -1, -48000, 0x1p32f, 5e9f, 1e30f, INFINITY, -INFINITY, NAN};
  for (const float rate : kNoRates) {
    const UNCOMPRESSEDAUDIOFORMAT format = float_format(rate, kLayoutStereo);
    // kBad even before Initialize shows that the rate is checked ahead of the state. The running
    // stream is tested below by its sound, since the result alone would not show a lost history.
    for (const state current : {kCreated, kInitialised}) {
      EXPECT_EQ(processor_in(current)->StreamReset(&format, &format), kBad)
          << rate << " Hz in state " << current;
    }

    // A stream goes on as if the call had never come.
    const samples input = white_noise(2 * 4000, -20);
    // Both rigs take the same first 2000 frames, more than the latency of 1281, so that sound is
    // already coming out when one of them is refused. Had that call reset anything, the second
    // halves could differ.
    module_rig refused, untouched;
    refused.process(std::span(input).first(2 * 2000));
    untouched.process(std::span(input).first(2 * 2000));
    EXPECT_EQ(refused->StreamReset(&format, &format), kBad) << rate << " Hz";
    EXPECT_EQ(refused.latency(), untouched.latency());
    EXPECT_EQ(refused.process(std::span(input).last(2 * 2000)),
              untouched.process(std::span(input).last(2 * 2000)))
        << rate << " Hz";
  }
}

// Where there is no latency there is nothing to flush, and no count is too many.
TEST(Calls, BufferSilentRefusesMoreChannelsThanItsBuffersHold) {
  // 1024 channels are the most that it takes on either side. The last two rigs run without the
  // engine, one by its library setting and one by its rate, so there 1025 channels pass.
  EXPECT_EQ(module_rig({.input = {1024, 0}})->BufferSilent(), S_OK);
  EXPECT_EQ(module_rig({.input = {1025, 0}})->BufferSilent(), E_FAIL);
  EXPECT_EQ(module_rig({.output = {1025, 0}})->BufferSilent(), E_FAIL);
  EXPECT_EQ(module_rig({.input = {1025, 0}, .library_load = false})->BufferSilent(), S_OK);
  EXPECT_EQ(module_rig({.rate_hz = 24000, .output = {1025, 0}})->BufferSilent(), S_OK);
}

// An input may have any number of channels. An output's must fit, four frames of every stage, into the
// chain's memory, and a conversion of the rate widens the stages after it by its factor. An input carried as
// 7.1 through the input edge, to an output whose mask is carried as 7.1 too, leaves the least room. The guide
// gives the counts that always fit, and those beyond which none does.
TEST(Calls, StreamResetTakesTheChannelsThatItsMemoryHolds) {
  struct count {
    float rate_hz;
    stream_layout input;
    uint32_t output_channels;
    bool engine;
    HRESULT expected;
    uint32_t output_mask = 0;
  };
  // Without the engine the limit is 8192 samples: 4 frames of 2048 channels, of 1024 at twice the
  // rate or of 512 at four times. 24000 Hz has the same limit although the engine is asked for,
  // since it does not run at that rate. With the engine less room is left, and the counts here end
  // at 1948, 997 and 489.
  const count kCounts[] = {
      {48000, {1u << 20, 0}, 2, true, S_OK},       {48000, kLayout71, 1948, true, S_OK},
      {8000, kLayout71, 1948, true, S_OK},         {8000, kLayout51, 1948, true, S_OK},
      {8000, {7, 0x637}, 1940, true, S_OK},        {48000, kLayoutStereo, 2048, false, S_OK},
      {24000, kLayoutStereo, 2048, true, S_OK},    {48000, kLayoutStereo, 2049, false, E_FAIL},
      {24000, kLayoutStereo, 2049, true, E_FAIL},  {96000, kLayoutMono, 997, true, S_OK},
      {88200, kLayout71, 997, true, S_OK},         {96000, {8, 0x6CF}, 993, true, S_OK},
      {96000, kLayoutStereo, 1024, false, S_OK},   {96000, kLayoutStereo, 1025, false, E_FAIL},
      {192000, kLayoutMono, 489, true, S_OK},      {176400, kLayout51, 489, true, S_OK},
      {192000, {6, 0x137}, 486, true, S_OK},       {192000, kLayoutStereo, 512, false, S_OK},
      {192000, kLayoutStereo, 513, false, E_FAIL},
  };
  // Neighbouring counts mark the limit: at 8000 Hz 1928 channels fit and 1929 do not. The output's
  // mask costs room, for the same input takes 1940 channels in the table above, where the output
  // has no mask.
  const count kCountsOf71[] = {
      {8000, {7, 0x637}, 1928, true, S_OK, 0x637},     {8000, {7, 0x637}, 1929, true, E_FAIL, 0x637},
      {96000, {7, 0x637}, 988, true, S_OK, 0x637},     {96000, {7, 0x637}, 989, true, E_FAIL, 0x637},
      {192000, {7, 0x637}, 482, true, S_OK, 0x637},    {192000, {7, 0x637}, 483, true, E_FAIL, 0x637},
      {176400, {12, 0x2D63F}, 482, true, S_OK, 0x63F},
  };
  const auto check = [](const count& counts) {
    const auto& [rate_hz, input, output_channels, engine, expected, output_mask] = counts;
    const module_settings settings{
        .rate_hz = rate_hz, .input = input, .output = {output_channels, output_mask}, .library_load = engine};
    const com_ptr<processor> object = processor_in(kInitialised);
    // In a lambda ASSERT_EQ leaves only the lambda, so a failed Configure does not keep the
    // remaining counts from being checked.
    ASSERT_EQ(configure(*object, settings), S_OK);
    EXPECT_EQ(stream_reset(*object, settings), expected)
        << input.channels << " channels to " << output_channels << " of mask " << output_mask << " at "
        << rate_hz << " Hz" << (engine ? " with" : " without") << " the engine";
  };
  for (const count& counts : kCounts) check(counts);
  for (const count& counts : kCountsOf71) check(counts);
}

// Where a stream is mapped, the masks that are exactly stereo, 5.1 or 7.1 are taken by their count: two, six
// or eight channels of any of them play as stereo, 5.1 or 7.1. Other counts pass only without the engine,
// padded into an output of exactly stereo, 5.1 or 7.1 that has more channels. Any other mask takes any count,
// and so does a stream that is not mapped. The guide gives this as a table.
TEST(Calls, StreamResetTakesTheCountsThatAnExactMaskAllows) {
  // Indexes kPaths, so the two must keep the same order.
  enum path { kEngine, kNoLibrary, kLimited, kUnknownEndpoint, kUnsupportedRate };
  constexpr const char* kPaths[] = {"the engine", "libLoad clear", "limitCirra set", "an unknown endpoint",
                                    "an unsupported rate"};
  // k51Side and k61 both have six channels, but only the first has a mask that is exactly 5.1.
  // Without the engine, three channels are therefore padded into k51Side, while four are refused
  // for k61.
  constexpr stream_layout k1_1{2, 0xC}, k3_0{3, 0x7}, k4_0{4, 0x107}, k51Side{6, 0x60F}, k61{6, 0x137};
  // Under the mask 0x60F, seven channels fail with the engine but are padded into 7.1 without the
  // library. Under 0x3, seven fail into 5.1, which has only six. An output mask of 0 counts as
  // exact for two and for eight channels, as two of the kLimited rows show. On the last two paths
  // nothing is mapped, so even nine channels under 0x63F pass.
  const struct {
    uint32_t mask;
    uint32_t channels;
    stream_layout output;
    path how;
    HRESULT expected;
  } kCounts[] = {
      {0x3, 2, kLayoutMono, kEngine, S_OK},
      {0x3, 6, kLayoutStereo, kEngine, S_OK},
      {0x63F, 2, k4_0, kEngine, S_OK},
      {0x60F, 8, kLayout51, kEngine, S_OK},
      {0x3, 1, kLayout71, kEngine, E_FAIL},
      {0x3F, 5, kLayout71, kEngine, E_FAIL},
      {0x60F, 7, kLayout71, kEngine, E_FAIL},
      {0x63F, 9, kLayout71, kEngine, E_FAIL},
      {0, 7, kLayoutStereo, kEngine, S_OK},  // 0x7F, which is no exact layout
      {0x7, 2, kLayoutStereo, kEngine, S_OK},
      {0x637, 1, kLayoutStereo, kEngine, S_OK},
      {0x33, 9, kLayout71, kEngine, S_OK},

      {0x3, 1, kLayoutStereo, kNoLibrary, S_OK},
      {0x3, 1, {2, 0}, kLimited, S_OK},
      {0x3, 1, kLayoutMono, kNoLibrary, E_FAIL},
      {0x3, 1, k1_1, kNoLibrary, E_FAIL},
      {0x3, 1, k3_0, kLimited, E_FAIL},
      {0x3, 1, k4_0, kNoLibrary, E_FAIL},
      {0x3F, 3, kLayoutStereo, kNoLibrary, E_FAIL},
      {0x3F, 3, k51Side, kNoLibrary, S_OK},
      {0x63F, 5, kLayout51, kLimited, S_OK},
      {0x3F, 4, k61, kNoLibrary, E_FAIL},  // six channels, but not exactly 5.1
      {0x3, 7, kLayout51, kNoLibrary, E_FAIL},
      {0x60F, 7, kLayout71, kNoLibrary, S_OK},
      {0x3, 7, {8, 0}, kLimited, S_OK},
      {0x63F, 9, kLayout71, kNoLibrary, E_FAIL},
      {0x3, 6, kLayoutMono, kNoLibrary, S_OK},
      {0x63F, 2, k4_0, kLimited, S_OK},
      {0x3F, 8, k1_1, kNoLibrary, S_OK},

      {0x3, 1, kLayoutMono, kUnknownEndpoint, S_OK},
      {0x60F, 7, k4_0, kUnknownEndpoint, S_OK},
      {0x3F, 3, kLayoutStereo, kUnsupportedRate, S_OK},
      {0x63F, 9, kLayout71, kUnsupportedRate, S_OK},
  };
  for (const auto& [mask, channels, output, how, expected] : kCounts) {
    module_settings settings{.input = {channels, mask}, .output = output};
    // A path departs from the default settings in one point, and kEngine in none, so a result can
    // be put down to that point.
    settings.library_load = how != kNoLibrary;
    settings.limit = how == kLimited;
    if (how == kUnknownEndpoint) settings.endpoint = CirraEffectiveUnknown;
    if (how == kUnsupportedRate) settings.rate_hz = 24000;
    const com_ptr<processor> object = processor_in(kInitialised);
    ASSERT_EQ(configure(*object, settings), S_OK);
    EXPECT_EQ(stream_reset(*object, settings), expected)
        << channels << " channels of mask " << std::hex << mask << " to " << std::dec << output.channels
        << " of mask " << std::hex << output.mask << " with " << kPaths[how];
  }
}

TEST(Calls, VisualisationNeedsRoomForEveryBand) {
  EXPECT_TRUE(module_rig({.library_load = false}).visualisation().gains_db.empty());

  module_rig module({.rate_hz = 32000});
  EXPECT_TRUE(module.visualisation().gains_db.empty()) << "before the engine's first block";
  // 512 frames are enough for the engine's first block at 32000 Hz, and the bands can be read from
  // then on.
  module.process(white_noise(2 * 512, -20));
  EXPECT_EQ(module.visualisation().gains_db.size(), 19u);

  // The ones show what gets written. With room for 18 of the 19 bands the call succeeds, writes 18
  // zeros instead of levels, leaves the nineteenth entry alone and keeps the count.
  std::vector<float> gains(19, 1), excitations(19, 1);
  INT room = 18;
  EXPECT_EQ(module->GetVisualizationData(&room, gains.data(), excitations.data()), S_OK);
  EXPECT_EQ(room, 18);
  // std::ref is needed because a plain list would hold constant copies, which a non-const
  // reference cannot bind to. The last entry is checked and removed first, or Each(0) would meet
  // its 1.
  for (std::vector<float>& values : {std::ref(gains), std::ref(excitations)}) {
    EXPECT_EQ(values.back(), 1);
    values.pop_back();
    EXPECT_THAT(values, Each(0));
  }

  // With room for every band, the engine refuses a missing array and the count says that none was written.
  std::vector<float> room_for_all(19);
  for (const auto& [shown_gains, shown_excitations] :
       {std::pair{room_for_all.data(), static_cast<float*>(nullptr)}, {nullptr, room_for_all.data()}}) {
    // Set again in each round, since the refusal before has left 0 in it.
    room = 19;
    EXPECT_EQ(module->GetVisualizationData(&room, shown_gains, shown_excitations), E_INVALIDARG);
    EXPECT_EQ(room, 0);
  }
}

}  // namespace
}  // namespace talvo::test
