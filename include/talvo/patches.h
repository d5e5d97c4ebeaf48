// The tuning data that a host hands to Talvo, one patch for each feature. The layouts are fixed: the type
// library describes the same bytes. No patch's structVersion is interpreted.
#pragma once

#include <cstdint>

namespace talvo {

inline constexpr std::uint32_t kMaxPatchBands = 40;
inline constexpr std::uint32_t kMaxPatchChannels = 8;

struct TalvoVolumePatch {
  std::uint32_t structVersion;
  std::uint32_t talvoVolumeLevelerAmount;    // 0 to 10
  std::int32_t talvoVolumeLevelerOnElseOff;  // not read: the feature's enable switches the leveller
  std::int32_t talvoVolumeModelerOnElseOff;
  float talvoVolumeLevelerInTarget;     // dB, -40 to 0
  float talvoVolumeLevelerOutTarget;    // dB, -40 to 0
  float talvoVolumeModelerCalibration;  // dB, -20 to 20
};

struct DialogEnhancementPatch {
  std::uint32_t structVersion;
  float dialogEnhancmentCenter;    // the amount, 0 to 1
  float dialogEnhancementDucking;  // of the channels without dialog, 0 to 1
};

// "dyn" is the intelligent equaliser and "std" the graphic one.
struct EqPatch {
  std::uint32_t structVersion;
  std::uint32_t dynEqFreqBands;       // 1 to 40
  std::uint32_t dynEqTargetBands;     // must equal dynEqFreqBands
  float dynEqAmount;                  // 0 to 1
  std::uint32_t stdEqFreqBands;       // 1 to 40
  std::uint32_t stdEqGainBands;       // must equal stdEqFreqBands
  float dynEqFreq[kMaxPatchBands];    // Hz, 20 to 20000
  float dynEqTarget[kMaxPatchBands];  // dB, -30 to 30
  float stdEqFreq[kMaxPatchBands];    // Hz, 20 to 20000
  float stdEqGain[kMaxPatchBands];    // dB, -36 to 36
};

struct VirtualSurroundPatch {
  std::uint32_t structVersion;
  float virtualSurroundSpeakerAngle;   // degrees, 5 to 30; speakers only
  float virtualSurroundSurroundBoost;  // dB, 0 to 6
  float virtualSurroundReverbGain;     // dB, -130 to 12; headphones only
};

struct NextGenSurroundPatch {
  std::uint32_t structVersion;
};

struct PeakLimiterPatch {
  std::uint32_t structVersion;
  float peakLimiterGain;  // the volume maximiser's boost in dB, 0 to 12
};

struct AudioRegulatorPatch {
  std::uint32_t structVersion;
  std::uint32_t audioRegulatorFreqBands;               // 1 to 40
  std::uint32_t audioRegulatorThreshBands[2];          // how many low and high thresholds, 0 to 40
  std::uint32_t audioRegulatorIsolateBands;            // must equal audioRegulatorFreqBands
  float audioRegulatorOverdrive;                       // dB, 0 to 12
  float audioRegulatorTPAmount;                        // timbre preservation, 0 to 1
  float audioRegulatorFreq[kMaxPatchBands];            // Hz, 20 to 20000
  float audioRegulatorThresh[2][kMaxPatchBands];       // low, then high; dB, -130 to 0
  std::int32_t audioRegulatorIsolate[kMaxPatchBands];  // isolated if not 0
};

struct AudioOptimizerPatch {
  std::uint32_t structVersion;
  std::uint32_t audioOptimizerOutChannels;                      // 0 to 8
  std::uint32_t audioOptimizerFreqBands;                        // 1 to 40
  std::uint32_t audioOptimizerGainBands[kMaxPatchChannels];     // each must equal audioOptimizerFreqBands
  float audioOptimizerFreq[kMaxPatchBands];                     // Hz, 20 to 20000
  float audioOptimizerGain[kMaxPatchChannels][kMaxPatchBands];  // dB, -30 to 30
};

struct CirraPatchSet {
  TalvoVolumePatch m_volume;
  DialogEnhancementPatch m_dialogEnhancement;
  EqPatch m_EQ;
  VirtualSurroundPatch m_virtualSurround;
  NextGenSurroundPatch m_NGSurround;
  PeakLimiterPatch m_peakLimiter;
  AudioRegulatorPatch m_audioRegulator;
  AudioOptimizerPatch m_audioOptimizer;
};

// The features that follow the listener's taste.
enum CirraPresetTechnology : std::int32_t {
  ePresetNoTech,
  eVolumeTech,
  eEnhancementTech,
  eEQTech,
  eVirtualSurroundTech,
  eNGSurroundTech,
  eNumberCirraPresetTechnologies,
};

// The features that are tuned to the device.
enum CirraGlobalTechnology : std::int32_t {
  eGlobalNoTech,
  ePeakLimiterTech,  // the volume maximiser; the limiter itself is always on
  eAudioRegulatorTech,
  eAudioOptimizerTech,
  eNumberCirraGlobalTechnologies,
};

struct CirraPresetPatchUnion {
  CirraPresetTechnology m_presetTech;
  union {
    TalvoVolumePatch m_volume;
    DialogEnhancementPatch m_dialogEnhancement;
    EqPatch m_EQ;
    VirtualSurroundPatch m_virtualSurround;
    NextGenSurroundPatch m_NGSurround;
  } m_patch;
};

struct CirraGlobalPatchUnion {
  CirraGlobalTechnology m_globalTech;
  union {
    PeakLimiterPatch m_peakLimiter;
    AudioRegulatorPatch m_audioRegulator;
    AudioOptimizerPatch m_audioOptimizer;
  } m_patch;
};

}  // namespace talvo
