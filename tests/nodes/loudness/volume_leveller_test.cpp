// The volume node's levellers, block by block against their models through a programme that visits what
// they react to: steady stretches, rises and falls, pauses, near silence, bursts, events, slight and plain
// changes, and a climb through every loudness that the histogram tells apart.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "nodes/loudness/volume_core.h"
#include "tests/nodes/loudness/model_comparison.h"
#include "tests/nodes/loudness/volume_leveller_model.h"

namespace talvo::test {
namespace {

// ---- The stages as their models see them

leveller_block block_of(const tvle_scratch& scratch, const tvle_detector& detector) {
  return {.loudness = widened(scratch.total_loudness),
          .band_loudness = widened(scratch.fast_loudness),
          .reset = detector.reset_mark,
          .adapt = detector.adapt_weight,
          .change = detector.change_held,
          .wchange = detector.wchange_held,
          .wchange_rising = detector.wchange_rising};
}

leveller_rows rows_of(const tvle_leveller& stage) {
  return {.gain = stage.gain,
          .smoothed = widened(stage.smoothed),
          .tracked = widened(stage.tracked),
          .smoothed_bands = widened(stage.smoothed_bands),
          .tracked_bands = widened(stage.tracked_bands)};
}

histogram_model kept_of(const loudness_histogram& stage) {
  histogram_model kept;
  for (size_t i = 0; i < histogram_model::kRing; ++i) {
    kept.ring_bins[i] = stage.ring[i].bin;
    kept.ring_weights[i] = stage.ring[i].weight;
  }
  kept.ring_pos = stage.ring_pos;
  kept.count = stage.count;
  kept.peak_fresh = stage.peak_fresh;
  kept.peak_loudness = stage.peak_loudness;
  kept.peak_weight = stage.peak_weight;
  return kept;
}

// The histogram's ring is the model's own from block to block: it holds whole bins and weights that are only
// ever written, so rounding cannot add up in it, and a slot that the stage fills wrongly shows as it is
// written rather than 80 entries later, when it is taken out again. So is the weightiest block of the
// interval, which is only ever copied: a block that weighs as much then ties with it in the model as in the
// stage, where the stage's float of it would part from the model's weight by a rounding.
leveller_model model_of(const tvle_settings& settings, const tvle_leveller& stage,
                        const histogram_model& kept) {
  leveller_model model{rows_of(stage)};
  model.rate = settings.rate;
  model.rows = settings.rows();
  model.bands = settings.bands;
  model.amount = settings.leveller_amount;
  model.lift = stage.lift;
  model.confidence = stage.confidence;
  model.rise_samples = stage.rise_samples;

  const loudness_histogram& from = stage.histogram;
  histogram_model& to = model.histogram;
  to.bins = widened(from.bins);
  to.total = from.total;
  to.ring_bins = kept.ring_bins;
  to.ring_weights = kept.ring_weights;
  to.ring_pos = kept.ring_pos;
  to.count = kept.count;
  to.step = histogram_model::step_at(settings.rate);
  to.elapsed = from.elapsed;
  to.peak_fresh = kept.peak_fresh;
  to.peak_loudness = kept.peak_loudness;
  to.peak_weight = kept.peak_weight;
  return model;
}

band_leveller_model model_of(const tvle_settings& settings, const tvle_band_leveller& stage) {
  return {.rate = settings.rate,
          .groups = settings.groups,
          .bands = settings.bands,
          .amount = settings.leveller_amount,
          .row_loudness = widened(stage.row_loudness),
          .row_gain = widened(stage.row_gain),
          .band_loudness = widened(stage.band_loudness),
          .band_gain = widened(stage.band_gain),
          .deep_mode = stage.deep_mode,
          .quiet_count = stage.quiet_count};
}

void compare(const tvle_settings& settings, const tvle_leveller& stage, const leveller_model& model,
             comparison& check) {
  constexpr double kLoudness = 2e-6;
  for (size_t r = 0; r < settings.rows(); ++r) {
    check("smoothed", stage.smoothed[r], model.smoothed[r], kLoudness);
    check("tracked", stage.tracked[r], model.tracked[r], kLoudness);
    check("smoothed bands", stage.smoothed_bands[r], model.smoothed_bands[r], settings.bands, kLoudness);
    check("tracked bands", stage.tracked_bands[r], model.tracked_bands[r], settings.bands, kLoudness);
  }
  check("gain", stage.gain, model.gain, kLoudness);
  check("lift", stage.lift, model.lift, 1e-6);
  check("confidence", stage.confidence, model.confidence, 1e-6);
  check("rise samples", stage.rise_samples, model.rise_samples, 0.5);

  const loudness_histogram& histogram = stage.histogram;
  check("histogram entries", histogram.count, model.histogram.count, 0.5);
  check("histogram position", histogram.ring_pos, model.histogram.ring_pos, 0.5);
  check("histogram time", histogram.elapsed, model.histogram.elapsed, 1e-9);
  check("histogram total", histogram.total, model.histogram.total, 1e-6);
  check("histogram bins", histogram.bins, model.histogram.bins, histogram.bins.size(), 1e-6);
  // A weight is written once, as a product of floats: within a few 1e-10 of the model's.
  for (size_t i = 0; i < histogram_model::kRing; ++i) {
    check("histogram ring bin", histogram.ring[i].bin, model.histogram.ring_bins[i], 0.5);
    check("histogram ring weight", histogram.ring[i].weight, model.histogram.ring_weights[i], 2e-9);
  }
  check("histogram fresh", histogram.peak_fresh, model.histogram.peak_fresh, 0.5);
  if (!histogram.peak_fresh) {
    check("histogram peak", histogram.peak_loudness, model.histogram.peak_loudness, 1e-9);
    check("histogram peak weight", histogram.peak_weight, model.histogram.peak_weight, 1e-6);
  }
}

void compare(const tvle_settings& settings, const tvle_band_leveller& stage, const band_leveller_model& model,
             comparison& check) {
  // A smoother matches whichever of the model's readings lies nearer.
  const auto smoothed = [&](const char* loudness_name, const char* gain_name, float loudness, float gain,
                            band_leveller_model::reading chosen, band_leveller_model::reading other) {
    const auto distance = [&](band_leveller_model::reading reading) {
      return std::max(std::abs(loudness - reading.loudness), std::abs(gain - reading.gain));
    };
    const band_leveller_model::reading nearer = distance(chosen) <= distance(other) ? chosen : other;
    check(loudness_name, loudness, nearer.loudness, 2e-6);
    check(gain_name, gain, nearer.gain, 2e-6);
  };
  for (size_t r = 0; r < settings.rows(); ++r) {
    smoothed("row loudness", "row gain", stage.row_loudness[r], stage.row_gain[r],
             {model.row_loudness[r], model.row_gain[r]}, model.row_other[r]);
    for (size_t b = 0; b < settings.bands; ++b) {
      smoothed("band loudness", "band gain", stage.band_loudness[r][b], stage.band_gain[r][b],
               {model.band_loudness[r][b], model.band_gain[r][b]}, model.band_other[r][b]);
    }
  }
  check("quiet count", stage.quiet_count, model.quiet_count, 0.5);
  check("deep mode", stage.deep_mode, model.deep_mode, 0.5);
}

// ---- The programme

enum class course { steady, rising, falling, climbing };

struct stretch {
  double seconds;
  course how;
  double doublings;    // from the target when steady or climbing, else from where the leveller has got to
  double most_change;  // of the spectrum, from 0 to 1
  bool event;          // at its start
  bool bursts;         // of a group and a few bands, and dips of another group, on and off
  bool plain = false;  // every change is the most, in a spectrum of distinct peaks: blocks tie in weight
};

constexpr stretch kProgramme[] = {
    {3, course::steady, 0, 1, true, false},       // the histogram fills
    {4, course::rising, 1, 0.08, false, false},   // too loud and unchanging: waits, then gives in
    {3, course::steady, 1.5, 0.3, false, false},  // changes so small that some blocks do not count
    {3, course::falling, -1, 0.2, false, false},
    {3.5, course::steady, -3.1, 0.6, false, false},  // a pause, longer than a boost is held through
    {3.5, course::steady, -6, 0.6, false, false},
    {2, course::steady, -14, 0.6, false, false},  // near silence
    {3, course::steady, 0.5, 1, true, true},
    {3, course::steady, -1.5, 1, false, false},  // a drop, which releases deeply
    {3, course::rising, 0.5, 0.5, false, true},
    {3, course::falling, -0.7, 1, false, true},
    {2, course::steady, 3.6, 1, false, false},     // beyond the histogram's top
    {3, course::steady, -2.4, 0.8, false, false},  // quiet, but no pause
    // Plain changes, whose blocks weigh 1 at once or as much as each other.
    {2, course::steady, 0, 1, false, false, true},
    {2, course::rising, 0.5, 0.6, false, false, true},
    {2, course::falling, -0.5, 0.6, false, false, true},
    {5, course::climbing, 3.3, 1, false, false, true},  // from the pause through every bin to the top
};

// Feeds a stage the rows and the detector's findings of one block after another.
class programme {
 public:
  programme(const tvle_settings& settings, uint32_t seed) : settings_(settings), random_(seed) {}

  bool next(const tvle_leveller& leveller, tvle_scratch& scratch, tvle_detector& detector) {
    const double block_seconds = block_seconds_at(settings_.rate);
    if (time_ >= kProgramme[stretch_].seconds) {
      time_ = 0;
      if (++stretch_ == std::size(kProgramme)) return false;
    }
    const stretch& now = kProgramme[stretch_];
    if (time_ == 0) begin(now);
    time_ += block_seconds;

    const float settling = kSettlingMemory[settings_.rate];
    detector.reset_mark = now.event && time_ == block_seconds;
    detector.adapt_weight = detector.reset_mark ? 0.01f : detector.adapt_weight * settling + 1 - settling;
    const double change =
        uniform(0, 1) < 0.3 ? (now.plain ? now.most_change : uniform(0, now.most_change)) : 0;
    detector.change_held = static_cast<float>(std::max(change, detector.change_held * double{settling}));
    const double wchange = change * shape_;
    detector.wchange_rising = wchange > detector.wchange_held;
    detector.wchange_held =
        static_cast<float>(detector.wchange_rising ? wchange : detector.wchange_held * settling);
    if (std::abs(detector.wchange_held - 0.1) < 1e-5) detector.wchange_held += 2e-5f;

    const size_t all = settings_.total_row();
    const double smoothed = leveller.smoothed[all];
    double loudness = kTargetLoudness + doublings(now.doublings);
    if (now.how != course::steady) loudness = smoothed + doublings(now.doublings * uniform(0.6, 1.4));
    if (now.how == course::falling) loudness = std::max(loudness, kPause + 0.01);
    if (now.how == course::climbing) {
      const double from = kPause + doublings(0.05);  // just above the pause
      loudness = from + (kTargetLoudness + doublings(now.doublings) - from) * time_ / now.seconds;
    }
    // A climb flutters little, so that its entries leave out no bin on the way.
    const double flutter = now.how == course::climbing ? 0.02 : 0.1;
    const bool burst = now.bursts && static_cast<int>(time_ * 4) % 2 == 1;
    for (size_t r = 0; r <= all; ++r) {
      double row = loudness + doublings(uniform(-flutter, flutter));
      if (r != all) row -= doublings(group_below_[r]);
      // The second group bursts, and another dips, as far as the bands burst.
      if (burst && r == 1) row += doublings(burst_);
      if (burst && r == (settings_.groups == kStereoGroups ? 0 : 2)) row -= doublings(burst_);
      scratch.total_loudness[r] = clear_of_thresholds(row);
      for (size_t b = 0; b < kBands; ++b) {
        const double band = row + doublings(tilt_[b] - 4.5 + uniform(-0.1, 0.1)) +
                            (burst && (b == burst_bands_[0] || b == burst_bands_[1]) ? doublings(burst_) : 0);
        scratch.fast_loudness[r][b] = static_cast<float>(saturated(band));
      }
    }
    return true;
  }

 private:
  static double doublings(double count) { return count * kDoubling; }
  double uniform(double low, double high) { return low + (high - low) * (random_() / 4294967296.0); }

  void begin(const stretch& now) {
    shape_ = now.plain ? 1 : uniform(0.3, 1);
    // The second lies about where one of three equal groups lies below their sum.
    group_below_ = {uniform(0.2, 1), uniform(1.1, 1.6), uniform(2, 3)};
    for (double& tilt : tilt_) tilt = uniform(-1, 1);
    burst_bands_ = {random_() % settings_.bands, random_() % settings_.bands};
    burst_ = uniform(1, 2.5);
  }

  // Where float and double could part over a threshold or over which histogram bin a loudness falls in.
  static float clear_of_thresholds(double loudness) {
    for (const double threshold : {kPause, 0.24094655}) {
      if (std::abs(loudness - threshold) < 1e-5) loudness += 2e-5;
    }
    const double position = 140 * (loudness - histogram_model::kLow);
    if (std::abs(position - std::round(position)) < 1e-3) loudness += 2e-3 / 140;
    return static_cast<float>(saturated(loudness));
  }

  tvle_settings settings_;
  std::mt19937 random_;
  size_t stretch_ = 0;
  double time_ = 0;
  double shape_ = 1;  // how much of a change counts as weighted
  std::array<double, kMaxGroups> group_below_{};
  std::array<double, kBands> tilt_{};
  std::array<size_t, 2> burst_bands_{};
  double burst_ = 0;
};

struct format {
  zr_rate_index rate;
  uint32_t groups;
  uint32_t amount;
};

constexpr format kFormats[] = {{ZR_RATE_48000, 3, 7}, {ZR_RATE_44100, 2, 10}, {ZR_RATE_32000, 2, 0},
                               {ZR_RATE_48000, 2, 8}, {ZR_RATE_44100, 3, 9},  {ZR_RATE_32000, 3, 4}};

// What the programme has brought the histogram in one format.
struct visits {
  // Blocks as weighty as the weightiest of their interval so far, and quieter than it, so that the tie is
  // what keeps the louder.
  int ties_at_one = 0;
  int ties_below_one = 0;
  std::array<int, histogram_model::kBins> entries{};  // by bin
};

void note_visits(const histogram_model& before, const leveller_model& after, const leveller_block& block,
                 visits& visited) {
  if (!after.counted) return;
  const histogram_model& now = after.histogram;
  if (!block.reset && !before.peak_fresh && after.weight == before.peak_weight &&
      block.loudness[after.rows - 1] < before.peak_loudness) {
    ++(after.weight >= kOne ? visited.ties_at_one : visited.ties_below_one);
  }
  // An entry leaves the interval fresh.
  if (now.peak_fresh) {
    const uint32_t last = (now.ring_pos + histogram_model::kRing - 1) % histogram_model::kRing;
    ++visited.entries[now.ring_bins[last]];
  }
}

struct run_result {
  comparison leveller;
  comparison band_leveller;
  comparison spreading;
  std::array<visits, std::size(kFormats)> visited{};
  int blocks = 0;
  int leveller_doubts = 0;
  int band_leveller_doubts = 0;
};

run_result run_programme() {
  run_result result;
  uint32_t seed = 1;
  for (size_t f = 0; f < std::size(kFormats); ++f) {
    const auto& [rate, groups, amount] = kFormats[f];
    tvle_compute_state core;
    EXPECT_EQ(tvle_configure(core, groups, rate), ZR_OK);
    tvle_set_enable(core, true);
    tvle_set_leveller_enable(core, true);
    tvle_set_leveller_amount(core, amount);
    const tvle_settings& settings = core.settings;
    tvle_scratch scratch{};
    programme scene(settings, seed++);
    // The first block starts the models from where the set-up should leave the stages, and every later one
    // from where the stages are, but for the histogram's ring.
    leveller_model wide = leveller_model::set_up(rate, settings.rows(), settings.bands, amount);
    for (bool first = true; scene.next(core.leveller, scratch, core.detector); first = false) {
      const std::string where = std::to_string(zr_rate_from_index(rate)) + " Hz, " + std::to_string(groups) +
                                " groups, amount " + std::to_string(amount) + ", block " +
                                std::to_string(result.blocks);
      const leveller_block block = block_of(scratch, core.detector);

      doubt wide_doubt;
      if (!first) wide = model_of(settings, core.leveller, wide.histogram);
      const histogram_model before = wide.histogram;
      wide.step(block, wide_doubt);
      tvle_leveller_step(settings, core.leveller, core.detector, scratch);
      result.leveller_doubts += wide_doubt.any;
      if (!wide_doubt.any) {
        result.leveller.at(where);
        compare(settings, core.leveller, wide, result.leveller);
        note_visits(before, wide, block, result.visited[f]);
      } else {
        wide.histogram = kept_of(core.leveller.histogram);  // the block's decisions may have gone either way
      }

      doubt band_doubt;
      band_leveller_model band = first ? band_leveller_model::set_up(rate, groups, settings.bands, amount)
                                       : model_of(settings, core.band_leveller);
      band.step(block, rows_of(core.leveller), band_doubt);
      tvle_band_leveller_step(settings, core.band_leveller, core.detector, core.leveller, scratch);
      result.band_leveller_doubts += band_doubt.any;
      if (!band_doubt.any) {
        result.band_leveller.at(where);
        compare(settings, core.band_leveller, band, result.band_leveller);
      }
      // The spreading, from the stage's own smoothed gains.
      result.spreading.at(where);
      for (size_t r = 0; r < settings.rows(); ++r) {
        const model_row spread =
            spread_gains(widened(core.band_leveller.band_gain[r]), band.excess[r], settings.bands);
        result.spreading("spread gains", scratch.leveller_gains[r], spread, settings.bands, 2e-6);
      }
      ++result.blocks;
    }
  }
  return result;
}

TEST(VolumeDynamics, BothCurvesFollowTheirTablesAtEveryAmount) {
  for (uint32_t amount = 0; amount <= kMaxLevellerAmount; ++amount) {
    tvle_compute_state core;
    ASSERT_EQ(tvle_configure(core, kStereoGroups, ZR_RATE_48000), ZR_OK);
    tvle_set_leveller_amount(core, amount);
    for (float x = 0.5f; x < 1; x += 0.0005f) {
      ASSERT_NEAR(tvle_level_curve(x, core.leveller.curve), curve_gain(x, wide_band_curve(amount)), 1e-6)
          << amount << " " << x;
      ASSERT_NEAR(tvle_level_curve(x, core.band_leveller.curve), curve_gain(x, band_curve(amount)), 1e-6)
          << amount << " " << x;
    }
  }
}

TEST(VolumeDynamics, SpreadingWeighsEachNeighbourByItsDistance) {
  for (const zr_rate_index rate : kRates) {
    for (size_t band = 0; band < kBands; ++band) {
      band_row impulse{};
      impulse[band] = 1;
      const band_row spread = tvle_spread(impulse, rate);
      const model_row expected = spread_gains(widened(impulse), {}, band_count(rate));
      for (size_t b = 0; b < band_count(rate); ++b) {
        EXPECT_NEAR(spread[b], expected[b], 1e-6)
            << zr_rate_from_index(rate) << " Hz, from " << band << " to " << b;
      }
    }
  }
}

TEST(VolumeLeveller, FollowsItsModelThroughAVariedProgrammeAtEveryRate) {
  const run_result result = run_programme();
  EXPECT_LT(result.leveller.worst(), 1) << result.leveller.worst_at();
  EXPECT_LT(result.leveller_doubts, result.blocks / 100) << result.blocks;

  // Unless the programme visits all that the histogram does, and at every rate, agreement proves little: ties
  // at 1 and below, and entries in every bin from the first above the pause to the top.
  constexpr auto kAbovePause = static_cast<size_t>(140 * (kPause - histogram_model::kLow)) + 1;
  for (size_t f = 0; f < std::size(kFormats); ++f) {
    const visits& visited = result.visited[f];
    const std::string format = std::to_string(zr_rate_from_index(kFormats[f].rate)) + " Hz, " +
                               std::to_string(kFormats[f].groups) + " groups";
    EXPECT_GE(visited.ties_at_one, 10) << format;
    EXPECT_GE(visited.ties_below_one, 5) << format;
    for (size_t bin = kAbovePause; bin < histogram_model::kBins; ++bin) {
      EXPECT_GT(visited.entries[bin], 0) << format << ", bin " << bin;
    }
  }
}

TEST(VolumeBandLeveller, FollowsItsModelThroughAVariedProgrammeAtEveryRate) {
  const run_result result = run_programme();
  EXPECT_LT(result.band_leveller.worst(), 1) << result.band_leveller.worst_at();
  EXPECT_LT(result.spreading.worst(), 1) << result.spreading.worst_at();
  EXPECT_LT(result.band_leveller_doubts, result.blocks / 100) << result.blocks;
}

}  // namespace
}  // namespace talvo::test
