// The least that a host does: one second of a tone through Talvo, for headphones.
#include <cmath>
#include <cstdio>
#include <vector>

#include "talvo/client.h"

int main() {
  using namespace talvo;
  constexpr UINT kRate = 48000;
  constexpr UINT kFrames = 480;  // any size will do, and it may change from call to call
  constexpr double kPi = 3.14159265358979323846;

  const com_ptr<IClarovisTalvoCirra> processor = create_processor();
  if (!processor) return 1;
  if (FAILED(processor->Initialize(0, 0, reinterpret_cast<LONG_PTR>(&kEveryFeatureAvailable)))) return 1;

  CirraPatchSet patches = default_patch_set();
  patches.m_virtualSurround.virtualSurroundReverbGain = -6;
  const CirraEndpointDesc description{};
  const INT global_enables[eNumberCirraGlobalTechnologies]{};
  if (FAILED(processor->Configure(
          CirraEffectiveHeadphones, &description, /*monoSpeakerFill=*/0, /*libLoad=*/1, /*limitCirra=*/0,
          &patches, /*volumeEnable=*/1, /*enhancementEnable=*/0, /*virtualSurroundEnable=*/1,
          /*NGSurroundEnable=*/1, /*dynEQEnable=*/0, /*stdEQEnable=*/0, global_enables,
          /*endpointStreamVolume=*/0, /*endpointMasterVolume=*/0, 0, nullptr))) {
    return 1;
  }

  const UNCOMPRESSEDAUDIOFORMAT format = float_format(kRate, kLayoutStereo);
  UINT latency = 0;
  if (FAILED(processor->StreamReset(&format, &format)) || FAILED(processor->GetLatencyFrames(&latency))) {
    return 1;
  }

  // This loop is the audio thread's. The channel counts are equal, so one buffer serves both ways.
  std::vector<float> buffer(size_t{2} * kFrames);
  for (UINT start = 0; start < kRate; start += kFrames) {
    for (size_t frame = 0; frame < kFrames; ++frame) {
      const double phase = 2 * kPi * 440 * static_cast<double>(start + frame) / kRate;
      buffer[2 * frame] = buffer[2 * frame + 1] = static_cast<float>(0.1 * std::sin(phase));
    }
    if (FAILED(processor->ProcessAudio(buffer.data(), buffer.data(), kFrames))) return 1;
  }
  std::printf("The tone came out %u frames late.\n", latency);
}
