/*
 * Compares the speaker virtualizer with a double-precision model that filters the surrounds
 * towards both front speakers and optionally spreads them with short echoes. The model's fields
 * mirror the node's parameters, and its queue of echoes is the only state. Going on with one model
 * checks that the node kept its echoes, while a new model checks that it started from silence. The
 * remaining tests cover plain stereo and refused formats.
 */
#include <gtest/gtest.h>

#include <deque>

#include "nodes/spatial/speaker_filters.h"
#include "tests/nodes/spatial/virtualizer_rig.h"

namespace talvo::test {
namespace {

// Must be called once per value, slot after slot, as the queue counts calls. A copy takes its
// echoes along.
struct speaker_model {
  zr_rate_index rate = ZR_RATE_48000;
  int ofmt = 0;
  int angl = 1;
  int dcor = 1;
  int sbnd = 0;
  // Four slots of silence, so that an echo returns after exactly four slots.
  std::deque<std::array<complex, 2>> echoes = decltype(echoes)(4 * kQmfValues);

  speaker_values operator()(size_t value, const speaker_values& in) {
    const complex left = in[kLeftSurround] + in[kLeftBack];
    const complex right = in[kRightSurround] + in[kRightBack];
    complex spread_left = left;
    complex spread_right = right;
    if (dcor) {
      spread_left += echoes.front()[kLeft];
      // The right echo is subtracted and the left one added, which makes the two sides differ even
      // for equal surrounds.
      spread_right -= echoes.front()[kRight];
      echoes.pop_front();
      // The right echo is fed from the left side after its own echo was added, so this has to
      // follow the sums above. With `dcor` off the queue stands still.
      echoes.push_back({0.25 * left + 0.1 * right, 0.1 * spread_left + 0.25 * right});
    }
    const complex same = 2.0 * weight_at(tvsq_filter_sets[rate].same_side[angl], value);
    const complex other = 2.0 * weight_at(tvsq_filter_sets[rate].other_side[angl], value);
    // Values below `sbnd` pass without filter or echo: with 15, values 0 to 14 stay as they came.
    const bool filtered = static_cast<int>(value) >= sbnd;
    const complex virtual_left = filtered ? same * spread_left + other * spread_right : left;
    const complex virtual_right = filtered ? other * spread_left + same * spread_right : right;

    // Six channels keep the centre and LFE apart. In stereo the centre is folded into both sides
    // and the LFE is dropped.
    if (ofmt) return {in[kLeft], in[kRight], in[kCentre], in[kLfe], virtual_left, virtual_right};
    return {in[kLeft] + 0.707 * in[kCentre] + virtual_left, in[kRight] + 0.707 * in[kCentre] + virtual_right};
  }
};

TEST(SpeakerVirtualizer, FiltersTheSurroundsAsItsParametersSay) {
  constexpr zr_channel_ids kShuffled = {ZR_CHAN_RS, ZR_CHAN_C,  ZR_CHAN_LB, ZR_CHAN_LFE,
                                        ZR_CHAN_R,  ZR_CHAN_RB, ZR_CHAN_L,  ZR_CHAN_LS};
  const struct {
    uint32_t channels;
    zr_channel_ids ids;
    speaker_model model;
  } kCases[] = {
      {k5Point1, kSpeakerIds, {}},
      {k7Point1, kSpeakerIds, {.rate = ZR_RATE_44100, .angl = 0, .sbnd = 15}},
      {k5Point1, kSpeakerIds, {.rate = ZR_RATE_32000, .ofmt = 1, .angl = 5, .dcor = 0, .sbnd = 76}},
      {k7Point1, kShuffled, {.ofmt = 0, .angl = 2}},
      {k7Point1, kShuffled, {.ofmt = 1, .angl = 3}},
  };
  for (const auto& [channels, ids, model] : kCases) {
    virtualizer_rig rig(tvsq_node, zr_rate_from_index(model.rate), channels, ids);
    rig.set("node/ofmt", model.ofmt);
    rig.set("node/angl", model.angl);
    rig.set("node/dcor", model.dcor);
    rig.set("node/sbnd", model.sbnd);
    // The table is constant, and a run changes the echoes, so the model is copied.
    EXPECT_LT(rig.error_against(speaker_model(model), 4), kRoundingError) << model.angl;
    EXPECT_EQ(rig.output_format().channels, model.ofmt ? k5Point1 : kStereo);
    EXPECT_EQ(rig.output_format().ids[kLeft], ZR_CHAN_L);
    // Headroom depends on the input layout, not on the number of outputs.
    EXPECT_EQ(rig.get("node/hdrm"), channels == k7Point1 ? 18432 : 12288);
  }
}

TEST(SpeakerVirtualizer, EchoesOutlastANewAngleButNotAPauseOrANewFormat) {
  virtualizer_rig rig(tvsq_node, 48000, k5Point1);
  speaker_model model;
  EXPECT_LT(rig.error_against(model, 2), kRoundingError);
  // One expression sets the node and the model, which keeps its echoes.
  rig.set("node/angl", model.angl = 4);
  EXPECT_LT(rig.error_against(model, 2), kRoundingError);

  rig.set("node/dcor", 0);
  EXPECT_LT(rig.error_against(speaker_model{.angl = 4, .dcor = 0}, 1), kRoundingError);
  // Switching the echoes off has to discard them, so a model with an empty queue must match again.
  rig.set("node/dcor", 1);
  EXPECT_LT(rig.error_against(speaker_model{.angl = 4}, 3), kRoundingError);

  rig.set("node/on", 0);
  EXPECT_EQ(rig.error_against(unchanged, 1), 0);
  EXPECT_EQ(rig.output_format().channels, k5Point1);
  rig.set("node/on", 1);
  EXPECT_LT(rig.error_against(speaker_model{.angl = 4}, 3), kRoundingError);

  rig.change_format(48000, k7Point1);
  EXPECT_LT(rig.error_against(speaker_model{.angl = 4}, 2), kRoundingError);
  rig.change_format(44100, k7Point1);
  EXPECT_LT(rig.error_against(speaker_model{.rate = ZR_RATE_44100, .angl = 4}, 2), kRoundingError);
  // The input format stays, but a new output layout has to clear the echoes as well.
  rig.set("node/ofmt", 1);
  EXPECT_LT(rig.error_against(speaker_model{.rate = ZR_RATE_44100, .ofmt = 1, .angl = 4}, 2), kRoundingError);
}

// With no surrounds there is nothing to filter, so even rounding errors are ruled out and no
// headroom is asked for.
TEST(SpeakerVirtualizer, PassesStereoAndSilencesTheChannelsItAdds) {
  for (const int ofmt : {0, 1}) {
    virtualizer_rig rig(tvsq_node, 48000, kStereo);
    rig.set("node/ofmt", ofmt);
    EXPECT_EQ(rig.error_against(unchanged, 1), 0);
    EXPECT_EQ(rig.output_format().channels, ofmt ? k5Point1 : kStereo);
    EXPECT_EQ(rig.get("node/hdrm"), 0);
  }
}

// The first row is wrong in both rate and channel count, and the rate has to be named. In the
// last, the number of channels is fine but the left surround lacks its partner.
TEST(SpeakerVirtualizer, RefusesAnUnsupportedFormatEveryTime) {
  const struct {
    uint32_t rate_hz;
    uint32_t channels;
    zr_channel_ids ids;
    zr_status status;
  } kCases[] = {
      {24000, 4, kSpeakerIds, ZR_ERR_RATE},
      {48000, 4, kSpeakerIds, ZR_ERR_CHANCOUNT},
      {48000, 6, {ZR_CHAN_L, ZR_CHAN_R, ZR_CHAN_C, ZR_CHAN_LFE, ZR_CHAN_LS, ZR_CHAN_LB}, ZR_ERR_CHANID},
  };
  for (const auto& [rate_hz, channels, ids, status] : kCases) {
    virtualizer_rig rig(tvsq_node, rate_hz, channels, ids);
    EXPECT_EQ(rig.process(), status);
    EXPECT_EQ(rig.process(), status);
    rig.change_format(48000, k5Point1);
    EXPECT_LT(rig.error_against(speaker_model{}, 2), kRoundingError);
  }
}

}  // namespace
}  // namespace talvo::test
