/*
 * Tests the upmixer from the outside, with panned and diffuse signals whose proper output can be
 * worked out by hand, and then its analysis stage on its own. A layout lists the speakers around
 * the panning circle; from it a test builds both the input pair and the expected output. Where
 * state matters, a node with a past is compared exactly with a fresh one or with one of known
 * history. The analysis is checked against running averages in double precision and against a
 * model of its arctangent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include "nodes/nodes.h"
#include "nodes/spatial/upmix_analysis.h"
#include "nodes/spatial/upmix_modes.h"
#include "tests/nodes/spatial/slot_values.h"
#include "tests/support/rig.h"

namespace talvo::test {
namespace {

using channels = std::vector<qmf_channel>;
constexpr complex kJ{0, 1};

// Compares bit by bit, padding included, so even a zero of the other sign counts as a difference.
bool identical(const qmf_channel& a, const qmf_channel& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The edges are the exclusive upper ends of the bands. If the first two were 4 and 8, value 3
// would lie in band 0 and value 4 in band 1.
size_t band_of(size_t value, zr_rate_index rate) {
  return static_cast<size_t>(std::ranges::upper_bound(exc_band_edges[rate], value) -
                             exc_band_edges[rate].begin());
}

// A source panned into the pair as (cos, sin) of `degrees` should come from this speaker alone, times
// `phase`.
struct placed_speaker {
  speaker channel;
  double degrees;
  complex phase;

  // Beyond 90 degrees the two gains have opposite signs: at 119.48 they are about -0.49 and 0.87.
  complex left() const { return std::cos(degrees * std::numbers::pi / 180); }
  complex right() const { return std::sin(degrees * std::numbers::pi / 180); }
};

struct layout {
  uint32_t inputs;
  uint32_t outputs;
  bool clean_centre;
  // Neighbours in the list bound a sector, so there is one sector fewer than there are entries.
  std::vector<placed_speaker> circle;  // ends with its first speaker again, in opposite phase
};

std::vector<layout> all_layouts() {
  // At 180 degrees the left gain is -1, which is the left speaker once more with its sign turned.
  // Hence the phase of -1, which closes the circle.
  const placed_speaker left{kLeft, 0, 1}, centre{kCentre, 45, 1}, right{kRight, 90, 1}, round{kLeft, 180, -1};
  // The surrounds lie symmetrically about 135 degrees, where the pair is in exact opposition:
  // 119.48 and 150.52 add up to 270, as do 127.81 and 142.19.
  const placed_speaker right_side{kRightSurround, 119.48, -kJ}, left_side{kLeftSurround, 150.52, -kJ};
  const placed_speaker right_back{kRightBack, 127.81, -kJ}, left_back{kLeftBack, 142.19, -kJ};
  const std::vector five = {left, centre, right, right_side, left_side, round};
  const std::vector seven = {left, centre, right, right_side, right_back, left_back, left_side, round};
  // Here the input pair is the two surrounds, and they are spread over four speakers 30 degrees
  // apart.
  const std::vector<placed_speaker> surrounds = {{kLeftSurround, 0, 1},
                                                 {kLeftBack, 30, 1},
                                                 {kRightBack, 60, 1},
                                                 {kRightSurround, 90, 1},
                                                 {kLeftSurround, 180, -1}};
  return {{kStereo, k5Point1, true, five},
          {kStereo, k7Point1, false, seven},
          {k5Point1, k7Point1, false, surrounds},
          {k5Point1, k5Point1, false, five},
          {k5Point1, k5Point1, true, {left, right, right_side, left_side, round}},
          {k7Point1, k7Point1, false, seven},
          {k7Point1, k7Point1, true, {left, right, right_side, right_back, left_back, left_side, round}}};
}

const ngsq_mode& mode_of(const layout& to) {
  return *ngsq_select_mode(to.inputs, to.outputs, to.clean_centre);
}

class upmixer : public node_rig {
 public:
  // The default layout has an empty circle, which suffices for tests that pan nothing.
  explicit upmixer(const layout& to = {kStereo, k5Point1}, zr_rate_index rate = ZR_RATE_48000)
      : node_rig({zr_node("ngsq", ngsq_node)}) {
    EXPECT_EQ(init(), ZR_OK);
    EXPECT_EQ(set_format(zr_rate_from_index(rate), to.inputs), ZR_OK);
    set("ngsq/on", 1);
    set("ngsq/ofmt", to.outputs == k7Point1);
    set("ngsq/ccnt", to.clean_centre);
  }

  // Returns a copy of the frame, as the next block overwrites it.
  channels run(const channels& in) {
    std::ranges::copy(in, frame().begin());
    // The first block returns 1 for its new headroom, which is no error.
    EXPECT_GE(process(), ZR_OK);
    return {frame().begin(), frame().end()};
  }
};

// Covers the padding of the slots as well as their values.
double largest_difference(const channels& a, const channels& b, size_t count) {
  double largest = 0;
  for (size_t channel = 0; channel < count; ++channel) {
    for (size_t slot = 0; slot < kQmfSlots; ++slot) {
      for (size_t value = 0; value < kSlotValues; ++value) {
        const double distance =
            std::abs(value_of(a[channel][slot], value) - value_of(b[channel][slot], value));
        // The comparison is negated so that NaN, which compares false with everything, gets in. It
        // then counts as an infinite difference and cannot be hidden by later values.
        if (!(distance <= largest)) largest = std::isnan(distance) ? HUGE_VAL : distance;
      }
    }
  }
  return largest;
}

// Pans a source between two speakers in every band, a different two in the next band, and folds it into the
// pair. All other channels carry noise, also those that are not part of the input.
void expect_panning_undone(const layout& to, zr_rate_index rate, double amplitude) {
  const speaker left = mode_of(to).left, right = mode_of(to).right;
  channels in = noise_frame(-40);
  channels expected(kMaxChannels);
  for (size_t channel = 0; channel < to.inputs; ++channel) {
    // Inputs outside the pair are expected to come through; the two of the pair start from
    // silence, as their content is panned anew.
    if (channel != left && channel != right) expected[channel] = in[channel];
  }
  for (size_t slot = 0; slot < kQmfSlots; ++slot) {
    for (size_t value = 0; value < kQmfValues; ++value) {
      // With six entries there are five sectors, so band 7 falls into sector 2, between the right
      // speaker and the right surround.
      const size_t sector = band_of(value, rate) % (to.circle.size() - 1);
      // The phase differs between values and slots while the magnitude stays, so only the panning
      // tells the bands' directions.
      const complex source = std::polar(amplitude, static_cast<double>(value * (slot + 1)));
      complex x, y;
      // The squares of 0.8 and 0.6 add up to one, so the source keeps its power wherever it is
      // panned.
      for (const auto& [from, gain] : {std::pair{to.circle[sector], 0.8}, {to.circle[sector + 1], 0.6}}) {
        x += gain * source * from.left();
        y += gain * source * from.right();
        qmf_slot& heard = expected[from.channel][slot];
        // Added to what is there, since a centre that was part of the input keeps its own signal
        // beside the panned one.
        set_value(heard, value, value_of(heard, value) + gain * source * from.phase);
      }
      set_value(in[left][slot], value, x);
      set_value(in[right][slot], value, y);
    }
  }

  upmixer node(to, rate);
  const channels out = node.run(in);
  EXPECT_EQ(node.output_format().channels, to.outputs);
  // The tolerance grows with the amplitude, so quiet and loud sources are judged alike.
  EXPECT_LT(largest_difference(out, expected, to.outputs), 0.005 * amplitude);
  for (uint32_t channel = 0; channel < to.inputs; ++channel) {
    // Inputs that no speaker of the circle stands for, such as the LFE, must pass unaltered to the
    // last bit.
    const bool rendered = std::ranges::count(to.circle, channel, &placed_speaker::channel) > 0;
    EXPECT_TRUE(rendered || identical(out[channel], in[channel])) << channel;
  }
}

TEST(Upmixer, PannedSourcesReturnToTheirSpeakersInEveryMode) {
  for (const layout& to : all_layouts()) {
    for (const zr_rate_index rate : kRates) {
      SCOPED_TRACE(testing::Message() << to.inputs << " to " << to.outputs << ", clean centre "
                                      << to.clean_centre << ", " << zr_rate_from_index(rate) << " Hz");
      expect_panning_undone(to, rate, 0.01);
      expect_panning_undone(to, rate, 100);  // as from the loudest tone that the engine accepts
    }
  }
}

// For uncorrelated sources of equal power the squared gains add up as power, so the ambience
// leaves with the power of two channels in each layout.
TEST(Upmixer, SquaresOfEachAmbienceTableAddUpToTwo) {
  for (const layout& to : all_layouts()) {
    double plain = 0, decorrelated = 0;
    for (const ngsq_output& output : mode_of(to).outputs) {
      for (const double gain : output.plain_gains) plain += gain * gain;
      for (const double gain : output.decorrelated_gains) decorrelated += gain * gain;
    }
    EXPECT_NEAR(plain, 2, 1e-5);
    EXPECT_NEAR(decorrelated, 2, 1e-5);
  }
}

// Equal channels a quarter turn apart have no direction, so all of this click is ambience.
channels diffuse_click(size_t slot) {
  channels frame(kMaxChannels);
  for (size_t value = 0; value < kQmfValues; ++value) {
    // Both channels have the power 0.25, so their difference is zero, and the real part of 0.5
    // times the conjugate of 0.5j is zero too.
    set_value(frame[kLeft][slot], value, 0.5);
    set_value(frame[kRight][slot], value, 0.5 * kJ);
  }
  return frame;
}

TEST(Upmixer, AmbienceReachesEverySpeakerAtOnceAndThroughTheDecorrelatorsDelays) {
  constexpr int kClickSlot = 3;  // so that the longest delay wraps round
  // Delays are in slots and differ between groups of values. Several probes sit on both sides of a
  // group's edge, such as 4 and 5, 18 and 19, or 40 and 41.
  constexpr struct {
    size_t value;
    int delays[3];
  } kProbes[] = {{0, {23, 29, 31}},  {4, {29, 31, 23}},  {5, {23, 29, 31}}, {10, {13, 17, 19}},
                 {15, {13, 17, 19}}, {18, {17, 19, 13}}, {19, {5, 11, 7}},  {40, {1, 7, 5}},
                 {41, {1, 2, 3}},    {76, {1, 2, 3}}};
  const layout to{kStereo, k7Point1};

  for (const bool decorrelated : {false, true}) {
    upmixer node(to);
    node.set("ngsq/dcor", decorrelated);
    // The longest delay ends at slot 3 + 31 = 34, in block 8. The later blocks show that no echo
    // returns a second time.
    for (int block = 0; block < 20; ++block) {
      // Only the first block has a signal, so whatever sounds later comes from the delays.
      const channels out = node.run(block == 0 ? diffuse_click(kClickSlot) : channels(kMaxChannels));
      for (int slot = 0; slot < int{kQmfSlots}; ++slot) {
        ASSERT_EQ(value_of(out[kLeft][slot], kSlotValues - 1), complex{}) << "the padding";
        // The click as it sounds after a delay: 0.5 in a single slot of the whole run. With a
        // delay of 5 that is slot 8, the first of block 2.
        const auto left = [&](int delay) { return block * 4 + slot == kClickSlot + delay ? 0.5 : 0.0; };
        const auto right = [&](int delay) { return left(delay) * kJ; };
        for (const auto& [value, d] : kProbes) {
          // The two direct channels, then three mixtures of left and right, each with another pair
          // of the three delays. For value 0, the first mixture takes left after 23 slots and
          // right after 29.
          const complex sources[] = {left(0), right(0), left(d[0]) + right(d[1]), left(d[2]) + right(d[0]),
                                     left(d[1]) + right(d[2])};
          for (const ngsq_output& output : mode_of(to).outputs) {
            const auto gains =
                decorrelated ? std::span<const float>(output.decorrelated_gains) : output.plain_gains;
            complex expected;
            // The size of the gain table decides how many of the sources take part.
            for (size_t n = 0; n < gains.size(); ++n) expected += double{gains[n]} * sources[n];
            ASSERT_LT(std::abs(value_of(out[output.channel][slot], value) - expected), 1e-6)
                << "block " << block << ", value " << value << ", channel " << output.channel;
          }
        }
      }
    }
  }
}

// Equal channels point at the centre, so a band treated as direct leaves the left speaker silent.
// At 20 dB below the loudest that still holds; at 55 dB below, the band gets the fixed ambience
// gain instead.
TEST(Upmixer, BandsFarBelowTheLoudestCountAsAmbience) {
  constexpr size_t kLoud = 20, kQuiet = 30, kFaint = 40;
  channels mono(kMaxChannels);
  set_value(mono[kLeft][0], kLoud, 0.1);
  set_value(mono[kLeft][0], kQuiet, 0.1 * amplitude_from_db(-20));
  set_value(mono[kLeft][0], kFaint, 0.1 * amplitude_from_db(-55));
  mono[kRight] = mono[kLeft];

  const channels out = upmixer().run(mono);
  const auto gain_to_left = [&](size_t value) { return out[kLeft][0].re(value) / mono[kLeft][0].re(value); };
  EXPECT_NEAR(gain_to_left(kQuiet), 0, 0.01);
  EXPECT_NEAR(gain_to_left(kFaint), mode_of({kStereo, k5Point1}).outputs[0].plain_gains[kLeft], 0.05);
}

TEST(Upmixer, CentreSpreadMovesOnlyTheBassOfAnUpmixedCentre) {
  channels mono = noise_frame(-40);
  // Equal channels are a source in the centre, which is the one that the spread acts on.
  mono[kRight] = mono[kLeft];
  upmixer node;
  node.set("ngsq/cspd", 1);
  const channels out = node.run(mono);

  channels expected(kMaxChannels);
  for (size_t slot = 0; slot < kQmfSlots; ++slot) {
    for (size_t value = 0; value < kQmfValues; ++value) {
      // The share of the power that stays in the centre: none for values 0 and 1, half for 2 and
      // 3, and all above.
      const double centre_power = value < 2 ? 0 : value < 4 ? 0.5 : 1;
      const complex source = value_of(mono[kLeft][slot], value);
      // The total remains that of the pair, twice the source's power. At value 2 the centre gets 1
      // and each side 0.5.
      set_value(expected[kCentre][slot], value, std::sqrt(2 * centre_power) * source);
      set_value(expected[kLeft][slot], value, std::sqrt(1 - centre_power) * source);
    }
  }
  expected[kRight] = expected[kLeft];
  EXPECT_LT(largest_difference(out, expected, k5Point1), 2e-4);

  // A centre that arrives as an input of its own is not spread, so the setting must not alter a
  // single value.
  upmixer spreading({k5Point1, k5Point1, true});
  spreading.set("ngsq/cspd", 1);
  EXPECT_EQ(largest_difference(spreading.run(mono), upmixer({k5Point1, k5Point1, true}).run(mono), k5Point1),
            0);
}

// Each parameter is moved away for one block and then back, so that in the last block only the
// history can make a difference. Without a restart that history must equal the one of a node that
// was never changed.
TEST(Upmixer, StartsAfreshOnlyAfterChangesThatNeedIt) {
  constexpr struct {
    const char* path;
    int away;
    int back;
    bool restarts;
  } kChanges[] = {{"ngsq/on", 0, 1, true},
                  {"ngsq/dcor", 0, 1, true},
                  {"ngsq/ofmt", 1, 0, true},
                  {"ngsq/cspd", 1, 0, false},
                  {"ngsq/ccnt", 1, 0, false}};
  const channels first = noise_frame(-20, 1), second = noise_frame(-30, 2), third = noise_frame(-30, 3);

  for (const auto& [path, away, back, restarts] : kChanges) {
    upmixer changed, reference;
    // Decorrelation is on in both nodes, so that the contents of the delays are compared too.
    changed.set("ngsq/dcor", 1);
    reference.set("ngsq/dcor", 1);
    changed.run(first);
    changed.set(path, away);
    changed.run(second);
    changed.set(path, back);
    // After a restart the reference has heard nothing, and the changed node must sound as if it
    // had not either.
    if (!restarts) {
      reference.run(first);
      reference.run(second);
    }
    EXPECT_EQ(largest_difference(changed.run(third), reference.run(third), k5Point1), 0) << path;
  }

  // The new rate needs no parameter change to make the node start afresh.
  upmixer moved({kStereo, k5Point1}, ZR_RATE_32000);
  moved.run(first);
  ASSERT_EQ(moved.set_format(48000, kStereo), ZR_OK);
  EXPECT_EQ(largest_difference(moved.run(third), upmixer().run(third), k5Point1), 0) << "a new rate";
}

TEST(Upmixer, AsksForHeadroomWhileOnAndPassesEverythingWhileOff) {
  upmixer node;
  // The status 1 announces the new headroom. The centre spread further down leaves the headroom
  // alone, so it returns ZR_OK.
  EXPECT_EQ(node.process(), 1);
  EXPECT_EQ(node.get("ngsq/hdrm"), 6144);
  EXPECT_EQ(node.output_format().ids, (zr_channel_ids{2, 3, 4, 5, 7, 8}));
  node.set("ngsq/cspd", 1);
  EXPECT_EQ(node.process(), ZR_OK);

  node.set("ngsq/on", 0);
  const channels in = noise_frame(-20);
  // All eight channels are compared, including the six that are not part of the stereo input.
  EXPECT_EQ(largest_difference(node.run(in), in, kMaxChannels), 0);
  EXPECT_EQ(node.get("ngsq/hdrm"), 0);
  EXPECT_EQ(node.output_format().channels, kStereo);
}

// Rates and channel ids that do not fit are refused even while the node is off; the other rows are
// judged while it is on. The refusal comes from process(), as set_format() accepts them all.
TEST(Upmixer, RefusesAFormatAgainOnEveryRetry) {
  constexpr struct {
    int on;
    uint32_t rate_hz;
    uint32_t count;
    zr_channel_ids ids;
    zr_status status;
  } kFormats[] = {{0, 24000, kStereo, kSpeakerIds, ZR_ERR_RATE},
                  {0, 48000, kStereo, kMidSideIds, ZR_ERR_CHANID},
                  {1, 48000, k5Point1, {2, 3, 4, 5, 9, 10}, ZR_ERR_CHANID},
                  {1, 48000, 4, kSpeakerIds, ZR_ERR_CHANNELS},
                  {1, 48000, k7Point1, kSpeakerIds, ZR_ERR_CHANNELS}};
  const channels in = noise_frame(-20);

  for (const auto& [on, rate_hz, count, ids, status] : kFormats) {
    upmixer node;
    node.set("ngsq/on", on);
    ASSERT_EQ(node.set_format(rate_hz, count, ids), ZR_OK);
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(node.process(), status);
    node.set("ngsq/on", 1);
    ASSERT_EQ(node.set_format(48000, kStereo), ZR_OK);
    // After the refusals the node must be as good as new, without any trace of them in its state.
    EXPECT_EQ(largest_difference(node.run(in), upmixer().run(in), k5Point1), 0);
  }
}

// The level leaps up and down by as much as 100 dB, which moves the exponent as far and as fast as it can go.
TEST(UpmixAnalysis, AveragesAndDirectionsFollowTheSignalWhateverItsLevel) {
  constexpr double kLevels[] = {-120, -20, -100, -60, -15, -70};
  constexpr int kBlocksPerLevel = 60;

  for (const zr_rate_index rate : kRates) {
    ngsq_analysis analysis{};
    // These run on through all blocks and levels, as the averages in `analysis` do.
    band_array<double> sum{};
    band_array<complex> direction{};
    for (uint32_t block = 0; block < kBlocksPerLevel * std::size(kLevels); ++block) {
      const channels in = noise_frame(kLevels[block / kBlocksPerLevel], block + 1);
      ngsq_analyse(analysis, rate, in[kLeft], in[kRight]);

      band_array<double> block_sum{};
      band_array<complex> block_direction{};
      for (size_t slot = 0; slot < kQmfSlots; ++slot) {
        for (size_t value = 0; value < kQmfValues; ++value) {
          const complex x = value_of(in[kLeft][slot], value), y = value_of(in[kRight][slot], value);
          block_sum[band_of(value, rate)] += std::norm(x) + std::norm(y);
          // A source panned as (cos a, sin a) gives (cos 2a, sin 2a) here, so the pan angle is
          // doubled: the centre at 45 degrees points to 90.
          block_direction[band_of(value, rate)] +=
              complex(std::norm(x) - std::norm(y), 2 * (x * std::conj(y)).real());
        }
      }
      const band_array<int32_t> positions = ngsq_positions(analysis);
      for (size_t band = 0; band < band_count(rate); ++band) {
        // Higher bands follow faster: band 0 has 99 ms and band 10 has 59 ms. The share is how far
        // one block moves the average towards its new value.
        const double time_constant = 0.099 - 0.004 * static_cast<double>(band);
        const double share = 1 - std::exp(-1 / (time_constant * zr_rate_from_index(rate) / kBlockFrames));
        sum[band] += share * (block_sum[band] - sum[band]);
        direction[band] += share * (block_direction[band] - direction[band]);

        ASSERT_LT(analysis.sum[band], 1.0f);
        // The samples are scaled by 2 to the exponent, hence the powers by its square. With an
        // exponent of 3 the stored sum is 64 times the true one.
        ASSERT_NEAR(std::ldexp(analysis.sum[band], -2 * analysis.exponent) / sum[band], 1, 0.03)
            << block << " " << band;
        const complex found(analysis.difference[band], analysis.cross[band]);
        ASSERT_LT(std::abs(found / double{analysis.sum[band]} - direction[band] / sum[band]), 0.003);
        // Such a short vector has too few significant bits for its angle to be judged.
        if (std::abs(found) < 1e-8) continue;
        const double position = std::arg(found) / (2 * std::numbers::pi) * kCirclePositions;
        // Half a step is added because a position stands for the whole step above it. The
        // remainder measures around the circle, so the last position and position 0 are
        // neighbours.
        ASSERT_NEAR(std::remainder(positions[band] + 0.5 - position, kCirclePositions), 0, 4);
      }
      // Looks only at the end of each level, when the exponent has had 60 blocks to settle. The
      // sum must then use a fair part of its range.
      if ((block + 1) % kBlocksPerLevel == 0 && analysis.exponent < 11) {
        EXPECT_GT(std::ranges::max(analysis.sum), 1e-3) << "the exponent has caught up by block " << block;
      }
    }
  }
}

// The arctangent in turns as the upmixer is meant to approximate it, in double precision.
double approximate_turns(double y, double x) {
  // Folds the angle into the first eighth of a turn, where smaller over larger is at most 1, and
  // unfolds it at the end. Equal magnitudes keep the tangent of 1 without a division, and vectors
  // of almost no length count as angle zero.
  double low = std::min(std::abs(y), std::abs(x)), high = std::max(std::abs(y), std::abs(x));
  double tangent = 1;
  if (high <= double{5e-9f}) {
    tangent = 0;
  } else if (low < high) {
    int exponent = 0;
    std::frexp(high, &exponent);
    // Brings the larger one into the range from 0.5 to 1, where the polynomial below holds; the
    // ratio does not change.
    if (exponent <= 0) {
      low = std::ldexp(low, -exponent);
      high = std::ldexp(high, -exponent);
    }
    const double offset = 0.82305908203125 * high - 0.9210205078125;
    // The bracket stands in for 1 / (2 * high): it is about 1 at 0.5 and 0.5 at 1. The clamp keeps
    // its error from pushing the tangent beyond 1.
    tangent = 2 * std::clamp(low * (2 * offset * offset + 0.48077392578125), -0.5, 0.5);
  }
  // At a tangent of 1 this gives about 0.12546, close to an eighth of a turn.
  double turns = (0.16864013671875 - 0.043182373046875 * tangent) * tangent;
  // The order of the unfolding matters. For x = y = -1, 0.12546 becomes 0.37454 and then -0.37454,
  // which the caller turns into 0.62546, or about 225 degrees.
  if (std::abs(y) > std::abs(x)) turns = 0.25 - turns;
  if (x < 0) turns = 0.5 - turns;
  return y < 0 ? -turns : turns;
}

// The angle in 32768ths of a turn, rounded to the nearest and kept below a whole turn, then cut down to 1024
// positions. Directions within 0.02 of a step's midpoint are left out, as the float angle may fall either
// way.
TEST(UpmixAnalysis, PositionsAreTheAngleRoundedToItsStepsAndThenCutDown) {
  constexpr int kDirections = 1 << 16;
  constexpr double kRadii[] = {0.4, 3e-3, 2e-7};
  int checked = 0;
  for (const double radius : kRadii) {
    // One analysis holds a direction per band, so kBands of them are checked at a time. The last
    // batch may run past the full turn, which merely repeats the first directions.
    for (int first = 0; first < kDirections; first += kBands) {
      ngsq_analysis analysis{};
      std::array<int, kBands> expected{};
      std::array<bool, kBands> clear{};
      for (size_t band = 0; band < kBands; ++band) {
        // A quarter of a step beside each direction, so that the cases fall on both sides of the midpoints.
        const double angle = 2 * std::numbers::pi * (first + static_cast<double>(band) + 0.25) / kDirections;
        analysis.difference[band] = static_cast<float>(radius * std::cos(angle));
        analysis.cross[band] = static_cast<float>(radius * std::sin(angle));
        // Takes the coordinates as rounded to float, so that both sides start from the same
        // numbers.
        double turns = approximate_turns(analysis.cross[band], analysis.difference[band]);
        if (turns < 0) turns += 1;
        const double steps = 32768 * turns;
        clear[band] = std::abs(steps - std::floor(steps) - 0.5) > 0.02;
        // A step of 100.7 rounds to 101, and 101 >> 5 is position 3.
        expected[band] = std::min(static_cast<int>(std::floor(steps + 0.5)), 32767) >> 5;
      }
      const band_array<int32_t> positions = ngsq_positions(analysis);
      for (size_t band = 0; band < kBands; ++band) {
        if (!clear[band]) continue;
        ASSERT_EQ(positions[band], expected[band]) << "radius " << radius << ", direction " << first + band;
        ++checked;
      }
    }
  }
  // Makes sure that leaving out the midpoints has not emptied the test.
  EXPECT_GT(checked, 0.9 * kDirections * std::size(kRadii));

  // Just short of a whole turn rounds up to it, which is kept at the last position.
  ngsq_analysis analysis{};
  // This angle lies about a hundredth of a step below the whole turn.
  analysis.difference.fill(0.5f);
  analysis.cross.fill(-1e-6f);
  EXPECT_EQ(ngsq_positions(analysis)[0], kCirclePositions - 1);
}

}  // namespace
}  // namespace talvo::test
