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

// Only the engine reads the patches, so where it does not run even a zeroed set, which is invalid, passes.
TEST(Patches, OnlyAStreamThroughTheEngineChecksThem) {
  const struct {
    module_settings settings;
    HRESULT expected;
  } kStreams[] = {
      {{}, E_FAIL},
      {{.library_load = false}, S_OK},
      {{.limit = true}, S_OK},
      {{.endpoint = CirraEffectiveUnknown}, S_OK},
      {{.rate_hz = 24000}, S_OK},
  };
  for (size_t row = 0; row < std::size(kStreams); ++row) {
    module_settings settings = kStreams[row].settings;
    settings.patches = {};
    const com_ptr<IClarovisTalvoCirra> processor = create_processor();
    ASSERT_EQ(initialize(*processor, settings), S_OK);
    ASSERT_EQ(configure(*processor, settings), S_OK);
    EXPECT_EQ(stream_reset(*processor, settings), kStreams[row].expected) << "row " << row;
  }
}

// Loud and uneven 5.1, which every feature has reason to change.
samples heard(module_rig& module) {
  constexpr size_t kFrames = 6000;
  static const samples input = interleave({pink_noise(kFrames, 48000, -12, 1),
                                           pink_noise(kFrames, 48000, -12, 2),
                                           pink_noise(kFrames, 48000, -8, 3),
                                           {},
                                           white_noise(kFrames, -30, 4),
                                           white_noise(kFrames, -30, 5)});
  return module.process(input);
}

samples heard(const module_settings& settings) {
  module_rig module(settings);
  return heard(module);
}

module_settings tuned_speakers() {
  module_settings settings =
      with_every_feature({.endpoint = CirraEffectiveInternalSpeakers, .input = kLayout51});
  CirraPatchSet& patches = settings.patches;
  patches.m_volume.talvoVolumeLevelerOutTarget = -15;
  patches.m_EQ.stdEqGain[4] = patches.m_EQ.dynEqTarget[6] = 6;
  patches.m_virtualSurround.virtualSurroundSpeakerAngle = 20;
  patches.m_peakLimiter.peakLimiterGain = 3;
  patches.m_audioRegulator.audioRegulatorThresh[0][3] = -50;
  patches.m_audioRegulator.audioRegulatorThresh[1][3] = -40;
  patches.m_audioOptimizer.audioOptimizerGain[0][7] = -6;
  return settings;
}

TEST(Patches, ChangesBeforeTheFirstBlockSoundLikeConfigureAndIgnoreAvailability) {
  const module_settings tuned = tuned_speakers();
  const module_settings plain{.endpoint = tuned.endpoint, .input = tuned.input, .available = {}};
  module_rig module(plain);
  for (const auto technology :
       {eVolumeTech, eEnhancementTech, eEQTech, eVirtualSurroundTech, eNGSurroundTech}) {
    EXPECT_EQ(module->ChangePresetPatchEnable(technology, 1, 2), S_OK);
    EXPECT_EQ(module.change_patch(technology, tuned.patches), S_OK);
  }
  for (const auto technology : {ePeakLimiterTech, eAudioRegulatorTech, eAudioOptimizerTech}) {
    EXPECT_EQ(module->ChangeGlobalPatchEnable(technology, 1), S_OK);
    EXPECT_EQ(module.change_patch(technology, tuned.patches), S_OK);
  }
  EXPECT_EQ(heard(module), heard(tuned));

  ASSERT_EQ(stream_reset(*module, plain), S_OK);
  EXPECT_EQ(heard(module), heard(plain)) << "the changes must not outlast the stream";
}

TEST(Patches, EachRunTimeSwitchActsOnItsOwnFeature) {
  using settings = module_settings;
  const struct {
    void (*change)(IClarovisTalvoCirra&);
    std::vector<bool settings::*> switched_off;
  } kSwitches[] = {
      {[](auto& p) { p.ChangePresetPatchEnable(eVolumeTech, 0, 0); }, {&settings::leveller}},
      {[](auto& p) { p.ChangePresetPatchEnable(eEnhancementTech, 0, 0); }, {&settings::dialog}},
      {[](auto& p) { p.ChangePresetPatchEnable(eEQTech, 1, 1); }, {&settings::intelligent_eq}},
      {[](auto& p) { p.ChangePresetPatchEnable(eEQTech, 1, 0); },
       {&settings::intelligent_eq, &settings::graphic_eq}},
      {[](auto& p) { p.ChangePresetPatchEnable(eEQTech, 0, 2); },
       {&settings::intelligent_eq, &settings::graphic_eq}},
      {[](auto& p) { p.ChangePresetPatchEnable(eVirtualSurroundTech, 0, 0); }, {&settings::virtual_surround}},
      {[](auto& p) { p.ChangePresetPatchEnable(eNGSurroundTech, 0, 0); }, {&settings::upmix}},
      {[](auto& p) { p.ChangeGlobalPatchEnable(ePeakLimiterTech, 0); }, {&settings::maximiser}},
      {[](auto& p) { p.ChangeGlobalPatchEnable(eAudioRegulatorTech, 0); }, {&settings::regulator}},
      {[](auto& p) { p.ChangeGlobalPatchEnable(eAudioOptimizerTech, 0); }, {&settings::optimiser}},
  };
  const samples with_all = heard(tuned_speakers());
  for (const auto& row : kSwitches) {
    SCOPED_TRACE(&row - kSwitches);
    settings without = tuned_speakers();
    module_rig module(without);
    row.change(*module);
    for (bool settings::*feature : row.switched_off) without.*feature = false;
    const samples changed = heard(module);
    EXPECT_EQ(changed, heard(without));
    EXPECT_NE(changed, with_all);
  }
}

TEST(Patches, TheRunTimeSurroundSwitchLeavesHeadphonesAlone) {
  const module_settings settings{
      .endpoint = CirraEffectiveHeadphones, .input = kLayout51, .virtual_surround = true};
  module_rig module(settings);
  EXPECT_EQ(module->ChangePresetPatchEnable(eVirtualSurroundTech, 0, 0), S_OK);
  EXPECT_EQ(heard(module), heard(settings));
}

TEST(Patches, ASecondInitializeKeepsTheFirstAvailability) {
  const module_settings settings = tuned_speakers();
  module_rig module(settings);
  EXPECT_EQ(initialize(*module, {.available = {}}), S_OK);
  ASSERT_EQ(stream_reset(*module, settings), S_OK);
  EXPECT_EQ(heard(module), heard(settings));
}

TEST(Patches, TheVolumesOutlastTheStream) {
  module_settings settings = tuned_speakers();
  module_rig module(settings);
  const samples at_full_volume = heard(module);
  EXPECT_EQ(module->ChangeVolume(-30, 5), S_OK);
  ASSERT_EQ(stream_reset(*module, settings), S_OK);
  settings.stream_volume_db = -30;
  settings.master_volume_db = 20;  // clamped to 0, as the 5 was
  const samples lowered = heard(module);
  EXPECT_EQ(lowered, heard(settings));
  EXPECT_NE(lowered, at_full_volume);
}

}  // namespace
}  // namespace talvo::test
