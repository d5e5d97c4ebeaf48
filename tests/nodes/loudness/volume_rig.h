// The volume node on a bus of records, for the tests that drive it block by block.
#pragma once

#include <gmock/gmock.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "nodes/excitation/records.h"
#include "nodes/nodes.h"
#include "tests/support/rig.h"

namespace talvo::test {

using bus_records = std::array<exc_log_record, kMaxGroups>;
using parameter_list = std::initializer_list<std::pair<const char*, int>>;

constexpr size_t kMidBand = 7;  // about 1 kHz

// Equal bands, with the other groups 10 dB lower.
inline bus_records flat(double db) {
  bus_records records{};
  for (size_t g = 0; g < kMaxGroups; ++g) records[g].level.fill(level_from_db(g == kMidGroup ? db : db - 10));
  return records;
}

// The node alone, on every group of a bus, with the given parameters set after the format.
class volume : public node_rig {
 public:
  explicit volume(parameter_list parameters = {}, uint32_t rate_hz = 48000, uint32_t groups = kMaxGroups)
      : node_rig({zr_node("tvle", tvle_node)}), rate_hz_(rate_hz) {
    EXPECT_EQ(init(), ZR_OK);
    EXPECT_EQ(set_format(rate_hz, groups, kGroupIds), ZR_OK);
    change(parameters);
  }

  void change(parameter_list parameters) {
    for (const auto& [id, value] : parameters) set(std::string("tvle/") + id, value);
  }

  const bus_records& run(const bus_records& input) {
    bus() = input;
    EXPECT_EQ(process(), ZR_OK);
    return bus();
  }

  void hold(const bus_records& input, double seconds) {
    for (double time = 0; time < seconds; time += block_time()) run(input);
  }

  // A peak that moves to another band every 100 ms: the kind of change during which the node adapts.
  void play(double db, double seconds) {
    for (double time = 0; time < seconds; time += block_time()) {
      bus_records input = flat(db);
      const size_t peak = 3 + 3 * (static_cast<size_t>(10 * time) % 4);
      for (exc_log_record& record : input) {
        for (const size_t b : {peak, peak + 1}) record.level[b] += level_from_db(25);
      }
      run(input);
    }
  }

  // What the last block left on the bus.
  const bus_records& records() { return bus(); }

  double gain_db(size_t band = kMidBand, size_t group = kMidGroup) {
    return kFullScaleDb * bus()[group].gain[band];
  }
  double agc_db() { return get("tvle/agc") / 128.0; }

 private:
  bus_records& bus() { return area_as<bus_records>(1)[0]; }
  double block_time() const { return double{kBlockFrames} / rate_hz_; }

  uint32_t rate_hz_;
};

inline bool identical(const bus_records& a, const bus_records& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace talvo::test
