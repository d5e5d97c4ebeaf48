// The dialog enhancer as a node on a bus of records.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "nodes/excitation/records.h"
#include "nodes/nodes.h"
#include "tests/support/rig.h"

namespace talvo::test {
namespace {

using ::testing::Each;
using records = std::array<exc_log_record, kMaxGroups>;

// Each test builds a small graph, a volume node followed by the enhancer, feeds it blocks of
// made-up band levels and reads the gains that come back in the same bus records. Levels are flat
// across the bands unless a test shapes them, and runs are long enough for the smoothed gains to
// settle. Most block counts end on the last loud block of a syllable, so that gains are read while
// speech is present. Exact claims compare whole records bit for bit; the others compare one band
// in dB.
constexpr size_t kSpeechBand = 10;  // about 2 kHz
constexpr double kSilenceDb = -130;

// The gains start at 0, so whatever gain a test reads afterwards was put there by the nodes.
records levels_at(double mid_db, double side_db, double surrounds_db = -50) {
  records result{};
  result[kMidGroup].level.fill(level_from_db(mid_db));
  result[kSideGroup].level.fill(level_from_db(side_db));
  result[kSurroundGroup].level.fill(level_from_db(surrounds_db));
  return result;
}

// Syllables that peak at the given level, 25 blocks on and 15 off.
double syllables_db(int block, double peak_db = -45) { return block % 40 < 25 ? peak_db : peak_db - 30; }

// Comparing bytes tells -0.0f from 0.0f, which == on floats would not.
bool same_bits(const records& a, const records& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class enhancer : public node_rig {
 public:
  explicit enhancer(uint32_t groups = kMaxGroups, uint32_t rate_hz = 48000,
                    const zr_node_type& volume = kNoVolume)
      : node_rig({zr_node("vol", volume), zr_node("dele", dele_node)}) {
    EXPECT_EQ(init(), ZR_OK);
    EXPECT_EQ(set_format(rate_hz, groups, kGroupIds), ZR_OK);
    set("dele/on", 1);
    set("dele/amou", 16);
    set("dele/duck", 16);
  }

  // Processing overwrites the bus in place. The caller gets a copy, which stays valid when the
  // next block reuses the area.
  records run(const records& input) {
    records& bus = area_as<records>(1)[0];
    bus = input;
    EXPECT_EQ(process(), ZR_OK);
    return bus;
  }

  // Returns the last block, which ends a syllable.
  records speak(double offset_db = 0) {
    records last;
    // The last block is 824, and 824 % 40 = 24 is the final loud block of the 21st syllable.
    for (int block = 0; block < 825; ++block) {
      last = run(levels_at(syllables_db(block) + offset_db, -48 + offset_db, -50 + offset_db));
    }
    return last;
  }
};

double gain_db(const records& bus, size_t group) { return bus[group].gain[kSpeechBand] * kFullScaleDb; }

TEST(Dialog, BoostsTheFirstGroupDucksTheOthersAndShowsTheBoost) {
  const records input = levels_at(-45, -48, -50);
  for (const uint32_t rate_hz : {48000, 44100, 32000}) {
    for (const uint32_t groups : {2, 3}) {
      enhancer node(groups, rate_hz);
      const records output = node.speak();
      EXPECT_NEAR(gain_db(output, kMidGroup), 12, 2);
      EXPECT_LT(gain_db(output, kSideGroup), -3);
      // With two groups the surround levels are still filled in, but the node must leave that
      // group alone.
      EXPECT_EQ(gain_db(output, kSurroundGroup) < -3, groups == 3);
      for (size_t band = 0; band < kBands; ++band) {
        // The parameter holds whole steps, so it may differ from the gain by half a step and a
        // little float error.
        EXPECT_NEAR(node.get("dele/dig", band), output[kMidGroup].gain[band] * kFullScaleQ4, 0.501);
        for (size_t group = 0; group < kMaxGroups; ++group) {
          // The input is the same as the last block of speak(), so the level must have moved by
          // exactly the gain.
          EXPECT_EQ(output[group].level[band], input[group].level[band] + output[group].gain[band]);
        }
      }
      // The top band goes unused at 32 kHz and must have a gain of exactly 0; at the other rates
      // it must not.
      EXPECT_EQ(output[kMidGroup].gain[kBands - 1] == 0, rate_hz == 32000);
    }
  }
}

TEST(Dialog, TheBoostCountsTowardsTheMarginAndIsCappedByHissInItsOwnGroup) {
  const auto settled = [](int amount, double floor_db_per_band) {
    enhancer node;
    node.set("dele/amou", amount);
    records output;
    for (int block = 0; block < 3025; ++block) {
      records input = levels_at(-55, -120, -60);
      // Only the pauses are replaced. With 2.5 dB per band, the floor is -82.5 dB in band 10 and
      // -60 dB in band 19, close to the speech at -55 dB.
      for (int band = 0; block % 40 >= 25 && band < int{kBands}; ++band) {
        input[kMidGroup].level[band] = level_from_db(-85 + floor_db_per_band * std::max(band - 9, 0));
      }
      output = node.run(input);
    }
    return output;
  };
  const records full = settled(16, 0);
  const records least = settled(0, 0);
  // What a larger amount adds to the boost, the ducking of the surrounds gives back, so both gains
  // rise by the same difference.
  EXPECT_NEAR(gain_db(full, kMidGroup) - gain_db(least, kMidGroup),
              gain_db(full, kSurroundGroup) - gain_db(least, kSurroundGroup), 1.5);
  EXPECT_LT(gain_db(settled(16, 2.5), kMidGroup), gain_db(full, kMidGroup) - 2);
}

TEST(Dialog, LeavesTheRecordsBitsAloneAndShowsNothingWhenOffOrAtZero) {
  records input = levels_at(-45, -48);
  input[kMidGroup].gain.fill(-0.0f);  // which adding a zero would change
  for (const auto& zeroed : {std::vector{"dele/on"}, std::vector{"dele/amou", "dele/duck"}}) {
    enhancer node;
    node.speak();
    // The check comes before each zeroing, so in the second list it also runs with the amount at 0
    // and ducking still on.
    for (const char* parameter : zeroed) {
      node.run(input);
      EXPECT_GT(node.get("dele/dig", kSpeechBand), 0);  // an amount of 0 alone still boosts
      node.set(parameter, 0);
    }
    EXPECT_TRUE(same_bits(node.run(input), input));
    EXPECT_THAT(node.get_all("dele/dig"), Each(0));
  }

  for (const uint32_t groups : {1, 4}) {
    EXPECT_TRUE(same_bits(enhancer(groups).run(input), input));
  }
}

TEST(Dialog, StartsAfreshAfterBeingOffOrAtANewRateButNotWithNewGroups) {
  enhancer node;
  const records first = node.speak();
  // Drives the node's state far from that of a new one, so that a state kept by mistake would show
  // in the comparison.
  for (int block = 0; block < 200; ++block) node.run(levels_at(kSilenceDb, -20));
  node.set("dele/on", 0);
  node.run({});
  node.set("dele/on", 1);
  EXPECT_TRUE(same_bits(node.speak(), first));

  ASSERT_EQ(node.set_format(48000, kStereoGroups, kGroupIds), ZR_OK);
  // A single block suffices: the ducking is still where the last syllable left it.
  EXPECT_NEAR(gain_db(node.run(levels_at(-45, -48)), kSideGroup), gain_db(first, kSideGroup), 0.1);

  ASSERT_EQ(node.set_format(32000, kMaxGroups, kGroupIds), ZR_OK);
  EXPECT_TRUE(same_bits(node.speak(), enhancer(kMaxGroups, 32000).speak()));
}

TEST(Dialog, JudgesLevelsByTheWatchedGainOrElseWithoutThePregain) {
  const records plain = enhancer().speak();

  enhancer unwired;
  unwired.set("dele/preg", q4_from_db(12));
  enhancer wired(kMaxGroups, 48000, kWiredVolume);
  // This pregain must be ignored once a volume node is wired; the -12 dB of its gain alone offsets
  // the louder input.
  wired.set("dele/preg", q4_from_db(-30));
  wired.set("vol/agc", -12 * kQ7PerDb);
  for (const records& louder : {unwired.speak(12), wired.speak(12)}) {
    for (size_t group = 0; group < kMaxGroups; ++group) {
      EXPECT_NEAR(gain_db(louder, group), gain_db(plain, group), 0.01);
    }
  }
}

TEST(Dialog, BoostsTheSideGroupOnlyWhileTheFirstIsBothSilentAndFarBelowIt) {
  // Twenty equal bands add 10 log10(20) = 13 dB, so -104 and -102 dB a band total -91 and -89 dB,
  // either side of -90. In the last case the first group is just as silent, but 58 dB below the
  // side's peaks instead of 69.
  const struct {
    double mid_db;  // in each band; all of them together have 13 dB more
    double side_peak_db;
    bool boosted;
  } kCases[] = {{kSilenceDb, -35, true}, {-104, -35, true}, {-102, -35, false}, {-104, -46, false}};

  for (const auto& [mid_db, side_peak_db, boosted] : kCases) {
    enhancer node;
    // Hears the same programme with the two groups exchanged, which gives the boost that the side
    // group should receive.
    enhancer mirror;
    records output;
    records mirrored;
    for (int block = 0; block < 425; ++block) {
      const double side_db = syllables_db(block, side_peak_db);
      output = node.run(levels_at(mid_db, side_db));
      mirrored = mirror.run(levels_at(side_db, mid_db));
    }
    // Without a real boost here, the equality below could hold between two zeros.
    EXPECT_GT(gain_db(mirrored, kMidGroup), 2);
    EXPECT_EQ(gain_db(output, kSideGroup), boosted ? gain_db(mirrored, kMidGroup) : 0) << mid_db;
  }
}

TEST(Dialog, KeepsItsGainsInRangeOnSilenceOverloadAndLeapsBetweenThem) {
  std::mt19937 random(1);
  for (const uint32_t rate_hz : {48000, 44100, 32000}) {
    for (const uint32_t groups : {2, 3}) {
      enhancer node(groups, rate_hz, kWiredVolume);
      for (int stretch = 0; stretch < 40; ++stretch) {
        const auto extreme_db = [&] { return random() % 2 ? kSilenceDb : 60; };
        records input = levels_at(extreme_db(), extreme_db(), extreme_db());
        // Odd stretches draw each band of the first group separately, for a jagged spectrum
        // instead of a flat one.
        if (stretch % 2) {
          std::ranges::generate(input[kMidGroup].level, [&] { return level_from_db(extreme_db()); });
        }
        // Every fifth stretch has an extreme volume gain: the least at 0, 10, 20 and 30, the
        // greatest at 5, 15, 25 and 35.
        node.set("vol/agc", stretch % 5 ? 0 : stretch % 2 ? INT16_MAX : INT16_MIN);
        for (int block = 0; block < 40; ++block) {
          const records output = node.run(input);
          for (size_t group = 0; group < groups; ++group) {
            for (const float gain : output[group].gain) {
              // The first group is never cut and the surrounds are never raised, while the side
              // may go either way. A NaN fails these comparisons too.
              ASSERT_GE(gain, group == kMidGroup ? 0 : -1);
              ASSERT_LE(gain, group == kSurroundGroup ? 0 : level_from_db(20.01));
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace talvo::test
