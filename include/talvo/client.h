// Optional conveniences for a host that links to the library: creating an object without the registry,
// describing a stream, and a valid patch set to start from.
#pragma once

#include <cstdint>
#include <memory>

#include "talvo/stream_layout.h"
#include "talvo/talvo.h"

namespace talvo {

// Gives back one reference instead of deleting, since a COM object ends its own life. unique_ptr
// does not call this for null.
struct com_releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};

// Owns one reference.
template <class Interface>
using com_ptr = std::unique_ptr<Interface, com_releaser>;

// Null on failure.
template <class Interface>
com_ptr<Interface> create_object(const CLSID& clsid, const IID& iid) {
  // Holds first the factory and then the object. The factory must be in its com_ptr before the
  // second call overwrites this, or its reference would be lost.
  void* found = nullptr;
  if (FAILED(DllGetClassObject(clsid, IID_IClassFactory, &found))) return nullptr;
  const com_ptr<IClassFactory> factory(static_cast<IClassFactory*>(found));
  // The null outer object asks for no aggregation. On failure the factory is still released on
  // return.
  if (FAILED(factory->CreateInstance(nullptr, iid, &found))) return nullptr;
  // Adopts the reference that CreateInstance handed out, so there is no AddRef. The cast is
  // unchecked: `iid` must be the identifier of Interface.
  return com_ptr<Interface>(static_cast<Interface*>(found));
}

inline com_ptr<IClarovisTalvoCirra> create_processor() {
  return create_object<IClarovisTalvoCirra>(CLSID_ClarovisTalvoCirraCoclass, IID_IClarovisTalvoCirra);
}

inline com_ptr<IClarovisTalvoSampleRateConverter> create_rate_converter() {
  return create_object<IClarovisTalvoSampleRateConverter>(CLSID_ClarovisTalvoSRCCoclass,
                                                          IID_IClarovisTalvoSampleRateConverter);
}

inline constexpr featureAvailability kEveryFeatureAvailable{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

constexpr UNCOMPRESSEDAUDIOFORMAT float_format(float rate, stream_layout layout) {
  UNCOMPRESSEDAUDIOFORMAT format{};
  format.dwSamplesPerFrame = layout.channels;
  // Samples are 32-bit floats that fill their 4-byte container.
  format.dwBytesPerSampleContainer = 4;
  format.dwValidBitsPerSample = 32;
  format.fFramesPerSecond = rate;
  // A mask of 0 is passed on as it is.
  format.dwChannelMask = layout.mask;
  return format;
}

// The engine's own defaults, with every curve flat over ten octave bands. A zeroed patch set is not valid.
constexpr CirraPatchSet default_patch_set() {
  constexpr std::uint32_t kOctaves = 10;
  constexpr float kOctavesHz[kOctaves]{32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  CirraPatchSet patches{};
  EqPatch& eq = patches.m_EQ;
  AudioRegulatorPatch& regulator = patches.m_audioRegulator;
  AudioOptimizerPatch& optimizer = patches.m_audioOptimizer;
  // All four features share these frequencies. Entries past the tenth stay 0, outside the valid
  // range, but the band counts set below end before them.
  for (std::uint32_t band = 0; band < kOctaves; ++band) {
    eq.dynEqFreq[band] = eq.stdEqFreq[band] = kOctavesHz[band];
    regulator.audioRegulatorFreq[band] = optimizer.audioOptimizerFreq[band] = kOctavesHz[band];
  }

  patches.m_volume.talvoVolumeLevelerAmount = 7;
  patches.m_volume.talvoVolumeLevelerInTarget = -20;
  patches.m_volume.talvoVolumeLevelerOutTarget = -20;

  // Each frequency count must equal its partner's. The targets and gains stay at 0 dB, which makes
  // the curves flat.
  eq.dynEqFreqBands = eq.dynEqTargetBands = eq.stdEqFreqBands = eq.stdEqGainBands = kOctaves;
  eq.dynEqAmount = 0.625f;

  patches.m_virtualSurround.virtualSurroundSpeakerAngle = 10;
  patches.m_virtualSurround.virtualSurroundSurroundBoost = 6;
  patches.m_peakLimiter.peakLimiterGain = 9;

  regulator.audioRegulatorFreqBands = regulator.audioRegulatorIsolateBands = kOctaves;
  regulator.audioRegulatorTPAmount = 1;
  for (std::uint32_t& bands : regulator.audioRegulatorThreshBands) bands = kOctaves;
  // Fills all 40 low thresholds, though only ten are counted. The high ones stay at 0 dB, the top
  // of their range.
  for (float& low : regulator.audioRegulatorThresh[0]) low = -12;

  optimizer.audioOptimizerOutChannels = 1;
  optimizer.audioOptimizerFreqBands = kOctaves;
  // Every channel's count must match audioOptimizerFreqBands, so all eight are set although only
  // one output channel is declared.
  for (std::uint32_t& bands : optimizer.audioOptimizerGainBands) bands = kOctaves;
  return patches;
}

}  // namespace talvo
