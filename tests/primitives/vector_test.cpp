// The arithmetic on float vectors, its entry functions, and the cache probes.

#include <bit>
#include <thread>
#include <utility>
#include <vector>

#include "primitives/vec/entry.h"
#include "tests/primitives/fake_processor.h"
#include "tests/primitives/support.h"

namespace talvo::test {
namespace {

// A quiet NaN with a nonzero payload. Results are compared bit for bit, so a NaN that comes out
// with another payload counts as a mismatch.
constexpr float kNan = std::bit_cast<float>(0x7FC01234);

// Noise with the awkward values in it, so that over all lengths each meets each.
samples awkward(size_t n, size_t period) {
  constexpr float kAwkward[] = {kNan, 0.0f, -0.0f, INFINITY, -INFINITY};
  samples values = white_noise(n, 0, static_cast<uint32_t>(period));
  // Even slots are overwritten and odd ones keep their noise. The period sets how many even slots
  // in a row share a value: for n = 7, index 4 holds kAwkward[(7 + 2) % 5], -INFINITY, at period
  // 1, while the 8 long array at period 3 holds kAwkward[(8 + 0) % 5], INFINITY. Unequal periods
  // make two arrays drift against each other, and n shifts where both start.
  for (size_t index = 0; index < n; index += 2) values[index] = kAwkward[(n + index / 2 / period) % 5];
  return values;
}

// Runs `operation(src, dst)` on arrays at a byte offset, and holds dst to `rule(src[i], dst[i])`.
template <class Operation, class Rule>
void check_elements(size_t n, size_t offset, Operation operation, Rule rule) {
  const auto place = [](const samples& values, size_t at) {
    return placed<uint8_t>({reinterpret_cast<const uint8_t*>(values.data()), values.size() * sizeof(float)},
                           at);
  };
  const samples source = awkward(n, 1);
  samples expected = awkward(n + 1, 3);  // the last is a guard
  // dst has to be filled before the transform below, while `expected` still holds the starting
  // contents that in-place operations read. The offsets are in bytes: 1 becomes 1 and 5, which
  // differ modulo 16, but 12 becomes 12 and 60, which agree.
  const placed<uint8_t> src = place(source, offset), dst = place(expected, 5 * offset);
  // The rule receives the source element first and the old destination element second. Only n
  // elements are covered, so the guard keeps its starting value in `expected`, and a write past n
  // shows up in the comparison.
  std::transform(source.begin(), source.end(), expected.begin(), expected.begin(), rule);
  operation(reinterpret_cast<const float*>(src.data()), reinterpret_cast<float*>(dst.data()));
  // Bytes are compared rather than floats, so that identical NaNs match and 0.0 differs from -0.0.
  EXPECT_EQ(std::memcmp(dst.data(), expected.data(), dst.size()), 0) << n << " floats at " << offset;
}

void check_entry_points(int32_t n, size_t offset) {
  const auto check = [=](auto entry, auto rule) {
    check_elements(
        n, offset, [=](const float* src, float* dst) { EXPECT_EQ(entry(src, dst), PRIM_OK); }, rule);
  };
  // Comparisons with NaN are false, so a NaN on either side keeps the destination's element, as
  // does 0.0 against -0.0.
  check([=](const float* src, float* dst) { return vec_max_inplace_f32(src, dst, n); },
        [](float rival, float kept) { return rival > kept ? rival : kept; });
  for (float value : {0.3f, 1.0f, -0.0f, kNan}) {
    // A zero factor gives 0.0 for any element, even NaN or infinity, and -0.0 takes this branch
    // too because it compares equal to 0. The NaN factor has the same bits as the NaN elements, so
    // it does not matter which operand's payload survives.
    const auto product = [=](float element) { return value == 0 ? 0 : element * value; };
    check([=](const float*, float* dst) { return vec_fill_f32(value, dst, n); },
          [=](float, float) { return value; });
    check([=](const float* src, float* dst) { return vec_scale_f32(src, value, dst, n); },
          [=](float element, float) { return product(element); });
    check([=](const float*, float* dst) { return vec_scale_inplace_f32(value, dst, n); },
          [=](float, float element) { return product(element); });
  }
}

TEST(Vectors, FollowTheirElementRulesAtEveryLengthAndAlignment) {
  for (const build& build : builds()) {
    SCOPED_TRACE(build.name);
    const scoped_slot selected(build.index);
    for (int32_t n = 1; n <= 50; ++n) {
      for (size_t offset : {0, 1, 2, 4, 8, 12}) check_entry_points(n, offset);
    }
  }
  // The core function is called directly and no status is looked at, so this bypasses
  // check_entry_points and covers a single length and offset.
  check_elements(
      43, 4, [](const float* src, float* dst) { vec_min_inplace_f32_core(src, dst, 43); },
      [](float rival, float kept) { return rival < kept ? rival : kept; });
}

TEST(Vectors, RefusePointersBeforeCounts) {
  const placed<float> data(4);
  const float source[4] = {};
  for (float factor : {0.0f, 1.0f, 2.0f}) {
    // The calls run while this table is built, once per factor; the loop below only compares their
    // statuses. Rows with both a null pointer and a count of 0 expect PRIM_ERR_NULL, which pins
    // the order of the checks. Where source and destination are the same array, the bad count must
    // still be refused, even at factor 1.
    const std::pair<prim_status, prim_status> cases[] = {
        {vec_fill_f32(factor, nullptr, 0), PRIM_ERR_NULL},
        {vec_fill_f32(factor, data.data(), 0), PRIM_ERR_SIZE},
        {vec_max_inplace_f32(nullptr, data.data(), 4), PRIM_ERR_NULL},
        {vec_max_inplace_f32(source, data.data(), -1), PRIM_ERR_SIZE},
        {vec_scale_f32(nullptr, factor, data.data(), 4), PRIM_ERR_NULL},
        {vec_scale_f32(source, factor, nullptr, 0), PRIM_ERR_NULL},
        {vec_scale_f32(source, factor, data.data(), INT32_MIN), PRIM_ERR_SIZE},
        {vec_scale_f32(data.data(), factor, data.data(), 0), PRIM_ERR_SIZE},
        {vec_scale_inplace_f32(factor, nullptr, 4), PRIM_ERR_NULL},
        {vec_scale_inplace_f32(factor, data.data(), 0), PRIM_ERR_SIZE},
    };
    for (const auto& row : cases) {
      EXPECT_EQ(row.first, row.second) << "factor " << factor << ", case " << &row - cases;
    }
  }
  EXPECT_TRUE(data.untouched());
}

TEST(Vectors, LongScalingStreamsAndFences) {
  constexpr size_t kStreamsFrom = 8 * 0x4001;
  // The threshold is 8 * 16385 = 131080 floats, and one fewer expects no fence. In the last row
  // the destination is at byte offset 10, which no whole number of 4-byte floats brings to a
  // multiple of 16, and no fence is expected at any length.
  constexpr struct {
    size_t n, offset;
    int fences;
  } kCases[] = {
      {kStreamsFrom - 1, 0, 0}, {kStreamsFrom, 0, 1}, {kStreamsFrom + 6, 4, 1}, {2 * kStreamsFrom, 2, 0}};
  for (const auto& row : kCases) {
    fake_processor::model = {};
    check_elements(
        row.n, row.offset,
        [&](const float* src, float* dst) {
          vec_sse_cores<baseline_build, fake_processor>::scale(src, 3, dst, row.n);
        },
        [](float element, float) { return element * 3; });
    EXPECT_EQ(fake_processor::model.fences, row.fences) << row.n;
  }
}

// Notes the size of each block instead of touching it.
struct recording_build {
  // A call that records nothing leaves the previous value here, so the check for a skipped copy
  // comes first, while this is still 0.
  static inline size_t bytes = 0;
  struct cores : baseline_build::cores {
    static void zero(void*, size_t count) { bytes = count; }
    static void copy(const void*, void*, size_t count) { bytes = count; }
  };
};

TEST(Vectors, ByteCountsOutgrow32BitsAndNothingIsCopiedOntoItself) {
  using entry = vec_entry<recording_build>;
  float src = 0, dst = 0;
  EXPECT_EQ(entry::scale(&dst, 1, &dst, 1), PRIM_OK);
  EXPECT_EQ(recording_build::bytes, 0u);
  // The count far exceeds the one float behind each pointer, which works because recording_build
  // touches no memory. 2^29 floats take 2^31 bytes, one more than int32_t can hold; the 2^30 below
  // take 2^32, which would wrap to 0 in 32 bits.
  EXPECT_EQ(entry::scale(&src, 1, &dst, 1 << 29), PRIM_OK);
  EXPECT_EQ(recording_build::bytes, size_t{1} << 31);
  EXPECT_EQ(entry::scale_inplace(0, &dst, 1 << 30), PRIM_OK);
  EXPECT_EQ(recording_build::bytes, size_t{1} << 32);
}

TEST(CacheProbe, ReadsWhatTheProcessorLists) {
  constexpr uint32_t kData = 1, kInstructions = 2, kUnified = 3, kInvalid = 1u << 31;
  constexpr uint32_t kSetOf1KiB = 7 << 22 | 1 << 12 | 63;  // 8 ways of 2 partitions of 64 bytes
  constexpr int32_t kKiB = 1024, kMiB = 1024 * kKiB;
  // The last number of a `leaf4` entry is the set count less one: 8191 means 8192 sets of 1 KiB, 8
  // MiB. The instruction cache comes to 16 MiB but must not win. The two readers can differ: with
  // 0x49 in `leaf2` and the default leaf limit, the probe warns while the leaf 2 reader finds 4
  // MiB. A register with kInvalid set is ignored, so 0x49 there loses to the 1 MiB of 0x44.
  constexpr struct {
    processor_model model;
    prim_status status;
    int32_t largest;
    size_t by_leaf2;
  } kCases[] = {
      {{.intel = false, .leaf2 = {1, 0x49}}, PRIM_WARN_CPU, 0, kUnknownCache},
      {{.max_leaf = 1}, PRIM_WARN_CPU, 0, kUnknownCache},
      {{.leaf2 = {1, 0x49}}, PRIM_WARN_CACHE, 0, 4 * kMiB},
      {{.leaf4 = {{kUnified, kSetOf1KiB, 8191}, {kInstructions, kSetOf1KiB, 16383}, {kData, kSetOf1KiB, 31}}},
       PRIM_OK,
       8 * kMiB,
       kUnknownCache},
      {{.max_leaf = 2, .leaf2 = {0x2C4301, 0, 0, 0x492C0000}}, PRIM_OK, 4 * kMiB, 4 * kMiB},
      {{.max_leaf = 3, .leaf2 = {0x4101}}, PRIM_OK, 128 * kKiB, kUnknownCache},
      {{.max_leaf = 2, .leaf2 = {kInvalid | 0x4901, 0x44}}, PRIM_OK, kMiB, kMiB},
      {{.max_leaf = 2, .leaf2 = {2, 0x49}}, PRIM_WARN_CACHE, 0, kUnknownCache},
      {{.max_leaf = 2, .leaf2 = {1, 0x2C}}, PRIM_WARN_CACHE, 0, kUnknownCache},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(&row - kCases);
    fake_processor::model = row.model;
    // Starting at -1 makes the rows with a warning prove that 0 was written.
    int32_t largest = -1;
    EXPECT_EQ(probe_largest_cache(&largest, fake_processor::cpuid), row.status);
    EXPECT_EQ(largest, row.largest);
    EXPECT_EQ(vec_leaf2_cache_bytes(fake_processor::cpuid), row.by_leaf2);
  }
}

// The first answer is asked for once, however many threads want it at the same moment, and each of them gets
// the whole of it; later calls ask nothing. The processor answers only once every thread has begun asking, so
// that all of them call while the first answer is still being sought.
TEST(CacheProbe, IsAskedOnceAndGivesEveryRacingThreadTheWholeAnswer) {
  // The answer is remembered for the life of the process, so only its first run can race for it.
  static bool first_run = true;
  if (!std::exchange(first_run, false)) GTEST_SKIP() << "an earlier run in this process has been answered";
  constexpr uint32_t kData = 1, kUnified = 3, kWays = 15 << 22, kLineBytes = 63;
  constexpr int32_t kLargest = 8 << 20;
  fake_processor::model = {.leaf4 = {{kData, 7 << 22 | kLineBytes, 63},       // 32 KiB
                                     {kUnified, kWays | kLineBytes, 1023},    // 1 MiB
                                     {kUnified, kWays | kLineBytes, 8191}}};  // 8 MiB
  constexpr auto* remembered = remembered_largest_cache<fake_processor::cpuid>;
  fake_processor::cpuids = 0;
  EXPECT_EQ(remembered(nullptr), PRIM_ERR_NULL);
  EXPECT_EQ(fake_processor::cpuids, 0) << "a null pointer asks nothing";
  int32_t bytes = -1;
  // This direct probe measures how many cpuid calls one probe takes. It has to run before
  // awaited_callers is set, as no thread exists yet for the processor to wait for.
  ASSERT_EQ(probe_largest_cache(&bytes, fake_processor::cpuid), PRIM_OK);
  ASSERT_EQ(bytes, kLargest);
  const int cpuids_per_probe = fake_processor::cpuids.exchange(0);

  constexpr int kThreads = 8;
  const auto ask = [&] {
    // Counted before the first call, since the answer is held back until enough callers have
    // arrived.
    ++fake_processor::callers;
    for (int call = 0; call < 20; ++call) {
      int32_t answer = -1;
      EXPECT_EQ(remembered(&answer), PRIM_OK);
      EXPECT_EQ(answer, kLargest);
    }
  };
  const auto race = [&] {
    // A jthread joins when destroyed, so race() returns after all its threads have finished and
    // the counters are final.
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) threads.emplace_back(ask);
  };
  fake_processor::model.awaited_callers = kThreads;
  fake_processor::callers = 0;
  race();
  EXPECT_EQ(fake_processor::callers_at_answer, kThreads) << "every thread had begun asking before the answer";
  EXPECT_EQ(fake_processor::cpuids, cpuids_per_probe) << "one probe, for all the threads that wanted it";
  const int asked = fake_processor::cpuids;
  race();
  EXPECT_EQ(fake_processor::cpuids, asked) << "later calls ask nothing";
  // Later tests would otherwise inherit a processor that waits for callers.
  fake_processor::model = {};

  // This processor is asked and remembered the same way.
  EXPECT_EQ(prim_largest_cache_size(nullptr), PRIM_ERR_NULL);
  // The status is compared with a direct probe instead of PRIM_OK, because the machine running the
  // test may earn a warning.
  int32_t expected = -1, remembered_here = -1;
  const prim_status status = probe_largest_cache(&expected, prim_cpuid);
  EXPECT_EQ(prim_largest_cache_size(&remembered_here), status);
  EXPECT_EQ(remembered_here, expected);
}

}  // namespace
}  // namespace talvo::test
