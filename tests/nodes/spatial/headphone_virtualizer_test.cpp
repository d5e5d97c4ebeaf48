/*
 * Compares the headphone node with a double-precision model of the same signal path: speakers and
 * a four-line reverb, weighted towards two ears. The rig feeds both and returns their largest
 * error, and the model carries its delay lines from call to call just as the node must carry them
 * from block to block. Going on with one model therefore asserts that the node kept its reverb,
 * and passing a new one that it dropped it. Other tests cover the order of float sums, refused
 * rates and the reported headroom.
 */
#include <gtest/gtest.h>

#include <deque>

#include "nodes/spatial/headphone_filters.h"
#include "nodes/units.h"
#include "tests/nodes/spatial/virtualizer_rig.h"

namespace talvo::test {
namespace {

// The longest delay is 16 slots, or four blocks of four slots. Its second echo comes after 32
// slots, so the ninth block is the first to hold it.
constexpr int kBlocksForTwoEchoes = 9;

// Four delay lines feed back into each other through a mixing matrix. The model is called once per
// value, with the values in order and slot after slot, because the lines have no other notion of
// position.
class headphone_model {
 public:
  headphone_model(zr_rate_index rate, int revb) : filters_(thq_filter_sets[rate]) {
    constexpr per_rate<std::array<size_t, 4>> kLoopSlots = {{9, 13, 12, 16}, {8, 12, 11, 15}, {5, 8, 7, 10}};
    // One entry per value of each slot, so that a pop and a push per call delay a value by whole
    // slots. The entries start at zero, which is a silent room.
    for (size_t line = 0; line < 4; ++line) lines_[line].resize(kLoopSlots[rate][line] * kQmfValues);
    set_reverb(revb);
  }

  // Changes only the level at which echoes are heard; the lines run on, even at a low level.
  void set_reverb(int revb) { reverb_ = to_float(amplitude_from_q4(revb)); }

  speaker_values operator()(size_t value, const speaker_values& in) {
    // The rows are orthogonal and of length one, so the mixing neither adds nor removes energy.
    // The echoes die away through the delay weights alone.
    constexpr double kMix[4][4] = {{-0.152440, -0.100363, 0.298118, 0.936918},
                                   {-0.905755, 0.211055, -0.367428, -0.007850},
                                   {0.016285, 0.882218, 0.467714, -0.051669},
                                   {-0.395102, -0.408748, 0.746570, -0.345621}};
    const complex left_side = in[kLeftSurround] + in[kLeftBack];
    const complex right_side = in[kRightSurround] + in[kRightBack];
    const complex sends[] = {-0.656 * in[kRight], 0.656 * in[kLeft], 0.278 * in[kCentre] + 0.672 * left_side,
                             0.278 * in[kCentre] + 0.672 * right_side};
    complex echoes[4];
    // All four echoes are taken before anything is stored, since each line is fed from every echo.
    for (size_t line = 0; line < 4; ++line) {
      echoes[line] = lines_[line].front() * weight_at(filters_.delay_weights[line], value);
      lines_[line].pop_front();
    }
    for (size_t line = 0; line < 4; ++line) {
      // The new entry starts at zero and takes the place of the one just popped, which keeps the
      // length of the line.
      complex& sum = lines_[line].emplace_back();
      for (size_t from = 0; from < 4; ++from) sum += kMix[line][from] * (sends[from] + echoes[from]);
    }

    const double front_room = reverb_ * filters_.front_room[value];
    const double surround_room = reverb_ * filters_.surround_room[value];
    speaker_values ears{};
    // Callers swap the near and far weights for speakers on the right, which makes the two sides
    // mirror images.
    const auto play = [&](complex feed, const thq_weights& to_left, const thq_weights& to_right) {
      ears[kLeft] += feed * weight_at(to_left, value);
      ears[kRight] += feed * weight_at(to_right, value);
    };
    play(0.707 * in[kLeft] + front_room * echoes[3], filters_.front_near, filters_.front_far);
    play(0.707 * in[kRight] + front_room * echoes[0], filters_.front_far, filters_.front_near);
    // The centre carries no echoes of its own, and the LFE channel is not used at all.
    play(0.707 * in[kCentre], filters_.centre, filters_.centre);
    play(0.64337 * left_side + surround_room * echoes[1], filters_.surround_near, filters_.surround_far);
    play(0.64337 * right_side + surround_room * echoes[2], filters_.surround_far, filters_.surround_near);
    return ears;
  }

 private:
  const thq_filter_set& filters_;
  double reverb_ = 0;
  std::deque<complex> lines_[4];
};

// Covers missing, reordered and unpaired speakers. Whatever comes in, the output has to be plain
// left and right.
TEST(HeadphoneVirtualizer, RendersWhicheverSpeakersArrive) {
  const struct {
    zr_rate_index rate;
    int revb;
    uint32_t channels;
    zr_channel_ids ids;
  } kCases[] = {
      {ZR_RATE_48000, 0, kStereo, kSpeakerIds},
      {ZR_RATE_44100, 192, k5Point1, kSpeakerIds},
      {ZR_RATE_32000, -100, k7Point1, kSpeakerIds},
      {ZR_RATE_48000, -2080, 1, {ZR_CHAN_C}},
      {ZR_RATE_48000, 0, 5, {ZR_CHAN_RB, ZR_CHAN_LB, ZR_CHAN_MID, ZR_CHAN_R, ZR_CHAN_L}},
      {ZR_RATE_48000, 0, 3, {ZR_CHAN_LS, ZR_CHAN_LB, ZR_CHAN_RS}},
  };
  for (const auto& [rate, revb, channels, ids] : kCases) {
    virtualizer_rig rig(thq_node, zr_rate_from_index(rate), channels, ids);
    rig.set("node/revb", revb);
    EXPECT_LT(rig.error_against(headphone_model(rate, revb), kBlocksForTwoEchoes), kRoundingError)
        << channels;
    EXPECT_EQ(rig.output_format().channels, kStereo);
    EXPECT_EQ(rig.output_format().ids[kLeft], ZR_CHAN_L);
    EXPECT_EQ(rig.output_format().ids[kRight], ZR_CHAN_R);
  }
}

// While the room is still silent, in the first block, each ear is the sum of the five weighted feeds in
// their order: left, right, centre, left surround, right surround. Worked out in single precision, as the
// node works, so that the order of the sums shows.
TEST(HeadphoneVirtualizer, EarsAddTheFeedsInTheirOrder) {
  // The product is written out by hand, so that the order of its float operations is known.
  struct complex_f {
    float re;
    float im;
  };
  const auto times = [](complex_f a, complex_f b) {
    return complex_f{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
  };
  for (const zr_rate_index rate : kRates) {
    virtualizer_rig rig(thq_node, zr_rate_from_index(rate), k5Point1);
    const std::vector<qmf_channel> input = noise_frame(0, 7);
    std::ranges::copy(input, rig.frame().begin());
    // A positive result is a success too: process() returns 1 when the headroom changes.
    ASSERT_GE(rig.process(), ZR_OK);

    const thq_filter_set& filters = thq_filter_sets[rate];
    // The order of the rows is what is being tested, since float sums depend on it.
    const struct {
      speaker channel;
      float gain;
      const thq_weights& to_left;
      const thq_weights& to_right;
    } kFeeds[] = {
        {kLeft, filters.front_gain, filters.front_near, filters.front_far},
        {kRight, filters.front_gain, filters.front_far, filters.front_near},
        {kCentre, filters.front_gain, filters.centre, filters.centre},
        {kLeftSurround, filters.surround_gain, filters.surround_near, filters.surround_far},
        {kRightSurround, filters.surround_gain, filters.surround_far, filters.surround_near},
    };
    // Counted rather than asserted one by one, so that a failure gives one number per rate.
    int differences = 0;
    for (size_t slot = 0; slot < kQmfSlots; ++slot) {
      for (size_t value = 0; value < kQmfValues; ++value) {
        complex_f ears[2] = {};
        for (const auto& [channel, gain, to_left, to_right] : kFeeds) {
          const qmf_slot& in = input[channel][slot];
          const complex_f played = {gain * in.re(value), gain * in.im(value)};
          const complex_f heard[2] = {times(played, {to_left.re[value], to_left.im[value]}),
                                      times(played, {to_right.re[value], to_right.im[value]})};
          for (const uint32_t side : {kLeft, kRight}) {
            ears[side] = {ears[side].re + heard[side].re, ears[side].im + heard[side].im};
          }
        }
        for (const uint32_t side : {kLeft, kRight}) {
          const qmf_slot& out = rig.frame()[side][slot];
          differences += out.re(value) != ears[side].re || out.im(value) != ears[side].im;
        }
      }
    }
    EXPECT_EQ(differences, 0) << zr_rate_from_index(rate);
  }
}

// After a pause or a new format the node is compared with a new model, whose lines are silent.
// After a level change the old model goes on.
TEST(HeadphoneVirtualizer, RoomOutlastsALevelChangeButNotAPauseOrANewFormat) {
  virtualizer_rig rig(thq_node, 48000, k5Point1);
  headphone_model model(ZR_RATE_48000, 0);
  // Five blocks are 20 slots, more than the longest delay of 16, so echoes are sounding when the
  // level changes.
  EXPECT_LT(rig.error_against(model, 5), kRoundingError);
  rig.set("node/revb", 96);
  model.set_reverb(96);
  EXPECT_LT(rig.error_against(model, 5), kRoundingError);

  rig.set("node/on", 0);
  EXPECT_EQ(rig.error_against(unchanged, 1), 0);
  EXPECT_EQ(rig.output_format().channels, k5Point1);
  rig.set("node/on", 1);
  EXPECT_LT(rig.error_against(headphone_model(ZR_RATE_48000, 96), 5), kRoundingError);

  // The rate stays the same here, so the change of channels alone has to clear the room.
  rig.change_format(48000, k7Point1);
  EXPECT_LT(rig.error_against(headphone_model(ZR_RATE_48000, 96), 5), kRoundingError);
  rig.change_format(32000, k7Point1);
  EXPECT_LT(rig.error_against(headphone_model(ZR_RATE_32000, 96), 5), kRoundingError);
}

// The second call shows that a refusal is not forgotten, and the new format that the node recovers
// from it.
TEST(HeadphoneVirtualizer, RefusesAnUnsupportedRateEveryTime) {
  virtualizer_rig rig(thq_node, 24000, kStereo);
  EXPECT_EQ(rig.process(), ZR_ERR_RATE);
  EXPECT_EQ(rig.process(), ZR_ERR_RATE);
  rig.change_format(44100, kStereo);
  EXPECT_LT(rig.error_against(headphone_model(ZR_RATE_44100, 0), 3), kRoundingError);
}

// Each row holds the lowest reverb level at which the headroom takes its next value. In stereo,
// -159 gives 384 and -158 gives 480. The row with four channels expects no headroom at any point.
TEST(HeadphoneVirtualizer, HeadroomFollowsLayoutAndRoom) {
  const struct {
    uint32_t channels;
    int revb;
    int below;
    int from_there;
  } kSteps[] = {{2, -158, 384, 480}, {2, 111, 480, 576}, {6, -187, 384, 480}, {6, 81, 480, 576},
                {8, -254, 384, 480}, {8, 11, 480, 576},  {8, 147, 576, 672},  {4, 0, 0, 0}};
  for (const auto& [channels, revb, below, from_there] : kSteps) {
    virtualizer_rig rig(thq_node, 48000, channels);
    rig.set("node/revb", revb - 1);
    rig.process();
    EXPECT_EQ(rig.get("node/hdrm"), below);
    rig.set("node/revb", revb);
    // A comparison serves as the expected status: 1 if the headroom has changed, otherwise 0.
    EXPECT_EQ(rig.process(), from_there != below);
    EXPECT_EQ(rig.get("node/hdrm"), from_there);

    // Switching off is reported as a change if there was any headroom, yet the parameter keeps
    // showing the last value.
    rig.set("node/on", 0);
    EXPECT_EQ(rig.process(), from_there != 0);
    EXPECT_EQ(rig.get("node/hdrm"), from_there);
  }
}

}  // namespace
}  // namespace talvo::test
