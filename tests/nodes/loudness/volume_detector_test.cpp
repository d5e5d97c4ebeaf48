// The volume node's detector, block by block against its model, on the rows that the node makes of a
// programme with what the detector reacts to: peaks that move as in speech, loud and broad sounds, steady
// tones, flutter, sudden drops, silences, fades and resets, at every rate.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "nodes/loudness/volume_core.h"
#include "tests/nodes/loudness/model_comparison.h"
#include "tests/nodes/loudness/volume_detector_model.h"

namespace talvo::test {
namespace {

detector_model model_of(const tvle_settings& settings, const tvle_detector& stage) {
  detector_model model = detector_model::set_up(settings.rate, settings.input_target);
  model.events = events_of(stage);
  model.skew_smoothed = stage.skew_smoothed;
  model.change_held = stage.change_held;
  model.wchange_held = stage.wchange_held;
  model.activity = widened(stage.prev_activity);
  return model;
}

// ---- The programme

enum class sound {
  peaks,    // two formants that move, and syllables
  broad,    // like noise, with a tilt
  tone,     // one band, which moves now and then, over a floor far below
  silence,  // nothing at all on the bus
  fade,     // broad, down to nothing
};

struct stretch {
  double seconds;
  sound what;
  double db;             // of the loudest band on the bus
  double flutter_db;     // of each band from block to block
  bool reset = false;    // the host asks for one halfway through
  bool goes_on = false;  // with the spectrum of the stretch before
};

constexpr stretch kProgramme[] = {
    {1.5, sound::broad, -8, 2},   // loud enough to be brought under the ceiling
    {1, sound::broad, -45, 0.1},  // a sudden drop, then a flutter that counts for nothing
    {2, sound::peaks, -24, 0.5},
    // Falls of known size, of which only those by more than 20 dB within two blocks are drops.
    {0.3, sound::broad, -20, 0},
    {0.3, sound::broad, -39.9, 0, false, true},
    {0.3, sound::broad, -20, 0, false, true},
    {0.3, sound::broad, -40.1, 0, false, true},
    {0.3, sound::broad, -20, 0, false, true},
    {0.005, sound::broad, -32, 0, false, true},  // shorter than a block at every rate: a single one
    {0.3, sound::broad, -44, 0, false, true},
    {0.6, sound::silence, 0, 0},   // longer than it takes to be a silence
    {1.5, sound::tone, -20, 0.3},  // after the silence
    {1.5, sound::peaks, -10, 1, true},
    {2, sound::fade, -30, 0.5},  // through the threshold of audibility, and a while below it
    {1, sound::peaks, -35, 3},
    {1, sound::broad, -30, 6},   // rough
    {1, sound::tone, -60, 0.2},  // quiet and steady
    {1.5, sound::peaks, -16, 0.2},
};

// Makes the bus records of one block after another.
class programme {
 public:
  programme(const tvle_settings& settings, uint32_t seed) : settings_(settings), random_(seed) {}

  // False at the end; `reset` says whether the host asks for one in this block.
  bool next(std::span<exc_log_record> records, bool& reset) {
    if (time_ >= kProgramme[stretch_].seconds) {
      time_ = 0;
      if (++stretch_ == std::size(kProgramme)) return false;
    }
    const stretch& now = kProgramme[stretch_];
    if (time_ == 0 && !now.goes_on) begin();
    const double seconds = time_;
    time_ += block_seconds_at(settings_.rate);
    reset = now.reset && seconds < now.seconds / 2 && time_ >= now.seconds / 2;

    if (static_cast<int>(seconds / moves_every_) != moves_) {
      moves_ = static_cast<int>(seconds / moves_every_);
      for (size_t& peak : peaks_) peak = random_() % settings_.bands;
    }
    std::array<double, kBands> db{};
    for (size_t b = 0; b < kBands; ++b) {
      const double from_middle = static_cast<double>(b) - 9.5;
      switch (now.what) {
        case sound::peaks: {
          const double syllable = -7.5 * (1 - std::cos(2 * std::numbers::pi * 4 * seconds));
          db[b] = now.db - 25 - from_middle + syllable;
          for (const size_t peak : peaks_) {
            const size_t distance = b > peak ? b - peak : peak - b;
            if (distance < 2) db[b] += distance == 0 ? 25 : 10;
          }
          break;
        }
        case sound::broad:
          db[b] = now.db - 3 + tilt_ * from_middle;
          break;
        case sound::tone:
          db[b] = b == peaks_[0] ? now.db : now.db - 70;
          break;
        case sound::silence:
          db[b] = -kFullScaleDb;
          break;
        case sound::fade:
          db[b] = now.db - 3 + tilt_ * from_middle - 100 * seconds / now.seconds;
          break;
      }
    }
    for (size_t g = 0; g < settings_.groups; ++g) {
      for (size_t b = 0; b < kBands; ++b) {
        const double level = db[b] - 5.0 * static_cast<double>(g) + now.flutter_db * uniform(-1, 1);
        records[g].level[b] = now.what == sound::silence ? -1.0f : static_cast<float>(saturated(level / 130));
        records[g].gain[b] = 0;
      }
    }
    return true;
  }

 private:
  double uniform(double low, double high) { return low + (high - low) * (random_() / 4294967296.0); }

  void begin() {
    tilt_ = uniform(-2, 1);
    moves_every_ = uniform(0.08, 0.3);
    moves_ = -1;
  }

  tvle_settings settings_;
  std::mt19937 random_;
  size_t stretch_ = 0;
  double time_ = 0;
  double tilt_ = 0;  // dB a band
  double moves_every_ = 0.1;
  int moves_ = -1;
  std::array<size_t, 2> peaks_{};
};

// ---- The run

struct format {
  zr_rate_index rate;
  uint32_t groups;
  double input_target_db;
};

constexpr format kFormats[] = {{ZR_RATE_48000, 3, -20}, {ZR_RATE_44100, 2, -26}, {ZR_RATE_32000, 3, -14}};

// How often the programme has visited what each part of the detector does.
struct visits {
  int resets = 0;
  int resumes = 0;
  int drops = 0;
  int shapes = 0;        // a smoothed skewness between its clamps, while the node adapts slowly
  int brought_down = 0;  // the loudest band above the ceiling
  int ramped = 0;        // a weighted change between flutter and a plain change
};

struct run_result {
  comparison events;
  comparison shape;
  comparison change;
  visits visited;
  int blocks = 0;
  int doubts = 0;
};

run_result run_programme() {
  run_result result;
  uint32_t seed = 1;
  for (const auto& [rate, groups, input_target_db] : kFormats) {
    tvle_compute_state core;
    EXPECT_EQ(tvle_configure(core, groups, rate), ZR_OK);
    tvle_set_enable(core, true);
    tvle_set_leveller_enable(core, true);
    tvle_set_input_target(core, static_cast<float>(input_target_db / 130));
    const tvle_settings& settings = core.settings;
    const size_t total = settings.total_row();
    programme scene(settings, seed++);
    std::array<exc_log_record, kMaxGroups> records{};
    tvle_scratch scratch{};
    bool reset = false;
    for (bool first = true; scene.next({records.data(), groups}, reset); first = false) {
      if (reset) tvle_request_reset(core);
      const tvle_detector before = core.detector;
      tvle_compute(core, {records.data(), groups}, scratch);
      const tvle_detector& after = core.detector;

      // The first block starts the model where the set-up should leave the detector, every later one from
      // where the detector is.
      doubt doubt;
      detector_model model =
          first ? detector_model::set_up(rate, input_target_db / 130) : model_of(settings, before);
      const model_row excitation = widened(scratch.excitation[total]);
      model.detect_events(excitation, doubt);
      model.detect_change(excitation, widened(scratch.slow_loudness), doubt);

      // The changes of this block before they are held, as the detector finds them from where it was.
      tvle_detector probe = after;
      probe.skew_smoothed = before.skew_smoothed;
      probe.prev_activity = before.prev_activity;
      probe.change_held = probe.wchange_held = 0;
      tvle_detector shape_probe = probe;
      tvle_detect_change(settings, probe, scratch);

      // The shape weight, from how the detector weighs a change of known size: every band falls silent
      // after an activity that makes the weighted change land halfway up the ramp, which is a straight line
      // from the flutter to a plain change.
      const double known = model.shape > 0.0125 ? 0.0125 / model.shape : 1.0;
      tvle_scratch silent = scratch;
      silent.slow_loudness.fill(0);
      shape_probe.prev_activity.fill(
          static_cast<float>(known / (0.05 * static_cast<double>(settings.bands))));
      shape_probe.reset_mark = shape_probe.resume_mark = false;
      tvle_detect_change(settings, shape_probe, silent);
      const double shape = (0.005 + 0.015 * shape_probe.wchange_held) / known;

      ++result.blocks;
      result.doubts += doubt.any;
      if (doubt.any) continue;
      visits& visited = result.visited;
      visited.resets += model.events.reset_mark;
      visited.resumes += model.events.resume_mark;
      visited.drops += model.events.drop_count > 0;
      visited.shapes += model.skew_smoothed > detector_model::kSkewMin &&
                        model.skew_smoothed < detector_model::kSkewMax && model.events.adapt_weight > 0.5;
      visited.brought_down +=
          std::ranges::max(std::span(scratch.slow_loudness).first(settings.bands)) > detector_model::kCeiling;
      visited.ramped += model.wchange_now > 0 && model.wchange_now < 1;

      const std::string where =
          std::to_string(zr_rate_from_index(rate)) + " Hz, block " + std::to_string(result.blocks);
      result.events.at(where);
      result.events("reset mark", after.reset_mark, model.events.reset_mark, 0.5);
      result.events("resume mark", after.resume_mark, model.events.resume_mark, 0.5);
      result.events("silence count", after.silence_count, model.events.silence_count, 0.5);
      result.events("drop", after.drop_seen, model.events.drop_count, 0.5);
      result.events("adapt weight", after.adapt_weight, model.events.adapt_weight, 2e-7);

      result.shape.at(where);
      result.shape("smoothed skewness", after.skew_smoothed, model.skew_smoothed, 1e-7);
      if (model.shape * known > 0.006) result.shape("shape weight", shape, model.shape, 1e-6);
      result.shape("weighted change", probe.wchange_held, model.wchange_now, 2e-5);
      result.shape("weighted change held", after.wchange_held, model.wchange_held, 2e-5);
      result.shape("weighted change rising", after.wchange_rising, model.wchange_rising, 0.5);

      result.change.at(where);
      result.change("activity", after.prev_activity, model.activity, settings.bands, 5e-7);
      result.change("change", probe.change_held, model.change_now, 2e-5);
      result.change("change held", after.change_held, model.change_held, 2e-5);
    }
  }
  return result;
}

TEST(VolumeDetector, FollowsItsModelThroughAVariedProgrammeAtEveryRate) {
  const run_result result = run_programme();
  EXPECT_LT(result.events.worst(), 1) << result.events.worst_at();
  EXPECT_LT(result.shape.worst(), 1) << result.shape.worst_at();
  EXPECT_LT(result.change.worst(), 1) << result.change.worst_at();
  EXPECT_LT(result.doubts, result.blocks / 100) << result.blocks;

  // Unless the programme visits all that the detector does, and at every rate, agreement proves little.
  const visits& visited = result.visited;
  const int runs = std::size(kFormats);
  EXPECT_GE(visited.resets, 4 * runs);
  EXPECT_GE(visited.resumes, 2 * runs);
  EXPECT_GE(visited.drops, runs);
  EXPECT_GT(visited.shapes, 100 * runs);
  EXPECT_GT(visited.brought_down, 100 * runs);
  EXPECT_GT(visited.ramped, 100 * runs);
}

}  // namespace
}  // namespace talvo::test
