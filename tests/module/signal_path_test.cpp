// What a host hears with every feature off.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numeric>
#include <string>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

constexpr size_t kSettlingFrames = 8192;  // the limiter's boost glides up within them
constexpr size_t kFrames = 3 * kSettlingFrames;

// The factor by which the settled output holds the input.
double gain_between(const samples& input, const samples& output) {
  const auto dot = [](const samples& a, const samples& b) {
    return std::inner_product(a.begin() + kSettlingFrames, a.end(), b.begin() + kSettlingFrames, 0.0);
  };
  return dot(input, output) / dot(input, input);
}

TEST(SignalPath, IsTransparent) {
  const std::vector<samples> input = {white_noise(kFrames, -20, 1), white_noise(kFrames, -30, 2)};
  for (const float rate_hz : {32000, 44100, 48000}) {
    module_rig module({.rate_hz = rate_hz});
    ASSERT_EQ(module.latency(), 1281u);
    const samples output = module.process_aligned(interleave(input));
    for (size_t c = 0; c < 2; ++c) {
      const samples heard = channel_of(output, 2, c);
      const double gain = gain_between(input[c], heard);
      samples residual = scaled(input[c], gain);
      std::ranges::transform(residual, heard, residual.begin(), std::minus());
      const double residual_db = level_db(std::span(residual).subspan(kSettlingFrames)) - level_db(input[c]);
      EXPECT_NEAR(db_from_amplitude(gain), 0, 0.05);
      EXPECT_LT(residual_db, -55);
      RecordProperty("gain_db", ::testing::PrintToString(db_from_amplitude(gain)));
      RecordProperty("residual_db", ::testing::PrintToString(residual_db));
    }
  }
}

// The weight of each input channel in each output channel, through the engine and without it. The engine
// mixes down at unity, but for the centre 3 dB down. Without it the front pair comes 3 dB down and what is
// added to it 6 dB or more, and surrounds added together 3 dB down, as the output edge adds them on either
// path. The variants of 7.1 are laid onto its pairs on the way in, and a 7.1 output that lacks a pair takes
// the engine's two surround pairs into one, though one of them is silent.
TEST(SignalPath, MixesDownAndPadsByItsMatrices) {
  constexpr double h = 0.7071, q = 0.35;
  using matrix = std::vector<std::vector<double>>;  // a row for each output, without trailing zeros
  const struct {
    stream_layout input, output;
    matrix engine, plain;  // an empty plain matrix: as with the engine
    bool fill = false;
  } kCases[] = {
      {kLayoutMono, kLayoutStereo, {{h}, {h}}, {{0.5}, {0.5}}},
      {kLayout51,
       kLayoutStereo,
       {{1, 0, h, 0, 1}, {0, 1, h, 0, 0, 1}},
       {{h, 0, 0.5, 0, 0.5}, {0, h, 0.5, 0, 0, 0.5}}},
      {kLayout71,
       kLayoutStereo,
       {{1, 0, h, 0, 1, 0, 1}, {0, 1, h, 0, 0, 1, 0, 1}},
       {{h, 0, 0.5, 0, q, 0, q}, {0, h, 0.5, 0, 0, q, 0, q}}},
      {kLayout71,
       kLayout51,
       {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 1, 0, 1}},
       {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0, h, 0, h}, {0, 0, 0, 0, 0, h, 0, h}}},
      {kLayout71,
       {6, 0x137},  // carried as 7.1, but without the side pair
       {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 0, h, 0, h}, {0, 0, 0, 0, 0, h, 0, h}, {}},
       {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 0, h, 0, h}, {0, 0, 0, 0, 0, h, 0, h}, {}}},
      {kLayoutStereo, kLayout51, {{1}, {0, 1}, {}, {}, {}, {}}, {{1}, {0, 1}, {}, {}, {}, {}}},
      {kLayoutStereo,
       kLayout71,
       {{1}, {0, 1}, {}, {}, {}, {}, {}, {}},
       {{1}, {0, 1}, {}, {}, {}, {}, {}, {}}},
      {kLayout51,
       kLayout71,
       {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 1}, {}, {}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}},
       {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}, {}, {}}},
      // FL FR FC LFE FLC FRC SL SR: the inner pair to the front, the outer to the side, the side to the back.
      {{8, 0x6CF},
       kLayout71,
       {{0, 0, 0, 0, 1},
        {0, 0, 0, 0, 0, 1},
        {0, 0, 1},
        {0, 0, 0, 1},
        {0, 0, 0, 0, 0, 0, 1},
        {0, 0, 0, 0, 0, 0, 0, 1},
        {1},
        {0, 1}},
       {}},
      {{8, 0x6CF},
       {8, 0x6CF},
       {{0, 0, 0, 0, 1},
        {0, 0, 0, 0, 0, 1},
        {0, 0, 1},
        {0, 0, 0, 1},
        {},
        {},
        {h, 0, 0, 0, 0, 0, h},
        {0, h, 0, 0, 0, 0, 0, h}},
       {}},
      {{6, 0x137},  // FL FR FC BL BR BC: the back centre on the first pair, the back pair on the second
       kLayout71,
       {{1}, {0, 1}, {0, 0, 1}, {}, {0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0, 1}},
       {}},
      {{6, 0x137},
       kLayout51,
       {{1}, {0, 1}, {0, 0, 1}, {}, {0, 0, 0, 1, 0, 1}, {0, 0, 0, 0, 1, 1}},
       {{1}, {0, 1}, {0, 0, 1}, {}, {0, 0, 0, h, 0, h}, {0, 0, 0, 0, h, h}}},
      {{4, 0x107},  // FL FR FC BC, carried as 5.1
       kLayout51,
       {{1}, {0, 1}, {0, 0, 1}, {}, {0, 0, 0, 1}, {0, 0, 0, 1}},
       {}},
      {{9, 0x73F},  // FL FR FC LFE BL BR BC SL SR, carried as 5.1
       kLayout51,
       {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0, 1, 0, 1, 1}, {0, 0, 0, 0, 0, 1, 1, 0, 1}},
       {}},
      {kLayout51,
       {7, 0x13F},
       {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0, h}, {0, 0, 0, 0, 0, h}, {}},
       {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}, {}}},
      {kLayout51,
       {7, 0x70F},
       {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 1}, {}, {0, 0, 0, 0, h}, {0, 0, 0, 0, 0, h}},
       {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 1}, {}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}}},
      // A lone centre takes the front pair at half each, and the surrounds 3 dB down.
      {kLayoutStereo, kLayoutMono, {{0.5, 0.5}}, {}},
      {kLayout51, kLayoutMono, {{0.5, 0.5, 1, 0, h, h}}, {}},
      {kLayout51, {2, 0xC}, {{0.5, 0.5, 1, 0, h, h}, {0, 0, 0, 1}}, {}},
      {kLayout71, kLayoutMono, {{0.5, 0.5, 1, 0, h, h, h, h}}, {{0.5, 0.5, 1, 0, 0.5, 0.5, 0.5, 0.5}}},
      // 7.1.4: each height on the speaker below it, and then as that speaker.
      {{12, 0x2D63F},
       kLayout71,
       {{1, 0, 0, 0, 0, 0, 0, 0, 1},
        {0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
        {0, 0, 1},
        {0, 0, 0, 1},
        {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
        {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
        {0, 0, 0, 0, 0, 0, 1},
        {0, 0, 0, 0, 0, 0, 0, 1}},
       {}},
      {{12, 0x2D63F},
       kLayoutStereo,
       {{1, 0, h, 0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, h, 0, 0, 1, 0, 1, 0, 1, 0, 1}},
       {{h, 0, 0.5, 0, q, 0, q, 0, h, 0, q}, {0, h, 0.5, 0, 0, q, 0, q, 0, h, 0, q}}},
      // An output's heights are silent, and it is served from 5.1.
      {kLayout71,
       {12, 0x2D63F},
       {{1},
        {0, 1},
        {0, 0, 1},
        {0, 0, 0, 1},
        {0, 0, 0, 0, 1, 0, 1},
        {0, 0, 0, 0, 0, 1, 0, 1},
        {},
        {},
        {},
        {},
        {},
        {}},
       {{1},
        {0, 1},
        {0, 0, 1},
        {0, 0, 0, 1},
        {0, 0, 0, 0, h, 0, h},
        {0, 0, 0, 0, 0, h, 0, h},
        {},
        {},
        {},
        {},
        {},
        {}}},
      // FL FR FC LFE BL BR TC TBC: the top centre on the four corners, the top back centre on the back pair.
      {{8, 0x1083F},
       kLayout51,
       {{1, 0, 0, 0, 0, 0, 0.5},
        {0, 1, 0, 0, 0, 0, 0.5},
        {0, 0, 1},
        {0, 0, 0, 1},
        {0, 0, 0, 0, 1, 0, 0.5, h},
        {0, 0, 0, 0, 0, 1, 0.5, h}},
       {}},
      {{8, 0x1083F}, kLayoutMono, {{0.5, 0.5, 1, 0, h, h, 1.207, 1}}, {}},
      {kLayoutMono,
       {7, 0x13F},
       {{h}, {h}, {h}, {}, {0.5}, {0.5}, {}},
       {{h}, {h}, {h}, {}, {h}, {h}, {}},
       true},
      {kLayoutMono,
       {7, 0x70F},
       {{h}, {h}, {h}, {}, {}, {0.5}, {0.5}},
       {{h}, {h}, {h}, {}, {}, {h}, {h}},
       true},
      // The back centre takes both surrounds of filled mono, and plays 3 dB above the front speakers.
      {kLayoutMono, {4, 0x107}, {{h}, {h}, {h}, {1}}, {}, true},
      {kLayoutMono, {3, 0x103}, {{h}, {h}, {1}}, {}, true},
      {kLayoutMono, {5, 0x10F}, {{h}, {h}, {h}, {}, {1}}, {}, true},
  };
  for (const auto& [from, to, engine_rows, plain_rows, fill] : kCases) {
    // Tones that fit the measured stretch a whole number of times are orthogonal over it.
    std::vector<samples> input;
    for (size_t c = 0; c < from.channels; ++c)
      input.push_back(sine(kFrames, 48000, 375.0 * double(c + 1), -30));
    for (const bool engine : {true, false}) {
      const matrix& rows = engine || plain_rows.empty() ? engine_rows : plain_rows;
      const samples output =
          module_rig({.input = from, .output = to, .mono_speaker_fill = fill, .library_load = engine})
              .process_aligned(interleave(input));
      for (size_t out = 0; out < to.channels; ++out) {
        const samples heard = channel_of(output, to.channels, out);
        for (size_t in = 0; in < from.channels; ++in) {
          EXPECT_NEAR(gain_between(input[in], heard), in < rows[out].size() ? rows[out][in] : 0, 0.005)
              << from.channels << " channels of mask " << std::hex << from.mask << " to " << std::dec
              << to.channels << " of mask " << std::hex << to.mask << (fill ? " filled" : "")
              << (engine ? " with" : " without") << " the engine, " << in << " into " << out;
        }
      }
    }
  }
}

// The power that a host hears on all the output's channels together while a tone plays on each speaker of the
// input but the LFE, one after another.
std::vector<double> powers_of_tones(stream_layout input, stream_layout output, bool engine = true) {
  constexpr size_t kTone = 4096;
  constexpr size_t kMargin = 1024;  // at each end of a tone, for the transients of the banks
  constexpr uint32_t kLfeBit = 3;
  std::vector<uint32_t> speakers;  // channels of the input
  for (uint32_t bit = 0, channel = 0; bit < 32; ++bit) {
    if ((input.mask >> bit & 1) == 0) continue;
    if (bit != kLfeBit) speakers.push_back(channel);
    ++channel;
  }
  std::vector<samples> channels(input.channels, samples(speakers.size() * kTone));
  const samples tone = sine(kTone, 48000, 1500, -20);
  for (size_t turn = 0; turn < speakers.size(); ++turn) {
    std::ranges::copy(tone, channels[speakers[turn]].begin() + static_cast<ptrdiff_t>(turn * kTone));
  }
  const samples heard = module_rig({.input = input, .output = output, .library_load = engine})
                            .process_aligned(interleave(channels));

  std::vector<double> powers(speakers.size());
  for (uint32_t channel = 0; channel < output.channels; ++channel) {
    const samples one = channel_of(heard, output.channels, channel);
    for (size_t turn = 0; turn < speakers.size(); ++turn) {
      const auto stretch = std::span(one).subspan(turn * kTone + kMargin, kTone - 2 * kMargin);
      powers[turn] += std::pow(amplitude_from_db(level_db(stretch)), 2);
    }
  }
  return powers;
}

// The output layouts of two or more channels that a host meets.
std::vector<stream_layout> output_layouts() {
  constexpr uint32_t kMasks[] = {0x3,   0xB,  0x7,   0xF,   0x33,  0x3B,  0x603, 0x60B, 0x107, 0x10F, 0x37,
                                 0x607, 0x3F, 0x60F, 0x137, 0x13F, 0x707, 0x70F, 0x637, 0x63F, 0x6C7, 0x6CF};
  std::vector<stream_layout> outputs = {{2, 0}, {6, 0}, {8, 0}};
  for (const uint32_t mask : kMasks) outputs.push_back({static_cast<uint32_t>(std::popcount(mask)), mask});
  return outputs;
}

// Every layout of two or more channels that a host meets gets every speaker of the input within 3 dB of the
// power that it has on a 7.1 output. A speaker that the output lacks can come 3 dB down by the design's
// constant of 0.707, which is a little more, and the banks may miss by a thousandth of a decibel.
TEST(SignalPath, EverySpeakerReachesEveryOutputLayout) {
  const double lowest_db = db_from_amplitude(0.707) - 0.001;

  for (const stream_layout input : {kLayoutMono, kLayout51, kLayout71, stream_layout{8, 0xFF}}) {
    const std::vector<double> reference = powers_of_tones(input, kLayout71);
    double worst_db = 0;
    for (const stream_layout output : output_layouts()) {
      const std::vector<double> powers = powers_of_tones(input, output);
      for (size_t speaker = 0; speaker < powers.size(); ++speaker) {
        SCOPED_TRACE(testing::Message() << "speaker " << speaker << " of mask " << input.mask << " on "
                                        << output.channels << " channels of mask " << output.mask);
        const double db = 10 * std::log10(powers[speaker] / reference[speaker]);
        EXPECT_GE(db, lowest_db);
        EXPECT_LE(db, 3);
        if (std::abs(db) > std::abs(worst_db)) worst_db = db;
      }
    }
    RecordProperty("worst_db_from_mask_" + std::to_string(input.mask), testing::PrintToString(worst_db));
  }
}

// Every speaker of these inputs but the LFE is heard at most 10 dB below its level, with the engine and
// without it, on the layouts that Windows defines and on others that have a front speaker or a centre,
// one-sided ones too: 7.1.4's heights, and every height bit above 7.1 and above stereo, as well. Without the
// engine the chain has no memory, and a frame for each speaker shows it on every layout of the main layer
// that has a front speaker or a centre.
TEST(SignalPath, EverySpeakerIsHeardOnEveryLayoutWithAFrontSpeakerOrACentre) {
  constexpr double kLowestDb = -10;
  constexpr uint32_t kLfeBit = 3, kFronts = 0x7, kMainLayer = 0x7FF;
  constexpr uint32_t kEveryHeight = 0x3F800;
  const stream_layout kInputs[] = {kLayoutMono,
                                   kLayoutStereo,
                                   kLayout51,
                                   {6, 0x60F},
                                   kLayout71,
                                   {12, 0x2D63F},
                                   {15, 0x63F | kEveryHeight},
                                   {9, 0x3 | kEveryHeight}};
  constexpr uint32_t kOutputs[] = {0x4,   0xC,   0x3,   0xB,   0x7,   0xF,   0x33,  0x107, 0x607, 0x3F,
                                   0x60F, 0x637, 0x63F, 0xFF,  0x1,   0x2,   0x5,   0x6,   0x9,   0xE,
                                   0x31,  0x32,  0x34,  0x104, 0x604, 0x6C4, 0x137, 0x707, 0x6CF, 0x2D63F};
  const auto layout_of = [](uint32_t mask) {
    return stream_layout{static_cast<uint32_t>(std::popcount(mask)), mask};
  };

  double worst_db = 0;
  for (const stream_layout input : kInputs) {
    for (const uint32_t mask : kOutputs) {
      for (const bool engine : {true, false}) {
        const std::vector<double> powers = powers_of_tones(input, layout_of(mask), engine);
        for (size_t speaker = 0; speaker < powers.size(); ++speaker) {
          const double db = 10 * std::log10(powers[speaker]) + 20;  // the tones are at -20 dB
          EXPECT_GE(db, kLowestDb) << "tone " << speaker << " of mask " << std::hex << input.mask
                                   << " on mask " << mask << (engine ? " with" : " without") << " the engine";
          worst_db = std::min(worst_db, db);
        }
      }
    }
  }

  for (const stream_layout input : kInputs) {
    std::vector<float> frames(input.channels * input.channels);
    for (uint32_t channel = 0; channel < input.channels; ++channel)
      frames[channel * input.channels + channel] = 1;
    for (uint32_t mask = 1; mask <= kMainLayer; ++mask) {
      if ((mask & kFronts) == 0) continue;
      const stream_layout output = layout_of(mask);
      const samples heard =
          module_rig({.input = input, .output = output, .library_load = false}).process(frames);
      for (uint32_t bit = 0, channel = 0; bit < 32; ++bit) {
        if ((input.mask >> bit & 1) == 0) continue;
        const auto played = std::span(heard).subspan(channel++ * output.channels, output.channels);
        if (bit == kLfeBit) continue;
        const double power = std::inner_product(played.begin(), played.end(), played.begin(), 0.0);
        EXPECT_GE(10 * std::log10(power), kLowestDb) << "bit " << bit << " of mask " << std::hex << input.mask
                                                     << " on mask " << mask << " without the engine";
        worst_db = std::min(worst_db, 10 * std::log10(power));
      }
    }
  }
  RecordProperty("worst_db", testing::PrintToString(worst_db));
}

using playing = std::vector<std::pair<uint32_t, const samples*>>;  // speakers and their signals

// What a host hears from a stream of the speakers of `mask` and of those playing, on which only those play.
samples heard_from(uint32_t mask, const playing& speakers, stream_layout output, bool engine) {
  uint32_t all = mask;
  for (const auto& [speaker, signal] : speakers) all |= 1u << speaker;
  std::vector<samples> channels(std::popcount(all), samples(speakers.front().second->size()));
  for (const auto& [speaker, signal] : speakers)
    channels[std::popcount(all & ((1u << speaker) - 1))] = *signal;
  return module_rig({.input = {static_cast<uint32_t>(channels.size()), all},
                     .output = output,
                     .library_load = engine})
      .process_aligned(interleave(channels));
}

// A layout carried as 5.1 plays its front left and right of centre on the speakers beside them, 3 dB down:
// each sounds as the front speaker of its side and the centre would together at 0.707 of it, to any output
// and on either path.
TEST(SignalPath, TheFrontPairsInnerSpeakersPlayOnTheSpeakersBesideThem) {
  constexpr uint32_t kFL = 0, kFR = 1, kFC = 2, kFLC = 6, kFRC = 7;
  constexpr uint32_t kMasks[] = {0xFF, 0xF7, 0xCF, 0xC7, 0xC3, 0x6FF, 0x4F, 0x87};
  const samples tone = sine(kSettlingFrames, 48000, 750, -20);
  const samples beside = scaled(tone, 0.707);
  for (const uint32_t mask : kMasks) {
    const stream_layout input{static_cast<uint32_t>(std::popcount(mask)), mask};
    for (const stream_layout output : {kLayoutStereo, kLayout51, kLayout71, kLayoutMono, input}) {
      for (const bool engine : {true, false}) {
        for (const auto& [inner, front] : {std::pair{kFLC, kFL}, std::pair{kFRC, kFR}}) {
          if ((mask >> inner & 1) == 0) continue;
          SCOPED_TRACE(testing::Message() << "speaker " << inner << " of mask " << std::hex << mask << " on "
                                          << output.channels << " channels of mask " << output.mask
                                          << (engine ? " with" : " without") << " the engine");
          const samples alone = heard_from(mask, {{inner, &tone}}, output, engine);
          EXPECT_GT(level_db(alone), -40);
          EXPECT_TRUE(bits_of(alone) ==
                      bits_of(heard_from(mask, {{front, &beside}, {kFC, &beside}}, output, engine)));
        }
      }
    }
  }
}

// A height plays on the layer beneath it, at gains that keep its power: to any output and on either path, it
// sounds bit for bit as those speakers would together at these gains. A top front speaker plays on the front
// speaker below it, a top back one on the surround speaker of its side: the back one where the layout has the
// back pair, else the side one. The top back centre plays on both of those 3 dB down, the top centre on the
// four corners 6 dB down.
TEST(SignalPath, HeightsPlayOnTheLayerBeneathThem) {
  constexpr uint32_t kFL = 0, kFR = 1, kFC = 2, kBL = 4, kBR = 5, kSL = 9, kSR = 10;
  constexpr uint32_t kTC = 11, kTFL = 12, kTFC = 13, kTFR = 14, kTBL = 15, kTBC = 16, kTBR = 17;
  constexpr uint32_t kEveryHeight = 0x3F800;
  const samples tone = sine(kSettlingFrames, 48000, 750, -20);
  const samples less_3_db = scaled(tone, 0.707), less_6_db = scaled(tone, 0.5);
  // Carried as 5.1, and as 7.1 of each kind.
  const struct {
    uint32_t mask;
    uint32_t left, right;  // surround speakers
  } kLayers[] = {
      {0x3F, kBL, kBR},  {0x60F, kSL, kSR}, {0x3, kBL, kBR},   {0x4, kBL, kBR},
      {0x63F, kBL, kBR}, {0x13F, kBL, kBR}, {0x707, kSL, kSR}, {0x6CF, kSL, kSR},
  };
  for (const auto& [layer, left, right] : kLayers) {
    const uint32_t mask = layer | kEveryHeight;
    const std::pair<uint32_t, playing> kHeights[] = {
        {kTC, {{kFL, &less_6_db}, {kFR, &less_6_db}, {left, &less_6_db}, {right, &less_6_db}}},
        {kTFL, {{kFL, &tone}}},
        {kTFC, {{kFC, &tone}}},
        {kTFR, {{kFR, &tone}}},
        {kTBL, {{left, &tone}}},
        {kTBC, {{left, &less_3_db}, {right, &less_3_db}}},
        {kTBR, {{right, &tone}}},
    };
    const stream_layout input{static_cast<uint32_t>(std::popcount(mask)), mask};
    for (const stream_layout output : {kLayoutStereo, kLayout51, kLayout71, kLayoutMono, input}) {
      for (const bool engine : {true, false}) {
        for (const auto& [height, beneath] : kHeights) {
          SCOPED_TRACE(testing::Message() << "speaker " << height << " above mask " << std::hex << layer
                                          << " on " << output.channels << " channels of mask " << output.mask
                                          << (engine ? " with" : " without") << " the engine");
          const samples alone = heard_from(mask, {{height, &tone}}, output, engine);
          EXPECT_GT(level_db(alone), -40);
          EXPECT_TRUE(bits_of(alone) == bits_of(heard_from(mask, beneath, output, engine)));
        }
      }
    }
  }
}

// Filled mono plays on five speakers 3 dB down, which holds 4 dB more power than mono on its own, and 3 dB
// where the output leaves out the centre or adds a surround into another 3 dB down. An output without
// surround speakers plays mono on its front pair or centre already; there the fill must change nothing, not
// even a bit, rather than fold the surrounds back into the front.
TEST(SignalPath, FilledMonoSpreadsOnlyOverSurrounds) {
  constexpr uint32_t kSurrounds = 0x730;  // BL BR BC SL SR
  const samples mono = white_noise(kSettlingFrames, -30);
  std::vector<stream_layout> outputs = output_layouts();
  outputs.push_back(kLayoutMono);
  for (const bool engine : {true, false}) {
    for (const stream_layout output : outputs) {
      SCOPED_TRACE(testing::Message() << output.channels << " channels of mask " << std::hex << output.mask
                                      << (engine ? " with" : " without") << " the engine");
      const auto heard = [&](bool fill) {
        return module_rig({.input = kLayoutMono,
                           .output = output,
                           .mono_speaker_fill = fill,
                           .library_load = engine})
            .process_aligned(mono);
      };
      const samples alone = heard(false), filled = heard(true);
      // A mask of 0 on six or eight channels stands for 5.1 or 7.1.
      if ((output.mask & kSurrounds) == 0 && output.channels < 6) {
        EXPECT_TRUE(bits_of(filled) == bits_of(alone)) << "the fill changes what is heard";
      } else {
        const auto db_from_power = [](double power) { return 10 * std::log10(power); };
        const double gain_db = level_db(filled) - level_db(alone);
        EXPECT_GT(gain_db, db_from_power(4 * 0.707 * 0.707) - 0.01);
        EXPECT_LT(gain_db, db_from_power(5 * 0.707 * 0.707) + 0.01);
      }
    }
  }
}

// The settled gains of tones from mono to mono, in dB, played one after another in one stream. Levels are
// compared rather than samples, so that how closely the latency lines the output up does not count, and each
// tone is measured only once the filters have forgotten the one before.
std::vector<double> tone_gains_db(float rate_hz, const std::vector<double>& tones_hz) {
  constexpr double kSettlingSeconds = 0.26;  // kSettlingFrames at the lowest rate the engine runs at
  constexpr double kForgettingSeconds =
      0.06;  // the banks' and the converters' responses, at the lowest rates
  constexpr double kMeasuredSeconds = 0.1;
  const auto settling = static_cast<size_t>(kSettlingSeconds * rate_hz);
  const auto forgetting = static_cast<size_t>(kForgettingSeconds * rate_hz);
  const auto measured = static_cast<size_t>(kMeasuredSeconds * rate_hz);
  samples input;
  for (const double hz : tones_hz) {
    const samples tone = sine((input.empty() ? settling : forgetting) + measured, rate_hz, hz, -20);
    input.insert(input.end(), tone.begin(), tone.end());
  }
  const samples output =
      module_rig({.rate_hz = rate_hz, .input = kLayoutMono, .output = kLayoutMono}).process_aligned(input);

  std::vector<double> gains_db;
  for (size_t end = settling + measured; end <= input.size(); end += forgetting + measured) {
    const auto heard = [&](const samples& signal) {
      return std::span(signal).subspan(end - measured, measured);
    };
    gains_db.push_back(level_db(heard(output)) - level_db(heard(input)));
  }
  return gains_db;
}

// The engine keeps the whole band, flat within 0.02 dB. At the other rates the converter's filters, on the
// way in and on the way back, take off its top: where, the README says to the nearest 10 Hz.
TEST(SignalPath, KeepsTheBandUpToWhereTheConversionTakesItOff) {
  constexpr double kAccuracyHz = 10;
  constexpr double kRippleDb = 0.02;
  const struct {
    float rate_hz;
    double down_1_db_hz, down_3_db_hz;  // where the gain first falls below; half the rate for never
  } kRates[] = {
      {32000, 16000, 16000}, {44100, 22050, 22050},  {48000, 24000, 24000},  {8000, 3180, 3380},
      {11025, 4380, 4660},   {16000, 6720, 6930},    {22050, 9260, 9560},    {88200, 18520, 19110},
      {96000, 20160, 20800}, {176400, 17510, 18630}, {192000, 19060, 20280},
  };
  for (const auto& [rate_hz, down_1_db_hz, down_3_db_hz] : kRates) {
    SCOPED_TRACE(testing::Message() << rate_hz << " Hz");
    const double below_1_db = down_1_db_hz - kAccuracyHz;
    std::vector<double> tones_hz;
    for (double hz = below_1_db / 16; hz < below_1_db + 1; hz += below_1_db / 16) tones_hz.push_back(hz);
    const size_t in_band = tones_hz.size();
    struct edge {
      double hz, db;
    };
    std::vector<edge> edges;
    for (const edge at : {edge{down_1_db_hz, -1}, edge{down_3_db_hz, -3}}) {
      if (at.hz >= rate_hz / 2) continue;
      edges.push_back(at);
      tones_hz.insert(tones_hz.end(), {at.hz - kAccuracyHz, at.hz + kAccuracyHz});
    }
    const std::vector<double> gains_db = tone_gains_db(rate_hz, tones_hz);

    const double floor_db = down_1_db_hz < rate_hz / 2 ? -1 : -kRippleDb;
    for (size_t tone = 0; tone < in_band; ++tone) {
      EXPECT_GT(gains_db[tone], floor_db) << tones_hz[tone] << " Hz";
      EXPECT_LT(gains_db[tone], kRippleDb) << tones_hz[tone] << " Hz";
    }
    for (size_t e = 0; e < edges.size(); ++e) {
      EXPECT_GT(gains_db[in_band + 2 * e], edges[e].db) << edges[e].hz << " Hz";
      EXPECT_LT(gains_db[in_band + 2 * e + 1], edges[e].db) << edges[e].hz << " Hz";
    }
  }
}

// The limiter holds the engine's samples below its ceiling. The conversion back to a higher rate shows the
// peaks between them, and that to a lower rate moves some as the filter takes off the top of the band. Held
// at the README's figures, for a programme (pink noise that varies as music does) and for white noise.
TEST(SignalPath, LimitsAnOverload) {
  constexpr double kSeconds = 3;
  constexpr double kCeiling = 0.9999 + 3e-7;
  const struct {
    std::vector<float> rates_hz;
    double programme_peak, noise_peak;
    double least;  // that some peak reaches: the filter that takes off the top of the band lowers some
  } kGroups[] = {
      {{32000, 44100, 48000}, kCeiling, kCeiling, 0.99},
      {{8000, 11025, 16000, 22050}, amplitude_from_db(0.3), amplitude_from_db(0.8), 0.95},
      {{88200, 96000, 176400, 192000}, amplitude_from_db(1.5), amplitude_from_db(3.1), 0.99},
  };
  const auto overloading = [](const samples& signal) {
    return scaled(signal, amplitude_from_db(12) / peak(signal));
  };
  for (const auto& [rates_hz, programme_peak, noise_peak, least] : kGroups) {
    for (const float rate_hz : rates_hz) {
      SCOPED_TRACE(testing::Message() << rate_hz << " Hz");
      const auto frames = static_cast<size_t>(kSeconds * rate_hz);
      samples tone_and_noise = interleave({sine(frames, rate_hz, 997, 9), white_noise(frames, 7.2)});
      ASSERT_NEAR(db_from_amplitude(peak(tone_and_noise)), 12, 0.1);
      // So that it also starts with the boost up.
      std::fill_n(tone_and_noise.begin() + frames, frames / 2, 0.0f);
      const struct {
        samples input;
        double most;
      } kInputs[] = {
          {tone_and_noise, noise_peak},
          {interleave({overloading(gated(white_noise(frames, 0, 1), rate_hz)),
                       overloading(gated(white_noise(frames, 0, 2), rate_hz))}),
           noise_peak},
          {interleave({overloading(gated(pink_noise(frames, rate_hz, 0, 1), rate_hz)),
                       overloading(gated(pink_noise(frames, rate_hz, 0, 2), rate_hz))}),
           programme_peak},
      };
      for (const auto& [input, most] : kInputs) {
        const double largest = peak(module_rig({.rate_hz = rate_hz}).process_aligned(input));
        EXPECT_LE(largest, most);
        EXPECT_GT(largest, least);
      }
    }
  }
}

// When the upmixer stops, the surrounds of a 5.1 output become padding: the sound in them dies away within a
// few blocks, and whatever the host changes afterwards must not bring any of it back.
TEST(SignalPath, ChannelsThatBecomePaddingFallSilentAndStaySo) {
  constexpr size_t kBlock = 256;
  constexpr size_t kPadding[] = {2, 3, 4, 5};
  const auto padding_peak = [&](const samples& heard) {
    double largest = 0;
    for (const size_t c : kPadding) largest = std::max(largest, peak(channel_of(heard, 6, c)));
    return largest;
  };
  const samples noise = interleave({white_noise(16 * kBlock, -20, 1), white_noise(16 * kBlock, -20, 2)});
  module_rig module({.output = kLayout51, .upmix = true});
  ASSERT_GT(padding_peak(module.process(noise, kBlock)), 0.01) << "the upmixer fills the surrounds";

  ASSERT_EQ(module->ChangePresetPatchEnable(eNGSurroundTech, 0, 0), S_OK);
  const samples run_out = module.process(noise, kBlock);
  EXPECT_EQ(padding_peak(samples(run_out.begin() + 4 * kBlock * 6, run_out.end())), 0);

  const std::function<HRESULT()> kChanges[] = {
      [&] { return module->ChangeVolume(-6, 0); },
      [&] { return module->ChangeVolume(0, -3); },
      [&] { return module->ChangePresetPatchEnable(eVolumeTech, 1, 0); },
      [&] { return module->ChangeGlobalPatchEnable(eAudioRegulatorTech, 1); },
      [&] { return module->ChangePresetPatchEnable(eEQTech, 1, 2); },
  };
  for (size_t change = 0; change < std::size(kChanges); ++change) {
    ASSERT_EQ(kChanges[change](), S_OK);
    const samples heard = module.process(noise, kBlock);
    EXPECT_GT(level_db(channel_of(heard, 6, 0)), -40);
    EXPECT_EQ(padding_peak(heard), 0) << "after change " << change;
  }
}

}  // namespace
}  // namespace talvo::test
