// How each of the host's switches and patch fields reaches a parameter of the root. Levels in dB and amounts
// from 0 to 1 go as sixteenths, frequencies as whole Hz.
#include <algorithm>

#include "host/engine.h"
#include "host/fixed_point.h"
#include "host/results.h"
#include "platform/platform.h"

namespace talvo {
namespace {

// For each channel its identifier and its gains, then an end mark.
constexpr size_t kLongestGainList = kMaxPatchChannels * (1 + kMaxPatchBands) + 1;

zr_fixed on_if(bool enable) { return enable ? TVX_FEATURE_ON : TVX_FEATURE_OFF; }

// The root then decides by the endpoint and the layouts.
zr_fixed auto_if(bool enable) { return enable ? TVX_FEATURE_AUTO : TVX_FEATURE_OFF; }

// Any non-zero flag becomes exactly 1, so 5 and -1 are both stored as 1. The signature has the
// shape of the float converters', so SetBands can take either.
void flag_array_to_int16(std::span<const int32_t> flags, int16_t* switches) {
  std::ranges::transform(flags, switches, [](int32_t flag) { return flag != 0; });
}

// A count too large for this comes out negative, and is refused all the same.
int32_t as_signed(uint32_t count) { return static_cast<int32_t>(count); }

}  // namespace

// Compares the value that zr_set returns with the one asked for. A clamped value is reported as
// E_FAIL but stays in force, as nothing here restores the previous one.
HRESULT CTalvoCirraEngine::SetExactly(zr_id id, int32_t value) {
  if (instance_ == nullptr) return E_NOINTERFACE;
  const zr_handle handle = zr_find(instance_, kRootHandle, id);
  return handle != 0 && zr_set(instance_, handle, 0, value) == value ? S_OK : E_FAIL;
}

// Nothing is read back here, so the caller cannot tell that a value was clamped.
HRESULT CTalvoCirraEngine::SetClamped(zr_id id, zr_fixed value) { return Write(id, {&value, 1}); }

// Detects clamping by reading the array back and comparing each element. `values` may hold at most
// kLongestGainList elements, the size of the read buffer. An absent engine is caught by Write
// before the handle is looked up.
HRESULT CTalvoCirraEngine::SetArray(zr_id id, std::span<const zr_fixed> values) {
  TALVO_RETURN_IF_FAILED(Write(id, values));
  std::array<zr_fixed, kLongestGainList> stored;
  const zr_handle handle = zr_find(instance_, kRootHandle, id);
  if (zr_get_bulk(instance_, handle, 0, values.size(), ZR_DATATYPE_SHORT, stored.data()) != ZR_OK) {
    return E_FAIL;
  }
  return std::equal(values.begin(), values.end(), stored.begin()) ? S_OK : E_INVALIDARG;
}

HRESULT CTalvoCirraEngine::Write(zr_id id, std::span<const zr_fixed> values) {
  if (instance_ == nullptr) return E_NOINTERFACE;
  const zr_handle handle = zr_find(instance_, kRootHandle, id);
  return zr_set_bulk(instance_, handle, 0, values.size(), ZR_DATATYPE_SHORT, values.data()) == ZR_OK ? S_OK
                                                                                                     : E_FAIL;
}

// Converts into a zeroed local array and sends only the first `count` elements. The count is
// checked first because both the patch array and the local one end at kMaxPatchBands.
template <class Value, class Convert>
HRESULT CTalvoCirraEngine::SetBands(zr_id id, const Value (&values)[kMaxPatchBands], uint32_t count,
                                    Convert convert) {
  if (count > kMaxPatchBands) return E_FAIL;
  std::array<zr_fixed, kMaxPatchBands> converted{};
  // The braces become the converter's own span type, so `convert` needs a concrete parameter type;
  // a generic lambda would not compile here.
  convert({values, count}, converted.data());
  return SetArray(id, {converted.data(), count});
}

HRESULT CTalvoCirraEngine::SetEndpoint(int32_t endpoint) { return SetExactly("endp", endpoint); }

HRESULT CTalvoCirraEngine::SetOutputChannelFormat(int32_t format) { return SetExactly("ocf", format); }

HRESULT CTalvoCirraEngine::SetGain(float stream_volume_db, float master_volume_db) {
  // The two volumes add up in dB: -6.5 and -3.25 give -9.75, sent as -156 sixteenths.
  return SetExactly("pstg", DbToQ4(stream_volume_db + master_volume_db));
}

HRESULT CTalvoCirraEngine::SetAudioOptimizerEnable(bool enable) {
  return SetExactly("aoon", auto_if(enable));
}
HRESULT CTalvoCirraEngine::SetVolumeMaximizerEnable(bool enable) {
  return SetExactly("vmon", auto_if(enable));
}
HRESULT CTalvoCirraEngine::SetVolumeLevelerEnable(bool enable) { return SetExactly("tvle", on_if(enable)); }
HRESULT CTalvoCirraEngine::SetGraphicEqEnable(bool enable) { return SetExactly("geon", on_if(enable)); }
HRESULT CTalvoCirraEngine::SetIntelligentEqEnable(bool enable) { return SetExactly("ieon", on_if(enable)); }
HRESULT CTalvoCirraEngine::SetDialogEnhancementEnable(bool enable) {
  return SetExactly("deon", on_if(enable));
}
HRESULT CTalvoCirraEngine::SetHeadphoneVirtualizerEnable(bool enable) {
  return SetExactly("vthe", auto_if(enable));
}
HRESULT CTalvoCirraEngine::SetVirtualSpeakerEnable(bool enable) {
  return SetExactly("vspe", auto_if(enable));
}
HRESULT CTalvoCirraEngine::SetNextGenSurroundEnable(bool enable) {
  return SetExactly("ngon", auto_if(enable));
}
HRESULT CTalvoCirraEngine::SetVisualizationEnable(bool enable) { return SetExactly("ven", on_if(enable)); }

// The peak limiter stays on without the regulator.
HRESULT CTalvoCirraEngine::SetAudioRegulatorEnable(bool enable) {
  return SetExactly("plmd", enable ? TVX_PLMD_AUTO : TVX_PLMD_PEAK_ONLY);
}

HRESULT CTalvoCirraEngine::SetAudioOptimizerData(const AudioOptimizerPatch& patch) {
  const uint32_t channels = patch.audioOptimizerOutChannels;
  const uint32_t bands = patch.audioOptimizerFreqBands;
  if (channels > kMaxPatchChannels) return E_INVALIDARG;
  // One table of frequencies serves all channels, so each channel in use must bring as many gains
  // as there are bands. Channels past the count are not looked at.
  for (uint32_t channel = 0; channel < channels; ++channel) {
    if (patch.audioOptimizerGainBands[channel] != bands) return E_INVALIDARG;
  }
  TALVO_RETURN_IF_FAILED(SetExactly("aocc", as_signed(channels)));
  TALVO_RETURN_IF_FAILED(SetExactly("aonb", as_signed(bands)));
  // Besides sending the frequencies, this refuses a band count above kMaxPatchBands. It must stay
  // ahead of the loop below, which relies on that limit to stay inside `list`.
  TALVO_RETURN_IF_FAILED(SetBands("aobf", patch.audioOptimizerFreq, bands, FloatArrayToInt16));

  std::array<zr_fixed, kLongestGainList> list;
  zr_fixed* end = list.data();
  // Two channels of three bands give an identifier, three gains, an identifier, three gains and
  // the end mark: nine values.
  for (uint32_t channel = 0; channel < channels; ++channel) {
    *end++ = kSpeakerIds[channel];
    DbArrayToQ4({patch.audioOptimizerGain[channel], bands}, end);
    end += bands;
  }
  *end++ = ZR_CHAN_EMPTY;
  return SetArray("aobg", {list.data(), end});
}

HRESULT CTalvoCirraEngine::SetAudioRegulatorData(const AudioRegulatorPatch& patch) {
  const uint32_t bands = patch.audioRegulatorFreqBands;
  const auto& [low_count, high_count] = patch.audioRegulatorThreshBands;
  const auto& [low_thresholds, high_thresholds] = patch.audioRegulatorThresh;
  if (patch.audioRegulatorIsolateBands != bands) return E_INVALIDARG;
  TALVO_RETURN_IF_FAILED(SetExactly("arnb", as_signed(bands)));
  TALVO_RETURN_IF_FAILED(SetBands("arbf", patch.audioRegulatorFreq, bands, FloatArrayToInt16));
  TALVO_RETURN_IF_FAILED(SetBands("arbi", patch.audioRegulatorIsolate, bands, flag_array_to_int16));
  TALVO_RETURN_IF_FAILED(SetBands("arbl", low_thresholds, low_count, DbArrayToQ4));
  TALVO_RETURN_IF_FAILED(SetBands("arbh", high_thresholds, high_count, DbArrayToQ4));
  // An overdrive or amount out of range is limited, whereas a clamped threshold above fails the
  // patch.
  TALVO_RETURN_IF_FAILED(SetClamped("arod", DbToQ4(patch.audioRegulatorOverdrive)));
  return SetClamped("artp", DbToQ4(patch.audioRegulatorTPAmount));
}

HRESULT CTalvoCirraEngine::SetVolumeMaximizerBoost(const PeakLimiterPatch& patch) {
  // A boost of 6 dB goes as 96. One outside the root's range is an error, and through the holder's
  // ConfigureFeatures it stops the engine from being created.
  return SetExactly("vmb", DbToQ4(patch.peakLimiterGain));
}

HRESULT CTalvoCirraEngine::SetVolumeData(const TalvoVolumePatch& patch) {
  // The leveler amount goes as a plain integer, unlike the levels after it, where -20 dB becomes
  // -320.
  TALVO_RETURN_IF_FAILED(SetExactly("tvla", as_signed(patch.talvoVolumeLevelerAmount)));
  TALVO_RETURN_IF_FAILED(SetExactly("tvli", DbToQ4(patch.talvoVolumeLevelerInTarget)));
  TALVO_RETURN_IF_FAILED(SetExactly("tvlo", DbToQ4(patch.talvoVolumeLevelerOutTarget)));
  TALVO_RETURN_IF_FAILED(SetExactly("tvmc", DbToQ4(patch.talvoVolumeModelerCalibration)));
  // The modeler's switch comes from the patch, so SetVolumeLevelerEnable does not write it.
  return SetExactly("tvme", on_if(patch.talvoVolumeModelerOnElseOff != 0));
}

HRESULT CTalvoCirraEngine::SetGraphicEqData(const EqPatch& patch) {
  const uint32_t bands = patch.stdEqFreqBands;
  // Both tests come before the first write, so a patch with mismatched counts leaves the engine's
  // settings as they were.
  if (patch.stdEqGainBands != bands || bands > kMaxPatchBands) return E_INVALIDARG;
  TALVO_RETURN_IF_FAILED(SetExactly("genb", as_signed(bands)));
  TALVO_RETURN_IF_FAILED(SetBands("gebf", patch.stdEqFreq, bands, FloatArrayToInt16));
  return SetBands("gebg", patch.stdEqGain, bands, DbArrayToQ4);
}

HRESULT CTalvoCirraEngine::SetIntelligentEqData(const EqPatch& patch) {
  const uint32_t bands = patch.dynEqFreqBands;
  if (patch.dynEqTargetBands != bands || bands > kMaxPatchBands) return E_INVALIDARG;
  TALVO_RETURN_IF_FAILED(SetExactly("ienb", as_signed(bands)));
  TALVO_RETURN_IF_FAILED(SetBands("iebf", patch.dynEqFreq, bands, FloatArrayToInt16));
  TALVO_RETURN_IF_FAILED(SetBands("iebt", patch.dynEqTarget, bands, DbArrayToQ4));
  // The conversion amounts to a scaling by 16, so it also suits an amount: 0.5 goes as 8.
  return SetClamped("iea", DbToQ4(patch.dynEqAmount));
}

HRESULT CTalvoCirraEngine::SetDialogEnhancementData(const DialogEnhancementPatch& patch) {
  TALVO_RETURN_IF_FAILED(SetClamped("dea", DbToQ4(patch.dialogEnhancmentCenter)));
  return SetClamped("ded", DbToQ4(patch.dialogEnhancementDucking));
}

// Reads the same surround boost as SetVirtualSpeakerData but writes it to a parameter of its own.
HRESULT CTalvoCirraEngine::SetHeadphoneVirtualizerData(const VirtualSurroundPatch& patch) {
  TALVO_RETURN_IF_FAILED(SetClamped("thsb", DbToQ4(patch.virtualSurroundSurroundBoost)));
  return SetClamped("thrg", DbToQ4(patch.virtualSurroundReverbGain));
}

HRESULT CTalvoCirraEngine::SetVirtualSpeakerData(const VirtualSurroundPatch& patch) {
  TALVO_RETURN_IF_FAILED(SetClamped("tssb", DbToQ4(patch.virtualSurroundSurroundBoost)));
  // The angle goes as a whole number, not in sixteenths.
  return SetClamped("tssa", FloatToInt16(patch.virtualSurroundSpeakerAngle));
}

// The upmixer takes no tuning.
HRESULT CTalvoCirraEngine::SetNextGenSurroundData(const NextGenSurroundPatch&) {
  // A missing engine is still reported, as by the other setters.
  return instance_ != nullptr ? S_OK : E_NOINTERFACE;
}

}  // namespace talvo
