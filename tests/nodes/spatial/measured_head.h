// A real head to judge the speaker virtualizer by: the mannequin that comes with libmysofa. The filters were
// designed without it.
#pragma once

#include <array>
#include <complex>
#include <vector>

namespace talvo::test {

// How a loudspeaker at ear height reaches the left and the right ear.
class measured_speaker {
 public:
  // Degrees to the left of straight ahead; a multiple of 5.
  explicit measured_speaker(int azimuth);
  std::complex<double> response(size_t ear, double hz) const;

 private:
  std::array<std::vector<double>, 2> impulse_responses_;
  double rate_hz_;
};

}  // namespace talvo::test
