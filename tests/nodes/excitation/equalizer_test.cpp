/*
 * Runs the equalizer node alone on hand-made linear records and checks both the gains it writes
 * and the levels it moves along with them. The fixture loads the dynamic gains, `set_list` encodes
 * the static ones, and `expect_gains` sets a format, refills the records, processes one block and
 * compares. Parameters persist between these calls within a test, so the switches set earlier
 * still hold. The last test reads the power display instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "nodes/nodes.h"
#include "tests/nodes/excitation/linear_records.h"
#include "tests/support/rig.h"

namespace talvo::test {
namespace {

// Neighbouring bands and channels differ, so a gain applied to the wrong record shows up in the
// levels.
double input_db(size_t channel, size_t band) { return -3.0 * band - 7.0 * channel; }
// Both reach the ends of their ranges.
int dynamic_db(size_t band) { return static_cast<int>(band * 4 % 76) - 36; }
// Spans -30 to 30 dB: entry 1 in band 8 gives 61 % 61 = 0 and so -30.
int static_db(size_t entry, size_t band) { return static_cast<int>((entry * 13 + band * 6) % 61) - 30; }

class Equalizer : public testing::Test {
 protected:
  Equalizer() {
    EXPECT_EQ(rig.init(), ZR_OK);
    for (size_t band = 0; band < kBands; ++band) gdyn.push_back(q4_from_db(dynamic_db(band)));
    rig.set("eqe/gdyn", gdyn);
  }

  // Each entry is a speaker id followed by one gain per band, and a zero id ends the list. Two
  // entries of 20 bands make 2 * 21 + 1 = 43 values. `bands` must match the rate, or the node
  // would take gains for ids.
  void set_list(const std::vector<int>& ids, size_t bands) {
    std::vector<zr_fixed> list;
    for (size_t entry = 0; entry < ids.size(); ++entry) {
      list.push_back(static_cast<zr_fixed>(ids[entry]));
      for (size_t band = 0; band < bands; ++band) list.push_back(q4_from_db(static_db(entry, band)));
    }
    list.push_back(0);
    rig.set("eqe/gsta", list);
  }

  void expect_gains(uint32_t rate_hz, uint32_t channels,
                    const std::function<double(size_t, size_t)>& gain_db) {
    ASSERT_EQ(rig.set_format(rate_hz, channels), ZR_OK);
    const auto records = rig.area_as<exc_lin_record>(channels);
    // Refilled on each call because the node changes the records in place.
    fill_records(records, input_db);
    ASSERT_EQ(rig.process(), ZR_OK);
    EXPECT_TRUE(share_shifts(records));
    for (size_t channel = 0; channel < channels; ++channel) {
      for (size_t band = 0; band < kBands; ++band) {
        // At 32000 Hz band 19 is not in use and keeps its unity gain.
        const double expected = rate_hz == 32000 && band == 19 ? 0.0 : gain_db(channel, band);
        ASSERT_NEAR(gain_db_of(records[channel], band), expected, 0.02) << channel << ", " << band;
        ASSERT_NEAR(power_db_of(records[channel], band), input_db(channel, band) + expected, 0.02);
      }
    }
  }

  node_rig rig{zr_node("eqe", eqe_node)};
  std::vector<zr_fixed> gdyn;
};

TEST_F(Equalizer, DynamicGainsActOnAllChannelsAndAreShown) {
  // The gains are loaded but not yet switched on, so nothing may change and the display reads
  // zero.
  expect_gains(48000, kStereo, [](size_t, size_t) { return 0.0; });
  EXPECT_EQ(rig.get_all("eqe/dig"), std::vector<zr_fixed>(kBands));

  rig.set("eqe/ondy", 1);
  for (const uint32_t rate_hz : {32000, 44100}) {
    expect_gains(rate_hz, k7Point1, [](size_t, size_t band) { return dynamic_db(band); });
    std::vector<zr_fixed> shown = gdyn;
    if (rate_hz == 32000) shown.back() = 0;
    EXPECT_EQ(rig.get_all("eqe/dig"), shown);
  }
}

TEST_F(Equalizer, StaticGainsGoToTheFirstEntrysSpeaker) {
  constexpr int kNone = -1;
  const struct {
    std::vector<int> ids;
    // For each channel the entry that applies to it. In the second list id 4 appears twice and the
    // first one counts, while 6 and 15 match no channel and are skipped. In the third, 16 ends the
    // list, so 3 is not reached. In the fourth, the leading 0 ends it at once.
    int entry_of[kMaxChannels];
  } kLists[] = {
      {{10, 9, 8, 7, 5, 4, 3, 2}, {7, 6, 5, 4, 3, 2, 1, 0}},
      {{4, 6, 4, 15, 7}, {kNone, kNone, 0, kNone, 4, kNone, kNone, kNone}},
      {{2, 16, 3}, {0, kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
      {{0, 2}, {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
  };
  rig.set("eqe/onst", 1);
  rig.set("eqe/ondy", 1);
  for (const uint32_t rate_hz : {48000, 32000}) {
    for (const auto& list : kLists) {
      set_list(list.ids, rate_hz == 32000 ? 19 : 20);
      for (const uint32_t channels : {kStereo, k7Point1}) {
        expect_gains(rate_hz, channels, [&](size_t channel, size_t band) {
          const int entry = list.entry_of[channel];
          return dynamic_db(band) + (entry == kNone ? 0 : static_db(entry, band));
        });
      }
    }
  }
}

TEST_F(Equalizer, ShowsTheTotalPowerBetweenDynamicAndStaticGainsAtAnyLevel) {
  ASSERT_EQ(rig.set_format(48000, k5Point1), ZR_OK);
  set_list({2, 3}, kBands);
  for (const char* enable : {"eqe/onst", "eqe/ondy", "eqe/even"}) rig.set(enable, 1);
  const auto* dlix = static_cast<const float*>(zr_get_ptr(rig.zr(), rig.handle("eqe/dlix")));

  // The first and the last lie beyond the range of the shift.
  for (const double level_db : {-150.0, -40.0, 60.0}) {
    fill_records(rig.area_as<exc_lin_record>(k5Point1), [&](size_t, size_t) { return level_db; });
    ASSERT_EQ(rig.process(), ZR_OK);
    EXPECT_LE(std::abs(rig.get("eqe/dlxs")), 23);
    for (size_t band = 0; band < kBands; ++band) {
      // All bands share one shift. The display holds the sum over the channels, so it is divided
      // by six, and the static gains loaded above must not appear in it.
      EXPECT_NEAR(10 * std::log10(std::ldexp(dlix[band], rig.get("eqe/dlxs")) / k5Point1),
                  level_db + dynamic_db(band), 0.02);
    }
  }
  rig.set("eqe/even", 0);
  ASSERT_EQ(rig.process(), ZR_OK);
  // Powers cannot be negative, so a maximum of zero means that switching the display off cleared
  // all bands.
  EXPECT_EQ(*std::max_element(dlix, dlix + kBands), 0.0f);
}

}  // namespace
}  // namespace talvo::test
