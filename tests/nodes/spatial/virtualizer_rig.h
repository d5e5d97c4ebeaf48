// A virtualizer node, called "node", that is fed noise and compared with a model in double precision.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "nodes/nodes.h"
#include "tests/nodes/spatial/slot_values.h"
#include "tests/support/rig.h"

namespace talvo::test {

// One slot value of every speaker, in the usual order.
using speaker_values = std::array<complex, kMaxChannels>;

class virtualizer_rig : public node_rig {
 public:
  virtualizer_rig(const zr_node_type& type, uint32_t rate_hz, uint32_t channels,
                  const zr_channel_ids& ids = kSpeakerIds)
      : node_rig({zr_node("node", type)}) {
    EXPECT_EQ(init(), ZR_OK);
    change_format(rate_hz, channels, ids);
    set("node/on", 1);
  }

  void change_format(uint32_t rate_hz, uint32_t channels, const zr_channel_ids& ids = kSpeakerIds) {
    EXPECT_EQ(set_format(rate_hz, channels, ids), ZR_OK);
    ids_.assign(ids.begin(), ids.begin() + channels);
  }

  // The largest difference between the channels that the node announces and the model's, over some blocks.
  // `model(value, inputs)` is called for each slot value of one slot after another.
  template <class Model>
  double error_against(Model&& model, int blocks) {
    double error = 0;
    for (int block = 0; block < blocks; ++block) {
      const std::vector<qmf_channel> input = noise_frame(0, ++seed_);
      std::ranges::copy(input, frame().begin());
      EXPECT_GE(process(), ZR_OK);
      for (size_t slot = 0; slot < kQmfSlots; ++slot) {
        for (size_t value = 0; value < kSlotValues; ++value) {
          const speaker_values expected =
              value < kQmfValues ? model(value, by_speaker(input, slot, value)) : speaker_values{};
          for (size_t channel = 0; channel < output_format().channels; ++channel) {
            const double difference = std::abs(value_of(frame()[channel][slot], value) - expected[channel]);
            error = std::isnan(difference) ? difference : std::max(error, difference);
          }
        }
      }
    }
    return error;
  }

 private:
  speaker_values by_speaker(const std::vector<qmf_channel>& input, size_t slot, size_t value) const {
    speaker_values values{};
    for (size_t channel = 0; channel < ids_.size(); ++channel) {
      const auto speaker =
          static_cast<size_t>(std::ranges::find(kSpeakerIds, ids_[channel]) - kSpeakerIds.begin());
      if (speaker < kMaxChannels) values[speaker] = value_of(input[channel][slot], value);
    }
    return values;
  }

  std::vector<uint8_t> ids_;
  uint32_t seed_ = 0;
};

inline speaker_values unchanged(size_t, const speaker_values& inputs) { return inputs; }

// What single precision leaves of a few dozen operations on values near 1.
inline constexpr double kRoundingError = 1e-5;

}  // namespace talvo::test
