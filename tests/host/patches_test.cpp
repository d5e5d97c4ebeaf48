// Patches through the interface: which are refused, and how changes in mid-stream compare with Configure.
#include <gmock/gmock.h>

#include <cmath>
#include <variant>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

struct patch_case {
  std::variant<CirraPresetTechnology, CirraGlobalTechnology> technology;
  const char* text;
  void (*edit)(CirraPatchSet&);
  HRESULT expected;
};

#define EDIT(patch, statement) \
#statement, [](CirraPatchSet& all) { auto& p = all.patch; statement; }

const patch_case kPatches[] = {
    {eVolumeTech, EDIT(m_volume, p.talvoVolumeLevelerAmount = 10), S_OK},
    {eVolumeTech, EDIT(m_volume, p.talvoVolumeLevelerAmount = 11), E_FAIL},
    {eVolumeTech, EDIT(m_volume, p.talvoVolumeLevelerAmount = 65536), E_FAIL},
    {eVolumeTech, EDIT(m_volume, p.talvoVolumeLevelerInTarget = NAN), E_FAIL},
    {eEnhancementTech, EDIT(m_dialogEnhancement, p.dialogEnhancmentCenter = INFINITY), S_OK},
    {eVirtualSurroundTech, EDIT(m_virtualSurround, p.virtualSurroundSpeakerAngle = NAN), S_OK},
    {eEQTech, EDIT(m_EQ, p.stdEqGain[9] = -36), S_OK},
    {eEQTech, EDIT(m_EQ, p.stdEqGain[10] = NAN), S_OK},
    {eEQTech, EDIT(m_EQ, p.stdEqGain[9] = 4096), E_INVALIDARG},
    {eEQTech, EDIT(m_EQ, p.dynEqFreq[0] = 65536 + 32), E_INVALIDARG},
    {eEQTech, EDIT(m_EQ, p.stdEqGainBands = 9), E_INVALIDARG},
    {eEQTech, EDIT(m_EQ, p.dynEqTargetBands = 9), E_INVALIDARG},
    {eEQTech, EDIT(m_EQ, p.stdEqFreqBands = p.stdEqGainBands = 41), E_INVALIDARG},
    {eEQTech, EDIT(m_EQ, p.dynEqFreqBands = p.dynEqTargetBands = 0), E_FAIL},
    {ePeakLimiterTech, EDIT(m_peakLimiter, p.peakLimiterGain = 4096), E_FAIL},
    {eAudioRegulatorTech, EDIT(m_audioRegulator, p.audioRegulatorThreshBands[0] = 0), S_OK},
    {eAudioRegulatorTech, EDIT(m_audioRegulator, p.audioRegulatorThreshBands[1] = 41), E_FAIL},
    {eAudioRegulatorTech, EDIT(m_audioRegulator, p.audioRegulatorThresh[1][0] = 1), E_INVALIDARG},
    {eAudioRegulatorTech, EDIT(m_audioRegulator, p.audioRegulatorIsolateBands = 9), E_INVALIDARG},
    {eAudioOptimizerTech, EDIT(m_audioOptimizer, p.audioOptimizerOutChannels = 0), S_OK},
    {eAudioOptimizerTech, EDIT(m_audioOptimizer, p.audioOptimizerOutChannels = 9), E_INVALIDARG},
    {eAudioOptimizerTech, EDIT(m_audioOptimizer, p.audioOptimizerGainBands[0] = 9), E_INVALIDARG},
    {eAudioOptimizerTech,
     EDIT(m_audioOptimizer, p.audioOptimizerFreqBands = p.audioOptimizerGainBands[0] = ~0u), E_FAIL},
};

TEST(Patches, WhatIsRefusedInMidStreamAlsoFailsStreamResetThoughTheFeatureIsOff) {
  for (const patch_case& row : kPatches) {
    SCOPED_TRACE(row.text);
    module_settings settings;
    module_rig module(settings);
    row.edit(settings.patches);
    const auto change = [&](auto technology) { return module.change_patch(technology, settings.patches); };
    EXPECT_EQ(std::visit(change, row.technology), row.expected);
    EXPECT_EQ(configure(*module, settings), S_OK);
    EXPECT_EQ(stream_reset(*module, settings), row.expected == S_OK ? S_OK : E_FAIL);
  }
}

}  // namespace
}  // namespace talvo::test
