// From what the user asks for to what each node is told: which features run, on how many channels, and how
// the gains are spread over the chain. Pure arithmetic; the root does the reading and writing.
#pragma once

#include <array>
#include <cstdint>

#include "framework/descriptor.h"
#include "framework/format.h"
#include "platform/band_map.h"

namespace talvo {

// The root's parameters under their ids; parameters.h explains each.
struct user_values {
  zr_fixed endp, ocf, preg, pstg, vol;                      // stream
  zr_fixed vthe, vspe, thsb, thrg, tssb, tssa, tssf, scpe;  // virtualizers
  zr_fixed tvla, tvli, tvlo, tvle, tvmc, tvme;              // leveller and modeller
  zr_fixed ienb, ieon, iea;                                 // intelligent equalizer
  zr_fixed deon, dea, ded;                                  // dialog enhancer
  zr_fixed ngon;                                            // upmixer
  zr_fixed geon, genb;                                      // graphic equalizer
  zr_fixed aocc, aonb, aoon;                                // optimizer
  zr_fixed arnb, arod, artp;                                // regulator
  zr_fixed plb, plmd, test;                                 // limiter
  zr_fixed ven, vnnb, vcnb;                                 // visualisation
  zr_fixed vmon, vmb;                                       // maximizer
  user_bands iebt, gebg, arbi, arbl, arbh;
  std::array<zr_fixed, kOptimizerValues> aobg;
  band_array<zr_fixed> vcbf;
};

// The single values that the root drives, named node_parameter. Gains are in 1/16 dB.
struct node_settings {
  zr_fixed log_bus_on, linear_bus_on, shuffles_on, display_on;  // each drives two nodes
  zr_fixed limiter_boost;                                       // as does this
  zr_fixed gndb_on, gndb_gain;
  zr_fixed ngsq_on, ngsq_ofmt, ngsq_dcor, ngsq_cspd, ngsq_ccnt;
  zr_fixed q2le_preg;
  zr_fixed scle_on, scle_bost;
  zr_fixed dele_on, dele_duck, dele_amou;
  zr_fixed tvle_tve, tvle_lvle, tvle_lvla, tvle_mode, tvle_deqe, tvle_deqa;
  zr_fixed tvle_ilt, tvle_olt, tvle_mcal, tvle_dvm, tvle_avm;
  zr_fixed legq_gain, legq_ethr;
  zr_fixed gq_on, gq_gain;
  zr_fixed tvsq_on, tvsq_ofmt, tvsq_angl, tvsq_sbnd;
  zr_fixed thq_on, thq_revb;
  zr_fixed dmxq_on, dmxq_ofmt;
  zr_fixed eqe_ondy, eqe_onst;
  zr_fixed are_on, are_mode, are_ovdr, are_tpa, are_polg, are_gain;
  zr_fixed egq_gain;
  zr_fixed gq2_on, gq2_gain;
  zr_fixed visq_dcnb, visq_offg, visq_offe;
  zr_fixed umxq_on, umxq_ofmt;
  zr_fixed plim_on, plim_test;
  std::array<zr_fixed, kMaxChannels> rqmf_zero;
};

// Updates `settings` for a supported stream. The tuning of a node that is off is left as it was.
void derive_settings(const user_values& user, uint32_t channels, zr_rate_index rate, node_settings& settings);

}  // namespace talvo
