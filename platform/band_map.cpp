/*
 * Interpolates values given on the user's bands to one value for each critical band. The mark and
 * set functions only record what has changed, in flags and in one bit for each value set;
 * root_map_bands does the work when it is called. It first rebuilds the weights if frequencies are
 * pending, which serves all value sets, and then maps the set it was asked for if that set's bit
 * is up. New frequencies or counts forget what was mapped, while a new rate queues it again.
 */
#include "platform/band_map.h"

#include <utility>

#include "framework/bfp.h"

namespace talvo {
namespace {

constexpr uint32_t kDefaultBands = 10;
constexpr user_bands kDefaultFrequencies = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// The search only ever passes frequencies at or below the centre and stops at one above it, so it stays in
// bounds and never divides by zero even when the frequencies repeat or are out of order.
void compute_weights(band_context& context) {
  const user_bands& hz = context.frequencies;
  const uint32_t last = context.bands - 1;
  uint32_t below = 0;
  for (size_t band = 0; band < band_count(context.rate); ++band) {
    const int centre = vis_band_centres[context.rate][band];
    if (last > 0 && centre >= hz[last]) {
      context.lower[band] = last - 1;
      // No weight for the lower band means that the last user band's value is taken whole, at and
      // above its frequency.
      context.weight[band] = 0.0f;
    } else if (last > 0 && centre > hz[0]) {
      while (hz[below + 1] <= centre) ++below;
      context.lower[band] = below;
      // Half the share of the lower band. A centre of 600 Hz between 500 and 1000 gets 400 / 1000
      // = 0.4, and the upper band the remaining 0.1; with values 16 and 32, map_value returns the
      // floor of 2 * (6.4 + 3.2), which is 19.
      context.weight[band] =
          static_cast<float>(hz[below + 1] - centre) / static_cast<float>(2 * (hz[below + 1] - hz[below]));
    } else {
      context.lower[band] = 0;
      context.weight[band] = 0.5f;
    }
  }
}

zr_fixed map_value(const zr_fixed* pair, float weight, bool stepped) {
  const auto blend = [weight](float lower, float upper) {
    return 2 * (weight * lower + (0.5f - weight) * upper);
  };
  // Switches blend as 0 or 1, so the nearer band wins, and halfway between them one that is on is
  // enough.
  if (stepped) return blend(pair[0] != 0, pair[1] != 0) >= 0.5f;
  return static_cast<zr_fixed>(floor_to_int(blend(pair[0], pair[1])));
}

}  // namespace

void band_context::reset(uint32_t list_count, bool prefixed) {
  *this = {.frequencies = kDefaultFrequencies,
           .bands = kDefaultBands,
           .lists = list_count,
           .channel_prefixed = prefixed,
           .rate = ZR_RATE_NONE,
           .frequencies_changed = true};
}

void band_context::invalidate() {
  weights_valid = false;
  mapped_sets = 0;
}

void band_context::mark_frequencies() {
  invalidate();
  frequencies_changed = true;
}

void band_context::mark_values(uint32_t set) {
  mapped_sets &= ~(1u << set);
  changed_sets |= 1u << set;
}

void band_context::set_rate(zr_rate_index new_rate) {
  if (std::exchange(rate, new_rate) == new_rate) return;
  frequencies_changed |= weights_valid;
  changed_sets |= mapped_sets;
}

void band_context::set_counts(uint32_t band_count, uint32_t list_count) {
  if (bands != band_count || lists != list_count) invalidate();
  bands = band_count;
  lists = list_count;
}

size_t root_map_bands(band_context& context, mapped_values& out, const zr_fixed* values, bool stepped,
                      uint32_t set) {
  if (std::exchange(context.frequencies_changed, false)) {
    compute_weights(context);
    context.weights_valid = true;
    context.mapped_sets = 0;
  }
  const uint32_t set_bit = 1u << set;
  const bool changed = context.changed_sets & set_bit;
  context.changed_sets &= ~set_bit;
  if (!changed || !context.weights_valid) return 0;
  context.mapped_sets |= set_bit;

  size_t count = 0;
  for (uint32_t list = 0; list < context.lists; ++list, values += context.bands) {
    if (context.channel_prefixed) {
      // Fewer channels than `lists` may be given; the terminator ends them early.
      if (*values == ZR_CHAN_EMPTY) break;
      out[count++] = *values++;
    }
    for (size_t band = 0; band < band_count(context.rate); ++band) {
      out[count++] = map_value(values + context.lower[band], context.weight[band], stepped);
    }
  }
  if (context.channel_prefixed) out[count++] = ZR_CHAN_EMPTY;
  return count;
}

}  // namespace talvo
