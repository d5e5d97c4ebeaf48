// One table of cases over every build: whole transforms against double precision.

#include "tests/primitives/support.h"

namespace talvo::test {
namespace {

constexpr fft_scale_flag kFlags[] = {FFT_SCALE_FWD, FFT_SCALE_INV, FFT_SCALE_SQRT, FFT_SCALE_NONE};

double factor_of(fft_scale_flag flag, fft_direction direction, int order) {
  if (flag == FFT_SCALE_SQRT) return std::exp2(-0.5 * order);
  return flag == (direction == kForward ? FFT_SCALE_FWD : FFT_SCALE_INV) ? std::exp2(-order) : 1;
}

class transform_cases {
 public:
  explicit transform_cases(int order)
      : order_(order),
        input_(complex_noise(size_t{1} << order)),
        reference_(input_),
        data_(input_),
        output_(input_) {}

  double worst_error() const { return worst_error_; }

  // Forward out of place and inverse in place, as the module runs them.
  void check_accuracy(const build& build, fft_scale_flag flag) {
    SCOPED_TRACE(testing::Message() << build.name << ", flag " << flag);
    const scoped_slot selected(build.index);
    const exact_spec<fft_c32_spec> made(build, order_, flag);
    int32_t work_bytes = -1;
    EXPECT_EQ(fft_c32_bufsize(made.spec, &work_bytes), PRIM_OK);
    EXPECT_EQ(work_bytes, made.work_bytes);
    const placed<uint8_t> work(work_bytes, 1);
    std::ranges::copy(input_, data_.begin());
    std::ranges::fill(output_, NAN);

    EXPECT_EQ(fft_c32_fwd(data_.data(), output_.data(), made.spec, work.or_null()), PRIM_OK);
    EXPECT_TRUE(same_bits(data_, input_));
    expect_accurate(output_, kForward, flag);
    EXPECT_EQ(fft_c32_inv_inplace(data_.data(), made.spec, work.or_null()), PRIM_OK);
    expect_accurate(data_, kInverse, flag);
  }

  // Neither the addresses nor who supplies the work buffer may change a bit.
  void check_placements(const build& build) const {
    SCOPED_TRACE(build.name);
    const scoped_slot selected(build.index);
    fft_c32_spec* spec = nullptr;
    int32_t work_bytes = 0;
    ASSERT_EQ(fft_c32_create(&spec, order_, FFT_SCALE_SQRT, 0), PRIM_OK);
    fft_c32_bufsize(spec, &work_bytes);
    const placed<uint8_t> work(work_bytes, 1);
    for (fft_direction direction : kDirections) {
      const placed<float> expected(input_.size());
      build.transform[direction](input_.data(), expected.data(), spec, work.or_null());
      for (size_t offset : {0, 1, 4}) {
        const placed<float> data(input_, offset), output(input_.size(), 2 * offset + 2);
        uint8_t* given = offset == 0 ? nullptr : work.or_null();
        build.transform[direction](data.data(), output.data(), spec, given);
        EXPECT_TRUE(same_bits(output, expected)) << "out of place, offset " << offset;
        (direction == kForward ? fft_c32_fwd_inplace : fft_c32_inv_inplace)(data.data(), spec, given);
        EXPECT_TRUE(same_bits(data, expected)) << "in place, offset " << offset;
      }
    }
    EXPECT_EQ(fft_c32_free(spec), PRIM_OK);
  }

  void check_everything(const build& build) {
    for (fft_scale_flag flag : kFlags) check_accuracy(build, flag);
    check_placements(build);
  }

 private:
  void expect_accurate(std::span<const float> output, fft_direction direction, fft_scale_flag flag) {
    const double error = reference_.error_of(output, direction, factor_of(flag, direction, order_));
    EXPECT_LT(error, kFftTolerance) << "direction " << direction;
    worst_error_ = std::max(worst_error_, error);
  }

  int order_;
  samples input_;
  reference_transform reference_;
  placed<float> data_, output_;  // kept, because fresh pages cost more than the transforms
  double worst_error_ = 0;
};

using EveryCase = testing::TestWithParam<int>;

TEST_P(EveryCase, AgreesWithDoublePrecisionWhereverTheArraysLie) {
  transform_cases cases(GetParam());
  for (const build& build : builds()) cases.check_everything(build);
  RecordProperty("worst_error", testing::PrintToString(cases.worst_error()));
}

// By order 19 every build has reached its large path.
INSTANTIATE_TEST_SUITE_P(Orders, EveryCase, testing::Range(0, 20), testing::PrintToStringParamName());
// Minutes and gigabytes; slot 3 recurses from order 24, the baseline from 25. Run with
// --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(DISABLED_Orders, EveryCase, testing::Range(20, 26),
                         testing::PrintToStringParamName());

// Above that only the splits and the way of the bit reversal still change, and a scaled case shows both.
using OneCase = testing::TestWithParam<int>;

TEST_P(OneCase, AgreesWithDoublePrecision) {
#ifdef __SANITIZE_ADDRESS__
  if (GetParam() > 21) GTEST_SKIP() << "too slow under the sanitizers";
#endif
  transform_cases cases(GetParam());
  for (const build& build : builds()) cases.check_accuracy(build, FFT_SCALE_SQRT);
}

INSTANTIATE_TEST_SUITE_P(Orders, OneCase, testing::Range(20, 24), testing::PrintToStringParamName());

TEST(SmallKernels, KeepThePromisedBits) {
  const uint32_t odd_values[] = {0x80000000, 0x7FA01234};  // -0 and a signalling NaN
  float value[2], copy[2];
  std::memcpy(value, odd_values, sizeof value);
  fft_c32_order0(value, copy);
  EXPECT_TRUE(same_bits(value, copy));

  // A factor of 1 changes nothing wherever it enters, and the inverse mirrors the forward kernel.
  for (size_t record = 0; record < builds().size(); ++record) {
    const fft_kernel_record &forward = fft_kernel_table_fwd[record], &inverse = fft_kernel_table_inv[record];
    for (size_t order = 0; order < std::size(forward.plain) && forward.plain[order]; ++order) {
      SCOPED_TRACE(testing::Message() << kSlots[record].name << ", order " << order);
      samples data = complex_noise(size_t{1} << order), plain(data.size()), scaled(data.size());
      const auto conjugate = [&] {
        for (size_t index = 1; index < data.size(); index += 2) data[index] = -data[index];
      };
      forward.plain[order](data.data(), plain.data());
      forward.scaled[order](data.data(), scaled.data(), 1);
      EXPECT_TRUE(same_bits(plain, scaled));
      conjugate();
      inverse.plain[order](data.data(), data.data());
      conjugate();
      EXPECT_EQ(data, plain);
    }
  }
}

// A factor that is no power of two shows where it enters.
TEST(SmallKernels, ScaleTheirOutputOrTheirInputAsTheirBuildSays) {
  constexpr float kFactor = 0.3f;
  const auto times_factor = [](samples values) {
    for (float& value : values) value *= kFactor;
    return values;
  };
  for (const build& build : builds()) {
    const fft_kernel_record& kernels = *build.forward_kernels;
    for (size_t order = 2; order < std::size(kernels.plain) && kernels.plain[order]; ++order) {
      SCOPED_TRACE(testing::Message() << build.name << ", order " << order);
      const samples input = complex_noise(size_t{1} << order);
      samples scaled(input.size()), plain(input.size()), of_scaled_input = times_factor(input);
      kernels.scaled[order](input.data(), scaled.data(), kFactor);
      kernels.plain[order](input.data(), plain.data());
      kernels.plain[order](of_scaled_input.data(), of_scaled_input.data());
      // Neither holds where the factor enters the second pass, or is fused into the first.
      EXPECT_EQ(scaled == times_factor(plain), build.lanes == 4 ? order != 4 : order < 5);
      EXPECT_EQ(scaled == of_scaled_input, build.lanes == 8 && order >= 5 && !build.fuses);
    }
  }
}

}  // namespace
}  // namespace talvo::test
