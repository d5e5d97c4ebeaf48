// What the virtualizers' tables must keep, whatever becomes of their design.
#include <gtest/gtest.h>

#include "nodes/spatial/headphone_filters.h"
#include "nodes/spatial/speaker_filters.h"
#include "tests/nodes/spatial/slot_values.h"

namespace talvo::test {
namespace {

// Checks the filter tables directly, without running a node. A few weights of the 48000 Hz set are
// pinned to fixed numbers, so a changed table shows up here first. The other tests hold for every
// rate in kRates and state limits instead: how far a weight may move between neighbouring slot
// values, how long the room rings, and how much the speaker filters may amplify.
TEST(VirtualizerFilters, MeetTheFixedWeights) {
  const thq_filter_set& ears = thq_filter_sets.at_48000;
  const tvsq_filter_set& speakers = tvsq_filter_sets.at_48000;
  const std::pair<complex, complex> kWeights[] = {
      {weight_at(ears.front_near, 0), 1.0148},
      {weight_at(ears.front_far, 0), {0.9854, -0.1442}},
      {weight_at(ears.centre, 0), 0.995},
      {weight_at(ears.surround_near, 0), 1.008},
      {weight_at(ears.surround_far, 0), {0.9516, -0.2581}},
      {weight_at(speakers.same_side[0], 0), {0.012569, 0.102447}},
      {weight_at(speakers.other_side[0], 0), {-0.010913, -0.089219}},
      {weight_at(speakers.same_side[0], 40), {0.674813, 0.019685}},
      {weight_at(speakers.other_side[0], 40), {0.512622, 0.224789}},
      {weight_at(speakers.same_side[0], 76), {0.650993, 0.000445}},
      {weight_at(speakers.other_side[0], 76), {-0.545891, -0.027186}},
      {weight_at(speakers.same_side[5], 0), {0.024942, 0.133246}},
      {weight_at(speakers.other_side[5], 0), {-0.010357, -0.056022}},
      {weight_at(speakers.same_side[5], 76), {0.471896, 0.000113}},
      {weight_at(speakers.other_side[5], 76), {-0.150435, -0.045664}},
  };
  // The distance is taken in the complex plane, so an entry given as a plain real number also
  // requires an imaginary part of nearly zero.
  for (const auto& [actual, fixed] : kWeights) EXPECT_LT(std::abs(actual - fixed), 1e-7) << fixed;
}

// Two values with one centre share their signal, and so do two neighbours at the edge between them.
template <class Weights>
void expect_smooth(const Weights& weights, double largest_step) {
  for (size_t value = 1; value < kQmfValues; ++value) {
    // A change of phase counts as much as one of level: at magnitude 1, a step of 0.8 allows a
    // turn of about 47 degrees and 0.15 only about 8.6.
    const double step = std::abs(weight_at(weights, value) - weight_at(weights, value - 1));
    EXPECT_LE(step, qmf_centre(value) == qmf_centre(value - 1) ? 0 : largest_step) << value;
  }
}

TEST(VirtualizerFilters, EarsAreSmoothAndTheRoomDecays) {
  for (const zr_rate_index rate : kRates) {
    const thq_filter_set& set = thq_filter_sets[rate];
    for (const thq_weights* ear : {&set.front_near, &set.centre, &set.surround_near}) {
      expect_smooth(*ear, 0.15);
    }
    for (const thq_weights* ear : {&set.front_far, &set.surround_far}) expect_smooth(*ear, 0.8);

    for (size_t line = 0; line < kRoomLines; ++line) {
      const double loop_s = (set.read_delays[line] - 1.0) * kQmfBands / zr_rate_from_index(rate);
      for (size_t value = 0; value < kQmfValues; ++value) {
        // Time to fall by 60 dB when each pass of the loop applies the weight once. A loop of 0.02
        // s with a weight of 0.5 (-6.02 dB) takes 0.2 s. A magnitude of 1 or more gives a negative
        // or infinite time and fails the lower limit, so this also proves that the loop dies away.
        const double decay_s =
            -60 * loop_s / db_from_amplitude(std::abs(weight_at(set.delay_weights[line], value)));
        const int hz = qmf_band_centres[rate][value];
        // Below 200 Hz the decay must lie between 0.28 and 0.31 s, above 6000 Hz between 0.09 and
        // 0.12 s, and in between anywhere from 0.09 to 0.31 s.
        EXPECT_GT(decay_s, hz < 200 ? 0.28 : 0.09) << hz;
        EXPECT_LT(decay_s, hz > 6000 ? 0.12 : 0.31) << hz;
      }
    }
  }
}

TEST(VirtualizerFilters, CancellersAreSmoothAndBoostByLessThan8Db) {
  for (const zr_rate_index rate : kRates) {
    for (size_t angle = 0; angle < kSpeakerAngles; ++angle) {
      const tvsq_weights& same = tvsq_filter_sets[rate].same_side[angle];
      const tvsq_weights& other = tvsq_filter_sets[rate].other_side[angle];
      expect_smooth(same, 0.6);
      expect_smooth(other, 0.6);
      for (size_t value = 0; value < kQmfValues; ++value) {
        // The sum is the gain for equal inputs and the difference that for opposite ones. At 48000
        // Hz, the pinned weights of angle 0 and value 40 add up to a magnitude of 1.212, which
        // doubled is 7.7 dB, just under the limit.
        for (const double sign : {1, -1}) {
          EXPECT_LT(db_from_amplitude(2 * std::abs(weight_at(same, value) + sign * weight_at(other, value))),
                    8);
        }
      }
    }
  }
}

}  // namespace
}  // namespace talvo::test
