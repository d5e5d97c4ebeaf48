// The volume node on a bus of records.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "tests/nodes/loudness/volume_rig.h"

namespace talvo::test {
namespace {

using ::testing::Each;
using ::testing::FloatNear;
using ::testing::Not;

// ---- The node

TEST(Volume, SwitchedOffItLeavesTheRecordsAloneAndShowsNothing) {
  // These settings are sixteenths of a decibel, so dvm is -10 dB and olt -25 dB. They give the
  // node something to show, which makes the zeros expected later a real change.
  volume node({{"deqe", 1}, {"dvm", -160}, {"olt", -400}});
  node.play(-30, 1);
  EXPECT_NE(node.agc_db(), 0);
  EXPECT_THAT(node.get_all("tvle/dig"), Not(Each(0)));

  node.change({{"tve", 0}});
  EXPECT_FALSE(identical(node.run(flat(-30)), flat(-30))) << "the equalizer also runs alone";
  EXPECT_EQ(node.agc_db(), 0);

  node.change({{"deqe", 0}});
  bus_records input = flat(-30);
  // Adding 0.0f to -0.0f gives +0.0f. A node that added an empty gain would flip the sign bit,
  // though == would see no difference.
  input[kSideGroup].gain.fill(-0.0f);
  EXPECT_TRUE(identical(node.run(input), input));
  EXPECT_EQ(node.agc_db(), 0);
  EXPECT_THAT(node.get_all("tvle/dig"), Each(0));
}

TEST(Volume, RefusesOtherFormatsEveryTimeAndStartsAfreshOnANewOne) {
  volume node({{"lvla", 3}, {"ilt", -400}, {"deqe", 1}});
  node.play(-20, 1);
  // The group count is checked before the rate: 24000 Hz with one group reports the count, and
  // only with two groups does the rate come up. set_format accepts all three, so the refusal has
  // to come from process, and on the second call too.
  for (const auto& [rate_hz, groups, status] :
       {std::tuple{48000, 4, ZR_ERR_CHANCOUNT}, {24000, 1, ZR_ERR_CHANCOUNT}, {24000, 2, ZR_ERR_RATE}}) {
    ASSERT_EQ(node.set_format(rate_hz, groups), ZR_OK);
    EXPECT_EQ(node.process(), status);
    EXPECT_EQ(node.process(), status);
  }

  // The parameters outlive the change of format but the detector state must not, so a new node
  // with the same settings has to match block for block.
  ASSERT_EQ(node.set_format(32000, kStereoGroups, kGroupIds), ZR_OK);
  volume fresh({{"lvla", 3}, {"ilt", -400}, {"deqe", 1}}, 32000, kStereoGroups);
  for (int block = 0; block < 50; ++block) {
    ASSERT_TRUE(identical(node.run(flat(-30 - block)), fresh.run(flat(-30 - block))));
  }
  EXPECT_EQ(node.get_all("tvle/dig"), fresh.get_all("tvle/dig"));
}

TEST(Volume, AtTheLowestRateTheEmptyBandCountsForNothing) {
  const parameter_list everything = {{"mode", 1}, {"deqe", 1}, {"dvm", -320}};
  volume node(everything, 32000);
  volume misled(everything, 32000);
  for (int block = 0; block < 400; ++block) {
    bus_records input = flat(-30 - block % 50);
    // One node hears the top band jump between 0 and -1 every ten blocks, the other a constant -1.
    // All other bands are the same, so any difference in the gains comes from the top band.
    for (exc_log_record& record : input) record.level.back() = block % 20 < 10 ? 0.0f : -1.0f;
    const bus_records other = misled.run(input);
    for (exc_log_record& record : input) record.level.back() = -1.0f;
    const bus_records output = node.run(input);
    for (size_t g = 0; g < kMaxGroups; ++g) ASSERT_EQ(output[g].gain, other[g].gain) << block;
  }
  EXPECT_EQ(node.gain_db(kBands - 1), 0);
  EXPECT_EQ(node.get("tvle/dig", kBands - 1), 0);
}

TEST(Volume, GainsStayOnTheScaleForSilenceOverloadAndAnySettings) {
  std::mt19937 random(1);
  const auto one_of = [&](std::initializer_list<int> values) {
    return values.begin()[random() % values.size()];
  };
  for (const uint32_t rate_hz : {48000, 44100, 32000}) {
    for (const uint32_t groups : {2, 3}) {
      volume node({}, rate_hz, groups);
      for (int scene = 0; scene < 40; ++scene) {
        // Elements of a braced list are evaluated from left to right. With the fixed seed, every
        // run therefore draws the same settings.
        node.change({{"lvle", one_of({0, 1, 1})},
                     {"mode", one_of({0, 1})},
                     {"deqe", one_of({0, 1})},
                     {"deqa", 16},
                     {"lvla", one_of({0, 8, 10})},
                     {"ilt", one_of({-640, 0})},
                     {"olt", one_of({-640, 0})},
                     {"dvm", one_of({-2080, -1700, 0, 480})},
                     {"avm", one_of({-2080, 0, 480})},
                     {"mcal", one_of({-320, 320})},
                     {"coef", one_of({-480, 480})}});
        // A level of 1 stands for 130 dB, so -160 dB is about -1.23 and lies below the scale. When
        // both draws agree, the scene is steady; otherwise bands jump by up to 210 dB from block
        // to block.
        const int low_db = one_of({-160, -130, 50});
        const int high_db = one_of({-160, -130, 50});
        for (int block = 0; block < 60; ++block) {
          bus_records input{};
          for (exc_log_record& record : input) {
            for (float& level : record.level) level = level_from_db(one_of({low_db, high_db}));
          }
          for (const exc_log_record& record : node.run(input)) {
            // Written as "at most 1" so that a NaN fails too.
            ASSERT_TRUE(std::ranges::all_of(record.gain, [](float gain) { return std::abs(gain) <= 1; }));
          }
        }
      }
    }
  }
}

// ---- Volumes and the modeller

TEST(Volume, WithoutShapingEveryBandGetsTheDigitalVolumeAndTheTargetDifference) {
  // The second plays above the reference, where nothing is modelled.
  for (const auto& [mode, avm] : {std::pair{0, -320}, {1, 160}}) {
    // The input target is -20 dB unless set, so olt at -10 dB adds 10 dB and dvm takes off 6,
    // which leaves the 4 dB expected. avm differs between the two cases and must not show in the
    // gains.
    volume node({{"lvle", 0}, {"mode", mode}, {"avm", avm}, {"dvm", -96}, {"olt", -160}});
    const bus_records output = node.run(flat(-60));
    for (const exc_log_record& record : output) {
      EXPECT_THAT(record.gain, Each(FloatNear(level_from_db(4), 1e-6f)));
    }
    EXPECT_NEAR(output[kMidGroup].level[0], level_from_db(-56), 1e-6);
    EXPECT_NEAR(node.get("tvle/dig", 0), q4_from_db(4), 1);
    EXPECT_EQ(node.get("tvle/agc"), 1279) << "10 dB, rounded down";
  }
}

TEST(Volume, TheModellerShapesForTheWholePlaybackLevelButAppliesOnlyTheDigitalPart) {
  volume digital({{"lvle", 0}, {"mode", 1}, {"dvm", -480}});
  // dvm -10, avm -15 and mcal -5 dB add up to the same -30 dB as the digital volume above, so both
  // nodes shape alike. Here only -10 dB is applied as gain, which puts every band 20 dB higher.
  volume shared({{"lvle", 0}, {"mode", 1}, {"dvm", -160}, {"avm", -240}, {"mcal", -80}});
  digital.run(flat(-42));
  shared.run(flat(-42));
  EXPECT_NEAR(digital.gain_db(), -30, 2);
  for (size_t b = 0; b < kBands; ++b) EXPECT_NEAR(shared.gain_db(b), digital.gain_db(b) + 20, 0.01) << b;

  // By itself -108 dB would be a gain of about -0.83, yet every band has to end at exactly -1, the
  // bottom of the scale.
  digital.change({{"dvm", q4_from_db(-108)}});
  for (const exc_log_record& record : digital.run(flat(-42))) EXPECT_THAT(record.gain, Each(-1.0f));
}

// ---- The levellers

TEST(Volume, TheSlowGainMovesAlikeAtEveryRateAndOnlyWhileTheSoundChanges) {
  std::vector<double> gains_db;
  for (const uint32_t rate_hz : {48000, 44100, 32000}) {
    volume node({}, rate_hz);
    node.hold(flat(-65), 4);
    EXPECT_NEAR(node.agc_db(), 0, 0.1) << rate_hz;
    node.play(-65, 2);
    gains_db.push_back(node.agc_db());
  }
  EXPECT_GT(gains_db[0], 3);
  EXPECT_THAT(gains_db, Each(::testing::DoubleNear(gains_db[0], 1)));
}

TEST(Volume, LevellingGoesByTheDistanceFromTheInputTarget) {
  volume node;
  // Both targets drop from -20 to -30 dB, so their difference still adds nothing. -70 dB is then
  // 40 dB below the input target, just as -60 dB is for the other node.
  volume lower({{"ilt", -480}, {"olt", -480}});
  node.play(-60, 5);
  lower.play(-70, 5);
  for (size_t b = 0; b < kBands; ++b) EXPECT_NEAR(lower.gain_db(b), node.gain_db(b), 0.01) << b;
}

TEST(Volume, ASteadySoundThatIsTooLoudIsTurnedDownAfterTwoSeconds) {
  volume node;
  node.hold(flat(-20), 2);
  EXPECT_NEAR(node.agc_db(), 0, 0.1);
  node.hold(flat(-20), 20);
  EXPECT_LT(node.agc_db(), -10);
}

TEST(Volume, APauseHoldsTheSlowGainAndItsNoiseIsNotLifted) {
  volume node;
  node.play(-65, 10);
  const double agc_db = node.agc_db();
  EXPECT_GT(node.gain_db(), 8);
  // The slow gain and the band gains part here: the first keeps its value through the pause, while
  // the lift it gave is withheld from the noise.
  node.hold(flat(-105), 10);
  EXPECT_NEAR(node.agc_db(), agc_db, 1);
  EXPECT_LT(node.gain_db(), 1);
}

TEST(Volume, ABurstIsCutWhereItIsWithoutWaitingForTheSlowGain) {
  volume node;
  node.play(-55, 5);
  node.hold(flat(-45), 2);
  const double bass_db = node.gain_db(1);
  const double treble_db = node.gain_db(15);

  bus_records burst = flat(-45);
  // Four bands of the middle group rise by 40 dB. The treble of that group and the same bass band
  // of the surround group serve as controls, so the cut has to be separate for each band and
  // group.
  for (size_t b = 0; b < 4; ++b) burst[kMidGroup].level[b] = level_from_db(-5);
  node.hold(burst, 0.1);
  EXPECT_LT(node.gain_db(1), bass_db - 8);
  EXPECT_NEAR(node.gain_db(15), treble_db, 3);
  EXPECT_NEAR(node.gain_db(1, kSurroundGroup), bass_db, 1.5);
}

TEST(Volume, AfterAResetTheNextSoundIsTakenForTheProgramme) {
  // Without one, the cut waits for a change that a steady sound does not bring.
  std::vector<double> gains_db;
  // Writing 0 is the control run. After a 1 the parameter must read 0 again, so the node clears
  // the request itself.
  for (const int rst : {0, 1}) {
    volume node;
    node.hold(flat(-35), 1);
    node.change({{"rst", rst}});
    node.hold(flat(-45), 0.02);
    EXPECT_EQ(node.get("tvle/rst"), 0);
    gains_db.push_back(node.gain_db());
  }
  volume fresh;
  fresh.hold(flat(-45), 0.02);
  EXPECT_LT(gains_db[0], fresh.gain_db() - 3);
  EXPECT_NEAR(gains_db[1], fresh.gain_db(), 0.1);
}

// ---- The dynamic equalizer

TEST(Volume, APresetMovesTheBalanceByItsDecibelsAtOnce) {
  volume node({{"lvle", 0}, {"deqe", 1}, {"deqa", 16}});
  node.hold(flat(-42), 2);
  const double tilt_db = node.gain_db(14) - node.gain_db(5);

  band_array<zr_fixed> preset{};
  // Band 14 gets the 6 dB and band 5 does not, so their difference should grow by 6 after a single
  // block. Subtracting the earlier tilt removes what the equalizer does without a preset.
  std::fill(preset.begin() + 10, preset.end(), q4_from_db(6));
  node.set("tvle/coef", preset);
  node.run(flat(-42));
  EXPECT_NEAR(node.gain_db(14) - node.gain_db(5) - tilt_db, 6, 1.5);
  EXPECT_NEAR(node.get("tvle/dig", 14) / 16.0 / node.gain_db(14), 2, 0.3) << "shown about twice over";
}

}  // namespace
}  // namespace talvo::test
