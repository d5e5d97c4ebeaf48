// How the volume node's settings combine: the two targets, the two volumes, and switching on and off.
#include <gmock/gmock.h>

#include <cmath>
#include <tuple>

#include "tests/nodes/loudness/volume_rig.h"

namespace talvo::test {
namespace {

// ---- Volumes and targets

// With the modeller off, the digital volume and the distance between the targets are added to whatever the
// leveller and the equalizer decide, and the analog volume has no part at all. The display rounds down.
TEST(VolumeTerms, WithTheModellerOffTheVolumeAndTheTargetsShiftEveryGain) {
  for (const uint32_t rate_hz : {48000, 44100, 32000}) {
    for (const auto& [lvle, deqe] : {std::pair{1, 0}, {0, 1}, {1, 1}}) {
      const parameter_list common = {{"lvle", lvle}, {"deqe", deqe}, {"ilt", -400}, {"olt", -400}};
      volume plain(common, rate_hz);
      volume moved(common, rate_hz);
      moved.change({{"olt", -240}, {"dvm", -320}, {"avm", -160}, {"mcal", 48}});
      plain.play(-15, 3);
      moved.play(-15, 3);

      const std::string where = std::to_string(rate_hz) + " Hz, lvle " + std::to_string(lvle);
      const size_t bands = rate_hz == 32000 ? kBands - 1 : kBands;
      const bus_records& shifted = moved.records();
      for (size_t g = 0; g < kMaxGroups; ++g) {
        for (size_t b = 0; b < bands; ++b) {
          ASSERT_NEAR(shifted[g].gain[b], plain.records()[g].gain[b] + level_from_db(10 - 20), 1e-5)
              << where << ", group " << g << ", band " << b;
        }
      }
      EXPECT_NEAR(moved.get("tvle/agc") - plain.get("tvle/agc"), 10 * 128, 1) << where;
      EXPECT_EQ(plain.agc_db() < -1, lvle == 1) << where << ": the leveller cuts";

      if (deqe) continue;
      for (size_t b = 0; b < kBands; ++b) {
        const float gain = shifted[kMidGroup].gain[b];
        const int shown = b < bands ? static_cast<int>(std::floor(2080.0f * gain)) : 0;
        ASSERT_EQ(moved.get("tvle/dig", b), shown) << where << ", band " << b;
      }
    }
  }
}

// Without the leveller's gain, `agc` is the distance between the targets, in 1/128 dB and rounded down.
TEST(VolumeTerms, AgcIsTheDistanceBetweenTheTargetsRoundedDown) {
  for (const auto& [ilt, olt] : {std::pair{-320, -160}, {-160, -320}, {-640, 0}, {0, -640}, {-333, -301}}) {
    volume node({{"lvle", 0}, {"ilt", ilt}, {"olt", olt}});
    node.run(flat(-30));
    constexpr float kReference = 0.4153846f;  // 54 dB, held in single precision like every level
    const float input_reference = kReference - static_cast<float>(ilt) / 2080;
    const float output_reference = kReference - static_cast<float>(olt) / 2080;
    const float difference = input_reference - output_reference;
    EXPECT_EQ(node.get("tvle/agc"), static_cast<int>(std::floor(32768.0f * (0.5078125f * difference))))
        << ilt << " " << olt;
  }
  volume node({{"lvle", 0}, {"olt", -160}});
  node.run(flat(-30));
  EXPECT_EQ(node.get("tvle/agc"), 1279) << "10 dB in single precision lies just below 1280";
}

// ---- Switching

// After the node has been off, the leveller and the modeller stay off until they are switched on again.
TEST(VolumeTerms, SwitchedBackOnTheLevellerAndTheModellerWaitUntilTheyAreEnabledAgain) {
  struct feature {
    const char* id;
    parameter_list others;
    bool (*is_on)(volume&);
  };
  const feature kFeatures[] = {
      {"lvle", {}, [](volume& node) { return node.gain_db() < -6; }},
      {"mode",
       {{"lvle", 0}, {"dvm", -480}},
       [](volume& node) { return node.gain_db(1) > node.gain_db() + 3; }},
  };
  for (const auto& [id, others, is_on] : kFeatures) {
    volume node(others);
    node.change({{id, 1}});
    const auto after = [&](parameter_list change) {
      node.change(change);
      node.hold(flat(-15), 0.2);
      return is_on(node);
    };
    EXPECT_TRUE(after({})) << id;
    EXPECT_FALSE(after({{"tve", 0}})) << id;
    EXPECT_FALSE(after({{"tve", 1}})) << id;
    EXPECT_FALSE(after({{id, 1}})) << id << ": unchanged, it is not applied again";
    EXPECT_FALSE(after({{id, 0}})) << id;
    EXPECT_TRUE(after({{id, 1}})) << id;
  }
}

// Coming back on, the node takes what it hears for a new programme, as after a reset; while the equalizer
// runs alone the node is not off, and remembers.
TEST(VolumeTerms, SwitchedOffItRestartsItsDetectors) {
  volume fresh;
  fresh.hold(flat(-45), 0.02);
  for (const int deqe : {0, 1}) {
    volume node;
    node.hold(flat(-35), 1);
    node.change({{"tve", 0}, {"lvle", 0}, {"deqe", deqe}});
    node.run(flat(-35));
    node.change({{"tve", 1}, {"lvle", 1}, {"deqe", 0}});
    node.hold(flat(-45), 0.02);
    if (deqe) {
      EXPECT_LT(node.gain_db(), fresh.gain_db() - 2);
    } else {
      EXPECT_NEAR(node.gain_db(), fresh.gain_db(), 0.1);
    }
  }
}

}  // namespace
}  // namespace talvo::test
