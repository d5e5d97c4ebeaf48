#include "host/converter_object.h"

#include "host/denormals.h"
#include "host/results.h"
#include "host/stream_format.h"

namespace talvo {
namespace {

uint32_t whole_rate(const UNCOMPRESSEDAUDIOFORMAT& format) {
  return static_cast<uint32_t>(usable_rate(format.fFramesPerSecond));
}

}  // namespace

HRESULT CTalvoSRC::Initialize(UINT, UINT_PTR, LONG_PTR) { return to_hresult(filter_.Init()); }

HRESULT CTalvoSRC::StreamReset(const UNCOMPRESSEDAUDIOFORMAT* pInputFormat,
                               const UNCOMPRESSEDAUDIOFORMAT* pOutputFormat) {
  if (pInputFormat == nullptr || pOutputFormat == nullptr) return E_INVALIDARG;
  const uint32_t channels = pInputFormat->dwSamplesPerFrame;
  if (channels != pOutputFormat->dwSamplesPerFrame) return E_INVALIDARG;
  return to_hresult(filter_.Setup(whole_rate(*pInputFormat), whole_rate(*pOutputFormat), channels));
}

HRESULT CTalvoSRC::ProcessAudio(const float* pInputData, float* pOutputData, UINT numFrames) {
  // Only a call that converts something reads and writes the buffers.
  if (numFrames > 0 && filter_.Accepts(numFrames) && (pInputData == nullptr || pOutputData == nullptr)) {
    return E_INVALIDARG;
  }
  const fp_guard guard(kFlushDenormals);
  uint32_t produced = 0;
  return to_hresult(filter_.Process(pInputData, pOutputData, FilterSide::kInput, numFrames, produced));
}

}  // namespace talvo
