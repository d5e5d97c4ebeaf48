// The COM class that processes audio. Its methods check the host's pointers and the order of calls, flush
// denormals where audio or parameters are computed, and leave the rest to the context.
#pragma once

#include "host/context.h"
#include "host/version.h"
#include "talvo/talvo.h"

namespace talvo {

// Holds its context by value, so the processing state lives exactly as long as the object. The
// host calls Initialize before anything that depends on the context being ready.
class CTalvoCirraCOM : public IClarovisTalvoCirra, public TalvoVersion<0x0001'0003> {
 public:
  using DefaultInterface = IClarovisTalvoCirra;
  // Must stay the identifier of DefaultInterface, as the two describe one interface. It is a
  // reference to the IID, not a copy.
  static constexpr const IID& kDefaultIid = IID_IClarovisTalvoCirra;

  // Virtual, so that an object of a derived class can be destroyed through a pointer to this one.
  virtual ~CTalvoCirraCOM() = default;

  HRESULT STDMETHODCALLTYPE Initialize(UINT message, UINT_PTR wParam, LONG_PTR lParam) override;
  // Both formats must name the same rate. Their channel counts and masks are not compared here but
  // go to the context as two layouts.
  HRESULT STDMETHODCALLTYPE StreamReset(const UNCOMPRESSEDAUDIOFORMAT* pInputFormat,
                                        const UNCOMPRESSEDAUDIOFORMAT* pOutputFormat) override;
  HRESULT STDMETHODCALLTYPE ProcessAudio(const float* pInputData, float* pOutputData,
                                         UINT numFrames) override;
  HRESULT STDMETHODCALLTYPE BufferSilent() override;

  // The three pointers before the volumes must not be null, and the last two arguments are
  // ignored. A call before Initialize is refused whatever its arguments are.
  HRESULT STDMETHODCALLTYPE Configure(CirraEffectiveEndpoint effectiveEndpoint,
                                      const CirraEndpointDesc* pEndpointDesc, INT monoSpeakerFill,
                                      INT libLoad, INT limitCirra, const CirraPatchSet* pPatchSet,
                                      INT volumeEnable, INT enhancementEnable, INT virtualSurroundEnable,
                                      INT NGSurroundEnable, INT dynEQEnable, INT stdEQEnable,
                                      const INT* pGlobalPatchEnables, float endpointStreamVolume,
                                      float endpointMasterVolume, float, const char*) override;
  HRESULT STDMETHODCALLTYPE ChangeVolume(float endpointStreamVolume, float endpointMasterVolume) override;
  HRESULT STDMETHODCALLTYPE ChangePresetPatchEnable(CirraPresetTechnology presetTech, INT enablePatch,
                                                    UINT EQTargetIndex) override;
  HRESULT STDMETHODCALLTYPE ChangePresetPatchData(const CirraPresetPatchUnion* pPatchData) override;
  HRESULT STDMETHODCALLTYPE ChangeGlobalPatchEnable(CirraGlobalTechnology globalTech,
                                                    INT enablePatch) override;
  HRESULT STDMETHODCALLTYPE ChangeGlobalPatchData(const CirraGlobalPatchUnion* pPatchData) override;
  HRESULT STDMETHODCALLTYPE GetLatencyFrames(UINT* pLatencyFrames) override;
  HRESULT STDMETHODCALLTYPE GetVisualizationData(INT* pNumberOfBands, float* pDisplayGains,
                                                 float* pDisplayExcitation) override;
  // Does not depend on Initialize. If getFPUExceptions is nonzero, all three counters must be
  // given, and each is set to zero.
  HRESULT STDMETHODCALLTYPE TestControl(INT getFPUExceptions, INT, UINT* pExceptionCount,
                                        UINT* pUnderflowExceptionCount,
                                        UINT* pInvalidExceptionCount) override;

 private:
  // Calls a method of the context with denormals flushed, provided that Initialize has been called.
  template <class Method, class... Arguments>
  HRESULT CallGuarded(Method method, const Arguments&... arguments);

  // The class keeps no flag of its own for the order of calls; it asks this object each time.
  CTalvoCirraContext context_;
};

}  // namespace talvo
