// The two buses with their heads and tails, against sums and gains worked out in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "nodes/excitation/records.h"
#include "nodes/nodes.h"
#include "tests/support/rig.h"
#include "tests/support/signals.h"

namespace talvo::test {
namespace {

// Stands between head and tail, in place of the nodes that read levels and set gains.
std::function<void(void* records)> between;

// Sits between head and tail and hands the raw records to `between`. The port is looked up and
// fetched again in each update, so a new format cannot leave the probe with a buffer of the old
// one.
constexpr zr_node_type kProbe = {
    .methods = {.size = zr_size_of<zr_input>,
                .update = [](zr_instance* zr, zr_handle node, void* state) -> zr_status {
                  auto& input = *static_cast<zr_input*>(state);
                  input.port = zr_input_of(zr, node).port;
                  zr_fetch(zr, input);
                  return ZR_OK;
                },
                .process = [](void* state, void*) -> zr_status {
                  // Calling an empty std::function throws, so without a hook the probe passes the
                  // block through untouched.
                  if (between) between(static_cast<zr_input*>(state)->buffer);
                  return ZR_OK;
                }}};

using frame_copy = std::vector<qmf_channel>;

// Either bus, or with `single` its nodes on the rig's own bus. All are on.
class bus_rig {
 public:
  enum kind { kLog, kLinear };

  // With `single` the three nodes go straight onto the rig's bus and their parameters have no
  // prefix. Otherwise a bus named "bus" wraps them, and `set` puts "bus/" in front of each path.
  explicit bus_rig(kind bus, bool single = false, int capacity = 0, size_t offset = 0)
      : bus_(bus),
        prefix_(single ? "" : "bus/"),
        nodes_{kMaxOutputs, zr_node("head", bus == kLog ? q2le_node : q2e_node), zr_node("mid", kProbe),
               zr_node("tail", bus == kLog ? legq_node : egq_node)},
        rig(single ? node_rig({nodes_[1], nodes_[2], nodes_[3]}, offset)
                   : node_rig({zr_bus("bus", bus == kLog ? le_bus : e_bus, children_)})) {
    // The capacity is set before init(), the switches after it. Zero leaves the bus at its own
    // default.
    if (capacity) set("mxou", capacity);
    EXPECT_EQ(rig.init(), ZR_OK);
    set("head/on", 1);
    set("tail/on", 1);
    if (single) set("head/nbus", 1);
    if (single) set(bus == kLog ? "tail/mbus" : "tail/nbus", 1);
  }
  // The hook is global and may hold references to a test's locals, so it must not outlive the rig.
  ~bus_rig() { between = nullptr; }

  void set(const std::string& path, int value) { rig.set(prefix_ + path, value); }

  // The log bus takes stereo only as mid and side and refuses left and right with ZR_ERR_CHANID.
  // Tests that want that refusal call `rig.set_format` directly.
  void set_format(uint32_t rate_hz, uint32_t channels) {
    const bool mid_side = bus_ == kLog && channels == kStereo;
    EXPECT_EQ(rig.set_format(rate_hz, channels, mid_side ? kMidSideIds : kSpeakerIds), ZR_OK);
  }

  // Processing is in place: the input goes to the front of the rig's frame and as many channels
  // are read back from there. The format must already have at least that many channels.
  frame_copy run(const frame_copy& input) {
    std::ranges::copy(input, rig.frame().begin());
    EXPECT_EQ(rig.process(), ZR_OK);
    return {rig.frame().begin(), rig.frame().begin() + input.size()};
  }

  // The records as the head leaves them.
  template <class Record>
  std::vector<Record> measure(const frame_copy& input, size_t count) {
    std::vector<Record> copy(count);
    // Copies the bytes while the block is being processed, after the head and before the tail.
    // `count` must not exceed the records that the head wrote, but may be smaller, as where one
    // record is enough.
    between = [&](void* records) { std::memcpy(copy.data(), records, count * sizeof(Record)); };
    run(input);
    // The hook refers to the local `copy` and must go before this returns.
    between = nullptr;
    return copy;
  }

 private:
  kind bus_;
  std::string prefix_;
  zr_entry_desc nodes_[4];
  zr_children children_ = zr_children_of(nodes_);

 public:
  // Declared last because members are initialised in order of declaration, and the constructor
  // builds the rig from `nodes_` and `children_`.
  node_rig rig;
};

// Noise whose level wanders over 60 dB from value to value and channel to channel, from `top_db` down.
frame_copy noise_frame(uint32_t channels, double top_db) {
  const samples noise = white_noise(channels * kQmfSlots * kSlotParts, top_db);
  auto next = noise.begin();
  frame_copy frame(channels);
  for (size_t channel = 0; channel < channels; ++channel) {
    for (qmf_slot& slot : frame[channel]) {
      for (size_t part = 0; part < 2 * kQmfValues; ++part) {
        // Both parts of a value get the same level. Value 9 of channel 0 lies 63 % 60 = 3 dB below
        // the top, value 0 of channel 1 lies 23 dB below. The factor -1.0 also turns the unsigned
        // remainder into a double, since negating it as size_t would wrap.
        slot.parts[part] = *next++ * amplitude_from_db(-1.0 * ((part / 2 * 7 + channel * 23) % 60));
      }
    }
  }
  return frame;
}

// Compares bytes, not numbers, so that even a zero that changed its sign counts as a difference.
// Both frames must have the same number of channels.
bool same_bits(const frame_copy& a, const frame_copy& b) {
  return std::memcmp(a.data(), b.data(), a.size() * sizeof(qmf_channel)) == 0;
}

// Counts the edges at or below the value, so each edge is the first value of the next band: a
// value equal to the first edge is in band 1.
size_t band_of(zr_rate_index rate, size_t value) {
  return std::ranges::upper_bound(exc_band_edges[rate], value) - exc_band_edges[rate].begin();
}

band_array<double> powers_of(const qmf_channel& channel, zr_rate_index rate) {
  band_array<double> powers{};
  for (const qmf_slot& slot : channel) {
    for (size_t value = 0; value < kQmfValues; ++value) {
      // A value's power is a quarter of its squared magnitude, summed over all slots: 0.25 + 0i
      // adds 0.0625 / 4 = 2^-6.
      powers[band_of(rate, value)] += std::norm(std::complex<double>(slot.re(value), slot.im(value))) / 4;
    }
  }
  return powers;
}

// In stereo, mid and side are each their own group. Otherwise channel 2, the centre, is alone in
// group 0, channels 0, 1 and 3 share group 1, and the rest share group 2.
size_t expected_group(size_t channel, size_t channels) {
  constexpr size_t kGroups[] = {1, 1, 0, 1, 2, 2, 2, 2};
  return channels == kStereo ? channel : kGroups[channel];
}

// Every part must have its band's gain within 0.02 dB, and stop at full scale.
void expect_gains(const frame_copy& in, const frame_copy& out, zr_rate_index rate,
                  const std::function<double(size_t channel, size_t band)>& gain_db) {
  for (size_t channel = 0; channel < in.size(); ++channel) {
    for (size_t slot = 0; slot < kQmfSlots; ++slot) {
      for (size_t part = 0; part < 2 * kQmfValues; ++part) {
        const double gain = amplitude_from_db(gain_db(channel, band_of(rate, part / 2)));
        const double expected = std::clamp(in[channel][slot].parts[part] * gain, -1.0, 1.0);
        // 0.02 dB is a factor of 1.0023. The tolerance is relative, so quiet parts are held as
        // tightly as loud ones and a zero must stay exactly zero.
        ASSERT_NEAR(out[channel][slot].parts[part], expected, 0.0023 * std::abs(expected))
            << "channel " << channel << ", part " << part;
      }
    }
  }
}

// One rig through every format, so that changes at run time are covered too.
void for_each_format(bus_rig& bus, const std::function<void(zr_rate_index, uint32_t channels)>& check) {
  for (const zr_rate_index rate : {ZR_RATE_48000, ZR_RATE_44100, ZR_RATE_32000}) {
    for (const uint32_t channels : {kStereo, k5Point1, k7Point1}) {
      SCOPED_TRACE(testing::Message() << zr_rate_from_index(rate) << " Hz, " << channels << " channels");
      bus.set_format(zr_rate_from_index(rate), channels);
      check(rate, channels);
    }
  }
}

TEST(LogBus, LevelsAreTheGroupsPowersLessThePreGain) {
  bus_rig bus(bus_rig::kLog);
  for_each_format(bus, [&](zr_rate_index rate, uint32_t channels) {
    // The pairs reach both limits. Silence at -400 dB is first raised to -130 and then loses the
    // pre-gain, so 10 dB of it gives -140. The ceiling of 30 dB comes after the pre-gain.
    for (const auto& [top_db, pre_gain_db] :
         {std::pair{-20, 0}, {-90, -6}, {-400, 10}, {40, 0}, {-60, -130}}) {
      bus.set("head/preg", q4_from_db(pre_gain_db));
      const frame_copy frame = noise_frame(channels, top_db);
      const auto records = bus.measure<exc_log_record>(frame, channels == kStereo ? 2 : 3);

      std::vector<band_array<double>> powers(records.size());
      for (size_t channel = 0; channel < channels; ++channel) {
        band_array<double>& group = powers[expected_group(channel, channels)];
        std::ranges::transform(group, powers_of(frame[channel], rate), group.begin(), std::plus());
      }
      for (size_t group = 0; group < records.size(); ++group) {
        for (size_t band = 0; band < band_count(rate); ++band) {
          const double db =
              std::min(std::max(10 * std::log10(powers[group][band]), -130.0) - pre_gain_db, 30.0);
          // Log levels are stored as decibels divided by 130, so -1.0 stands for -130 dB.
          ASSERT_NEAR(130 * records[group].level[band], db, 0.032) << top_db << " dB, band " << band;
        }
        // At 32000 Hz the last band is not in use and must read exactly -1, whatever the pre-gain.
        EXPECT_TRUE(rate != ZR_RATE_32000 || records[group].level.back() == -1.0f);
        // The head must also reset the gains. Zero is 0 dB in the log domain, so a tail with
        // nothing added to it changes nothing.
        EXPECT_EQ(records[group].gain, band_array<float>{});
      }
    }
  });
}

TEST(LinearBus, LevelsAreTheChannelsPowersAtOneShiftABand) {
  bus_rig bus(bus_rig::kLinear);
  for_each_format(bus, [&](zr_rate_index rate, uint32_t channels) {
    for (const int top_db : {-20, -150, 40}) {
      const frame_copy frame = noise_frame(channels, top_db);
      const auto records = bus.measure<exc_lin_record>(frame, channels);
      for (size_t channel = 0; channel < channels; ++channel) {
        const exc_lin_record& record = records[channel];
        const band_array<double> powers = powers_of(frame[channel], rate);
        // Runs over all kBands, also the one that 32000 Hz does not use.
        for (size_t band = 0; band < kBands; ++band) {
          // A shift is a power of two and costs no precision, so the level must equal the rounded
          // sum exactly, without the tolerance that the log bus needs.
          ASSERT_EQ(std::ldexp(record.level[band], record.level_shift[band]),
                    static_cast<float>(powers[band]));
          // Up to full scale the shift keeps levels below 1. Input at 40 dB may exceed that,
          // because the shift stops rising.
          ASSERT_TRUE(top_db > 0 || record.level[band] < 1.0f);
        }
        EXPECT_EQ(record.level_shift, records[0].level_shift);
      }
    }
  });
}

TEST(LinearBus, ShiftsStopAtSilenceAndAtFullScale) {
  bus_rig bus(bus_rig::kLinear);
  bus.set_format(48000, kStereo);
  frame_copy frame(kStereo);
  frame[kLeft][0].re(0) = 100.0f;
  frame[kRight][3].im(76) = -100.0f;
  frame[kRight][1].re(4) = 0.25f;
  // The record of the left channel is enough: the shifts are shared, so it also shows what the
  // right channel put into bands 2 and 19.
  const band_array<int32_t> shifts = bus.measure<exc_lin_record>(frame, 1)[0].level_shift;
  // 100 has the power 2500, which would need a shift of 12, but the shift stops at 2 in band 0 and
  // at 6 in band 19. Band 1 is silent and gets the lowest shift, -53. In band 2, 0.25 gives 2^-6 =
  // 0.5 * 2^-5, hence -5.
  EXPECT_EQ(shifts[0], 2);
  EXPECT_EQ(shifts[1], -53);
  EXPECT_EQ(shifts[2], -5);
  EXPECT_EQ(shifts[19], 6);
}

TEST(Buses, UnityGainsLeaveTheFramesBitsAlone) {
  for (const auto kind : {bus_rig::kLog, bus_rig::kLinear}) {
    bus_rig bus(kind);
    for_each_format(bus, [&](zr_rate_index, uint32_t channels) {
      const frame_copy frame = noise_frame(channels, -15);
      // The gains stay as the head set them, so not even a rounding error is allowed.
      EXPECT_TRUE(same_bits(bus.run(frame), frame));
    });
  }
}

// From -20 to 20 dB, different for neighbouring bands and records.
double some_gain_db(size_t record, size_t band) { return (record * 17 + band * 11) % 41 - 20.0; }

void set_log_gains(void* records, size_t groups) {
  for (size_t group = 0; group < groups; ++group) {
    for (size_t band = 0; band < kBands; ++band) {
      static_cast<exc_log_record*>(records)[group].gain[band] = level_from_db(some_gain_db(group, band));
    }
  }
}

void set_linear_gains(void* records, size_t channels) {
  for (size_t channel = 0; channel < channels; ++channel) {
    exc_lin_record& record = static_cast<exc_lin_record*>(records)[channel];
    // The gain is the stored value times 2^4. The largest, 20 dB, is a factor of 10 and is stored
    // as 10 / 16 = 0.625, so all stored gains stay below 1.
    record.gain_shift = 4;
    for (size_t band = 0; band < kBands; ++band) {
      record.gain[band] = amplitude_from_db(some_gain_db(channel, band)) / 16;
    }
  }
}

TEST(Buses, TailsApplyEachRecordsGainsToItsChannels) {
  for (const bool single : {false, true}) {
    for (const auto kind : {bus_rig::kLog, bus_rig::kLinear}) {
      const bool log = kind == bus_rig::kLog;
      bus_rig bus(kind, single);
      bus.set("tail/gain", q4_from_db(5));
      for_each_format(bus, [&](zr_rate_index rate, uint32_t channels) {
        // On a single bus the log tail needs a setting that follows the format: 2 for eight
        // channels, 1 for two or six.
        if (single && log) bus.set("tail/mbus", channels == k7Point1 ? 2 : 1);
        // Set anew for each format because it refers to that call's `channels`.
        between = [&](void* records) {
          log ? set_log_gains(records, kMaxGroups) : set_linear_gains(records, channels);
        };
        const frame_copy frame = noise_frame(channels, -15);
        expect_gains(frame, bus.run(frame), rate, [&](size_t channel, size_t band) {
          // The tail's static 5 dB adds to the gain in the record. Channels of one log group share
          // a record, on the linear bus each channel has its own.
          return 5 + some_gain_db(log ? expected_group(channel, channels) : channel, band);
        });
        EXPECT_EQ(bus.rig.output_format().channels, channels);
      });
    }
  }
}

TEST(LogBus, AllGroupsGiveWayToALevelAboveTheThresholdAndGainsHaveAFloor) {
  bus_rig bus(bus_rig::kLog);
  bus.set_format(48000, k5Point1);
  bus.set("tail/ethr", q4_from_db(20));
  between = [](void* records) {
    auto* const groups = static_cast<exc_log_record*>(records);
    // Written after the head has measured, so the tail sees 29 dB in band 3 although the frame is
    // far quieter.
    groups[kSurroundGroup].level[3] = level_from_db(29);
    groups[kMidGroup].add_gain(3, level_from_db(4));
    groups[kMidGroup].gain[7] = level_from_db(-240);
  };
  const frame_copy frame = noise_frame(k5Point1, -20);
  expect_gains(frame, bus.run(frame), ZR_RATE_48000, [](size_t channel, size_t band) {
    // -240 dB has the exponent -39 and, with the static gain's 1, is raised by seven doublings.
    if (band == 7 && channel == kCentre) return -240 + db_from_amplitude(128);
    // 29 dB is 9 above the threshold of 20, so all groups lose 9 dB in that band, not just the
    // surround group. The centre also has its own 4 dB, which leaves -5.
    return band != 3 ? 0.0 : channel == kCentre ? -5.0 : -9.0;
  });
}

TEST(Buses, ATailThatIsOffAppliesNothing) {
  for (const auto kind : {bus_rig::kLog, bus_rig::kLinear}) {
    bus_rig bus(kind);
    bus.set_format(48000, kStereo);
    bus.set("tail/gain", q4_from_db(5));
    bus.set("tail/on", 0);
    const frame_copy frame = noise_frame(kStereo, -15);
    EXPECT_TRUE(same_bits(bus.run(frame), frame));
  }
}

// `run` reads the frame where it wrote it, so the channels must end up in their old place even if
// just one of the two nodes is on.
TEST(Buses, SingleBusMovesPairUpWhicheverEndIsOff) {
  for (const auto kind : {bus_rig::kLog, bus_rig::kLinear}) {
    for (const char* end : {"head/on", "tail/on"}) {
      bus_rig bus(kind, true);
      bus.set_format(44100, k5Point1);
      bus.set(end, 0);
      const frame_copy frame = noise_frame(k5Point1, -15);
      EXPECT_TRUE(same_bits(bus.run(frame), frame)) << end;
    }
  }
}

TEST(Buses, RefuseAgainOnEveryRetryAndRecover) {
  // In the single-bus cases the number subtracted last is what remains of these two areas behind
  // the offset and a six-channel frame. Log records are refused with 464 bytes and accepted with
  // 480, linear ones with 1456 and 1472.
  constexpr size_t kAreaBytes = 2 * kQmfAreaBytes;
  constexpr size_t kSurroundBytes = k5Point1 * sizeof(qmf_channel);
  const struct {
    bus_rig::kind kind;
    bool single;
    // On the log bus this counts groups, so 3 are enough for eight channels. On the linear bus it
    // counts channels, so 5 are too few for six.
    int capacity;
    size_t offset;
    uint32_t rate_hz;
    uint32_t channels;
    zr_status status;
  } kCases[] = {
      {bus_rig::kLog, false, 0, 0, 24000, 6, ZR_ERR_RATE},
      {bus_rig::kLog, false, 0, 0, 48000, 4, ZR_ERR_CHANCOUNT},
      {bus_rig::kLog, false, 0, 0, 48000, 2, ZR_ERR_CHANID},
      {bus_rig::kLog, false, 2, 0, 48000, 6, ZR_ERR_CHANCOUNT},
      {bus_rig::kLog, false, 3, 0, 48000, 8, ZR_OK},
      {bus_rig::kLog, true, 0, kAreaBytes - kSurroundBytes - 464, 48000, 6, ZR_ERR_STATE},
      {bus_rig::kLog, true, 0, kAreaBytes - kSurroundBytes - 480, 48000, 6, ZR_OK},
      {bus_rig::kLinear, false, 0, 0, 16000, 2, ZR_ERR_RATE},
      {bus_rig::kLinear, false, 5, 0, 48000, 6, ZR_ERR_CHANCOUNT},
      {bus_rig::kLinear, false, 6, 0, 48000, 6, ZR_OK},
      {bus_rig::kLinear, true, 0, kAreaBytes - kSurroundBytes - 1456, 48000, 6, ZR_ERR_STATE},
      {bus_rig::kLinear, true, 0, kAreaBytes - kSurroundBytes - 1472, 48000, 6, ZR_OK},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(&c - kCases);
    bus_rig bus(c.kind, c.single, c.capacity, c.offset);
    // The rig itself accepts each of these formats, the refusal comes from process(). The speaker
    // ids used here are also what makes the log bus refuse stereo.
    EXPECT_EQ(bus.rig.set_format(c.rate_hz, c.channels), ZR_OK);
    // The status must not change on later calls, as it would if a failed update counted as done.
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(bus.rig.process(), c.status);
    // The same rig must work again once the format is valid, without another init().
    bus.set_format(48000, kStereo);
    EXPECT_EQ(bus.rig.process(), ZR_OK);
  }
}

}  // namespace
}  // namespace talvo::test
