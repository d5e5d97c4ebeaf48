// A host in a code base of its own, on C++17: it creates the processor, sends one buffer through it, checks
// the delay and lets it go. It prints what went wrong, if anything, and exits with 1.
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "talvo/client.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

}  // namespace

int main() {
  using namespace talvo;
  constexpr UINT kFrames = 480;
  constexpr UINT kLatency = 1281;  // at 48 kHz, whatever the features
  {
    const com_ptr<IClarovisTalvoCirra> processor = create_processor();
    if (!processor) return fail("No processor was created");
    if (FAILED(processor->Initialize(0, 0, reinterpret_cast<LONG_PTR>(&kEveryFeatureAvailable)))) {
      return fail("Initialize failed");
    }
    const CirraPatchSet patches = default_patch_set();
    const CirraEndpointDesc description{};
    const INT global_enables[eNumberCirraGlobalTechnologies]{};
    if (FAILED(processor->Configure(CirraEffectiveHeadphones, &description, 0, 1, 0, &patches, 1, 0, 1, 1, 0,
                                    0, global_enables, 0, 0, 0, nullptr))) {
      return fail("Configure failed");
    }
    const UNCOMPRESSEDAUDIOFORMAT format = float_format(48000, kLayoutStereo);
    if (FAILED(processor->StreamReset(&format, &format))) return fail("StreamReset failed");

    std::vector<float> input(2 * kFrames, 0.25f);
    std::vector<float> output(input.size(), std::numeric_limits<float>::quiet_NaN());
    if (FAILED(processor->ProcessAudio(input.data(), output.data(), kFrames))) {
      return fail("ProcessAudio failed");
    }
    for (const float sample : output) {
      if (!std::isfinite(sample)) return fail("ProcessAudio left the output unwritten");
    }

    UINT latency = 0;
    if (FAILED(processor->GetLatencyFrames(&latency)) || latency != kLatency) return fail("Wrong latency");
  }
  // With the last reference gone, nothing holds the module.
  if (DllCanUnloadNow() != S_OK) return fail("The processor was not released");
  std::puts("The processor was created, processed a buffer and was released.");
}
