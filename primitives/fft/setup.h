// Sizing, building and freeing specs. Complex and real ones go the same way: a real spec holds the complex
// tables of half its length, and two more behind them.

#pragma once

#include <cmath>
#include <new>
#include <type_traits>

#include "primitives/alignment.h"
#include "primitives/allocator.h"
#include "primitives/fft/large.h"

namespace talvo {
namespace {

// Computes the memory a spec needs, builds the spec inside one block and gives the block back.
// getsize adds up the header and tables, init writes them in sequence behind each other, and
// create joins the two with allocation. Both choose tables by the same order limits, so a change
// to one must be made in the other. The id marks a finished spec: init sets it last, and release
// and bufsize refuse a spec without it.
constexpr int32_t kAlignmentSlack = kCacheLine;

// A real order of 10 gives 9. Order 0 gives -1, so the result must be compared with the limits
// before anything is shifted by it.
template <class Spec>
constexpr int complex_order_of(int order) {
  return std::is_same_v<Spec, fft_r32_spec> ? order - 1 : order;
}

// getsize and init both ask this, which keeps the space reserved and the tables written in step.
template <class Spec>
constexpr bool has_real_tables(int order) {
  return std::is_same_v<Spec, fft_r32_spec> && order >= 5;
}

constexpr bool is_scale_flag(int32_t flag) {
  return flag == FFT_SCALE_FWD || flag == FFT_SCALE_INV || flag == FFT_SCALE_SQRT || flag == FFT_SCALE_NONE;
}

// The extra bytes let next_cache_line move the start of a caller's buffer up to a boundary. Zero
// stays zero, which tells the caller that no buffer is needed.
constexpr int32_t with_slack(int32_t bytes) { return bytes > 0 ? bytes + kAlignmentSlack : 0; }

// Needs spec->order to be set. For order 4, n is 16: FFT_SCALE_SQRT gives 0.25 in both directions,
// FFT_SCALE_FWD gives 0.0625 in the forward one only. A real spec scales by its full length, not
// by that of its complex half.
inline void set_scaling(fft_spec_header* spec, int32_t flag) {
  if (flag == FFT_SCALE_NONE) return;
  const double n = 1 << spec->order;
  spec->fwd_scale = flag != FFT_SCALE_INV;
  spec->inv_scale = flag != FFT_SCALE_FWD;
  spec->scale_factor = static_cast<float>(1 / (flag == FFT_SCALE_SQRT ? std::sqrt(n) : n));
}

// Writes the complex tables directly behind the header and returns where further ones may go.
template <class Build>
void* write_complex_tables(fft_spec_header* spec, int order, quarter_wave wave, uint8_t* scratch) {
  auto* bitrev = reinterpret_cast<int32_t*>(spec + 1);
  // Small orders need no complex tables, but a real spec may still put its own tables at the
  // returned address.
  if (order <= Build::kMaxSmallOrder) return next_cache_line(bitrev);
  if (order > Build::kMaxRadixOrder) {
    return fft_tables<Build>::large_setup(spec, order, wave.sine, wave.order, bitrev, scratch);
  }
  auto* twiddles = static_cast<float*>(write_bitrev_table(order, bitrev));
  spec->bitrev_table = bitrev;
  spec->radix_twiddles = twiddles;
  // Room for a working array of all the values, the same amount that getsize reports for these
  // orders.
  spec->work_bytes = bytes_of_values(order);
  return fft_tables<Build>::radix_twiddles(order, wave.sine, wave.order, twiddles);
}

}  // namespace

template <class Build>
void* fft_tables<Build>::radix_twiddles(int32_t order, const float* sine, int32_t sine_order, float* out) {
  return write_radix_twiddles(order, Build::stages::plan, Build::isa::kLanes, {sine, sine_order}, out);
}

template <class Build>
void* fft_tables<Build>::recombination(int32_t order, const float* sine, int32_t sine_order, float* out) {
  return write_real_table(real_table::kRecombination, order, Build::kRealTables, {sine, sine_order}, out);
}

template <class Build>
void* fft_tables<Build>::real_twiddles(int32_t order, const float* sine, int32_t sine_order, float* out) {
  return write_real_table(real_table::kTwiddles, order, Build::kRealTables, {sine, sine_order}, out);
}

template <class Spec, class Build>
prim_status fft_setup<Spec, Build>::getsize(int32_t order, int32_t flag, int32_t, int32_t* spec_bytes,
                                            int32_t* init_bytes, int32_t* work_bytes) {
  // An order whose N is no positive int32 is refused before anything else, one merely too large after.
  if (order < 0 || order > 30) return PRIM_ERR_ORDER;
  // Order 31 with null pointers therefore gives PRIM_ERR_ORDER, and order 30 with null pointers
  // PRIM_ERR_NULL.
  if (!spec_bytes || !init_bytes || !work_bytes) return PRIM_ERR_NULL;
  if (!is_scale_flag(flag)) return PRIM_ERR_FLAG;
  if (order > Spec::kMaxOrder) return PRIM_ERR_ORDER;

  const int complex_order = complex_order_of<Spec>(order);
  int32_t tables = 0, init = 0, work = 0;
  if (complex_order > Build::kMaxRadixOrder) {
    // Assigns its outputs, so the real tables and the sine wave are added only after it.
    fft_tables<Build>::getsize_large(complex_order, &tables, &init, &work);
  } else if (complex_order > Build::kMaxSmallOrder) {
    work = bytes_of_values(complex_order);
    tables = static_cast<int32_t>(bitrev_table_bytes(complex_order)) + bytes_of_values(complex_order);
  }
  if (has_real_tables<Spec>(order)) {
    // Two tables of equal size, for recombination and for twiddles, sized by the real order and
    // not by the halved one.
    tables += 2 * static_cast<int32_t>(real_table_bytes(order, Build::kRealTables));
  }
  // Beyond the static wave, init computes a quarter wave of its own in the init buffer. The full
  // order counts here, because the real tables are written from the same wave.
  if (order > kStaticSineOrder) init += static_cast<int32_t>(sine_quarter_bytes(order));

  *spec_bytes = with_slack(static_cast<int32_t>(whole_cache_lines(sizeof(Spec))) + tables);
  *init_bytes = with_slack(init);
  *work_bytes = with_slack(work);
  return PRIM_OK;
}

template <class Spec, class Build>
prim_status fft_setup<Spec, Build>::init(Spec** out, int32_t order, int32_t flag, int32_t hint,
                                         uint8_t* memory, uint8_t* init_buffer) {
  if (!out) return PRIM_ERR_NULL;
  if (order < 0 || order > Spec::kMaxOrder) return PRIM_ERR_ORDER;
  if (!memory) return PRIM_ERR_NULL;

  // The spec starts at a cache line within `memory`, so its address can differ from the one the
  // caller passed.
  Spec* spec = new (next_cache_line(memory)) Spec{};
  spec->order = order;
  spec->hint = hint;
  // A refused flag returns with the header already placed in `memory`, but with the id not set and
  // `*out` untouched.
  if (!is_scale_flag(flag)) return PRIM_ERR_FLAG;
  set_scaling(spec, flag);

  quarter_wave wave = kStaticWave;
  uint8_t* scratch = nullptr;
  if (order > kStaticSineOrder) {
    if (!init_buffer) return PRIM_ERR_NULL;
    auto* sine = static_cast<float*>(next_cache_line(init_buffer));
    scratch = static_cast<uint8_t*>(write_sine_quarter(order, sine));
    // The wave serves only while the tables are written. create frees its buffer right after init,
    // so nothing in the spec may point into it.
    wave = {sine, order};
  }
  auto* next =
      static_cast<float*>(write_complex_tables<Build>(spec, complex_order_of<Spec>(order), wave, scratch));
  if (has_real_tables<Spec>(order)) {
    // Each writer returns where the next table may start, so this sequence fixes the layout.
    spec->recomb_table = next;
    next = static_cast<float*>(fft_tables<Build>::recombination(order, wave.sine, wave.order, next));
    spec->real_twiddles = next;
    fft_tables<Build>::real_twiddles(order, wave.sine, wave.order, next);
  }
  // Set only once every table is written, so a build that stopped early does not pass for a
  // finished spec.
  spec->id = Spec::kId;
  *out = spec;
  return PRIM_OK;
}

template <class Spec, class Build>
prim_status fft_setup<Spec, Build>::create(Spec** out, int32_t order, int32_t flag, int32_t hint) {
  if (!out) return PRIM_ERR_NULL;
  int32_t spec_bytes, init_bytes, work_bytes;
  prim_status status = getsize(order, flag, hint, &spec_bytes, &init_bytes, &work_bytes);
  if (status != PRIM_OK) return status;

  auto* memory = static_cast<uint8_t*>(prim_aligned_alloc(spec_bytes));
  if (!memory) return PRIM_ERR_MEMORY;
  auto* init_buffer = static_cast<uint8_t*>(prim_aligned_alloc(init_bytes));
  // A null init buffer is an error only if bytes were asked for; for smaller orders init never
  // reads it.
  status =
      init_bytes > 0 && !init_buffer ? PRIM_ERR_MEMORY : init(out, order, flag, hint, memory, init_buffer);
  prim_aligned_free(init_buffer);
  if (status == PRIM_OK) {
    (*out)->allocated_by_create = 1;
  } else {
    // On failure `*out` was not assigned, so the block is freed through the local pointer.
    prim_aligned_free(memory);
  }
  return status;
}

template <class Spec, class Build>
prim_status fft_setup<Spec, Build>::release(Spec* spec) {
  if (!spec) return PRIM_ERR_NULL;
  if (spec->id != Spec::kId) return PRIM_ERR_CONTEXT;
  // Cleared before the memory goes, so that releasing a spec in caller-owned memory twice gives
  // PRIM_ERR_CONTEXT the second time.
  spec->id = 0;
  // Memory handed to init stays with the caller. The spec's own address is freed here, so create
  // relies on init placing the spec at the very start of the allocated block.
  if (spec->allocated_by_create == 1) prim_aligned_free(spec);
  return PRIM_OK;
}

template <class Spec, class Build>
prim_status fft_setup<Spec, Build>::bufsize(const Spec* spec, int32_t* bytes) {
  if (!spec || !bytes) return PRIM_ERR_NULL;
  if (spec->id != Spec::kId) return PRIM_ERR_CONTEXT;
  *bytes = with_slack(spec->work_bytes);
  return PRIM_OK;
}

}  // namespace talvo
