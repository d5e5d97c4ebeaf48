// Permutations, fills and copies against plain loops, at every alignment and between guard bytes.

#include <functional>

#include "tests/primitives/fake_processor.h"
#include "tests/primitives/support.h"

namespace talvo::test {
namespace {

using bytes = std::vector<uint8_t>;

// Noise with no short period.
std::span<const uint8_t> noise_bytes() {
  // This makes 3 MiB, which has to cover the longest source taken from it: 2^17 elements of 16
  // bytes are 2 MiB, and so is the largest copy. It is built on first use and then shared.
  static const samples noise = white_noise(3 << 18, 0);
  return {reinterpret_cast<const uint8_t*>(noise.data()), noise.size() * sizeof(float)};
}

// Whether `write` leaves exactly `expected` at an offset from a cache line, and nothing around it.
bool writes(std::span<const uint8_t> expected, size_t offset, const std::function<void(uint8_t*)>& write) {
  // A guard of a whole cache line leaves `offset` as the distance from a line's start. The check
  // relies on a fresh area holding 0xFF throughout.
  constexpr size_t kGuard = 64;
  const placed<uint8_t> area(kGuard + offset + expected.size() + kGuard);
  uint8_t* dst = &area[kGuard + offset];
  write(dst);
  const auto intact = [](std::span<uint8_t> guard) {
    return std::ranges::count(guard, 0xFF) == std::ssize(guard);
  };
  return std::equal(expected.begin(), expected.end(), dst) && intact(area.first(kGuard + offset)) &&
         intact(area.last(kGuard));
}

// Tries four routines on each size: with a list of pairs to swap and with a table, each in place
// and from a separate source. All must give the result of the plain loop that fills `expected`.
template <class Isa, size_t Width>
void check_permutations() {
  using family = fft_bitrev<Isa, Width>;
  // The copy changes its walk above 2^16 elements, or 2^17 of the narrowest.
  for (int order : {0, 1, 2, 3, 4, 5, 6, 7, 9, Width == 4 ? 18 : 17}) {
    const size_t n = size_t{1} << order, size = n * Width;
    const placed<int32_t> table(bitrev_table_bytes(order) / 4), list(table.size());
    fft_c32_bitrev_table(order, table.data());
    fft_c32_swap_pair_list(order, list.data());
    bytes expected(size);
    for (size_t index = 0; index < n; ++index) {
      // In order 3, element 1 (binary 001) comes from element 4 (100). Reversing twice gives the
      // index back, so it makes no difference which side is reversed.
      std::memcpy(&expected[index * Width], &noise_bytes()[reverse_bits(index, order) * Width], Width);
    }
    // Orders up to 9 are tried at all sixteen offsets, the large ones at offset 0.
    for (size_t offset = 0; offset < (order < 10 ? 16 : 1); ++offset) {
      SCOPED_TRACE(testing::Message() << Width << " bytes, order " << order << ", offset " << offset);
      // The source moves by 3 for each step of the destination, so all sixteen source offsets
      // occur too, and the two agree modulo 16 just at offsets 0 and 8.
      const placed<uint8_t> src(noise_bytes().first(size), 3 * offset % 16);
      // The in-place routines need their input at the destination, so it is copied there first.
      const auto filled = [&](uint8_t* dst) { return std::memcpy(dst, src.data(), size); };
      EXPECT_TRUE(
          writes(expected, offset, [&](uint8_t* dst) { family::swap_pairs(filled(dst), n, list.data()); }));
      EXPECT_TRUE(writes(expected, offset,
                         [&](uint8_t* dst) { family::swap_pairs_copy(src.data(), dst, n, list.data()); }));
      // The routines driven by a table are tried from 8 elements upwards.
      if (order < 3) continue;
      EXPECT_TRUE(
          writes(expected, offset, [&](uint8_t* dst) { family::inplace(filled(dst), n, table.data()); }));
      EXPECT_TRUE(
          writes(expected, offset, [&](uint8_t* dst) { family::copy(src.data(), dst, n, table.data()); }));
    }
  }
}

template <class Isa>
void check_all_widths() {
  check_permutations<Isa, 4>();
  check_permutations<Isa, 8>();
  check_permutations<Isa, 16>();
}

// These ask about the machine that runs the tests, not about fake_processor; without the
// instructions the AVX checks are skipped.
bool has_avx() { return kSlots[avx_build::kRecord].runs_here(); }
bool has_avx2() { return kSlots[avx2_build::kRecord].runs_here(); }

TEST(BitReversal, PutsEveryElementAtItsReversedIndex) {
  check_all_widths<sse2_isa>();
  if (has_avx()) check_all_widths<avx_isa>();
  if (has_avx2()) check_all_widths<avx2_isa>();
}

// A fill or a copy, called as (src, dst, elements). A fill takes its element from the start of `src`.
struct core {
  const char* name;
  void (*call)(const void* src, void* dst, size_t n);
  // Bytes in one of the elements that `call` counts. Copies and zeroing use 1, so their `n` is a
  // number of bytes.
  size_t width;
  enum { kCopy, kFill, kZero } kind;

  // Runs the core on `size` bytes, which must be a multiple of `width`, and compares with a result
  // built by plain copying. Fills and zeroing get a source of one element.
  bool works(size_t size, size_t dst_offset, size_t src_offset) const {
    const placed<uint8_t> src(noise_bytes().first(kind == kCopy ? size : width), src_offset);
    bytes expected(size);
    // For zeroing, `expected` is right as it was created. An empty fill has to be left out, as its
    // source still holds an element and there is no room for it.
    if (kind != kZero && size > 0) std::ranges::copy(src, expected.begin());
    // The filled part doubles in each round: with a width of 2 and 10 bytes it grows from 2 to 4
    // to 8, and the last round adds the remaining 2.
    for (size_t done = width; kind == kFill && done < size; done *= 2) {
      std::copy_n(expected.begin(), std::min(done, size - done), expected.begin() + done);
    }
    return writes(expected, dst_offset, [&](uint8_t* dst) { call(src.data(), dst, size / width); });
  }
};

template <auto& Core>
constexpr core copy_core(const char* name) {
  return {name, [](const void* src, void* dst, size_t n) { Core(src, dst, n); }, 1, core::kCopy};
}

template <auto& Core>
constexpr core zero_core(const char* name) {
  return {name, [](const void*, void* dst, size_t n) { Core(dst, n); }, 1, core::kZero};
}

template <auto& Core>
constexpr core fill_core(const char* name, size_t width) {
  // These fills take a pointer to the element, the destination and a count, the same shape as a
  // copy, so the copy's wrapper serves them.
  return {name, copy_core<Core>(name).call, width, core::kFill};
}

template <auto& Core, class Element>
constexpr core value_fill_core(const char* name) {
  const auto call = [](const void* src, void* dst, size_t n) {
    Element value;
    // The source may lie at any offset, so the element is copied out of it and not read through a
    // typed pointer.
    std::memcpy(&value, src, sizeof value);
    Core(value, dst, n);
  };
  return {name, call, sizeof(Element), core::kFill};
}

template <class Build>
std::vector<core> cores_of() {
  using cores = typename Build::cores;
  const char* name = kSlots[Build::kRecord].name;
  if constexpr (Build::isa::kLanes == 4) {
    return {copy_core<cores::copy>(name),        zero_core<cores::zero>(name),
            fill_core<cores::fill_u16>(name, 2), fill_core<cores::fill_u32>(name, 4),
            fill_core<cores::fill_u64>(name, 8), fill_core<cores::fill_u128>(name, 16)};
  } else {
    // An empty list makes the caller's loop do nothing for a build that this machine cannot run.
    if (!kSlots[Build::kRecord].runs_here()) return {};
    return {copy_core<cores::copy>(name), zero_core<cores::zero_cached>(name),
            value_fill_core<cores::fill_u8, uint8_t>(name), value_fill_core<cores::fill_u16, uint16_t>(name),
            value_fill_core<cores::fill_u32, uint32_t>(name)};
  }
}

void check_cached(const core& core) {
  // The last two are beyond the sizes at which the eight-lane builds change their way.
  std::vector<size_t> sizes = {255, 256, 257, 16 * 1024 + 21, 32 * 1024 + 37};
  for (size_t size = 0; size <= 100; size += core.width) sizes.push_back(size);
  for (size_t size : sizes) {
    // The odd sizes are cut to whole elements: 257 bytes become 256 for a 4-byte fill and stay 257
    // for a copy.
    const size_t whole = size / core.width * core.width;
    for (size_t dst_offset = 0; dst_offset < 32; ++dst_offset) {
      // Distance from the destination's offset to the source's, which matters to copies; the other
      // kinds stop after the first.
      for (size_t apart : {0, 1, 2, 4, 8}) {
        ASSERT_TRUE(core.works(whole, dst_offset, dst_offset + apart))
            << core.name << ", kind " << core.kind << ", " << whole << " bytes at " << dst_offset;
        if (core.kind != core::kCopy) break;
      }
    }
  }
}

TEST(MemoryCores, AgreeWithPlainLoopsAtEveryAlignment) {
  for (const auto& cores : {cores_of<baseline_build>(), cores_of<slot2_build>(), cores_of<slot3_build>(),
                            cores_of<avx_build>(), cores_of<avx2_build>()}) {
    std::ranges::for_each(cores, check_cached);
  }
}

using baseline_cores = vec_sse_cores<baseline_build, fake_processor>;
using avx_cores = vec_avx_cores<avx_isa, fake_processor>;
// From here on the cores run on fake_processor, so a test can choose the cache size they see and
// count their fences.
constexpr core kZero = zero_core<baseline_cores::zero>("zero");
constexpr core kFill16 = fill_core<baseline_cores::fill_u16>("fill 16", 2);
constexpr core kFill32 = fill_core<baseline_cores::fill_u32>("fill 32", 4);
constexpr core kFill64 = fill_core<baseline_cores::fill_u64>("fill 64", 8);
constexpr core kFill128 = fill_core<baseline_cores::fill_u128>("fill 128", 16);
constexpr core kCopy = copy_core<baseline_cores::copy>("baseline copy");
constexpr core kCopy2 = copy_core<vec_sse_cores<slot2_build, fake_processor>::copy>("slot 2 copy");
constexpr core kCopy3 = copy_core<vec_sse_cores<slot3_build, fake_processor>::copy>("slot 3 copy");
constexpr core kAvxZero = zero_core<avx_cores::zero>("AVX zero");
constexpr core kAvxFill = value_fill_core<avx_cores::fill_u32_streaming, uint32_t>("AVX fill");

constexpr size_t kKiB = 1024, kMiB = 1024 * kKiB;
// Leaf-2 descriptors.
constexpr uint8_t kHalfMiBCache = 0x43, kTwoMiBCache = 0x45, kThreeMiBCache = 0x48, kUnlistedCache = 0x2C;

struct streaming_case {
  // Held by reference because check_streaming recognises the AVX cores by address; a copy would
  // never match.
  const core& tried;
  uint8_t cache;
  size_t size, dst_offset, src_offset;
  bool streams;
};

// A store fence is the sign that a core streamed: exactly one is expected if it did and none if it
// did not. The bytes written must be right either way. Assigning a whole new model also returns
// the count of fences to 0.
void check_streaming(const streaming_case& row) {
  SCOPED_TRACE(testing::Message() << row.tried.name << ", " << row.size << " bytes at " << row.dst_offset);
  // Two cores, which only the baseline's copy asks about.
  fake_processor::model = {.leaf2 = {1, row.cache}, .leaf4 = {{1 << 26}}};
  if (&row.tried == &kAvxZero || &row.tried == &kAvxFill) {
    if (!has_avx()) return;
    // This has to follow the assignment of the model, which puts the highest leaf back to 4.
    fake_processor::model.max_leaf = 2;
  }
  EXPECT_TRUE(row.tried.works(row.size, row.dst_offset, row.src_offset));
  EXPECT_EQ(fake_processor::model.fences, row.streams ? 1 : 0);
}

// The sizes sit close to where a core changes its way. With the half-MiB cache the baseline zero
// keeps 512 KiB in the cache and streams one byte more. Its copy streams 512 KiB under a 2 MiB
// cache, a quarter of it, but not one byte less than 768 KiB under a 3 MiB cache. Offsets count as
// well: zeroing 2 MiB under a 2 MiB cache streams at offset 0 and not at 15.
TEST(MemoryCores, StreamByTheirBuildsRules) {
  const streaming_case cases[] = {
      {kZero, kHalfMiBCache, 512 * kKiB, 0, 0, false},
      {kZero, kHalfMiBCache, 512 * kKiB + 1, 0, 0, true},
      {kZero, kTwoMiBCache, 2 * kMiB, 0, 0, true},
      {kZero, kTwoMiBCache, 2 * kMiB, 15, 0, false},
      {kZero, kUnlistedCache, 2 * kMiB, 0, 0, false},
      {kFill32, kHalfMiBCache, kMiB, 0, 0, false},
      {kFill32, kHalfMiBCache, kMiB + 4, 0, 0, true},
      {kFill32, kHalfMiBCache, kMiB + 4, 2, 0, false},
      {kFill32, kTwoMiBCache, 2 * kMiB, 0, 0, false},
      {kFill32, kTwoMiBCache, 2 * kMiB + 4, 0, 0, true},
      {kCopy, kHalfMiBCache, 512 * kKiB - 1, 0, 0, false},
      {kCopy, kTwoMiBCache, 512 * kKiB, 0, 0, true},
      {kCopy, kThreeMiBCache, 768 * kKiB - 1, 0, 0, false},
      {kCopy, kHalfMiBCache, kMiB, 5, 5, false},
      {kCopy, kUnlistedCache, 2 * kMiB, 0, 0, false},
      {kCopy2, kHalfMiBCache, kMiB - 1, 0, 0, false},
      {kCopy2, kTwoMiBCache, kMiB, 0, 0, true},
      {kCopy2, kThreeMiBCache, kMiB, 0, 0, false},
      {kCopy2, kHalfMiBCache, 2 * kMiB, 5, 5, false},
      {kCopy3, kHalfMiBCache, 256 * kKiB, 0, 0, false},
      {kCopy3, kHalfMiBCache, 256 * kKiB + 12, 5, 5, true},
      {kAvxZero, kHalfMiBCache, 2 * kMiB, 0, 0, false},
      {kAvxZero, kThreeMiBCache, 3 * kMiB, 0, 0, false},
      {kAvxZero, kUnlistedCache, 3 * kMiB, 0, 0, false},
      {kAvxFill, kTwoMiBCache, 2 * kMiB + 4, 4, 0, true},
  };
  std::ranges::for_each(cases, check_streaming);
}

TEST(MemoryCores, StreamAtEveryAlignmentThatAllowsIt) {
  for (size_t offset = 0; offset < 16; ++offset) {
    // A multiple of 16, so that it is a whole number of elements for each of the four fills.
    const size_t size = kMiB + 48;
    for (const core* fill : {&kFill16, &kFill32, &kFill64, &kFill128}) {
      // The divisor is 2 for the 16-bit and 32-bit fills, 4 for the 64-bit one and 8 for the
      // 128-bit one, which therefore streams at offsets 0 and 8 and at no other of the sixteen.
      check_streaming(
          {*fill, kHalfMiBCache, size, offset, 0, offset % std::max<size_t>(2, fill->width / 2) == 0});
    }
    for (const core* any : {&kZero, &kCopy, &kCopy2, &kCopy3}) {
      // The size grows with the offset to vary the tail, and the source lies one byte further on
      // than the destination.
      check_streaming({*any, kHalfMiBCache, size + 3 * offset, offset, offset + 1, true});
    }
    check_streaming({kAvxZero, kHalfMiBCache, 2 * size + offset, 5 * offset % 64, 0, true});
    // 5 * offset % 64 is a multiple of 4 exactly when `offset` is, so the fill should stream just
    // where its 4-byte elements are aligned. Adding 4 * offset bytes keeps the count of elements
    // whole.
    check_streaming({kAvxFill, kHalfMiBCache, 2 * size + 4 * offset, 5 * offset % 64, 0, offset % 4 == 0});
  }
}

}  // namespace
}  // namespace talvo::test
