// What the tests that hold a stage against its model report: the largest difference, in units of what
// rounding explains, and where it arose.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace talvo::test {

class comparison {
 public:
  void at(std::string where) { where_ = std::move(where); }

  void operator()(std::string_view what, double stage, double model, double tolerance) {
    note(what, stage, model, tolerance, kNoPlace);
  }

  // The first `count` values of a row, each named by its place.
  template <size_t N>
  void operator()(std::string_view what, const std::array<float, N>& stage,
                  const std::array<double, N>& model, size_t count, double tolerance) {
    for (size_t i = 0; i < count; ++i) {
      note(what, stage[i], model[i], tolerance, i);
    }
  }

  double worst() const { return worst_; }
  const std::string& worst_at() const { return worst_at_; }

 private:
  static constexpr size_t kNoPlace = SIZE_MAX;

  void note(std::string_view what, double stage, double model, double tolerance, size_t place) {
    const double error = std::abs(stage - model) / tolerance;
    if (error <= worst_) return;
    worst_ = error;
    worst_at_ = where_;
    worst_at_.append(": ").append(what);
    if (place != kNoPlace) worst_at_.append(" ").append(std::to_string(place));
    worst_at_.append(" is ").append(std::to_string(stage)).append(", not ").append(std::to_string(model));
  }

  std::string where_;
  double worst_ = 0;
  std::string worst_at_;
};

}  // namespace talvo::test
