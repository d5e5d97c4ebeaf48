#include "nodes/loudness/dialog_boost.h"

#include <algorithm>
#include <numeric>

namespace talvo {
namespace {

// ---- The lines of each amount

// Tuned at the least, the middle and the full amount.
constexpr int kMiddleAmount = 8;

// clang-format off
constexpr dele_boost_lines kLeastLines = {
    .slope = {0,           0,           0,           0,           0,
              0,           -0.04638672, -0.1212463,  -0.09936523, -0.1265259,
              -0.1738892,  -0.1072083,  -0.1531982,  -0.2106323,  -0.2297363,
              -0.2297363,  -0.2297363,  -0.2297363,  -0.2297363,  -0.2297363},
    .knee =  {-0.1442308,  -0.1250014,  -0.1109637,  -0.1096154,  -0.09807692,
              -0.1019231,  -0.1134615,  -0.125,      -0.1134615,  -0.1280769,
              -0.1326923,  -0.1503846,  -0.1546154,  -0.1638462,  -0.1734615,
              -0.175,      -0.1788462,  -0.1788462,  -0.1788462,  -0.1711538},
};
constexpr dele_boost_lines kMiddleLines = {
    .slope = {0,           0,           0,           0,           0,
              0,           -0.07983398, -0.2125549,  -0.2095032,  -0.2617493,
              -0.3551025,  -0.3637085,  -0.3722839,  -0.4171753,  -0.4363098,
              -0.4363098,  -0.4363098,  -0.4363098,  -0.4363098,  -0.4363098},
    .knee =  {-0.1442308,  -0.1250014,  -0.1109637,  -0.1096154,  -0.09807692,
              -0.1019231,  -0.1134615,  -0.125,      -0.1134615,  -0.1280769,
              -0.1326923,  -0.1503846,  -0.1313298,  -0.1333085,  -0.1430307,
              -0.1445692,  -0.1484154,  -0.1484154,  -0.1484154,  -0.1407231},
};
constexpr dele_boost_lines kFullLines = {
    .slope = {0,           0,           0,           0,           0,
              -0.07836914, -0.2790833,  -0.4822693,  -0.4979858,  -0.5266113,
              -0.5787354,  -0.6443787,  -0.6666565,  -0.6666565,  -0.6666565,
              -0.6666565,  -0.6666565,  -0.6666565,  -0.6666565,  -0.6666565},
    .knee =  {-0.1442308,  -1.026389e-05, 0,         0,           -5.344359e-09,
              -0.06857402, -0.1134615,  -0.1243324,  -0.1069964,  -0.1075176,
              -0.09016167, -0.09203797, -0.06575046, -0.05884752, -0.06604876,
              -0.06758722, -0.07143337, -0.07143337, -0.07143337, -0.06374107},
};
// clang-format on

// The knees begin to move only beyond a small amount, and the band around 650 Hz joins in late.
constexpr int kLastAmountAtLeastKnee = 4;
constexpr size_t kLateBand = 5;
constexpr int kLastAmountWithoutLateBand = 11;

// Goes from `low` to `high` between two amounts, and stays there outside them.
constexpr float ramp(int amount, int from, int to, double low, double high) {
  const double part = static_cast<double>(std::clamp(amount, from, to) - from) / (to - from);
  return static_cast<float>((1 - part) * low + part * high);
}

constexpr dele_boost_lines lines_at(int amount) {
  dele_boost_lines lines{};
  for (size_t band = 0; band < kBands; ++band) {
    if (amount <= kMiddleAmount) {
      lines.slope[band] = ramp(amount, 0, kMiddleAmount, kLeastLines.slope[band], kMiddleLines.slope[band]);
      lines.knee[band] = ramp(amount, kLastAmountAtLeastKnee, kMiddleAmount, kLeastLines.knee[band],
                              kMiddleLines.knee[band]);
    } else {
      const int slope_from = band == kLateBand ? kLastAmountWithoutLateBand : kMiddleAmount;
      lines.slope[band] =
          ramp(amount, slope_from, kFullDialogAmount, kMiddleLines.slope[band], kFullLines.slope[band]);
      lines.knee[band] =
          ramp(amount, kMiddleAmount, kFullDialogAmount, kMiddleLines.knee[band], kFullLines.knee[band]);
    }
  }
  return lines;
}

constexpr auto kLinesOfAmount = [] {
  std::array<dele_boost_lines, kFullDialogAmount + 1> table{};
  for (int amount = 0; amount <= kFullDialogAmount; ++amount) table[amount] = lines_at(amount);
  return table;
}();

// ---- Attack and release

// The releases are 0.01 and 0.1 dB a block at 48000 Hz, and less at the lower rates despite longer blocks.
constexpr per_rate<dele_boost_tuning> kBoostTuning = {
    .at_48000 = {7.6923076e-05f, 0.00076923077f, 0.2000122f, 0.7999878f},
    .at_44100 = {7.0673079e-05f, 0.00070673076f, 0.1734619f, 0.8265381f},
    .at_32000 = {5.1282052e-05f, 0.00051282055f, 0.08944702f, 0.9105530f},
};

// 12 dB under steady sound, 20 dB under speech. A negative score counts little until it nears -1.
float ceiling_for(float speech_score) {
  constexpr float kNeutralCeiling = level_from_db(16);
  constexpr float kCeilingPerScore = 0.030769348f;  // 4 dB
  const float fifth_power = speech_score * speech_score * speech_score * speech_score * speech_score;
  const float verdict = speech_score > 0.0f ? speech_score : 0.5f * (fifth_power + speech_score);
  return kNeutralCeiling + kCeilingPerScore * verdict;
}

// The gain follows the active level, but a sudden loud syllable pulls it down before that has caught up.
void dele_boost_attack(dele_boost& boost, const dele_analysis& group, float ceiling) {
  constexpr float kLeadAllowed = level_from_db(6);
  for (size_t band = 0; band < kBands; ++band) {
    const float slope = boost.lines.slope[band];
    const float knee_level = 2.0f * boost.lines.knee[band];
    const float for_this_block = (group.level[band] - knee_level) * slope + kLeadAllowed;
    const float for_active_level = (group.active_level[band] - knee_level) * slope;
    const float target = min_of(ceiling, min_of(for_this_block, for_active_level));

    const float held = boost.gain[band];
    const float moved = max_of(0.0f, boost.tuning.attack_memory * held + boost.tuning.attack_uptake * target);
    boost.gain[band] = group.level[band] >= group.threshold[band] ? moved : held;
  }
}

// A gain stops short of zero rather than cross it.
float released(float gain, float step, bool due) { return due && gain > step ? gain - step : gain; }

// The gap between two words costs next to nothing; the longer the pause, the faster the gain goes.
void release_in_absence(dele_boost& boost, const dele_analysis& group) {
  constexpr float kFullPresence = 100;
  for (size_t band = 0; band < kBands; ++band) {
    const float count = group.level[band] >= group.threshold[band] ? 1.0f : -1.0f;
    boost.presence[band] = clamp_to(boost.presence[band] + count, 1.0f, kFullPresence);
    const float step = (kFullPresence + 1.0f - boost.presence[band]) * boost.tuning.absence_release;
    boost.gain[band] = released(boost.gain[band], step, group.threshold[band] >= group.level[band]);
  }
}

// An audible background has risen so far that dialog as loud as the last would drown in it.
void release_when_masked(dele_boost& boost, const dele_analysis& group) {
  constexpr float kMaskingDistance = level_from_db(10);
  constexpr float kAudibleLevel = level_from_db(-50);
  for (size_t band = 0; band < kBands; ++band) {
    const bool masked = group.threshold[band] >= group.active_level[band] + kMaskingDistance;
    const bool audible = group.level[band] >= kAudibleLevel;
    boost.gain[band] = released(boost.gain[band], boost.tuning.masked_release, masked && audible);
  }
}

// ---- Output

// Half the share of the bands that hold foreground.
float own_weight_of(const dele_analysis& group, size_t bands) {
  int present = 0;
  for (size_t band = 0; band < bands; ++band) present += group.level[band] >= group.threshold[band];
  return static_cast<float>(present) * (bands == kBands ? 0.025f : 0.02631579f);
}

// Draws each gain towards the mean of its neighbourhood: halfway when all bands hold foreground, all the way
// when none does. This runs upwards and in place, so a band sees those below it already smoothed and those
// above it not yet. A gain therefore trails far into the treble but reaches only four bands towards the bass.
void smooth_across_bands(std::span<float> gain, float own_weight) {
  constexpr size_t kReach = 4;
  constexpr float kMeanWeight = 0.5f;
  constexpr float kReciprocals[] = {0.2000122f, 0.1666565f, 0.1428528f, 0.125f, 0.1111145f};  // of 5 to 9

  for (size_t band = 0; band < gain.size(); ++band) {
    const size_t below = std::min(kReach, band);
    const size_t above = std::min(kReach, gain.size() - 1 - band);
    const auto window = gain.subspan(band - below, below + 1 + above);
    const float mean =
        std::accumulate(window.begin(), window.end(), 0.0f) * kReciprocals[below + above - kReach];
    gain[band] = div_clamped(own_weight * gain[band] + kMeanWeight * mean, kMeanWeight + own_weight);
  }
}

}  // namespace

void dele_boost_setup(dele_boost& boost, zr_rate_index rate) {
  boost.tuning = kBoostTuning[rate];
  boost.bands = band_count(rate);
  dele_boost_set_amount(boost, 0);
  dele_boost_clear(boost);
}

void dele_boost_set_amount(dele_boost& boost, int amount) {
  boost.amount = amount;
  boost.lines = kLinesOfAmount[amount];
  for (size_t band = boost.bands; band < kBands; ++band) {
    boost.lines.slope[band] = 0.0f;
    boost.lines.knee[band] = 0.0f;
  }
}

void dele_boost_clear(dele_boost& boost) {
  boost.gain = {};
  boost.presence = {};
}

void dele_boost_process(dele_boost& boost, const dele_analysis& group) {
  dele_boost_attack(boost, group, ceiling_for(group.speech_score));
  release_in_absence(boost, group);
  release_when_masked(boost, group);
}

band_row dele_boost_output(const dele_boost& boost, const dele_analysis& group, float bandwidth_weight) {
  constexpr float kHighestCap = level_from_db(20);
  constexpr float kCapPerWeight = 0.076934814f;  // 10 dB
  const float cap = kHighestCap - kCapPerWeight * bandwidth_weight;

  band_row gain;
  for (size_t band = 0; band < kBands; ++band) gain[band] = min_of(boost.gain[band], cap);
  smooth_across_bands(std::span(gain).first(boost.bands), own_weight_of(group, boost.bands));
  return gain;
}

}  // namespace talvo
