#include "platform/settings.h"

#include <algorithm>

#include "nodes/qmf/frame.h"
#include "nodes/units.h"
#include "platform/platform.h"

namespace talvo {
namespace {

enum class rendering { none, headphones, speakers, downmix };

// What runs, and the channel counts along the chain.
struct plan {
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

rendering choose_virtualizer(const user_values& user) {
  if (user.vthe == TVX_FEATURE_ON)
    return user.vspe == TVX_FEATURE_ON ? rendering::none : rendering::headphones;
  if (enabled(user.vspe, on_internal_speakers(user))) return rendering::speakers;
  return enabled(user.vthe, user.endp == TVX_ENDP_HEADPHONES) ? rendering::headphones : rendering::none;
}

plan make_plan(const user_values& user, uint32_t channels) {
  constexpr uint32_t kOutputChannels[] = {kStereo, k5Point1, k7Point1};
  plan p{.mode = choose_virtualizer(user), .input = channels, .output = kOutputChannels[user.ocf]};
  p.virtualised = p.mode != rendering::none;
  p.upmixed = user.ngon == TVX_FEATURE_OFF ? p.input : std::max(p.input, p.virtualised ? k5Point1 : p.output);
  p.rendered = p.virtualised ? kStereo : std::min(p.upmixed, p.output);
  if (!p.virtualised && p.upmixed > p.output) p.mode = rendering::downmix;

  p.compressor = user.scpe == TVX_FEATURE_ON ? p.upmixed > kStereo : enabled(user.scpe, p.virtualised);
  p.volume = user.tvme || user.tvle || user.ieon;
  p.log_bus = user.deon || p.volume || p.compressor;
  p.limiter = user.plmd >= TVX_PLMD_PEAK_ONLY;
  p.regulator = user.plmd >= TVX_PLMD_REGULATED_PEAK;
  p.linear_bus = user.aoon || user.geon || user.ven || p.regulator;
  return p;
}

// The virtualizer has filters for 5, 10 ... 30 degrees.
zr_fixed angle_index(int degrees) {
  constexpr int kStep = 5;
  return static_cast<zr_fixed>((degrees + kStep / 2) / kStep - 1);
}

// The slot value whose centre is nearest, the lower one on a tie.
zr_fixed start_band(int hz, zr_rate_index rate) {
  const auto& centres = qmf_band_centres[rate];
  size_t band = 0;
  while (band < kQmfValues - 1 && centres[band] < hz) ++band;
  if (band > 0 && hz - centres[band - 1] <= centres[band] - hz) --band;
  return static_cast<zr_fixed>(band);
}

void set_spatial(const user_values& user, const plan& p, zr_rate_index rate, node_settings& s) {
  s.ngsq_on = p.input < p.upmixed || (p.upmixed > kStereo && enabled(user.ngon, p.virtualised));
  if (s.ngsq_on) {
    s.ngsq_ofmt = p.upmixed != k5Point1;
    s.ngsq_dcor = !p.virtualised;
    s.ngsq_cspd = p.mode != rendering::headphones;
    s.ngsq_ccnt = user.deon;
  }
  s.scle_on = p.compressor;
  if (s.scle_on) s.scle_bost = p.mode == rendering::speakers ? user.tssb : user.thsb;
  s.tvsq_on = p.mode == rendering::speakers;
  if (s.tvsq_on) {
    s.tvsq_ofmt = p.rendered != kStereo;
    s.tvsq_angl = angle_index(user.tssa);
    s.tvsq_sbnd = start_band(user.tssf, rate);
  }
  s.thq_on = p.mode == rendering::headphones;
  if (s.thq_on) s.thq_revb = user.thrg;
  s.dmxq_on = p.mode == rendering::downmix;
  if (s.dmxq_on) s.dmxq_ofmt = p.rendered != kStereo;
}

// Padding 5.1 moves its surrounds to the second pair, so the silent channels are not the last ones.
void set_padding(const plan& p, node_settings& s) {
  s.umxq_on = p.rendered < p.output;
  s.rqmf_zero = {};
  if (!s.umxq_on) return;
  s.umxq_ofmt = p.output != k5Point1;
  const uint32_t first_silent = p.rendered == kStereo ? kCentre : kLeftSurround;
  std::fill_n(s.rqmf_zero.begin() + first_silent, p.output - p.rendered, 1);
}

void set_log_bus(const user_values& user, const plan& p, node_settings& s) {
  s.log_bus_on = p.log_bus;
  s.shuffles_on = p.log_bus && p.upmixed == kStereo;
  s.dele_on = user.deon;
  if (user.deon) {
    s.dele_duck = user.ded;
    s.dele_amou = user.dea;
  }
  s.tvle_tve = p.volume;
  s.tvle_lvle = user.tvle;
  if (user.tvle) s.tvle_lvla = user.tvla;
  s.tvle_mode = user.tvme;
  s.tvle_deqe = user.ieon;
  if (user.ieon) s.tvle_deqa = user.iea;
}

void set_linear_bus_and_limiter(const user_values& user, const plan& p, node_settings& s) {
  s.linear_bus_on = p.linear_bus;
  s.eqe_ondy = user.geon;
  s.eqe_onst = enabled(user.aoon, on_internal_speakers(user));
  s.are_on = p.regulator;
  if (p.regulator) {
    s.are_mode = user.plmd == TVX_PLMD_REGULATED_DISTORTION ||
                 (user.plmd == TVX_PLMD_AUTO && on_internal_speakers(user));
    s.are_ovdr = user.arod;
    s.are_tpa = user.artp;
  }
  s.display_on = user.ven;
  s.visq_dcnb = user.vcnb;
  s.plim_on = p.limiter;
  s.plim_test = user.test;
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
void stage_gains(const user_values& user, const plan& p, node_settings& s) {
  const int input_headroom = p.limiter ? kInputHeadroom : 0;
  const int bus_headroom = p.limiter ? kLogBusHeadroom : 0;
  const int headroom = input_headroom + bus_headroom;
  s.gndb_on = p.limiter;
  s.gndb_gain = q4(-input_headroom);
  s.q2le_preg = q4(std::max(user.preg - input_headroom - kBankLoss, kLowestPreGain));
  s.legq_ethr = q4(headroom - (p.rendered < p.input ? kDownmixHeadroom : 0));
  s.limiter_boost = q4(headroom);
  s.are_polg = user.pstg;

  const int maximizer_boost = enabled(user.vmon, user.tvle) ? user.vmb : 0;
  const int boost = std::min((p.limiter ? user.plb : 0) + maximizer_boost, kLargestBoost);
  const int cut = std::clamp(user.vol + boost, kSilence, 0);
  const int lift = std::clamp(user.vol + boost, 0, kLargestGain);
  const int target_difference = p.volume ? user.tvlo - user.tvli : 0;
  s.tvle_ilt = user.tvli;
  s.tvle_olt = q4(user.tvli + std::min(target_difference, 0));
  s.tvle_mcal = user.tvmc;
  s.tvle_dvm = q4(p.volume ? cut : 0);
  s.tvle_avm = q4(std::clamp(user.preg + user.pstg + lift, kSilence, kLargestGain));

  const int early_gain = std::max(cut - s.tvle_dvm - bus_headroom, kSilence);
  s.legq_gain = q4(p.log_bus ? early_gain : 0);
  s.gq_on = !p.log_bus;
  s.gq_gain = q4(p.log_bus ? 0 : early_gain);

  const int late_gain = std::min(std::max(target_difference, 0) + lift, kLargestGain);
  s.are_gain = q4(p.regulator ? late_gain + kBankLoss : 0);
  s.egq_gain = q4(p.linear_bus ? late_gain : 0);
  s.gq2_on = !p.linear_bus;
  s.gq2_gain = q4(p.linear_bus ? 0 : late_gain);

  // The display shows the maximizer's share of the boost but not the limiter's.
  const int shown_gain = late_gain + headroom - (boost - maximizer_boost);
  s.visq_offg = q4(std::clamp(shown_gain + early_gain - input_headroom, kSilence, kLargestDisplayOffset));
  s.visq_offe = q4(std::clamp(shown_gain + kBankLoss, kSilence, -kSilence));
}

}  // namespace

void derive_settings(const user_values& user, uint32_t channels, zr_rate_index rate,
                     node_settings& settings) {
  const plan p = make_plan(user, channels);
  set_spatial(user, p, rate, settings);
  set_log_bus(user, p, settings);
  set_linear_bus_and_limiter(user, p, settings);
  set_padding(p, settings);
  stage_gains(user, p, settings);
}

}  // namespace talvo
