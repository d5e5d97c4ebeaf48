// The version interface that both COM classes offer.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/engine_holder.h"
#include "talvo/talvo.h"

namespace talvo {

// Writes four words, each a pair of 16-bit numbers: the record's version, the engine's revision and build,
// the engine's major and minor version, and the class's own.
template <uint32_t ClassVersion>
class TalvoVersion : public IClarovisVersion {
 public:
  HRESULT STDMETHODCALLTYPE GetVersionInfo(UINT versionSize, BYTE* pOptVersion) override {
    constexpr UINT kSmallestBuffer = 64;
    constexpr build_version kEngine = CTalvoCirraEngineHolder::GetBuildVersion();
    constexpr uint32_t kWords[] = {0x0001'0000, kEngine.revision << 16 | kEngine.build,
                                   kEngine.major << 16 | kEngine.minor, ClassVersion};
    if (pOptVersion == nullptr || versionSize < kSmallestBuffer) return E_INVALIDARG;
    std::memcpy(pOptVersion, kWords, sizeof kWords);
    return S_OK;
  }
};

}  // namespace talvo
