/*
 * Checks what the display node shows, first by itself and then inside the whole module. The
 * Visualisation fixture wires the node to an equalizer by parameter handles, so a test writes
 * levels and gains, runs blocks and reads the shown arrays back. HostDisplay instead plays noise
 * through the root and compares the custom bands with the native ones read after the same block.
 * Levels and the sharing out of bands persist between blocks, so the order of steps within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "nodes/nodes.h"
#include "platform/platform.h"
#include "tests/nodes/excitation/linear_records.h"
#include "tests/support/rig.h"
#include "tests/support/signals.h"

namespace talvo::test {
namespace {

using values = std::vector<zr_fixed>;

// An equalizer supplies the powers, and its `gdyn` and `gsta` stand in for two nodes' display gains.
class Visualisation : public testing::Test {
 protected:
  Visualisation() {
    EXPECT_EQ(rig.init(), ZR_OK);
    EXPECT_EQ(rig.set_format(48000, 1), ZR_OK);
    rig.set("eqe/even", 1);
    rig.set("visq/on", 1);
    rig.set("visq/ehnd", handle("eqe/dlix"));
    rig.set("visq/shnd", handle("eqe/dlxs"));
    // Zero entries name no source; the two real ones stand apart, so the node has to look past the
    // gaps.
    rig.set("visq/ghnd", values{0, 0, 0, handle("eqe/gdyn"), 0, 0, 0, 0, 0, handle("eqe/gsta")});
  }

  zr_fixed handle(const char* path) { return static_cast<zr_fixed>(rig.handle(path)); }

  void run(int blocks, double first_band_db, double step_db = 0) {
    // The levels are written once and held for all the blocks.
    fill_records(rig.area_as<exc_lin_record>(1),
                 [&](size_t, size_t band) { return first_band_db + step_db * band; });
    for (int block = 0; block < blocks; ++block) ASSERT_EQ(rig.process(), ZR_OK);
  }

  // Shown values are rounded down to 1/16 dB, so half a step is added to read the middle of the
  // step. A shown 0 thus reads as 0.03 dB, within the tolerance of 0.08.
  double shown_db(const char* path, uint32_t band) { return (rig.get(path, band) + 0.5) / kQ4PerDb; }

  node_rig rig{zr_node("eqe", eqe_node), zr_node("visq", visq_node)};
};

TEST_F(Visualisation, LevelsShowFullScaleAtTheTopAndHalveTwentyTimesASecond) {
  for (const uint32_t rate_hz : {48000, 44100, 32000}) {
    ASSERT_EQ(rig.set_format(rate_hz, 1), ZR_OK);
    rig.set("visq/offe", q4_from_db(9));
    run(400, -70, 4);
    for (uint32_t band = 0; band < kBands; ++band) {
      // Band 15 shows -70 + 60 + 9 + 36 = 35 dB. Band 0 would come to -25 and band 19 to 51, so
      // they rest on the limits of -12 and 36.
      EXPECT_NEAR(shown_db("visq/excd", band), std::clamp(-70.0 + 4 * band + 9 + 36, -12.0, 36.0), 0.08);
    }
    run(40, -900);
    // At 48000 Hz 40 blocks last 0.213 s, which makes 4.27 halvings or 12.8 dB, and leaves band 15
    // at 22.2 dB.
    EXPECT_NEAR(shown_db("visq/excd", 15), 35 - 3.0103 * 20 * 40 * 256 / rate_hz, 0.08);
  }
  // Still at 32000 Hz, the 140 silent blocks take 67 dB in all, enough to bring even band 19 from
  // 51 dB to below the minimum.
  run(100, -900);
  EXPECT_EQ(rig.get_all("visq/excd"), values(kBands, kDisplayMin));
}

TEST_F(Visualisation, GainsAreTheLimitedSumOfTheirSources) {
  rig.set("eqe/gdyn", values{400, -100, 7});
  rig.set("eqe/gsta", values{400, -100, 20});
  rig.set("visq/offg", -3);
  run(1, 0);
  // The offset is added before the limits apply: 400 + 400 - 3 stops at 576, -100 - 100 - 3 at
  // -192, and 7 + 20 - 3 gives 24. The other bands show the offset alone.
  values expected = {576, -192, 24};
  expected.resize(kBands, -3);
  EXPECT_EQ(rig.get_all("visq/disg"), expected);

  rig.set("visq/ghnd", values(10, 0));
  run(1, 0);
  // Without any source the gains are 0, not the offset of -3.
  EXPECT_EQ(rig.get_all("visq/disg"), values(kBands, 0));
}

TEST_F(Visualisation, LevelsStandStillWithoutASourceAndBadHandlesAreRefused) {
  // Ten blocks are too few for the levels to settle, so any update in the blocks below would move
  // them.
  run(10, -20);
  const values before = rig.get_all("visq/excd");
  for (const char* path : {"visq/shnd", "visq/ehnd", "visq/on"}) {
    const int value = rig.get(path);
    rig.set(path, 0);
    run(10, 0);
    EXPECT_EQ(rig.get_all("visq/excd"), before) << path;
    // No block runs between this and the next path's zero, so the levels must still equal those
    // from before the loop.
    rig.set(path, value);
  }
  for (const char* path : {"visq/ghnd", "visq/ehnd", "visq/shnd"}) {
    rig.set(path, handle("visq/dcg"));
    // The second attempt shows that the refusal lasts for as long as the bad handle is set.
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(rig.process(), ZR_ERR_NOTFOUND) << path;
    rig.set(path, 0);
    EXPECT_EQ(rig.process(), ZR_OK);
  }
}

TEST_F(Visualisation, CustomBandsShareOutTheCriticalBands) {
  // Each end is the critical band after the custom band's last one, and equal ends make an empty
  // band. The order of the cases counts, since an empty list keeps the centres in force.
  const struct {
    uint32_t rate_hz;
    values centres;  // empty: as they are, the defaults at first
    std::vector<int> ends;
  } kCases[] = {
      {48000, {}, {2, 4, 9, 13, 19}},
      {44100, {}, {2, 4, 10, 13, 19}},
      {32000, {}, {3, 4, 9, 13, 18}},
      {48000, {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}, {1, 1, 2, 4, 6, 9, 11, 14, 17, 20}},
      {48000, {1000, 500, 2000}, {6, 6, 12}},
      {48000, {10000, 2000, 20000}, {15, 17, 20}},
      {48000, {20000}, {20}},
      {48000, {20}, {0}},
  };
  values gains;
  // Gains that fall evenly make the mean of a range equal to the mean of its first and last band,
  // which the check below relies on.
  for (int band = 0; band < int{kBands}; ++band) gains.push_back(static_cast<zr_fixed>(-7 * band));
  rig.set("eqe/gdyn", gains);
  rig.set("visq/cben", 1);

  for (const auto& [rate_hz, centres, ends] : kCases) {
    ASSERT_EQ(rig.set_format(rate_hz, 1), ZR_OK);
    if (!centres.empty()) {
      rig.set("visq/dcnb", static_cast<int>(centres.size()));
      rig.set("visq/dcbf", centres);
    }
    run(200, -30);
    for (uint32_t custom = 0, start = 0; custom < kBands; ++custom) {
      const int width = custom < ends.size() ? ends[custom] - static_cast<int>(start) : 0;
      // Bands 4 to 8 give (-28 - 56) / 2 = -42. The division drops fractions towards zero: bands 2
      // and 3 give -17.
      EXPECT_EQ(rig.get("visq/dcg", custom), width ? (gains[start] + gains[start + width - 1]) / 2 : 0);
      // Each critical band shows -30 + 36 = 6 dB and the powers add up, so five bands together
      // show 13 dB.
      EXPECT_NEAR(shown_db("visq/dce", custom), width ? 6 + 10 * std::log10(width) : 0, 0.08) << custom;
      start += width;
    }
  }
}

// Neither a new rate nor a new channel count shares the bands out again while a new count waits.
TEST_F(Visualisation, ANewCountOfCustomBandsWaitsForItsCentres) {
  run(100, -30);
  EXPECT_EQ(rig.get_all("visq/dce"), values(kBands, 0));
  rig.set("visq/cben", 1);
  rig.set("visq/dcnb", 1);
  for (const auto& [rate_hz, channels] : {std::pair{48000, 1}, {44100, 1}, {44100, 2}}) {
    ASSERT_EQ(rig.set_format(rate_hz, channels), ZR_OK);
    run(1, -30);
    // Band 4 is the last of the five default bands; with the new count of 1 in force it would be
    // empty.
    EXPECT_NE(rig.get("visq/dce", 4), 0) << rate_hz << " Hz, " << channels << " channels";
  }
  rig.set("visq/dcbf", 1000);
  run(1, -30);
  EXPECT_NE(rig.get("visq/dce", 0), 0);
  EXPECT_EQ(rig.get("visq/dce", 4), 0);
  rig.set("visq/cben", 0);
  // No block has run since the switch, so setting it must clear both arrays by itself.
  EXPECT_EQ(rig.get_all("visq/dce"), values(kBands, 0));
  EXPECT_EQ(rig.get_all("visq/dcg"), values(kBands, 0));
}

// The whole module, driven and read through the root's parameters as the host does: pink noise through a
// graphic equalizer that tilts the gains.
class HostDisplay {
 public:
  explicit HostDisplay(uint32_t rate_hz) : rate_hz_(rate_hz) {
    EXPECT_EQ(tree.init(), ZR_OK);
    EXPECT_EQ(tree.set_format(rate_hz, kStereo), ZR_OK);
    tree.set("ven", 1);
    tree.set("geon", 1);
    // The tilt makes a custom band's mean gain depend on which bands it covers, so a wrong edge
    // shows.
    tree.set("gebg", values{-160, -120, -80, -40, 0, 40, 80, 120, 160, 200});
  }

  void set_rate(uint32_t rate_hz) {
    rate_hz_ = rate_hz;
    ASSERT_EQ(tree.set_format(rate_hz, kStereo), ZR_OK);
  }

  void play(int blocks) {
    // A new seed for each call keeps the noise from repeating.
    samples noise = pink_noise(kBlockFrames * blocks, rate_hz_, -30, ++seed_);
    for (int block = 0; block < blocks; ++block) {
      void* channels[] = {&noise[kBlockFrames * block], &noise[kBlockFrames * block]};
      const zr_buffer input{
          .channel_count = kStereo, .sample_type = ZR_SAMPLE_FLOAT_IO, .channels = channels};
      ASSERT_EQ(zr_write_input(tree.zr(), kRootHandle, input, 0, kBlockFrames), ZR_OK);
      ASSERT_GE(tree.process(), ZR_OK);
    }
  }

  // Custom band i covers the critical bands from ends[i-1] (or 0) to ends[i]: it shows their mean gain and
  // their summed power, and nothing beyond the last band.
  void expect_custom_bands(const std::vector<int>& ends) {
    // Noise has no exact level to expect, so the native bands serve as the reference; all four
    // arrays must come from the same block.
    const values native_levels = tree.get_all("vnbe");
    const values native_gains = tree.get_all("vnbg");
    const values levels = tree.get_all("vcbe");
    const values gains = tree.get_all("vcbg");
    for (size_t custom = 0, start = 0; custom < kBands; ++custom) {
      // Past the last custom band the range is empty, which selects the check for zeros.
      const size_t end = custom < ends.size() ? ends[custom] : start;
      double power = 0;
      int gain_sum = 0;
      for (size_t band = start; band < end; ++band) {
        power += std::pow(10.0, native_levels[band] / (10.0 * kQ4PerDb));
        gain_sum += native_gains[band];
      }
      if (end == start) {
        EXPECT_EQ(levels[custom], 0) << custom;
        EXPECT_EQ(gains[custom], 0) << custom;
        continue;
      }
      EXPECT_EQ(gains[custom], gain_sum / static_cast<int>(end - start)) << custom;
      // Every level shown is rounded down to 1/16 dB, the native ones and the custom one alike, and its
      // logarithm is good to 0.03 dB.
      EXPECT_NEAR(levels[custom], 10 * kQ4PerDb * std::log10(power), 2.0) << custom;
      start = end;
    }
  }

  instance tree{platform_root};

 private:
  uint32_t rate_hz_;
  uint32_t seed_ = 0;
};

TEST(CustomDisplay, KeepsItsBandsUntilTheHostGivesNewCentres) {
  struct rate_case {
    uint32_t rate_hz;
    std::vector<int> three;  // ends for 200, 1000 and 5000 Hz: edges at 400, 1600 and 8400 Hz
    std::vector<int> five;   // for 100, 300, 1000, 3000 and 10000 Hz
  };
  // Each edge lies as far above its centre as the edge below lies under it: 2 * 1000 - 400 = 1600
  // and 2 * 5000 - 1600 = 8400. The edge at 1600 Hz falls after 9 bands at 48000 Hz but after 10
  // at 44100 Hz.
  const rate_case kRates[] = {{48000, {4, 9, 16}, {2, 4, 9, 13, 19}},
                              {44100, {4, 10, 16}, {2, 4, 10, 13, 19}},
                              {32000, {4, 9, 16}, {3, 4, 9, 13, 18}}};
  for (size_t r = 0; r < std::size(kRates); ++r) {
    const rate_case& first = kRates[r];
    const rate_case& next = kRates[(r + 1) % std::size(kRates)];
    SCOPED_TRACE(first.rate_hz);
    HostDisplay host(first.rate_hz);
    host.tree.set("vcnb", 3);
    host.tree.set("vcbf", values{200, 1000, 5000});
    host.play(100);
    host.expect_custom_bands(first.three);

    // A new count alone, then the upmixers on and off, then another rate: all keep the three bands.
    host.tree.set("vcnb", 5);
    for (const auto& [output, upmixer] : {std::pair{0, 0}, {1, 1}, {1, 0}, {0, 0}}) {
      host.tree.set("ocf", output);
      host.tree.set("ngon", upmixer);
      host.play(20);
      SCOPED_TRACE(testing::Message() << "ocf " << output << ", ngon " << upmixer);
      host.expect_custom_bands(first.three);
    }
    host.set_rate(next.rate_hz);
    host.play(20);
    // The count of 5 still waits for centres, so the old ends stay even where the new rate would
    // place them elsewhere: from 48000 to 44100 Hz the second end remains 9, not 10.
    host.expect_custom_bands(first.three);

    host.tree.set("vcbf", values{100, 300, 1000, 3000, 10000});
    host.play(20);
    host.expect_custom_bands(next.five);
    host.set_rate(first.rate_hz);
    host.play(20);
    // Now no count is waiting, so the change of rate alone shares the bands out again.
    host.expect_custom_bands(first.five);

    // No custom bands, then the same five again.
    host.tree.set("vcnb", 0);
    host.play(1);
    host.expect_custom_bands({});
    host.tree.set("vcnb", 5);
    host.play(1);
    // The five centres given earlier serve again without being sent a second time.
    host.expect_custom_bands(first.five);
  }
}

}  // namespace
}  // namespace talvo::test
