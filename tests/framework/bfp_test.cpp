/*
 * Compares the block-floating-point helpers with references worked out in double precision. The
 * sweeps hand an error lambda to worst_error, which returns the largest magnitude for the bound,
 * and points that need an exact answer are checked apart.
 */
#include "framework/bfp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvo::test {
namespace {

// The largest error over a range, recorded in the test's report as well.
template <class Error>
double worst_error(double from, double to, Error error) {
  // The count is odd, so a range like -1 to 1 has no sample at its middle, where a / b would
  // divide by zero.
  constexpr int kSteps = 20011;
  double worst = 0;
  for (int i = 0; i <= kSteps; ++i) {
    worst = std::max(worst, std::abs(error(static_cast<float>(from + (to - from) * i / kSteps))));
  }
  ::testing::Test::RecordProperty("worst", ::testing::PrintToString(worst));
  return worst;
}

TEST(Bfp, Exp2) {
  const auto error = [](float x) { return to_float(bfp_exp2(x, {0.75f, 5})) / std::exp2(24.0 * x) - 1; };
  EXPECT_LT(worst_error(-2, 2, error), 7e-4);
  EXPECT_EQ(bfp_exp2(0, {0.75f, 5}).mantissa, 0.5f);
  EXPECT_EQ(bfp_exp2(0, {0.75f, 5}).exponent, 1);
}

TEST(Bfp, Log2OnBothSidesOfOne) {
  const auto error = [](float octaves) {
    const float x = std::exp2(octaves);
    // {0.75f, -4} means 0.75 * 2^-4, so dividing by 0.75 / 16 leaves log2(x) plus the offset of 3.
    return bfp_log2(x, 3, {0.75f, -4}) / (0.75 / 16) - (std::log2(double{x}) + 3);
  };
  EXPECT_LT(worst_error(-100, 100, error), 0.01);
  EXPECT_FLOAT_EQ(bfp_log2(0, 0, {1, 0}), -26.666626f);
}

TEST(Bfp, Reciprocal) {
  EXPECT_LT(worst_error(0.5, 0.99999, [](float x) { return recip_norm_newton(x) - 0.5 / x; }), 1.2e-7);
}

TEST(Bfp, DivisionInEveryQuadrant) {
  for (const float a : {0.3f, -0.3f, 1e-6f, 0.0f}) {
    const auto error = [a](float b) { return div_clamped(a, b) - std::clamp(double{a} / b, -1.0, 1.0); };
    EXPECT_LT(worst_error(-1, 1, error), 2e-7) << a;
  }
  // The plain quotient, 1e8, would clamp to 1, but a divisor this close to zero gives 0.
  EXPECT_EQ(div_clamped(0.1f, 1e-9f), 0);
}

TEST(Bfp, LevelsAddAsPowers) {
  const auto error = [](float db) {
    return 130.0 * db_log_add(-0.5f, -0.5f + db / 130) - (-65 + 10 * std::log10(1 + std::pow(10, db / 10.0)));
  };
  EXPECT_LT(worst_error(-40, 40, error), 0.05);
}

TEST(Bfp, HeadroomIsThatOfTwosComplement) {
  // -1 is representable and 1 is not, so -0.5 can be doubled once and 0.5 not at all.
  for (const auto& [x, bits] :
       {std::pair{0.0f, 24}, {0.3f, 1}, {0.2f, 2}, {0.5f, 0}, {-0.5f, 1}, {-1.0f, 0}, {3.0f, 0}}) {
    EXPECT_EQ(bfp_headroom(x), bits) << x;
  }
}

}  // namespace
}  // namespace talvo::test
