// What the tests that hold a stage against its model block by block report: the largest difference, in
// units of what rounding explains, and where it arose.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

namespace talvo::test {

class comparison {
 public:
  void at(std::string where) { where_ = std::move(where); }

  void operator()(const char* what, double stage, double model, double tolerance) {
    const double error = std::abs(stage - model) / tolerance;
    if (error > worst_) {
      worst_ = error;
      worst_at_ = where_ + ": " + what + " is " + std::to_string(stage) + ", not " + std::to_string(model);
    }
  }

  template <size_t N>
  void operator()(const char* what, const std::array<float, N>& stage, const std::array<double, N>& model,
                  size_t count, double tolerance) {
    for (size_t i = 0; i < count; ++i) (*this)(what, stage[i], model[i], tolerance);
  }

  double worst() const { return worst_; }
  const std::string& worst_at() const { return worst_at_; }

 private:
  std::string where_;
  double worst_ = 0;
  std::string worst_at_;
};

}  // namespace talvo::test
