// The volume node's loudness analysis against its model: the curves and the masking on their own, and every
// row of the first stage block by block, on the log bus that the analysis node makes of a varied programme.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nodes/excitation/records.h"
#include "nodes/loudness/volume_core.h"
#include "nodes/loudness/volume_curves.h"
#include "nodes/nodes.h"
#include "tests/nodes/loudness/model_comparison.h"
#include "tests/nodes/loudness/volume_loudness_model.h"
#include "tests/support/rig.h"
#include "tests/support/signals.h"
#include "tests/support/speech.h"

namespace talvo::test {
namespace {

// ---- The curves and the masking

TEST(VolumeLoudness, EveryCurveFollowsItsPointsBothWaysFromBelowItsStartToBeyondFullScale) {
  constexpr double kTolerance = 3e-7;
  comparison there;
  comparison back;
  for (double level = -1; level < 1.1; level += 0.0007) {
    band_row row;
    row.fill(static_cast<float>(level));
    model_row expected;
    for (size_t b = 0; b < kBands; ++b) expected[b] = specific_loudness(row[b], b);
    there.at("at " + std::to_string(level));
    there("band", tvle_specific_loudness(row), expected, kBands, kTolerance);
  }
  for (double loudness = -1.05; loudness < 1; loudness += 0.0003) {
    band_row row;
    row.fill(static_cast<float>(loudness));
    model_row expected;
    for (size_t b = 0; b < kBands; ++b) expected[b] = level_from_loudness(row[b], b);
    back.at("at " + std::to_string(loudness));
    back("band", tvle_level_from_loudness(row), expected, kBands, kTolerance);
  }
  EXPECT_LT(there.worst(), 1) << there.worst_at();
  EXPECT_LT(back.worst(), 1) << back.worst_at();
}

// Rows with gaps of every depth, so that the floor raises some bands and not others.
TEST(VolumeLoudness, TotalLoudnessRaisesWhatIsMaskedAndAddsTheBandsUp) {
  constexpr double kTolerance = 1e-6;
  std::mt19937 random(7);
  const auto uniform = [&] { return random() / 4294967296.0; };
  comparison total;
  for (int trial = 0; trial < 400; ++trial) {
    std::array<band_row, kMaxRows> levels;
    for (band_row& row : levels) {
      const double top = -0.2 + 1.1 * uniform();
      for (float& level : row) {
        level = static_cast<float>(uniform() < 0.4 ? top - 0.9 * uniform() : top - 0.1 * uniform());
      }
    }
    for (const size_t bands : {19, 20}) {
      const per_row<float> node = tvle_total_loudness(levels, bands);
      total.at("trial " + std::to_string(trial) + ", " + std::to_string(bands) + " bands");
      for (size_t r = 0; r < kMaxRows; ++r) {
        doubt doubt;
        const double expected = total_loudness(widened(levels[r]), bands, doubt);
        if (!doubt.any) total("row", node[r], expected, kTolerance);
      }
    }
  }
  EXPECT_LT(total.worst(), 1) << total.worst_at();
}

// ---- The log bus of a programme

using bus_records = std::array<exc_log_record, kMaxGroups>;

// Copies the records on its bus, as far as there are groups.
struct tap_state {
  zr_input input;
  bus_records* copy;
};

constexpr zr_node_type kTap = {
    .methods = {.size = zr_size_of<tap_state>,
                .init = [](zr_instance* zr, zr_handle node, void* state, uint32_t) -> zr_status {
                  static_cast<tap_state*>(state)->input = zr_input_of(zr, node);
                  return ZR_OK;
                },
                .update = [](zr_instance* zr, zr_handle, void* state) -> zr_status {
                  zr_fetch(zr, static_cast<tap_state*>(state)->input);
                  return ZR_OK;
                },
                .process = [](void* state, void*) -> zr_status {
                  const auto& tap = *static_cast<tap_state*>(state);
                  std::memcpy(tap.copy->data(), tap.input.buffer,
                              tap.input.channels * sizeof(exc_log_record));
                  return ZR_OK;
                }}};

constexpr zr_entry_desc kLogBus[] = {kMaxOutputs, zr_node("q2le", q2le_node), zr_node("tap", kTap)};
constexpr zr_children kLogBusChildren = zr_children_of(kLogBus);

// The signal path as far as the log bus: samples in, records out.
class log_bus : public node_rig {
 public:
  log_bus(uint32_t rate_hz, uint32_t channels)
      : node_rig({zr_node("fqmf", fqmf_node), zr_bus("le", le_bus, kLogBusChildren)}, kQmfInputOffset),
        channels_(channels) {
    EXPECT_EQ(init(), ZR_OK);
    set("le/q2le/on", 1);
    static_cast<tap_state*>(zr_get_state(zr(), handle("le/tap")))->copy = &records_;
    EXPECT_EQ(set_format(rate_hz, channels, channels == kStereo ? kMidSideIds : kSpeakerIds), ZR_OK);
  }

  const bus_records& run(const std::vector<samples>& signal, size_t start) {
    for (size_t c = 0; c < channels_; ++c) {
      std::copy_n(&signal[c][start], kBlockFrames, input() + c * kBlockFrames);
    }
    EXPECT_EQ(process(), ZR_OK);
    return records_;
  }

 private:
  uint32_t channels_;
  bus_records records_{};
};

enum class sound { speech, pink, white, tones, gated, fade, steps, silence };

struct stretch {
  double seconds;
  sound kind;
  double db;
};

// Everything the first stage reacts to: sound of every spectrum and level, rises and falls of every size,
// silences and near silence, and drops.
constexpr stretch kProgramme[] = {
    {2.5, sound::speech, -20}, {0.4, sound::silence, 0},  // longer than the silence limit
    {1.2, sound::pink, -12},   {0.6, sound::pink, -55},   // a drop of 43 dB
    {0.6, sound::white, -4},                              // and a rise of 51
    {1.5, sound::tones, -15},                             // gaps in the spectrum, which masking fills
    {1.5, sound::gated, -28},                             // 12 dB up and down every 125 ms
    {0.5, sound::pink, -120},                             // too quiet to count as sound
    {1.2, sound::speech, -38}, {0.1, sound::silence, 0},  // too short a silence
    {0.8, sound::white, -1},   {0.3, sound::gated, -70},
    {3, sound::fade, -50},   // down through the threshold of sound
    {3, sound::steps, -15},  // falls of about 20 dB, some taken for drops
};

samples stretch_signal(const stretch& part, double rate_hz, size_t channel) {
  const auto frames = static_cast<size_t>(part.seconds * rate_hz);
  constexpr double kChannelDb[] = {0, -7, -3, -18, -11, -14};
  const double db = part.db + kChannelDb[channel];
  const auto seed = static_cast<uint32_t>(channel + 1);
  switch (part.kind) {
    case sound::speech:
      return scaled(speech(frames, part.db), amplitude_from_db(kChannelDb[channel]));
    case sound::pink:
      return pink_noise(frames, rate_hz, db, seed);
    case sound::white:
      return white_noise(frames, db, seed);
    case sound::tones: {
      samples mix = pink_noise(frames, rate_hz, db - 50, seed);
      for (const double hz : {440.0 * (channel + 1), 3150.0}) {
        const samples tone = sine(frames, rate_hz, hz, db - 3);
        for (size_t i = 0; i < frames; ++i) mix[i] += tone[i];
      }
      return mix;
    }
    case sound::gated:
      return gated(pink_noise(frames, rate_hz, db, seed), rate_hz);
    case sound::fade: {
      samples noise = pink_noise(frames, rate_hz, db, seed);
      for (size_t i = 0; i < frames; ++i) {
        noise[i] *= static_cast<float>(amplitude_from_db(-60.0 * i / frames));
      }
      return noise;
    }
    case sound::steps: {
      // Every other 75 ms lower, by 16 dB at first and by 36 at the end.
      samples noise = pink_noise(frames, rate_hz, db, seed);
      const auto step = static_cast<size_t>(0.075 * rate_hz);
      for (size_t i = 0; i < frames; ++i) {
        if (i / step % 2 == 1) noise[i] *= static_cast<float>(amplitude_from_db(-16.0 - 20.0 * i / frames));
      }
      return noise;
    }
    case sound::silence:
      break;
  }
  return samples(frames);
}

std::vector<samples> programme(double rate_hz, size_t channels) {
  std::vector<samples> signal(channels);
  for (const stretch& part : kProgramme) {
    for (size_t c = 0; c < channels; ++c) {
      const samples more = stretch_signal(part, rate_hz, c);
      signal[c].insert(signal[c].end(), more.begin(), more.end());
    }
  }
  return signal;
}

// The format as the model takes it, rather than from the node: the groups on the bus, the bands of the rate,
// and the input target that the node should make of the one asked for, holding it to -40 to 0 dB.
struct format {
  zr_rate_index rate;
  uint32_t channels;
  uint32_t groups;
  size_t bands;
  double asked_db;
  double input_target_db;  // which moves the excitation and the threshold of sound with it
};

constexpr format kFormats[] = {{ZR_RATE_48000, kStereo, 2, 20, -31, -31},
                               {ZR_RATE_44100, k5Point1, 3, 20, -52, -40},
                               {ZR_RATE_32000, kStereo, 2, 19, 6, 0}};

// The node's state before a block, as the model starts from it.
loudness_model model_of(const format& format, const tvle_compute_state& core) {
  loudness_model model{.rate = format.rate,
                       .groups = format.groups,
                       .bands = format.bands,
                       .input_target = format.input_target_db / kFullScaleDb};
  model.events = events_of(core.detector);
  model.slow = widened(core.smoothers.slow);
  for (size_t g = 0; g < model.groups; ++g) model.per_band[g] = widened(core.smoothers.per_band[g]);
  for (size_t r = 0; r < model.rows(); ++r) model.fast[r] = widened(core.smoothers.fast[r]);
  return model;
}

struct analysis_result {
  comparison excitation, events, smoothed, loudness;
  int blocks = 0;
  int doubts = 0;
  int restarts = 0;
  int resumes = 0;
};

void compare(const tvle_compute_state& core, const tvle_scratch& scratch, const loudness_model& model,
             const std::string& where, analysis_result& result) {
  constexpr double kLevel = 4e-7;
  constexpr double kLoudness = 1e-6;
  const size_t bands = model.bands;
  const tvle_detector& detector = core.detector;
  const event_model& events = model.events;
  for (comparison* check : {&result.excitation, &result.events, &result.smoothed, &result.loudness}) {
    check->at(where);
  }
  const auto rows = [&](comparison& check, const char* what, const auto& node, const auto& expected,
                        size_t count, double tolerance) {
    for (size_t r = 0; r < count; ++r) {
      check(std::string(what) + " row " + std::to_string(r) + " band", node[r], expected[r], bands,
            tolerance);
    }
  };
  rows(result.excitation, "excitation", scratch.excitation, model.excitation, model.rows(), kLevel);

  result.events("reset mark", detector.reset_mark, events.reset_mark, 0.5);
  result.events("resume mark", detector.resume_mark, events.resume_mark, 0.5);
  result.events("reset request", detector.reset_request, events.reset_request, 0.5);
  result.events("silence count", detector.silence_count, events.silence_count, 0.5);
  result.events("drop pending", detector.drop_seen, events.drop_count, 0.5);
  result.events("adapt weight", detector.adapt_weight, events.adapt_weight, 1e-6);
  result.events("previous band", detector.previous, events.previous, bands, kLevel);
  result.events("second previous band", detector.second_previous, events.second_previous, bands, kLevel);

  result.smoothed("slow band", core.smoothers.slow, model.slow, bands, kLevel);
  rows(result.smoothed, "per band", core.smoothers.per_band, model.per_band, model.groups, kLevel);
  rows(result.smoothed, "band level", scratch.band_level, model.band_level, model.rows(), kLevel);
  rows(result.smoothed, "fast", core.smoothers.fast, model.fast, model.rows(), kLevel);

  result.loudness("slow loudness band", scratch.slow_loudness, model.slow_loudness, bands, kLoudness);
  rows(result.loudness, "band loudness", scratch.band_loudness, model.band_loudness, model.rows(), kLoudness);
  rows(result.loudness, "fast loudness", scratch.fast_loudness, model.fast_loudness, model.rows(), kLoudness);
  for (size_t r = 0; r < model.rows(); ++r) {
    result.loudness("total loudness row " + std::to_string(r), scratch.total_loudness[r], model.total[r],
                    kLoudness);
  }
}

analysis_result run_programme() {
  analysis_result result;
  for (const format& format : kFormats) {
    const zr_rate_index rate = format.rate;
    const uint32_t rate_hz = zr_rate_from_index(rate);
    log_bus bus(rate_hz, format.channels);
    tvle_compute_state core;
    EXPECT_EQ(tvle_configure(core, format.groups, rate), ZR_OK);
    tvle_set_enable(core, true);
    tvle_set_leveller_enable(core, true);
    tvle_set_input_target(core, level_from_db(format.asked_db));
    alignas(tvle_scratch) tvle_scratch scratch{};

    // The set-up's state is the model's own; every later block starts from the node's.
    const event_model fresh = event_model::set_up(rate);
    const std::vector<samples> signal = programme(rate_hz, format.channels);
    for (size_t start = 0; start + kBlockFrames <= signal[0].size(); start += kBlockFrames) {
      const std::string where =
          std::to_string(rate_hz) + " Hz, block " + std::to_string(start / kBlockFrames);
      bus_records records = bus.run(signal, start);
      loudness_model model = model_of(format, core);
      if (start == 0) model.events = fresh;
      if (start == 40 * kBlockFrames) {
        tvle_request_reset(core);
        model.events.reset_request = true;
      }

      std::array<model_row, kMaxGroups> levels{};
      for (size_t g = 0; g < format.groups; ++g) levels[g] = widened(records[g].level);
      doubt doubt;
      model.step(levels, doubt);
      tvle_compute(core, std::span(records.data(), format.groups), scratch);

      ++result.blocks;
      result.restarts += model.events.reset_mark;
      result.resumes += model.events.resume_mark;
      if (doubt.any) {
        ++result.doubts;
        continue;
      }
      compare(core, scratch, model, where, result);
    }
  }
  return result;
}

TEST(VolumeLoudness, FollowsItsModelBlockByBlockOnTheLogBusOfAVariedProgrammeAtEveryRate) {
  const analysis_result result = run_programme();
  EXPECT_LT(result.excitation.worst(), 1) << result.excitation.worst_at();
  EXPECT_LT(result.events.worst(), 1) << result.events.worst_at();
  EXPECT_LT(result.smoothed.worst(), 1) << result.smoothed.worst_at();
  EXPECT_LT(result.loudness.worst(), 1) << result.loudness.worst_at();
  EXPECT_LT(result.doubts, result.blocks / 100) << result.blocks;
  // Silences, drops and the request each restart the smoothers at every rate, and sound resumes.
  EXPECT_GE(result.restarts, 12);
  EXPECT_GE(result.resumes, 6);
}

}  // namespace
}  // namespace talvo::test
