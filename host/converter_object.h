// The COM class that offers the sample-rate converter on its own.
#pragma once

#include "host/src_filters.h"
#include "host/version.h"
#include "talvo/talvo.h"

namespace talvo {

class CTalvoSRC : public IClarovisTalvoSampleRateConverter, public TalvoVersion<0x0001'0000> {
 public:
  using DefaultInterface = IClarovisTalvoSampleRateConverter;
  static constexpr const IID& kDefaultIid = IID_IClarovisTalvoSampleRateConverter;

  virtual ~CTalvoSRC() = default;

  HRESULT STDMETHODCALLTYPE Initialize(UINT, UINT_PTR, LONG_PTR) override;
  HRESULT STDMETHODCALLTYPE StreamReset(const UNCOMPRESSEDAUDIOFORMAT* pInputFormat,
                                        const UNCOMPRESSEDAUDIOFORMAT* pOutputFormat) override;
  HRESULT STDMETHODCALLTYPE ProcessAudio(const float* pInputData, float* pOutputData,
                                         UINT numFrames) override;
  HRESULT STDMETHODCALLTYPE BufferSilent() override { return S_OK; }

 private:
  CTSRCInterface filter_;
};

}  // namespace talvo
