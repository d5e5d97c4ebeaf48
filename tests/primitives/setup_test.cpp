// The allocator, the life of a spec, its tables, and what the entry points refuse.

#include <cstdlib>
#include <numbers>

#include "tests/primitives/support.h"

namespace talvo::test {
namespace {

// A heap that counts its blocks and runs dry on request.
class Heap : public testing::Test {
 protected:
  // The hooks are plain function pointers, so the lambdas capture nothing and keep their count in
  // static members. Those outlive a test and are therefore reset here.
  Heap() {
    live = 0;
    allowed = INT32_MAX;
    prim_alloc_hooks.allocate = [](size_t bytes) -> void* {
      // `allowed` is a budget of successful calls: with 1, the first succeeds and later ones fail
      // until a test sets it again.
      if (allowed-- <= 0) return nullptr;
      ++live;
      return std::malloc(bytes);
    };
    prim_alloc_hooks.release = [](void* block) {
      --live;
      std::free(block);
    };
  }
  ~Heap() override {
    // Checks each test of the fixture for leaks once its body has ended. A release without a
    // matching allocation shows as well, as a negative count.
    EXPECT_EQ(live, 0);
    prim_alloc_hooks = saved_;
  }

  static inline int live, allowed;

 private:
  // Initialised before the constructor's body runs, so it holds the hooks that were in place
  // before the fixture's own.
  prim_heap saved_ = prim_alloc_hooks;
};

TEST_F(Heap, BlocksAreAlignedAndWhole) {
  for (int32_t bytes = 1; bytes < 200; ++bytes) {
    void* block = prim_malloc(bytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    // Writing the whole block lets a sanitizer catch one that is shorter than was asked for.
    std::memset(block, 0, bytes);
    prim_free(block);
  }
  EXPECT_EQ(prim_malloc(0), nullptr);
  EXPECT_EQ(prim_malloc(-1), nullptr);
  // Must not reach the release hook, which would take `live` to -1 and fail the fixture's final
  // check.
  prim_free(nullptr);
}

TEST_F(Heap, RunningDryIsReportedAndLeaksNothing) {
  for (const build& build : builds()) {
    SCOPED_TRACE(build.name);
    const scoped_slot selected(build.index);
    fft_c32_spec* spec = nullptr;
    fft_r32_spec* real = nullptr;
    // Order 11 takes a block for the spec and one for its sine table.
    for (int blocks : {0, 1}) {
      // Set anew before each call, because the failing call before it has used up the budget. With
      // 0 the spec itself fails, with 1 the table after it.
      allowed = blocks;
      EXPECT_EQ(fft_c32_create(&spec, 11, FFT_SCALE_NONE, 0), PRIM_ERR_MEMORY);
      allowed = blocks;
      EXPECT_EQ(fft_r32_create(&real, 11, FFT_SCALE_NONE, 0), PRIM_ERR_MEMORY);
    }
    // A count of zero shows that the spec's block was given back when the second allocation
    // failed.
    EXPECT_TRUE(!spec && !real && live == 0);

    const int order = build.lanes == 4 ? 6 : 7;  // the first that wants a work buffer
    // One block is enough for the spec at this order. The budget is then spent, so the transform,
    // given no work buffer, fails when it asks for its own.
    allowed = 1;
    ASSERT_EQ(fft_c32_create(&spec, order, FFT_SCALE_NONE, 0), PRIM_OK);
    const samples input = complex_noise(size_t{1} << order);
    const placed<float> output(input.size());
    EXPECT_EQ(fft_c32_fwd(input.data(), output.data(), spec, nullptr), PRIM_ERR_MEMORY);
    EXPECT_TRUE(output.untouched());
    // Room for just the temporary work buffer. The transform has to release it again, or the
    // fixture's final count is off.
    allowed = 1;
    EXPECT_EQ(fft_c32_fwd(input.data(), output.data(), spec, nullptr), PRIM_OK);
    EXPECT_EQ(fft_c32_free(spec), PRIM_OK);
  }
}

TEST_F(Heap, ASpecInTheCallersMemoryIsOnlyMarkedAsDead) {
  // The spec lies in memory that `made` owns and that did not come from the hooks. If freeing it
  // called the release hook, `live` would drop below zero.
  const exact_spec<fft_c32_spec> made(kBuildOf<baseline_build>, 2, FFT_SCALE_NONE);
  float data[8] = {};
  EXPECT_EQ(fft_c32_free(made.spec), PRIM_OK);
  // The first call has marked the spec as dead, so it is refused by its mark although its memory
  // still exists.
  EXPECT_EQ(fft_c32_free(made.spec), PRIM_ERR_CONTEXT);
  EXPECT_EQ(fft_c32_fwd_inplace(data, made.spec, nullptr), PRIM_ERR_CONTEXT);
}

TEST_F(Heap, BadArgumentsGiveTheirCodesAndTouchNothing) {
  for (const build& build : builds()) {
    const scoped_slot selected(build.index);
    fft_c32_spec *spec = nullptr, *unset = nullptr;
    fft_r32_spec *real = nullptr, *unset_real = nullptr;
    ASSERT_EQ(fft_c32_create(&spec, 6, FFT_SCALE_FWD, 0), PRIM_OK);
    ASSERT_EQ(fft_r32_create(&real, 6, FFT_SCALE_FWD, 0), PRIM_OK);
    // Valid specs of the wrong kind, to show that the routines tell the two apart by the spec's
    // contents.
    auto* real_as_complex = reinterpret_cast<fft_c32_spec*>(real);
    auto* complex_as_real = reinterpret_cast<fft_r32_spec*>(spec);
    const samples input(128);
    const placed<float> output(128);
    uint8_t memory[256];
    int32_t size = -1;

    // The calls run in this order while the array is built. Many have several faults at once and
    // so pin down which is reported first: order -1 with flag 3 is an order error, but order 29
    // with flag 3 is a flag error.
    const std::pair<prim_status, prim_status> cases[] = {
        {fft_c32_create(nullptr, -1, 3, 0), PRIM_ERR_NULL},
        {fft_c32_create(&unset, -1, 3, 0), PRIM_ERR_ORDER},
        {fft_c32_create(&unset, 29, 3, 0), PRIM_ERR_FLAG},
        {fft_c32_create(&unset, 29, FFT_SCALE_NONE, 0), PRIM_ERR_ORDER},
        {fft_r32_create(&unset_real, 30, FFT_SCALE_NONE, 0), PRIM_ERR_ORDER},
        {fft_r32_create(&unset_real, 4, 0, 0), PRIM_ERR_FLAG},
        {build.getsize(31, FFT_SCALE_NONE, 0, nullptr, &size, &size), PRIM_ERR_ORDER},
        {build.getsize(30, 3, 0, &size, &size, nullptr), PRIM_ERR_NULL},
        {build.init(&unset, 29, 3, 0, nullptr, nullptr), PRIM_ERR_ORDER},
        {build.init(&unset, 2, 3, 0, nullptr, nullptr), PRIM_ERR_NULL},
        {build.init(&unset, 2, 3, 0, memory, nullptr), PRIM_ERR_FLAG},
        {build.init(&unset, 11, FFT_SCALE_NONE, 0, memory, nullptr), PRIM_ERR_NULL},
        {fft_c32_bufsize(nullptr, &size), PRIM_ERR_NULL},
        {fft_r32_bufsize(real, nullptr), PRIM_ERR_NULL},
        {fft_c32_bufsize(real_as_complex, &size), PRIM_ERR_CONTEXT},
        {fft_r32_bufsize(complex_as_real, &size), PRIM_ERR_CONTEXT},
        {fft_c32_free(nullptr), PRIM_ERR_NULL},
        {fft_c32_free(real_as_complex), PRIM_ERR_CONTEXT},
        {fft_r32_free(complex_as_real), PRIM_ERR_CONTEXT},
        {fft_c32_fwd(input.data(), output.data(), nullptr, nullptr), PRIM_ERR_NULL},
        {fft_c32_fwd(nullptr, output.data(), real_as_complex, nullptr), PRIM_ERR_CONTEXT},
        {fft_c32_fwd(nullptr, output.data(), spec, nullptr), PRIM_ERR_NULL},
        {fft_c32_fwd(input.data(), nullptr, spec, nullptr), PRIM_ERR_NULL},
        {fft_c32_inv_inplace(output.data(), real_as_complex, nullptr), PRIM_ERR_CONTEXT},
    };
    // Bound by reference, so that subtracting `cases` from the row's address gives the number of
    // the failing case.
    for (const auto& row : cases) EXPECT_EQ(row.first, row.second) << build.name << ", case " << &row - cases;
    // No refused call may have set a pointer, stored a size or written to the output.
    EXPECT_TRUE(!unset && !unset_real && size == -1 && output.untouched());
    EXPECT_EQ(fft_c32_free(spec), PRIM_OK);
    EXPECT_EQ(fft_r32_free(real), PRIM_OK);
  }
}

// The work buffer is that of the longest row or of the largest tile, so it shows how an order is split.
TEST(Sizes, WorkBuffersFollowEachBuildsSplit) {
  constexpr struct {
    int order;
    int work_order[6];  // by build; 0 for no buffer
  } kCases[] = {
      {5, {0, 0, 0, 0, 0, 0}},        {6, {6, 6, 6, 6, 0, 0}},        {16, {16, 16, 12, 16, 16, 16}},
      {17, {13, 17, 13, 17, 17, 17}}, {18, {14, 14, 14, 14, 18, 18}}, {19, {15, 15, 14, 15, 15, 15}},
      {20, {16, 14, 14, 14, 16, 16}}, {21, {15, 14, 14, 14, 17, 17}}, {22, {15, 14, 14, 14, 18, 18}},
      {23, {15, 15, 15, 15, 15, 15}}, {25, {15, 17, 14, 17, 17, 17}}, {28, {16, 14, 14, 14, 16, 16}},
  };
  // The columns follow the order of `builds()`. A processor without AVX loses only the builds at
  // the end, so the earlier ones keep their columns.
  for (size_t column = 0; const build& build : builds()) {
    for (const auto& [order, work_order] : kCases) {
      // Eight bytes for each complex value and 64 more: work order 6 gives 8 * 64 + 64 = 576.
      const int32_t expected = work_order[column] == 0 ? 0 : (8 << work_order[column]) + 64;
      int32_t spec_bytes = 0, init_bytes = 0, work_bytes = 0;
      EXPECT_EQ(build.getsize(order, FFT_SCALE_NONE, 0, &spec_bytes, &init_bytes, &work_bytes), PRIM_OK);
      EXPECT_EQ(work_bytes, expected) << build.name << ", order " << order;
      // A real transform of twice the length needs the same work buffer as the complex one.
      EXPECT_EQ(build.real_getsize(order + 1, FFT_SCALE_NONE, 0, &spec_bytes, &init_bytes, &work_bytes),
                PRIM_OK);
      EXPECT_EQ(work_bytes, expected) << build.name << ", real order " << order + 1;
    }
    ++column;
  }
}

TEST(Tables, TheStaticSineIsCorrectlyRounded) {
  // A quarter turn in steps of 1/1024 turn with both ends included, hence 257 entries.
  for (int index = 0; index <= 256; ++index) {
    EXPECT_EQ(fft_sine_quarter_1024[index], static_cast<float>(std::sin(std::numbers::pi * index / 512)))
        << index;
  }
}

// What both real tables of an order should hold.
std::pair<samples, samples> expected_real_tables(int order, bool split_by_four, bool two_level) {
  // `angles` steps make a quarter turn; at order 5 there are 8, each 1/32 turn. With two levels,
  // the fine part stops after 1024 steps and a coarse part covers the rest.
  const size_t angles = size_t{1} << (order - 2), fine = two_level ? 1024 : angles;
  std::pair<samples, samples> tables;
  const auto append = [&](size_t step, bool sine) {
    const double angle = std::numbers::pi / 2 * static_cast<double>(step) / static_cast<double>(angles);
    tables.second.push_back(static_cast<float>(sine ? -std::sin(angle) : std::cos(angle)));
    // One level stores cos / 2 and (1 - sin) / 2 for the recombination, as `sine` counts as 1 in
    // the sum. With two levels both tables hold the plain values.
    tables.first.push_back(two_level ? tables.second.back() : (tables.second.back() + sine) / 2);
  };
  for (size_t base = 0; base < fine; base += 4) {
    // Each group covers steps 1 to 4 behind its base, with neighbours swapped. Split by four, it
    // holds the cosines of steps 2, 1, 4, 3 and then their negated sines; otherwise each cosine is
    // followed by its sine.
    constexpr size_t kSteps[] = {2, 1, 4, 3};
    for (size_t index = 0; index < 8; ++index) {
      append(base + kSteps[split_by_four ? index % 4 : index / 2], split_by_four ? index / 4 : index % 2);
    }
  }
  // The coarse steps start at 0 because the fine ones run from 1 to 1024, so a sum of both reaches
  // each step from 1 to `angles`. Order 19 has 131072 / 1024 = 128 coarse pairs.
  for (size_t step = 0; two_level && step < angles; step += 1024) {
    for (bool sine : {false, true}) append(step, sine);
  }
  return tables;
}

TEST(Tables, RealSpecsHoldTheirBuildsLayout) {
  // One entry per build, in the order of `builds()`: the order at which its tables change to two
  // levels, and whether cosines and sines are grouped by four.
  constexpr real_table_layout kLayouts[] = {{19, true},  {19, false}, {18, true},
                                            {21, false}, {19, false}, {19, false}};
  const auto close = [](float one, float other) { return std::abs(one - other) < 1e-7f; };
  for (const real_table_layout* layout = kLayouts; const build& build : builds()) {
    const auto [limit, split_by_four] = *layout++;
    EXPECT_EQ(exact_spec<fft_r32_spec>(build, 4, FFT_SCALE_NONE).spec->recomb_table, nullptr);
    // `limit - 1` is the largest order tested with one level and `limit` the one with two, so the
    // change is checked from both sides.
    for (int order : {5, 7, 8, 11, limit - 1, limit}) {
      SCOPED_TRACE(testing::Message() << build.name << ", order " << order);
      const exact_spec<fft_r32_spec> made(build, order, FFT_SCALE_NONE);
      const auto [recombination, twiddles] = expected_real_tables(order, split_by_four, order == limit);
      EXPECT_TRUE(std::equal(recombination.begin(), recombination.end(), made.spec->recomb_table, close));
      EXPECT_TRUE(std::equal(twiddles.begin(), twiddles.end(), made.spec->real_twiddles, close));
    }
  }
}

}  // namespace
}  // namespace talvo::test
