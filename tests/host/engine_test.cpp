// Which of the root's parameters each switch and patch field reaches, and as what number.
#include "host/engine.h"

#include <gmock/gmock.h>

#include <cmath>
#include <vector>

#include "host/engine_holder.h"
#include "host/fixed_point.h"
#include "talvo/client.h"

namespace talvo {
namespace {

struct parameter_values {
  const char* id;
  std::vector<int> values;
};

class Engine : public testing::Test {
 protected:
  // Builds a new engine from `configuration` as it stands, so a test changes that first. What
  // SetFeatureAvailability has told the holder applies to the engine created after it.
  void create(CirraEffectiveEndpoint endpoint = CirraEffectiveHeadphones, uint32_t output_channels = 2) {
    ASSERT_EQ(holder.CreateEngine({48000, 2, output_channels, endpoint}, configuration), S_OK);
  }
  int value(const char* id, uint32_t index = 0) {
    return holder.Forward(&CTalvoCirraEngine::GetValue, id, index);
  }

  CTalvoCirraEngineHolder holder;
  stored_configuration configuration{.patches = default_patch_set()};
};

TEST(FixedPoint, RoundsHalvesAwayFromZeroAndSaturates) {
  // Sixteenths of a dB: 1.03125 * 16 = 16.5 goes to 17, and 4096 * 16 = 65536 is held at 32767.
  // NaN needs a result of its own, as the language leaves its conversion to an integer undefined.
  const std::pair<float, int> kCases[] = {
      {1.03125f, 17},  {-1.03125f, -17},  {-0.03f, 0},         {4096, 32767},
      {-4096, -32768}, {INFINITY, 32767}, {-INFINITY, -32768}, {NAN, -32768},
  };
  for (const auto& [db, q4] : kCases) EXPECT_EQ(DbToQ4(db), q4) << db;
  EXPECT_EQ(FloatToInt16(29.5f), 30);
  // Cut down to 16 bits, 66536 would wrap round to 1000.
  EXPECT_EQ(FloatToInt16(65536 + 1000), 32767);
}

TEST_F(Engine, EveryPatchFieldReachesItsParameter) {
  configuration.stream_volume_db = -10;
  configuration.master_volume_db = -20.5f;
  // Neighbours such as -21 and -22 or 600 and 700 differ, so that swapped fields or indices show.
  configuration.patches = {
      .m_volume = {0, 3, 0, 5, -21, -22, 2},
      .m_dialogEnhancement = {0, 0.25f, 0.75f},
      .m_EQ = {0, 2, 2, 0.5f, 3, 3, {100.4f, 200.5f}, {1, -1}, {300, 400, 500}, {2, -2, 3}},
      .m_virtualSurround = {0, 29.6f, 3, -7},
      .m_peakLimiter = {0, 4},
      .m_audioRegulator = {0, 2, {1, 2}, 2, 5, 0.125f, {600, 700}, {{-30, -31}, {-8, -9}}, {0, -7}},
      .m_audioOptimizer = {0, 2, 3, {3, 3}, {800, 900, 1000}, {{1, 2, 3}, {4, 5, 6}}},
  };
  create(CirraEffectiveSPDIF, 8);

  // Gains read back in sixteenths: the two volumes add up to -30.5 dB, which is -488. Frequencies
  // are rounded, 200.5 to 201. The 3 of the virtual surround shows in both tssb and thsb, and the
  // regulator's last pair, 0 and -7, reads as 0 and 1. In aobg each row of three gains follows a
  // leading number.
  const parameter_values kExpected[] = {
      {"ocf", {2}},
      {"pstg", {-488}},
      {"ven", {1}},
      {"tvla", {3}},
      {"tvme", {1}},
      {"tvli", {-336}},
      {"tvlo", {-352}},
      {"tvmc", {32}},
      {"dea", {4}},
      {"ded", {12}},
      {"ienb", {2}},
      {"iea", {8}},
      {"iebf", {100, 201}},
      {"iebt", {16, -16}},
      {"genb", {3}},
      {"gebf", {300, 400, 500}},
      {"gebg", {32, -32, 48}},
      {"tssa", {30}},
      {"tssb", {48}},
      {"thsb", {48}},
      {"thrg", {-112}},
      {"vmb", {64}},
      {"arnb", {2}},
      {"arod", {80}},
      {"artp", {2}},
      {"arbf", {600, 700}},
      {"arbl", {-480, -192}},
      {"arbh", {-128, -144}},
      {"arbi", {0, 1}},
      {"aocc", {2}},
      {"aonb", {3}},
      {"aobf", {800, 900, 1000}},
      {"aobg", {2, 16, 32, 48, 3, 64, 80, 96, 0}},
  };
  for (const auto& [id, values] : kExpected) {
    for (uint32_t index = 0; index < values.size(); ++index) {
      EXPECT_EQ(value(id, index), values[index]) << id << ' ' << index;
    }
  }
}

TEST_F(Engine, EachEndpointHasItsCode) {
  const std::pair<CirraEffectiveEndpoint, int> kCodes[] = {
      {CirraEffectiveInternalSpeakers, 0},
      {CirraEffectiveExternalSpeakers, 1},
      {CirraEffectiveHeadphones, 2},
      {CirraEffectiveHDMI, 3},
      {CirraEffectiveSPDIF, 4},
  };
  for (const auto& [endpoint, code] : kCodes) {
    create(endpoint);
    EXPECT_EQ(value("endp"), code);
  }
}

TEST_F(Engine, AFeatureRunsOnlyIfEnabledAndAvailable) {
  using flags = featureAvailability;
  // A row names the two conditions of a feature and what its parameter reads with and without
  // them. The stored number does not matter beyond being non-zero: 1, 2 and -1 all enable. Off
  // need not be 0, as plmd shows.
  const struct {
    const char* id;
    uint32_t flags::*available;
    void (*enable)(stored_configuration&);
    int on, off;
  } kFeatures[] = {
      {"aoon", &flags::audioOptimizer, [](auto& c) { c.global_enables[3] = 1; }, 2, 0},
      {"plmd", &flags::audioRegulator, [](auto& c) { c.global_enables[2] = 2; }, 4, 1},
      {"vmon", &flags::volumeMaximizer, [](auto& c) { c.global_enables[1] = -1; }, 2, 0},
      {"tvle", &flags::volumeLeveler, [](auto& c) { c.enables.volume = true; }, 1, 0},
      {"geon", &flags::graphicEq, [](auto& c) { c.enables.graphic_eq = true; }, 1, 0},
      {"ieon", &flags::intelligentEq, [](auto& c) { c.enables.intelligent_eq = true; }, 1, 0},
      {"deon", &flags::dialogEnhancement, [](auto& c) { c.enables.enhancement = true; }, 1, 0},
      {"vthe", &flags::headphoneVirtualizer, [](auto& c) { c.enables.virtual_surround = true; }, 2, 0},
      {"vspe", &flags::virtualSpeaker, [](auto& c) { c.enables.virtual_surround = true; }, 2, 0},
      {"ngon", &flags::nextGenSurround, [](auto& c) { c.enables.next_gen_surround = true; }, 2, 0},
  };
  for (const auto& feature : kFeatures) {
    SCOPED_TRACE(feature.id);
    // A new holder, so that the availability set for the row before does not linger.
    holder = {};
    configuration = {.patches = default_patch_set()};
    flags only_this{.version = 1};
    // Not zero, though its low byte is: a flag cut down to 8 bits would read as unavailable.
    only_this.*feature.available = 256;

    feature.enable(configuration);
    holder.SetFeatureAvailability(only_this);
    create();
    EXPECT_EQ(value(feature.id), feature.off) << "a record of an unknown version offers nothing";

    only_this.version = 0;
    holder.SetFeatureAvailability(only_this);
    create();
    EXPECT_EQ(value(feature.id), feature.on);

    // The feature is still available but no longer enabled, so this tests the other condition
    // alone.
    configuration = {.patches = default_patch_set()};
    create();
    EXPECT_EQ(value(feature.id), feature.off);
  }
}

TEST_F(Engine, TheDefaultPatchSetIsTheRootsOwn) {
  create();
  // The reference is an engine that has been given no patch, so a default changed on one side
  // alone shows here.
  CTalvoCirraEngine untouched;
  ASSERT_EQ(untouched.Create(48000, 2, 2, 0), S_OK);
  for (const char* id : {"tvla", "tvme", "tvli", "tvlo", "tvmc", "dea",  "ded",  "ienb", "iea", "iebf",
                         "iebt", "genb", "gebf", "gebg", "tssa", "tssb", "thsb", "thrg", "vmb", "arnb",
                         "arod", "artp", "arbf", "arbl", "arbh", "arbi", "aocc", "aonb", "aobf"}) {
    // Ten indices reach past the end of the single-valued parameters, and there too both must read
    // the same.
    for (uint32_t index = 0; index < 10; ++index) {
      EXPECT_EQ(value(id, index), untouched.GetValue(id, index)) << id;
    }
  }
}

TEST_F(Engine, ARefusedPatchKeepsItsEarlierFields) {
  create();
  // A patch is not undone as a whole: after E_FAIL, the fields taken before the refusal stay in
  // force.
  EXPECT_EQ(holder.Forward(&CTalvoCirraEngine::SetVolumeData, TalvoVolumePatch{0, 2, 0, 1, 5, -10, 0}),
            E_FAIL);
  EXPECT_EQ(value("tvla"), 2);
  EXPECT_EQ(value("tvli"), 0);  // clamped
  // This is -20 dB, and not the -160 that the patch's -10 dB would read as.
  EXPECT_EQ(value("tvlo"), -320);
}

TEST_F(Engine, AFailedCreateLeavesItEmptyAndAFailedBlockIsSilent) {
  CTalvoCirraEngine engine;
  EXPECT_EQ(engine.Create(88200, 2, 2, 0), E_FAIL);
  // Nothing is left of the failed Create that could take a gain. The same object can still be
  // created again, as below.
  EXPECT_EQ(engine.SetGain(0, 0), E_NOINTERFACE);

  ASSERT_EQ(engine.Create(24000, 2, 2, 0), S_OK);  // a rate that the port takes and the root does not
  // Not zero beforehand, so the silence has to be written. Input and output share the block, so
  // samples merely passed through would show as well.
  std::vector<float> block(2 * kBlockFrames, 0.5f);
  engine.ProcessBlock(block.data(), block.data());
  EXPECT_THAT(block, testing::Each(0));
}

}  // namespace
}  // namespace talvo
