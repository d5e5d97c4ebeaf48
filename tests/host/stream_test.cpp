// Audio through the whole chain, engine included.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

struct rate_case {
  float rate_hz;
  uint32_t latency;
};

constexpr rate_case kRates[] = {
    {8000, 348},   {11025, 348},  {16000, 676},  {22050, 676},   {32000, 1281},  {44100, 1281},
    {48000, 1281}, {88200, 2629}, {96000, 2629}, {176400, 5221}, {192000, 5221},
};

TEST(Stream, ReportsTheLatencyOfItsRate) {
  for (const auto& [rate_hz, latency] : kRates) {
    EXPECT_EQ(module_rig({.rate_hz = rate_hz}).latency(), latency) << rate_hz;
    EXPECT_EQ(module_rig({.rate_hz = rate_hz + 0.5f, .input = kLayoutMono, .output = {4, 0x33}}).latency(),
              latency);
  }
}

}  // namespace
}  // namespace talvo::test
