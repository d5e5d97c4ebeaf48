// Reads the few numbers that are needed straight from the ten megabytes that mysofa2json prints.
#include "tests/nodes/spatial/measured_head.h"

#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>

namespace talvo::test {
namespace {

// These two fix the layout of the data: the responses of direction 3, for example, begin at value
// 3 * 2 * 512 = 3072.
constexpr size_t kDirections = 710;
constexpr size_t kTaps = 512;

// A file that cannot be opened gives an empty string, and values_of() then throws.
std::string read_head() {
  std::ostringstream text;
  text << std::ifstream(TALVO_HEAD_FILE, std::ios::binary).rdbuf();
  return text.str();
}

// Finds the quoted name, the next "Values" and its opening bracket, then steps from comma to
// comma. This needs a flat list. With first = 2 and count = 3 it passes two numbers and returns
// the next three.
std::vector<double> values_of(const std::string& variable, size_t first, size_t count) {
  static const std::string json = read_head();
  size_t at = json.find('[', json.find("\"Values\"", json.find('"' + variable + '"')));
  std::vector<double> values;
  for (size_t i = 0; i < first + count; ++i, at = json.find(',', at + 1)) {
    if (at == json.npos) throw std::runtime_error("The measured head lacks " + variable);
    if (i >= first) values.push_back(std::strtod(&json[at + 1], nullptr));
  }
  return values;
}

size_t direction_of(int azimuth) {
  static const std::vector<double> positions = values_of("SourcePosition", 0, 3 * kDirections);
  for (size_t i = 0; i < kDirections; ++i) {
    // Azimuths run from 0 to 359 in the data, so -30 is looked up as 330.
    if (positions[3 * i] == (azimuth + 360) % 360 && positions[3 * i + 1] == 0) return i;
  }
  throw std::runtime_error("The head was not measured from there");
}

}  // namespace

measured_speaker::measured_speaker(int azimuth) {
  static const double rate_hz = values_of("Data.SamplingRate", 0, 1)[0];
  // The left ear's taps come first and the right ear's follow directly.
  const std::vector<double> both = values_of("Data.IR", direction_of(azimuth) * 2 * kTaps, 2 * kTaps);
  impulse_responses_[0].assign(both.begin(), both.begin() + kTaps);
  impulse_responses_[1].assign(both.begin() + kTaps, both.end());
  rate_hz_ = rate_hz;
}

// Evaluates the Fourier sum at one frequency; `delay` turns by one sample's phase per tap.
std::complex<double> measured_speaker::response(size_t ear, double hz) const {
  const std::complex<double> one_sample = std::polar(1.0, -2 * std::numbers::pi * hz / rate_hz_);
  std::complex<double> sum = 0;
  std::complex<double> delay = 1;
  for (const double tap : impulse_responses_[ear]) {
    sum += tap * delay;
    delay *= one_sample;
  }
  return sum;
}

}  // namespace talvo::test
