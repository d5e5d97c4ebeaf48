// What becomes of each channel when the engine does not run: the edges, the downmixes, padding and the copy.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

// The input's channels in their order, as values whose mixtures can be told apart.
constexpr float a = 1, b = 2, c = 4, d = 8, e = 16, f = 32, g = 64, h = 128;
constexpr float k = 0.707f;

struct layout_case {
  stream_layout input;
  stream_layout output;
  samples expected;
};

void check(module_settings settings, std::initializer_list<layout_case> cases) {
  constexpr size_t kFrames = 1500;  // more than one chunk of the arena
  for (const layout_case& row : cases) {
    SCOPED_TRACE(testing::Message() << row.input.channels << " channels of mask " << row.input.mask << " to "
                                    << row.output.channels << " of mask " << row.output.mask);
    samples input, expected;
    for (size_t frame = 1; frame <= kFrames; ++frame) {
      for (uint32_t channel = 0; channel < row.input.channels; ++channel) input.push_back(frame << channel);
      for (const float value : row.expected) expected.push_back(value * frame);
    }
    settings.input = row.input;
    settings.output = row.output;
    module_rig module(settings);
    EXPECT_EQ(module.latency(), 0u);
    const samples output = module.process(input);
    EXPECT_THAT(output, testing::Pointwise(testing::FloatEq(), expected));

    if (row.input.channels == row.output.channels) {
      EXPECT_EQ(module->ProcessAudio(input.data(), input.data(), kFrames), S_OK);
      EXPECT_EQ(input, output) << "in place";
    }
  }
}

TEST(Layouts, InputsAreCarriedAsStereo51Or71) {
  check({.library_load = false},
        {
            {kLayoutStereo, kLayoutStereo, {a, b}},
            {{6, 0x60F}, kLayout51, {a, b, c, d, e, f}},
            {kLayoutMono, kLayout51, {0, 0, a, 0, 0, 0}},
            {{2, 0x18}, kLayout51, {0, 0, b, a, 0, 0}},  // LFE BL: mono with an LFE
            {{4, 0x33}, kLayout51, {a, b, 0, 0, c, d}},
            {{3, 0x33}, kLayout51, {a, b, 0, 0, c, 0}},  // a mask that names more than there is
            {{5, 0x40F}, kLayout51, {a, b, c, d, 0, e}},
            {{6, 0x730 | 0x40}, kLayout51, {k * c, 0, k * c, 0, a + e + d, b + f + d}},  // BL BR FLC BC SL SR
            {{7, 0x637}, kLayout71, {a, b, c, 0, d, e, f, g}},
            {{6, 0x137}, kLayout71, {a, b, c, 0, f, f, d, e}},
            {{7, 0x70F}, kLayout71, {a, b, c, d, e, e, f, g}},
            {{8, 0x6CF}, kLayout71, {e, f, c, d, g, h, a, b}},
            // Heights on the layer beneath them: the top centre on the four corners, the top back centre on
            // the surround pair, the rest on the speaker below. Where the mask names no back pair, the side
            // pair takes the top back speakers.
            {{3, 0x803}, kLayout51, {a + c / 2, b + c / 2, 0, 0, c / 2, c / 2}},
            {{7, 0x83F}, kLayout51, {a + g / 2, b + g / 2, c, d, e + g / 2, f + g / 2}},
            {{8, 0x1260F}, kLayout51, {a, b, c + g, d, e + k * h, f + k * h}},    // TFC TBC
            {{8, 0x2D603}, kLayout51, {a + e, b + f, 0, 0, c + g, d + h}},        // SL SR TFL TFR TBL TBR
            {{8, 0x8637}, kLayout71, {a, b, c, 0, d + h, e, f, g}},               // TBL
            {{7, 0x10137}, kLayout71, {a, b, c, 0, f, f, d + k * g, e + k * g}},  // TBC
            {{8, 0x8F07}, kLayout71, {a + g / 2, b + g / 2, c, 0, d, d, e + g / 2 + h, f + g / 2}},
            {{8, 0x16C7}, kLayout71, {d, e, c, 0, f, g, a + h, b}},  // TFL
            // A mask that names heights without their channels is carried as it was.
            {{2, 0x803}, kLayout51, {a, b, 0, 0, 0, 0}},
            {{8, 0x2D63F}, kLayout51, {a, b, c, d, e + g, f + h}},
        });
  check({.mono_speaker_fill = true, .library_load = false},
        {
            {kLayoutMono, kLayout51, {k * a, k * a, k * a, 0, k * a, k * a}},
            {kLayoutMono, kLayoutMono, {a}},  // a lone speaker has no surround to fill
            {kLayoutStereo, kLayout51, {a, b, 0, 0, 0, 0}},
        });
}

TEST(Layouts, OutputsAreMixedDownPaddedOrPicked) {
  check({.limit = true},
        {
            {kLayout51, kLayoutStereo, {(e + c) / 2 + k * a, (f + c) / 2 + k * b}},
            {kLayout71, kLayoutStereo, {(g + e) * 0.35f + k * a + c / 2, (h + f) * 0.35f + k * b + c / 2}},
            {kLayout71, kLayout51, {a, b, c, d, k * (g + e), k * (h + f)}},
            {kLayout51, kLayout71, {a, b, c, d, e, f, 0, 0}},
            {kLayoutStereo, {6, 0x3}, {a, b, 0, 0, 0, 0}},
            {kLayout51, {4, 0x107}, {a, b, c, k * (e + f)}},
            {kLayout51, {6, 0x137}, {a, b, c, e, f, 0}},
            {kLayout71, {7, 0x637}, {a, b, c, e, f, g, h}},
            {kLayoutStereo, kLayoutMono, {(a + b) / 2}},
            {kLayoutMono, kLayoutMono, {a}},
        });
}

TEST(Layouts, WhatAnOutputLacksIsMixedIntoWhatItHas) {
  check({.limit = true},
        {
            {kLayout51, {4, 0x33}, {a + k * c, b + k * c, e, f}},
            {kLayout51, {3, 0x33}, {a + k * c, b + k * (c + f), e}},  // a mask that names more than there is
            {kLayout51, {4, 0x603}, {a + k * c, b + k * c, e, f}},
            {kLayout51, {6, 0x707}, {a, b, c, 0, e, f}},  // the side pair comes before the back centre
            {kLayout51, {5, 0x10F}, {a, b, c, d, k * (e + f)}},
            {kLayout51, {3, 0x7}, {a + k * e, b + k * f, c}},
            {kLayout51, {3, 0xB}, {a + k * (c + e), b + k * (c + f), d}},
            {kLayout71, {6, 0x137}, {a, b, c, k * (e + g), k * (f + h), 0}},
            {kLayout71, {8, 0x6CF}, {a, b, c, d, 0, 0, k * (g + e), k * (h + f)}},  // in place, too
            {kLayout71, {4, 0x707}, {a, b, c, k * (e + f + g + h)}},
            {kLayout71, {3, 0x63F}, {a + k * (e + g), b + k * (f + h), c}},
            {kLayoutStereo, {3, 0x7}, {a, b, 0}},
            // Where the side's front speaker is missing too, the centre, else the other front speaker. A lone
            // centre takes the front pair at half each.
            {kLayout51, kLayoutMono, {c + k * (e + f) + (a + b) / 2}},
            {kLayout51, {2, 0xC}, {c + k * (e + f) + (a + b) / 2, d}},
            {kLayout71, kLayoutMono, {c + k * (k * (g + e) + k * (h + f)) + (a + b) / 2}},  // by 5.1
            {kLayout51, {2, 0x5}, {a + k * e, c + k * (b + f)}},
            {kLayout71, {2, 0x6}, {b + k * (k * (h + f)), c + k * (a + k * (g + e))}},
            {kLayout51, {1, 0x1}, {a + k * (b + c + e + f)}},
            {kLayout51, {1, 0x2}, {b + k * (a + c + e + f)}},
            {kLayoutStereo, {1, 0x1}, {a + k * b}},
        });
  // Filled mono is on the front pair already, so its centre is not added there. Without a surround speaker
  // there is no fill.
  check({.mono_speaker_fill = true, .limit = true},
        {
            {kLayoutMono, {4, 0x33}, {k * a, k * a, k * a, k * a}},
            {kLayoutMono, {3, 0x13}, {k * a, k * a + k * (k * a), k * a}},
            {kLayoutMono, {2, 0x33}, {k * a, k * a}},  // a mask that names surrounds without their channels
        });
}

// How outputs were served before what they lack was mixed into what they have: each speaker that the mask
// names plays its own channel, the back centre of mask 0x107 the back pair 3 dB down, and a lone centre the
// mean of the front pair as well.
samples as_picked(std::span<const float> input, stream_layout from, stream_layout to) {
  constexpr uint32_t kSpeakers = 11;
  constexpr uint32_t kFC = 2, kLFE = 3, kBL = 4, kBR = 5, kBC = 8;
  samples output;
  for (size_t start = 0; start < input.size(); start += from.channels) {
    std::array<float, kSpeakers> speakers{};
    for (uint32_t speaker = 0, channel = 0; speaker < kSpeakers; ++speaker) {
      if (from.mask >> speaker & 1) speakers[speaker] = input[start + channel++];
    }
    if (to.mask == 0x107) speakers[kBC] = static_cast<float>((speakers[kBL] + speakers[kBR]) * 0.707);
    if ((to.mask & ~(1u << kLFE)) == 1u << kFC) speakers[kFC] += (speakers[0] + speakers[1]) * 0.5f;
    uint32_t written = 0;
    for (uint32_t speaker = 0; speaker < kSpeakers && written < to.channels; ++speaker) {
      if (to.mask >> speaker & 1) {
        output.push_back(speakers[speaker]);
        ++written;
      }
    }
    output.resize(output.size() + to.channels - written);
  }
  return output;
}

struct layout_pair {
  stream_layout input;
  stream_layout output;
};

constexpr layout_pair kLackingNothing[] = {
    {kLayout51, {4, 0x107}},      {kLayout71, {7, 0x637}},   {kLayout71, {8, 0x637}},
    {kLayout51, {8, 0x3F}},       {kLayoutStereo, {6, 0x3}}, {kLayoutStereo, {4, 0x107}},
    {kLayoutStereo, kLayoutMono}, {kLayoutStereo, {2, 0xC}},
};
constexpr layout_pair kLackingSome[] = {
    {kLayout51, {4, 0x33}},  {kLayout51, {3, 0x7}},   {kLayout51, {4, 0x603}},  {kLayout71, {4, 0x107}},
    {kLayout71, {6, 0x137}}, {kLayout71, {3, 0x63F}}, {kLayout51, kLayoutMono}, {kLayout51, {2, 0xC}},
};

// Outputs that lack none of the input's speakers, and every output at an unsupported rate, are served so
// still, down to the sign of a zero and the bits of a NaN.
TEST(Layouts, WhereNothingIsMixedInEveryBitIsAsPicked) {
  constexpr float kAwkward[] = {1.5f,  -0.0f,  0.0f,   NAN,    -INFINITY, INFINITY,
                                3e38f, -3e38f, 1e-30f, -7.25f, 0.1f};
  const auto check_bits = [&](module_settings settings) {
    SCOPED_TRACE(testing::Message() << settings.input.mask << " to " << settings.output.channels
                                    << " channels of mask " << settings.output.mask << " at "
                                    << settings.rate_hz << " Hz");
    samples input(1500 * settings.input.channels);
    for (size_t i = 0; i < input.size(); ++i) input[i] = kAwkward[i % std::size(kAwkward)];
    const samples output = module_rig(settings).process(input);
    EXPECT_EQ(bits_of(output), bits_of(as_picked(input, settings.input, settings.output)));
  };

  for (const auto& [input, output] : kLackingNothing) {
    check_bits({.input = input, .output = output, .limit = true});
    check_bits({.rate_hz = 24000, .input = input, .output = output});
  }
  for (const auto& [input, output] : kLackingSome) {
    check_bits({.rate_hz = 24000, .input = input, .output = output});
  }
}

TEST(Layouts, AMaskOfZeroMeansTheUsualSpeakers) {
  check({.library_load = false}, {
                                     {{1, 0}, kLayout51, {0, 0, a, 0, 0, 0}},
                                     {{2, 0}, {2, 0}, {a, b}},
                                     {{3, 0}, {4, 0}, {a, b, c, 0}},
                                     {{6, 0}, {6, 0}, {a, b, c, d, e, f}},
                                     {{8, 0}, {8, 0}, {a, b, c, d, e, f, g, h}},
                                     {{2, 0}, {1, 0}, {(a + b) / 2}},
                                 });
}

TEST(Layouts, AnUnsupportedRateOnlyAdaptsTheChannels) {
  // Rates are whole hertz: below 48000 Hz is not 48000 Hz.
  for (const float rate : {24000.0f, 1.0f, 47999.996f, 0x1p32f - 256}) {
    check({.rate_hz = rate}, {
                                 {kLayoutStereo, kLayoutStereo, {a, b}},
                                 {kLayout51, kLayoutStereo, {a, b}},
                                 {kLayoutMono, kLayoutStereo, {a, 0}},
                                 {{4, 0x33}, {4, 0x33}, {a, b, c, d}},
                                 // Other counts than 2, 6 and 8 are copied by position, whatever the masks.
                                 {{4, 0x33}, {4, 0x107}, {a, b, c, d}},
                                 {{3, 0x7}, kLayout51, {a, b, 0, 0, 0, 0}},
                                 {{3, 0x7}, kLayoutMono, {(a + b) / 2}},
                             });
  }
}

TEST(Layouts, AnUnknownEndpointOnlyCopies) {
  check({.endpoint = CirraEffectiveUnknown}, {
                                                 {{3, 0x7}, {3, 0x7}, {a, b, c}},
                                                 {kLayoutMono, kLayoutStereo, {a, 0}},
                                                 {kLayout51, kLayoutMono, {(a + b) / 2}},
                                                 {kLayout71, {4, 0x33}, {a, b, 0, 0}},
                                             });
}

}  // namespace
}  // namespace talvo::test
