/*
 * Turns calls through the COM interface into calls on a single context, with the host's INT
 * switches made bool and its structure pointers made references. Initialize comes first: the
 * methods that ask the context whether it is initialised answer APOERR_NOT_INITIALIZED until then.
 * Calls that change the stream, the volume or a patch share one guarded path, while the audio
 * calls set up their own guard.
 */
#include "host/processing_object.h"

#include <algorithm>

#include "host/denormals.h"

namespace talvo {
namespace {

using Context = CTalvoCirraContext;

stream_layout layout_of(const UNCOMPRESSEDAUDIOFORMAT& format) {
  return {format.dwSamplesPerFrame, format.dwChannelMask};
}

}  // namespace

// Takes a pointer to a member of the context, so one body serves all the forwarded calls. The
// guard is a local and therefore stays in place until the context's method has returned. A refused
// call returns before the guard exists. The definition can live in this source file because the
// template is private and used only here.
template <class Method, class... Arguments>
HRESULT CTalvoCirraCOM::CallGuarded(Method method, const Arguments&... arguments) {
  if (!context_.IsInitialised()) return APOERR_NOT_INITIALIZED;
  const fp_guard guard(kFlushDenormals);
  return (context_.*method)(arguments...);
}

// The host passes the address of a featureAvailability as an integer. Zero is the only bad value
// that can be recognised, so the caller must vouch for any other. The message and wParam are
// ignored.
HRESULT CTalvoCirraCOM::Initialize(UINT, UINT_PTR, LONG_PTR lParam) {
  if (lParam == 0) return E_INVALIDARG;
  return context_.Initialize(*reinterpret_cast<const featureAvailability*>(lParam));
}

HRESULT CTalvoCirraCOM::StreamReset(const UNCOMPRESSEDAUDIOFORMAT* pInputFormat,
                                    const UNCOMPRESSEDAUDIOFORMAT* pOutputFormat) {
  if (pInputFormat == nullptr || pOutputFormat == nullptr) return E_INVALIDARG;
  // A rate that differs from the other, and one that is no rate, are refused before anything else.
  const float rate = pInputFormat->fFramesPerSecond;
  // A NaN rate is refused too, because it differs even from itself. The cast below therefore sees
  // only rates that is_stream_rate accepts.
  if (rate != pOutputFormat->fFramesPerSecond || !is_stream_rate(rate)) return E_INVALIDARG;
  return CallGuarded(&Context::StreamReset, static_cast<uint32_t>(rate), layout_of(*pInputFormat),
                     layout_of(*pOutputFormat));
}

HRESULT CTalvoCirraCOM::ProcessAudio(const float* pInputData, float* pOutputData, UINT numFrames) {
  // The guard is made here rather than through CallGuarded, so the result for a context that is
  // not initialised is whatever the context itself returns.
  const fp_guard guard(kFlushDenormals);
  return context_.ProcessAudio(pInputData, pOutputData, numFrames);
}

HRESULT CTalvoCirraCOM::BufferSilent() {
  const fp_guard guard(kFlushDenormals);
  return context_.BufferSilent();
}

HRESULT CTalvoCirraCOM::Configure(CirraEffectiveEndpoint effectiveEndpoint,
                                  const CirraEndpointDesc* pEndpointDesc, INT monoSpeakerFill, INT libLoad,
                                  INT limitCirra, const CirraPatchSet* pPatchSet, INT volumeEnable,
                                  INT enhancementEnable, INT virtualSurroundEnable, INT NGSurroundEnable,
                                  INT dynEQEnable, INT stdEQEnable, const INT* pGlobalPatchEnables,
                                  float endpointStreamVolume, float endpointMasterVolume, float,
                                  const char*) {
  if (!context_.IsInitialised()) return APOERR_NOT_INITIALIZED;
  if (pEndpointDesc == nullptr || pPatchSet == nullptr || pGlobalPatchEnables == nullptr) return E_INVALIDARG;

  // Any nonzero switch counts as on, so 1 and -1 mean the same. The interface's dynEQEnable drives
  // the intelligent equaliser and stdEQEnable the graphic one. Designated initialisers must follow
  // the order in which the fields are declared, so reordering the structure means reordering this
  // list.
  stored_configuration configuration{
      .endpoint = effectiveEndpoint,
      .endpoint_description = *pEndpointDesc,
      .mono_speaker_fill = monoSpeakerFill != 0,
      .library_load = libLoad != 0,
      .limit = limitCirra != 0,
      .stream_volume_db = endpointStreamVolume,
      .master_volume_db = endpointMasterVolume,
      .patches = *pPatchSet,
      .enables = {.volume = volumeEnable != 0,
                  .enhancement = enhancementEnable != 0,
                  .virtual_surround = virtualSurroundEnable != 0,
                  .next_gen_surround = NGSurroundEnable != 0,
                  .intelligent_eq = dynEQEnable != 0,
                  .graphic_eq = stdEQEnable != 0},
  };
  // The pointer comes without a length. The host must supply at least as many INTs as
  // global_enables has elements, because that many are read.
  std::copy_n(pGlobalPatchEnables, configuration.global_enables.size(), configuration.global_enables.begin());
  return context_.Configure(configuration);
}

HRESULT CTalvoCirraCOM::ChangeVolume(float endpointStreamVolume, float endpointMasterVolume) {
  return CallGuarded(&Context::ChangeVolume, endpointStreamVolume, endpointMasterVolume);
}

HRESULT CTalvoCirraCOM::ChangePresetPatchEnable(CirraPresetTechnology presetTech, INT enablePatch,
                                                UINT EQTargetIndex) {
  return CallGuarded(&Context::ChangePresetPatchEnable, presetTech, enablePatch != 0, EQTargetIndex);
}

// The pointer is tested before CallGuarded asks about the context, so null gives E_INVALIDARG even
// before Initialize. Configure and the two getters test in the opposite order.
HRESULT CTalvoCirraCOM::ChangePresetPatchData(const CirraPresetPatchUnion* pPatchData) {
  return pPatchData == nullptr ? E_INVALIDARG : CallGuarded(&Context::ChangePresetPatchData, *pPatchData);
}

HRESULT CTalvoCirraCOM::ChangeGlobalPatchEnable(CirraGlobalTechnology globalTech, INT enablePatch) {
  return CallGuarded(&Context::ChangeGlobalPatchEnable, globalTech, enablePatch != 0);
}

HRESULT CTalvoCirraCOM::ChangeGlobalPatchData(const CirraGlobalPatchUnion* pPatchData) {
  return pPatchData == nullptr ? E_INVALIDARG : CallGuarded(&Context::ChangeGlobalPatchData, *pPatchData);
}

HRESULT CTalvoCirraCOM::GetLatencyFrames(UINT* pLatencyFrames) {
  if (!context_.IsInitialised()) return APOERR_NOT_INITIALIZED;
  if (pLatencyFrames == nullptr) return E_INVALIDARG;
  *pLatencyFrames = context_.GetLatencyFrames();
  return S_OK;
}

HRESULT CTalvoCirraCOM::GetVisualizationData(INT* pNumberOfBands, float* pDisplayGains,
                                             float* pDisplayExcitation) {
  if (!context_.IsInitialised()) return APOERR_NOT_INITIALIZED;
  if (pNumberOfBands == nullptr) return E_INVALIDARG;
  // Only the band count is required here; the two arrays are handed on even if they are null.
  return context_.GetVisualizationData(*pNumberOfBands, pDisplayGains, pDisplayExcitation);
}

HRESULT CTalvoCirraCOM::TestControl(INT getFPUExceptions, INT, UINT* pExceptionCount,
                                    UINT* pUnderflowExceptionCount, UINT* pInvalidExceptionCount) {
  // Without a request the call succeeds, leaves the counters unwritten and accepts null for them.
  if (getFPUExceptions == 0) return S_OK;
  if (pExceptionCount == nullptr || pUnderflowExceptionCount == nullptr ||
      pInvalidExceptionCount == nullptr) {
    return E_INVALIDARG;
  }
  *pExceptionCount = *pUnderflowExceptionCount = *pInvalidExceptionCount = 0;
  return S_OK;
}

}  // namespace talvo
