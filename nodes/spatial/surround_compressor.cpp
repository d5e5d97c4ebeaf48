// `scle`, the surround compressor. It touches no audio: it follows the level of the surround group on the
// log-excitation bus and adds a gain there that is the larger the quieter the surrounds are. The gain is
// spread over the bands either in a fixed shape or only over those that rise above a noise gate.
#include <cstddef>

#include "nodes/excitation/records.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

// Levels fall by at most a fixed step a block, and rise to within a small step of the new level at once.
struct smoother {
  float rise_shortfall;
  float fall_step;
  float rise_share;  // of the new level in the average with the old
  float fall_share;
};

struct scle_band_tables {
  band_array<float> weighting;   // the ear's sensitivity, added to the levels
  band_array<float> gate_shut;   // at and below this level a band gets no boost
  band_array<float> gate_open;   // and from this one all of it
  band_array<float> half_shape;  // without the gate: half of each band's share of the boost
  smoother smoothing;
};

struct scle_core {
  float overall_level;
  band_array<float> band_levels;
};

struct scle_state {
  zr_fixed on;
  zr_fixed bost;  // 1/16 dB
  zr_fixed preg;  // 1/16 dB
  zr_fixed mode;  // 1 gates the bands, whatever the value's name says
  attenuation_handle hatt;
  display_gains dig;
  zr_fixed hdrm;  // stays 0

  const zr_fixed* attenuation;  // 1/128 dB; takes the place of `preg`
  zr_input bus;
  struct settings {
    bool on;
    bool gated;
    zr_rate_index rate;
    uint32_t groups;
    bool operator==(const settings&) const = default;
  } running;
  scle_core core;
};

// ---- Signal processing

constexpr float kSilence = level_from_db(-kFullScaleDb);
constexpr float kQuietLevel = level_from_db(-32);  // full boost at and below this
constexpr float kLoudLevel = level_from_db(-20);   // and none from here on
constexpr float kBoostSlope = 16 * -0.6770834f;    // -1 over the 12 dB between them
constexpr float kGateWidthDb = 10;
constexpr float kGateSlope = kFullScaleDb / kGateWidthDb;

// The gate shuts at -75 dB in the bass and at -65 dB from band 10 on; three bands lie on the ramp between.
constexpr scle_band_tables make_tables(const band_array<double>& weighting_db,
                                       const std::array<double, 3>& gate_ramp_db,
                                       const band_array<float>& half_shape, smoother smoothing) {
  constexpr size_t kRampStart = 7;
  scle_band_tables tables{.half_shape = half_shape, .smoothing = smoothing};
  for (size_t band = 0; band < kBands; ++band) {
    const double gate_db = band < kRampStart                         ? -75
                           : band < kRampStart + gate_ramp_db.size() ? gate_ramp_db[band - kRampStart]
                                                                     : -65;
    tables.weighting[band] = level_from_db(weighting_db[band]);
    tables.gate_shut[band] = level_from_db(gate_db);
    tables.gate_open[band] = level_from_db(gate_db + kGateWidthDb);
  }
  return tables;
}

// clang-format off
constexpr per_rate<scle_band_tables> kTables = {
    .at_48000 = make_tables(
        {-22.956, -9.318, -5.200, -2.999, -1.281, -0.254,  0.197,  0.975,  1.679,   2.806,
           4.800,  6.162,  5.806,  4.569,  2.537,  0.484, -1.950, -4.950, -9.175, -25.951},
        {-74.687, -71.875, -68.125},
        {0.278852, 0.410237, 0.449906, 0.471107, 0.487657, 0.497556, 0.501897, 0.509393, 0.516170, 0.527034,
         0.546241, 0.559357, 0.555931, 0.544013, 0.524445, 0.504661, 0.481215, 0.452314, 0.411613, 0.25},
        {-0.00015938458, -0.00071459409, 0.99761975, 0.010534012}),
    .at_44100 = make_tables(
        {-24.365, -10.036, -5.809, -3.512, -1.624, -0.446, -0.044,  0.664,  1.394,   2.358,
           4.142,   5.937,  5.915,  4.623,  2.783,  0.568, -1.897, -4.635, -9.006, -21.837},
        {-75, -72.941, -69.496},
        {0.25,     0.397026, 0.440393, 0.463962, 0.483337, 0.495426, 0.499551, 0.506809, 0.514304, 0.524197,
         0.542497, 0.560911, 0.560690, 0.547436, 0.528556, 0.505826, 0.480533, 0.452443, 0.407592, 0.275940},
        {-0.000099890058, -0.00077691331, 0.99851531, 0.011706428}),
    .at_32000 = make_tables(
        {-30.185, -13.413, -6.863, -3.258, -1.563, -0.327,  0.337,  1.200,  1.857, 3.025,
           4.800,   6.046,  5.909,  4.850,  2.658,  0.315, -1.950, -4.775, -9.625, 0},
        {-73.750, -71.250, -67.500},
        {0.25,     0.388913, 0.443162, 0.473019, 0.487059, 0.497292, 0.502795, 0.509939, 0.515382, 0.525054,
         0.539755, 0.550076, 0.548939, 0.540169, 0.522012, 0.502607, 0.483849, 0.460452, 0.420282, 0},
        {-0.000011208775, -0.0010690328, 0.99986911, 0.015666945}),
};
// clang-format on

float scle_smooth(const smoother& smoothing, float old, float level) {
  const bool falling = old > level;
  const float share = falling ? smoothing.fall_share : smoothing.rise_share;
  const float least = falling ? old + smoothing.fall_step : level + smoothing.rise_shortfall;
  return max_of(least, (1.0f - share) * old + share * level);
}

float boost_at(float level, float full_boost) {
  if (level <= kQuietLevel) return full_boost;
  if (level >= kLoudLevel) return 0.0f;
  return kBoostSlope * (level - kLoudLevel) * full_boost;
}

// Follows the level of all bands together and returns it.
float track_overall_level(scle_core& core, const smoother& smoothing, std::span<const float> levels) {
  float sum = kSilence;
  for (const float level : levels) sum = db_log_add(sum, level);
  return core.overall_level = scle_smooth(smoothing, core.overall_level, sum);
}

// Follows each band's level and returns how far its gate is open, from 0 to 1.
band_array<float> track_gates(scle_core& core, const scle_band_tables& tables,
                              const band_array<float>& levels, float pre_gain) {
  band_array<float> openings;
  for (size_t band = 0; band < kBands; ++band) {
    core.band_levels[band] = scle_smooth(tables.smoothing, core.band_levels[band], levels[band]);
    const float level = pre_gain + core.band_levels[band];
    const float shut = tables.gate_shut[band];
    openings[band] = level >= tables.gate_open[band] ? 1.0f : max_of(kGateSlope * (level - shut), 0.0f);
  }
  return openings;
}

band_array<float> fixed_shape(const scle_band_tables& tables) {
  band_array<float> shares;
  for (size_t band = 0; band < kBands; ++band) shares[band] = 2.0f * tables.half_shape[band];
  return shares;
}

void scle_configure(scle_core& core) {
  core.overall_level = kSilence;
  core.band_levels.fill(kSilence);
}

// ---- Methods

constexpr zr_fixed kMaxBoost = q4_from_db(6);

constexpr auto scle_size = zr_size_of<scle_state>;
constexpr auto scle_reset = zr_default_reset;

zr_status scle_init(zr_instance* zr, zr_handle node, scle_state& state) {
  state.bus = zr_input_of(zr, node);
  state.bost = kMaxBoost;
  state.mode = 1;
  state.attenuation = zr_watch(zr, state.hatt);
  return ZR_OK;
}

bool is_active(const scle_state::settings& settings) { return settings.on && settings.groups == kMaxGroups; }

zr_status scle_update(zr_instance* zr, zr_handle, scle_state& state) {
  zr_fetch(zr, state.bus);
  if (!is_supported(state.bus.rate)) return ZR_ERR_STATE;

  const scle_state::settings wanted{state.on != 0, state.mode != 0, state.bus.rate, state.bus.channels};
  if (wanted != state.running) scle_configure(state.core);
  // The display shows no gain that is no longer applied: in any band, or in the one that 32000 Hz lacks.
  if (!is_active(wanted) || wanted.rate != state.running.rate) state.dig = {};
  state.running = wanted;
  return ZR_OK;
}

zr_status scle_process(scle_state& state) {
  if (!is_active(state.running)) return ZR_OK;
  const scle_band_tables& tables = kTables[state.running.rate];
  const size_t bands = band_count(state.running.rate);
  const float pre_gain = state.attenuation ? level_from_q7(*state.attenuation) : level_from_q4(-state.preg);
  exc_log_record& surrounds = log_records_of(state.bus)[kSurroundGroup];

  band_array<float> levels;
  for (size_t band = 0; band < kBands; ++band) levels[band] = surrounds.level[band] + tables.weighting[band];
  const float overall = track_overall_level(state.core, tables.smoothing, {levels.data(), bands}) + pre_gain;
  const float boost = boost_at(overall, level_from_q4(state.bost));
  const band_array<float> shares =
      state.running.gated ? track_gates(state.core, tables, levels, pre_gain) : fixed_shape(tables);

  for (size_t band = 0; band < bands; ++band) {
    const float gain = shares[band] * boost;
    surrounds.add_gain(band, gain);
    state.dig[band] = static_cast<zr_fixed>(floor_to_int(gain * kFullScaleQ4));
  }
  return ZR_OK;
}

void scle_close(zr_instance*, zr_handle, scle_state& state) { state.running.on = false; }

// ---- Descriptors

constexpr zr_info kBoostInfo{
    .name = u"Boost", .help = u"The maximal boost of the surround channels.", .unit = u"dB"};
constexpr zr_info kPreGainInfo{
    .name = u"Pre-gain", .help = u"The gain that the signal has had before this node.", .unit = u"dB"};
constexpr zr_info kAttenuationInfo{
    .name = u"Attenuation Handle",
    .help = u"Handle of a parameter to read in place of the pre-gain, in 1/128 dB."};
constexpr zr_info kModeInfo{.name = u"Mode",
                            .help = u"Selects how the boost is spread over the bands.",
                            .unit = u"Noise Gate; Non Noise Gate"};
constexpr zr_info kDisplayInfo{
    .name = u"Display Gains", .help = u"The boost of each band of the surround channels.", .unit = u"dB"};

constexpr zr_entry_desc kChildren[] = {
    zr_version(),
    zr_enable(offsetof(scle_state, on)),
    zr_param("bost", offsetof(scle_state, bost),
             {.min = 0, .max = kMaxBoost, .fraction_bits = 4, .initial = kMaxBoost}, kBoostInfo),
    zr_param("preg", offsetof(scle_state, preg),
             {.min = -480, .max = 480, .fraction_bits = 4, .flags = kResetClass2}, kPreGainInfo),
    zr_param("hatt", offsetof(scle_state, hatt), {.flags = kReadOnly}, kAttenuationInfo),
    zr_param("mode", offsetof(scle_state, mode), {.min = 0, .max = 1, .initial = 1, .flags = kResetClass2},
             kModeInfo),
    zr_display_gains(offsetof(scle_state, dig), kDisplayInfo),
    zr_headroom(offsetof(scle_state, hdrm)),
};

}  // namespace

constexpr zr_node_type scle_node = {
    .info = {.name = u"Surround Compressor.", .help = u"Performs a boost of the surround channels."},
    .methods = {.size = scle_size,
                .init = zr_typed<scle_init>,
                .reset = scle_reset,
                .update = zr_typed<scle_update>,
                .process = zr_typed<scle_process>,
                .close = zr_typed<scle_close>},
    .children = zr_children_of(kChildren),
};

}  // namespace talvo
