#include <gtest/gtest.h>

#include <vector>

#include "nodes/nodes.h"
#include "tests/nodes/excitation/linear_records.h"
#include "tests/support/rig.h"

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
    rig.set("visq/ghnd", values{0, 0, 0, handle("eqe/gdyn"), 0, 0, 0, 0, 0, handle("eqe/gsta")});
  }

  zr_fixed handle(const char* path) { return static_cast<zr_fixed>(rig.handle(path)); }

  void run(int blocks, double first_band_db, double step_db = 0) {
    fill_records(rig.area_as<exc_lin_record>(1),
                 [&](size_t, size_t band) { return first_band_db + step_db * band; });
    for (int block = 0; block < blocks; ++block) ASSERT_EQ(rig.process(), ZR_OK);
  }

  double shown_db(const char* path, uint32_t band) { return (rig.get(path, band) + 0.5) / kQ4PerDb; }

  node_rig rig{zr_node("eqe", eqe_node), zr_node("visq", visq_node)};
};

TEST_F(Visualisation, LevelsShowFullScaleAtTheTopAndHalveTwentyTimesASecond) {
  for (const uint32_t rate_hz : {48000, 44100, 32000}) {
    ASSERT_EQ(rig.set_format(rate_hz, 1), ZR_OK);
    rig.set("visq/offe", q4_from_db(9));
    run(400, -70, 4);
    for (uint32_t band = 0; band < kBands; ++band) {
      EXPECT_NEAR(shown_db("visq/excd", band), std::clamp(-70.0 + 4 * band + 9 + 36, -12.0, 36.0), 0.08);
    }
    run(40, -900);
    EXPECT_NEAR(shown_db("visq/excd", 15), 35 - 3.0103 * 20 * 40 * 256 / rate_hz, 0.08);
  }
  run(100, -900);
  EXPECT_EQ(rig.get_all("visq/excd"), values(kBands, kDisplayMin));
}

TEST_F(Visualisation, GainsAreTheLimitedSumOfTheirSources) {
  rig.set("eqe/gdyn", values{400, -100, 7});
  rig.set("eqe/gsta", values{400, -100, 20});
  rig.set("visq/offg", -3);
  run(1, 0);
  values expected = {576, -192, 24};
  expected.resize(kBands, -3);
  EXPECT_EQ(rig.get_all("visq/disg"), expected);

  rig.set("visq/ghnd", values(10, 0));
  run(1, 0);
  EXPECT_EQ(rig.get_all("visq/disg"), values(kBands, 0));
}

TEST_F(Visualisation, LevelsStandStillWithoutASourceAndBadHandlesAreRefused) {
  run(10, -20);
  const values before = rig.get_all("visq/excd");
  for (const char* path : {"visq/shnd", "visq/ehnd", "visq/on"}) {
    const int value = rig.get(path);
    rig.set(path, 0);
    run(10, 0);
    EXPECT_EQ(rig.get_all("visq/excd"), before) << path;
    rig.set(path, value);
  }
  for (const char* path : {"visq/ghnd", "visq/ehnd", "visq/shnd"}) {
    rig.set(path, handle("visq/dcg"));
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(rig.process(), ZR_ERR_NOTFOUND) << path;
    rig.set(path, 0);
    EXPECT_EQ(rig.process(), ZR_OK);
  }
}

TEST_F(Visualisation, CustomBandsShareOutTheCriticalBands) {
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
      EXPECT_EQ(rig.get("visq/dcg", custom), width ? (gains[start] + gains[start + width - 1]) / 2 : 0);
      EXPECT_NEAR(shown_db("visq/dce", custom), width ? 6 + 10 * std::log10(width) : 0, 0.08) << custom;
      start += width;
    }
  }
}

TEST_F(Visualisation, ANewCountOfCustomBandsWaitsForItsCentres) {
  run(100, -30);
  EXPECT_EQ(rig.get_all("visq/dce"), values(kBands, 0));
  rig.set("visq/cben", 1);
  rig.set("visq/dcnb", 1);
  run(1, -30);
  EXPECT_NE(rig.get("visq/dce", 4), 0);
  rig.set("visq/dcbf", 1000);
  run(1, -30);
  EXPECT_EQ(rig.get("visq/dce", 4), 0);
}

}  // namespace
}  // namespace talvo::test
