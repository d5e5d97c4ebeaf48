/*
 * Calculates the nodes' settings from the user values and the input format, without keeping any
 * state. make_plan first decides which stages run and how many channels pass between them; the
 * set_ functions and stage_gains then turn that plan into settings. Details of a stage that is off
 * are often left untouched, so the caller must pass in the previous settings.
 */
#include "platform/settings.h"

#include <algorithm>

#include "nodes/qmf/frame.h"
#include "nodes/units.h"
#include "platform/platform.h"

namespace talvo {
namespace {

enum class rendering { none, headphones, speakers, downmix };

// What runs, and the channel counts along the chain.
struct chain_plan {
  rendering mode;
  uint32_t input;
  uint32_t upmixed;
  uint32_t rendered;  // after virtualizer or downmixer
  uint32_t output;

  bool virtualised;
  bool compressor;
  bool volume;
  bool log_bus;
  bool linear_bus;
  bool regulator;
  bool limiter;
};

bool enabled(zr_fixed feature, bool automatically) {
  return feature == TVX_FEATURE_ON || (feature == TVX_FEATURE_AUTO && automatically);
}

bool on_internal_speakers(const user_values& user) { return user.endp == TVX_ENDP_INT_SPEAKERS; }

// ON for both yields none. ON for `vthe` beats AUTO for `vspe`, even on internal speakers; with
// `vthe` on AUTO, `vspe` is asked first.
rendering choose_virtualizer(const user_values& user) {
  if (user.vthe == TVX_FEATURE_ON) {
    return user.vspe == TVX_FEATURE_ON ? rendering::none : rendering::headphones;
  }
  if (enabled(user.vspe, on_internal_speakers(user))) return rendering::speakers;
  return enabled(user.vthe, user.endp == TVX_ENDP_HEADPHONES) ? rendering::headphones : rendering::none;
}

chain_plan make_plan(const user_values& user, uint32_t channels) {
  // Indexed by `ocf`, so the order follows the TVX_OCF_ values and `ocf` must be 0 to 2.
  constexpr uint32_t kOutputChannels[] = {kStereo, k5Point1, k7Point1};
  chain_plan plan{.mode = choose_virtualizer(user), .input = channels, .output = kOutputChannels[user.ocf]};
  plan.virtualised = plan.mode != rendering::none;
  // Any value but OFF allows upmixing, AUTO included. A virtualizer gets at least 5.1 whatever the
  // output is, and the input is never reduced here: 7.1 stays 7.1 even for a stereo output.
  plan.upmixed = user.ngon == TVX_FEATURE_OFF
                     ? plan.input
                     : std::max(plan.input, plan.virtualised ? k5Point1 : plan.output);
  plan.rendered = plan.virtualised ? kStereo : std::min(plan.upmixed, plan.output);
  // Comes after `virtualised` is set, so a downmix does not count as virtualised. For 5.1 into a
  // stereo output, 6 channels exceed 2 and the downmixer runs.
  if (!plan.virtualised && plan.upmixed > plan.output) plan.mode = rendering::downmix;

  // ON still needs more than two channels, while AUTO follows the virtualizer.
  plan.compressor =
      user.scpe == TVX_FEATURE_ON ? plan.upmixed > kStereo : enabled(user.scpe, plan.virtualised);
  plan.volume = user.tvme || user.tvle || user.ieon;
  plan.log_bus = user.deon || plan.volume || plan.compressor;
  // Relies on the order of the TVX_PLMD_ values: PEAK_ONLY runs the limiter alone, the three after
  // it, AUTO included, the regulator as well.
  plan.limiter = user.plmd >= TVX_PLMD_PEAK_ONLY;
  plan.regulator = user.plmd >= TVX_PLMD_REGULATED_PEAK;
  plan.linear_bus = user.aoon || user.geon || user.ven || plan.regulator;
  return plan;
}

// The virtualizer has filters for 5, 10 ... 30 degrees.
zr_fixed angle_index(int degrees) {
  // Rounds to the nearest step and counts from 0: 12 degrees give 14 / 5 - 1 = 1, 13 give 15 / 5 -
  // 1 = 2. Input below 3 would give -1.
  constexpr int kStep = 5;
  return static_cast<zr_fixed>((degrees + kStep / 2) / kStep - 1);
}

// The slot value whose centre is nearest, the lower one on a tie.
zr_fixed start_band(int hz, zr_rate_index rate) {
  const auto& centres = qmf_band_centres[rate];
  size_t band = 0;
  while (band < kQmfValues - 1 && centres[band] < hz) ++band;
  // `band` is now the first centre not below `hz`, or the last one. With centres 100 and 200, 150
  // is 50 from both and steps down; beyond the last centre the right side is negative and the
  // index stays.
  if (band > 0 && hz - centres[band - 1] <= centres[band] - hz) --band;
  return static_cast<zr_fixed>(band);
}

void set_spatial(const user_values& user, const chain_plan& plan, zr_rate_index rate, node_settings& nodes) {
  // Runs to add channels, or on existing surround if `ngon` is ON or, with AUTO, if a virtualizer
  // follows.
  nodes.ngsq_on =
      plan.input < plan.upmixed || (plan.upmixed > kStereo && enabled(user.ngon, plan.virtualised));
  if (nodes.ngsq_on) {
    nodes.ngsq_ofmt = plan.upmixed != k5Point1;
    nodes.ngsq_dcor = !plan.virtualised;
    nodes.ngsq_cspd = plan.mode != rendering::headphones;
    nodes.ngsq_ccnt = user.deon;
  }
  nodes.scle_on = plan.compressor;
  if (nodes.scle_on) nodes.scle_bost = plan.mode == rendering::speakers ? user.tssb : user.thsb;
  nodes.tvsq_on = plan.mode == rendering::speakers;
  if (nodes.tvsq_on) {
    nodes.tvsq_ofmt = plan.rendered != kStereo;
    nodes.tvsq_angl = angle_index(user.tssa);
    nodes.tvsq_sbnd = start_band(user.tssf, rate);
  }
  nodes.thq_on = plan.mode == rendering::headphones;
  if (nodes.thq_on) nodes.thq_revb = user.thrg;
  nodes.dmxq_on = plan.mode == rendering::downmix;
  if (nodes.dmxq_on) nodes.dmxq_ofmt = plan.rendered != kStereo;
}

// Padding 5.1 moves its surrounds to the second pair, so the silent channels are not the last ones.
void set_padding(const chain_plan& plan, node_settings& nodes) {
  nodes.umxq_on = plan.rendered < plan.output;
  // Cleared before the return, so that channels silenced for an earlier format do not stay silent.
  nodes.rqmf_zero = {};
  if (!nodes.umxq_on) return;
  nodes.umxq_ofmt = plan.output != k5Point1;
  // Stereo to 7.1 marks 6 channels from the centre on; 5.1 to 7.1 marks 2 from the left surround
  // on.
  const uint32_t first_silent = plan.rendered == kStereo ? kCentre : kLeftSurround;
  std::fill_n(nodes.rqmf_zero.begin() + first_silent, plan.output - plan.rendered, 1);
}

void set_log_bus(const user_values& user, const chain_plan& plan, node_settings& nodes) {
  nodes.log_bus_on = plan.log_bus;
  nodes.shuffles_on = plan.log_bus && plan.upmixed == kStereo;
  nodes.dele_on = user.deon;
  if (user.deon) {
    nodes.dele_duck = user.ded;
    nodes.dele_amou = user.dea;
  }
  nodes.tvle_tve = plan.volume;
  nodes.tvle_lvle = user.tvle;
  if (user.tvle) nodes.tvle_lvla = user.tvla;
  nodes.tvle_mode = user.tvme;
  nodes.tvle_deqe = user.ieon;
  if (user.ieon) nodes.tvle_deqa = user.iea;
}

void set_linear_bus_and_limiter(const user_values& user, const chain_plan& plan, node_settings& nodes) {
  nodes.linear_bus_on = plan.linear_bus;
  nodes.eqe_ondy = user.geon;
  nodes.eqe_onst = enabled(user.aoon, on_internal_speakers(user));
  nodes.are_on = plan.regulator;
  if (plan.regulator) {
    // AUTO acts as distortion mode on internal speakers and as peak mode elsewhere.
    nodes.are_mode = user.plmd == TVX_PLMD_REGULATED_DISTORTION ||
                     (user.plmd == TVX_PLMD_AUTO && on_internal_speakers(user));
    nodes.are_ovdr = user.arod;
    nodes.are_tpa = user.artp;
  }
  nodes.display_on = user.ven;
  nodes.visq_dcnb = user.vcnb;
  nodes.plim_on = plan.limiter;
  nodes.plim_test = user.test;
}

constexpr int kSilence = q4_from_db(-kFullScaleDb);
constexpr int kLargestGain = q4_from_db(30);
constexpr int kLargestBoost = q4_from_db(12);
// With the limiter on, the signal is lowered ahead of the banks and again at the log bus's gain stage, which
// leaves the nodes room to boost; the limiter makes up for both.
constexpr int kInputHeadroom = q4_from_db(4);
constexpr int kLogBusHeadroom = q4_from_db(14);
constexpr int kDownmixHeadroom = q4_from_db(10);  // kept free when channels will still be summed
constexpr int kBankLoss = q4_from_db(6);          // band levels lie this far below the signal's
constexpr int kLowestPreGain = q4_from_db(-60);
constexpr int kLargestDisplayOffset = q4_from_db(60);

zr_fixed q4(int gain) { return static_cast<zr_fixed>(gain); }

// Cuts are applied early, by whichever of three nodes is running, and boosts late, next to the limiter.
void stage_gains(const user_values& user, const chain_plan& plan, node_settings& nodes) {
  const int input_headroom = plan.limiter ? kInputHeadroom : 0;
  const int bus_headroom = plan.limiter ? kLogBusHeadroom : 0;
  const int headroom = input_headroom + bus_headroom;
  nodes.gndb_on = plan.limiter;
  nodes.gndb_gain = q4(-input_headroom);
  nodes.q2le_preg = q4(std::max(user.preg - input_headroom - kBankLoss, kLowestPreGain));
  // With the limiter on this is 4 + 14 = 18 dB, or 8 dB if channels will be summed.
  nodes.legq_ethr = q4(headroom - (plan.rendered < plan.input ? kDownmixHeadroom : 0));
  nodes.limiter_boost = q4(headroom);
  nodes.are_polg = user.pstg;

  const int maximizer_boost = enabled(user.vmon, user.tvle) ? user.vmb : 0;
  const int boost = std::min((plan.limiter ? user.plb : 0) + maximizer_boost, kLargestBoost);
  // Splits the sum by sign, so at most one of cut and lift is nonzero: `vol` at -20 dB with a
  // boost of 9 gives a cut of -11 and no lift.
  const int cut = std::clamp(user.vol + boost, kSilence, 0);
  const int lift = std::clamp(user.vol + boost, 0, kLargestGain);
  const int target_difference = plan.volume ? user.tvlo - user.tvli : 0;
  nodes.tvle_ilt = user.tvli;
  // Takes a lowered target only; a raised one goes into late_gain instead, so the difference is
  // not applied twice.
  nodes.tvle_olt = q4(user.tvli + std::min(target_difference, 0));
  nodes.tvle_mcal = user.tvmc;
  nodes.tvle_dvm = q4(plan.volume ? cut : 0);
  nodes.tvle_avm = q4(std::clamp(user.preg + user.pstg + lift, kSilence, kLargestGain));

  // The cut drops out if `tvle_dvm` has already taken it. With the limiter on and a cut of -11 dB,
  // this gives -14 while the volume stage runs and -25 otherwise.
  const int early_gain = std::max(cut - nodes.tvle_dvm - bus_headroom, kSilence);
  nodes.legq_gain = q4(plan.log_bus ? early_gain : 0);
  nodes.gq_on = !plan.log_bus;
  nodes.gq_gain = q4(plan.log_bus ? 0 : early_gain);

  const int late_gain = std::min(std::max(target_difference, 0) + lift, kLargestGain);
  nodes.are_gain = q4(plan.regulator ? late_gain + kBankLoss : 0);
  nodes.egq_gain = q4(plan.linear_bus ? late_gain : 0);
  nodes.gq2_on = !plan.linear_bus;
  nodes.gq2_gain = q4(plan.linear_bus ? 0 : late_gain);

  // The display shows the maximizer's share of the boost but not the limiter's.
  const int shown_gain = late_gain + headroom - (boost - maximizer_boost);
  // With the limiter on, `plb` at 9 dB and no other gain, shown_gain is 9 + 18 - 9 = 18;
  // early_gain of -14 and the input's 4 bring it to 0, so the headroom does not show.
  nodes.visq_offg = q4(std::clamp(shown_gain + early_gain - input_headroom, kSilence, kLargestDisplayOffset));
  nodes.visq_offe = q4(std::clamp(shown_gain + kBankLoss, kSilence, -kSilence));
}

}  // namespace

// `channels` and `rate` must have passed the root's format check, since the rate indexes the band
// centres.
void derive_settings(const user_values& user, uint32_t channels, zr_rate_index rate,
                     node_settings& settings) {
  const chain_plan plan = make_plan(user, channels);
  set_spatial(user, plan, rate, settings);
  set_log_bus(user, plan, settings);
  set_linear_bus_and_limiter(user, plan, settings);
  set_padding(plan, settings);
  stage_gains(user, plan, settings);
}

}  // namespace talvo
