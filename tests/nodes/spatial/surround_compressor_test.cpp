#include <gmock/gmock.h>

#include <algorithm>
#include <utility>

#include "nodes/excitation/records.h"
#include "nodes/nodes.h"
#include "tests/support/rig.h"

namespace talvo::test {
namespace {

using testing::Each;

// The ear's weighting of this band is next to nothing at every rate.
constexpr size_t kNeutralBand = 6;

band_array<double> lone_band(double level_db) {
  band_array<double> levels;
  levels.fill(-kFullScaleDb);
  levels[kNeutralBand] = level_db;
  return levels;
}

class compressor : public node_rig {
 public:
  explicit compressor(uint32_t rate_hz = 48000, const zr_node_type& volume = kNoVolume)
      : node_rig({zr_node("vol", volume), zr_node("scle", scle_node)}) {
    EXPECT_EQ(init(), ZR_OK);
    EXPECT_EQ(set_format(rate_hz, kMaxGroups, kGroupIds), ZR_OK);
    set("scle/on", 1);
  }

  // Holds the surrounds at these levels, with loud fronts, and returns the gains of the last block in dB.
  band_array<double> run(const band_array<double>& levels_db, int blocks = 3) {
    exc_log_record before{};
    std::ranges::transform(levels_db, before.level.begin(), level_from_db);
    before.gain.fill(level_from_db(-1));
    const std::span<exc_log_record> records = area_as<exc_log_record>(kMaxGroups);
    for (int block = 0; block < blocks; ++block) {
      records[kMidGroup] = records[kSideGroup] = {};
      records[kSurroundGroup] = before;
      EXPECT_EQ(process(), ZR_OK);
    }
    EXPECT_THAT(area_as<const float>(kSurroundGroup * 2 * kBands), Each(0.0f));

    band_array<double> gains;
    const std::vector<zr_fixed> shown = get_all("scle/dig");
    for (size_t band = 0; band < kBands; ++band) {
      gains[band] = (records[kSurroundGroup].gain[band] - before.gain[band]) * kFullScaleDb;
      EXPECT_NEAR(records[kSurroundGroup].level[band] * kFullScaleDb, levels_db[band] + gains[band], 1e-4);
      EXPECT_NEAR(shown[band] + 0.5, gains[band] * kQ4PerDb, 0.501) << band;
    }
    return gains;
  }

  double boost(double level_db, int blocks = 3) { return run(lone_band(level_db), blocks)[kNeutralBand]; }
};

TEST(SurroundCompressor, BoostFadesWithLevelAndIsGatedOffForNoise) {
  constexpr struct {
    double level_db;
    double share;
  } kCurve[] = {{-90, 0},    {-76, 0},    {-70, 0.5}, {-64, 1}, {-33, 1},
                {-29, 0.75}, {-23, 0.25}, {-19, 0},   {0, 0}};
  constexpr std::pair<uint32_t, double> kNeutralWeightsDb[] = {{48000, 0.2}, {44100, -0.04}, {32000, 0.34}};

  for (const auto& [rate_hz, weight_db] : kNeutralWeightsDb) {
    for (const int boost_db : {6, 2}) {
      compressor node(rate_hz);
      node.set("scle/bost", q4_from_db(boost_db));
      for (const auto& [level_db, share] : kCurve) {
        const band_array<double> gains = node.run(lone_band(level_db - weight_db));
        EXPECT_NEAR(gains[kNeutralBand], share * boost_db, 0.01) << rate_hz << " Hz, " << level_db << " dB";
        EXPECT_EQ(gains[kNeutralBand + 1], 0);
      }
    }
  }
}

TEST(SurroundCompressor, BandsCountTogetherAndByTheEarsWeighting) {
  band_array<double> levels = lone_band(-29.2);
  levels[0] = -29 + 22.96;
  EXPECT_NEAR(compressor().run(levels)[kNeutralBand], 3, 0.05);  // twice -29 dB is halfway up the slope

  compressor node;
  levels = lone_band(-40);
  levels[kBands - 1] = -20;
  EXPECT_NEAR(node.run(levels)[kBands - 1], 6, 1e-4);

  ASSERT_EQ(node.set_format(32000, kMaxGroups, kGroupIds), ZR_OK);
  levels[kBands - 1] = 0;  // no such band at this rate
  const band_array<double> gains = node.run(levels);
  EXPECT_NEAR(gains[kNeutralBand], 6, 1e-4);
  EXPECT_EQ(gains[kBands - 1], 0);
}

TEST(SurroundCompressor, WithoutTheGateEvenSilenceGetsTheFixedShape) {
  compressor node;
  node.set("scle/mode", 0);
  const band_array<double> gains = node.run(lone_band(-kFullScaleDb));
  EXPECT_NEAR(gains[0], 3.35, 0.01);
  EXPECT_NEAR(gains[11], 6.71, 0.01);
  EXPECT_NEAR(gains[19], 3, 0.01);
}

TEST(SurroundCompressor, DucksAtOnceAndRecoversAtTheSamePaceAtEveryRate) {
  for (const uint32_t rate_hz : {48000u, 44100u, 32000u}) {
    compressor node(rate_hz);
    EXPECT_NEAR(node.boost(-50), 6, 1e-4);
    EXPECT_EQ(node.boost(-8.5, 1), 0);
    // The level falls by 17.4 dB a second.
    EXPECT_NEAR(node.boost(-50, static_cast<int>(rate_hz / kBlockFrames)), 3, 0.25) << rate_hz;

    node.set("scle/bost", 48);
    EXPECT_NEAR(node.boost(-50, 1), 1.5, 0.15) << "a new boost keeps the level";
    node.set("scle/on", 0);
    EXPECT_EQ(node.boost(-50, 1), 0);
    node.set("scle/on", 1);
    EXPECT_NEAR(node.boost(-50, 1), 3, 1e-4) << "switching on forgets it";
  }
}

// The level of all bands together, followed block by block as the compressor is meant to, in dB and in
// double precision: a rise is met at once but for a small shortfall, a fall goes by a share of the distance
// but at most by a fixed step.
struct level_follower {
  double rise_shortfall_db;
  double fall_step_db;
  double rise_share;
  double fall_share;
  double level_db = -kFullScaleDb;

  double follow(double new_db) {
    const bool falling = level_db > new_db;
    const double least = falling ? level_db + fall_step_db : new_db + rise_shortfall_db;
    const double share = falling ? fall_share : rise_share;
    return level_db = std::max(least, (1 - share) * level_db + share * new_db);
  }
};

TEST(SurroundCompressor, BoostFollowsTheLevelAsItRisesAndFalls) {
  const struct {
    uint32_t rate_hz;
    double weight_db;  // of the lone band
    level_follower follower;
  } kRates[] = {
      {48000, 0.197, {-0.00015938458 * 130, -0.00071459409 * 130, 0.99761975, 0.010534012}},
      {44100, -0.044, {-0.000099890058 * 130, -0.00077691331 * 130, 0.99851531, 0.011706428}},
      {32000, 0.337, {-0.000011208775 * 130, -0.0010690328 * 130, 0.99986911, 0.015666945}},
  };
  // Levels after the weighting, each held for some blocks: large rises, small falls within the slope of the
  // boost, and a large fall that runs down it.
  constexpr std::pair<double, int> kSteps[] = {{-50, 5},  {-26, 3}, {-30, 40},  {-23, 2},
                                               {-62, 40}, {-21, 3}, {-27.5, 30}};
  for (auto [rate_hz, weight_db, follower] : kRates) {
    compressor node(rate_hz);
    int block = 0;
    for (const auto& [level_db, blocks] : kSteps) {
      for (int n = 0; n < blocks; ++n, ++block) {
        const double expected = 6 * std::clamp((-20 - follower.follow(level_db)) / 12, 0.0, 1.0);
        ASSERT_NEAR(node.boost(level_db - weight_db, 1), expected, 2e-4) << rate_hz << " Hz, block " << block;
      }
    }
  }
}

TEST(SurroundCompressor, TheGateStaysOpenThroughAShortPause) {
  compressor node;
  node.boost(-50);
  EXPECT_NEAR(node.boost(-kFullScaleDb, 10), 6, 1e-4);
}

TEST(SurroundCompressor, JudgesTheLevelWithTheWatchedGainOrElseWithoutThePreGain) {
  compressor alone;
  alone.set("scle/preg", q4_from_db(10));
  EXPECT_NEAR(alone.boost(-16.2), 3, 0.01);
  EXPECT_NEAR(alone.boost(-60.2, 2000), 3, 0.01) << "halfway through the gate";

  compressor wired(48000, kWiredVolume);
  wired.set("scle/preg", q4_from_db(10));
  EXPECT_NEAR(wired.boost(-36.2), 6, 0.01);
  wired.set("vol/agc", 10 * kQ7PerDb);
  EXPECT_NEAR(wired.boost(-36.2, 1), 3, 0.01);
}

TEST(SurroundCompressor, StopsAndClearsItsDisplayWhenTheSurroundsGo) {
  compressor node;
  EXPECT_NEAR(node.boost(-50), 6, 1e-4);
  ASSERT_EQ(node.set_format(48000, kStereoGroups, kGroupIds), ZR_OK);
  EXPECT_EQ(node.boost(-50), 0);
  EXPECT_THAT(node.get_all("scle/dig"), Each(0));
}

TEST(SurroundCompressor, RefusesAnUnsupportedRateOnEveryRetry) {
  compressor node(16000);
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(node.process(), ZR_ERR_STATE);
}

}  // namespace
}  // namespace talvo::test
