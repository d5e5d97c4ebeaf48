// Talvo's two COM classes and their interfaces: all that a host needs to compile against.
//
// Call Initialize, Configure and StreamReset in that order, then ProcessAudio for every buffer. Calls on one
// object must not overlap. docs/integration.md is the guide.
#pragma once

#include <cstdint>

#include "talvo/com_types.h"
#include "talvo/patches.h"

namespace talvo {

inline constexpr GUID LIBID_TalvoDLLlib{
    0x099578DB, 0xB3EA, 0x48F5, {0xB0, 0xCC, 0x83, 0xF0, 0x1B, 0x4F, 0x01, 0xC4}};
inline constexpr CLSID CLSID_ClarovisTalvoCirraCoclass{
    0xBE24DBA0, 0x625F, 0x40AB, {0x92, 0xF4, 0x0D, 0x3C, 0x13, 0x23, 0x8A, 0xDE}};
inline constexpr CLSID CLSID_ClarovisTalvoSRCCoclass{
    0x7BDFE6E9, 0xF3D7, 0x4CF5, {0x96, 0x56, 0xEE, 0x37, 0xD3, 0x18, 0x03, 0x0C}};
inline constexpr IID IID_IClarovisAudioProcessor{
    0x298F7E89, 0xD534, 0x4197, {0xBE, 0xEA, 0xBE, 0xE2, 0xDA, 0x97, 0x97, 0xE5}};
inline constexpr IID IID_IClarovisTalvoCirra{
    0x68EE2A91, 0x5C0C, 0x4E83, {0xA2, 0x98, 0x1C, 0xAC, 0xDF, 0xF6, 0x3D, 0xAF}};
inline constexpr IID IID_IClarovisTalvoSampleRateConverter{
    0xB6EE1AD4, 0x40BF, 0x4D52, {0x9A, 0x94, 0x94, 0xBF, 0x7F, 0xEA, 0xF8, 0x0A}};
inline constexpr IID IID_IClarovisVersion{
    0xD03A3BAE, 0x583F, 0x43D7, {0x82, 0x6D, 0x06, 0x5B, 0xAC, 0x24, 0xFA, 0xD0}};

// A stream of interleaved 32-bit floats, laid out like the Windows structure of the same name. Only the
// channel count, the rate and the mask are read.
struct UNCOMPRESSEDAUDIOFORMAT {
  GUID guidFormatType;
  std::uint32_t dwSamplesPerFrame;
  std::uint32_t dwBytesPerSampleContainer;
  std::uint32_t dwValidBitsPerSample;
  float fFramesPerSecond;
  std::uint32_t dwChannelMask;  // speaker bits as in a WAV file; 0 means the usual ones for the count
};

enum CirraEffectiveEndpoint : std::int32_t {
  CirraEffectiveUnknown,  // audio is only copied
  CirraEffectiveInternalSpeakers,
  CirraEffectiveExternalSpeakers,
  CirraEffectiveHeadphones,
  CirraEffectiveSPDIF,
  CirraEffectiveHDMI,
  CirraEffectiveMaxEndpoints,
};

// Stored, but the masks that shape the processing are those given to StreamReset.
struct CirraEndpointDesc {
  std::uint32_t m_inChannelMask;
  std::uint32_t m_outChannelMask;
  std::uint32_t m_outSpeakersMask;
  std::uint32_t m_outSpeakerSizeMask;
};

// The features that the device offers: those whose flag is not 0. Initialize takes its address as lParam.
struct featureAvailability {
  std::uint32_t version;  // must be 0, or no feature is available
  std::uint32_t audioOptimizer;
  std::uint32_t audioRegulator;
  std::uint32_t volumeLeveler;
  std::uint32_t volumeMaximizer;
  std::uint32_t graphicEq;
  std::uint32_t intelligentEq;
  std::uint32_t nextGenSurround;
  std::uint32_t dialogEnhancement;
  std::uint32_t headphoneVirtualizer;
  std::uint32_t virtualSpeaker;
};

struct IClarovisAudioProcessor : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(UINT message, UINT_PTR wParam, LONG_PTR lParam) = 0;
  // Starts a new stream. This is where memory is taken.
  virtual HRESULT STDMETHODCALLTYPE StreamReset(const UNCOMPRESSEDAUDIOFORMAT* pInputFormat,
                                                const UNCOMPRESSEDAUDIOFORMAT* pOutputFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessAudio(const float* pInputData, float* pOutputData,
                                                 UINT numFrames) = 0;
  // Flushes the audio that is still on its way through.
  virtual HRESULT STDMETHODCALLTYPE BufferSilent() = 0;
};

struct IClarovisTalvoCirra : IClarovisAudioProcessor {
  // Stores the settings for the next StreamReset. Features run only with libLoad set and limitCirra clear.
  // pGlobalPatchEnables is four integers indexed by CirraGlobalTechnology. The volumes, in dB, are those that
  // the host applies after Talvo. The last two arguments are not read.
  virtual HRESULT STDMETHODCALLTYPE
  Configure(CirraEffectiveEndpoint effectiveEndpoint, const CirraEndpointDesc* pEndpointDesc,
            INT monoSpeakerFill, INT libLoad, INT limitCirra, const CirraPatchSet* pPatchSet,
            INT volumeEnable, INT enhancementEnable, INT virtualSurroundEnable, INT NGSurroundEnable,
            INT dynEQEnable, INT stdEQEnable, const INT* pGlobalPatchEnables, float endpointStreamVolume,
            float endpointMasterVolume, float volumeMaximizerTarget_db, const char metaData[256]) = 0;

  // These five act on the running stream. Only the volumes outlast the next StreamReset.
  virtual HRESULT STDMETHODCALLTYPE ChangeVolume(float endpointStreamVolume, float endpointMasterVolume) = 0;
  // EQTargetIndex goes with eEQTech: 0 neither equaliser, 1 the graphic one, 2 or more both.
  virtual HRESULT STDMETHODCALLTYPE ChangePresetPatchEnable(CirraPresetTechnology presetTech, INT enablePatch,
                                                            UINT EQTargetIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE ChangePresetPatchData(const CirraPresetPatchUnion* pPatchData) = 0;
  virtual HRESULT STDMETHODCALLTYPE ChangeGlobalPatchEnable(CirraGlobalTechnology globalTech,
                                                            INT enablePatch) = 0;
  virtual HRESULT STDMETHODCALLTYPE ChangeGlobalPatchData(const CirraGlobalPatchUnion* pPatchData) = 0;

  virtual HRESULT STDMETHODCALLTYPE GetLatencyFrames(UINT* pLatencyFrames) = 0;
  // *pNumberOfBands is the room in each array going in (20 is enough) and the bands written coming out, in
  // dB.
  virtual HRESULT STDMETHODCALLTYPE GetVisualizationData(INT* pNumberOfBands, float* pDisplayGains,
                                                         float* pDisplayExcitation) = 0;
  // Talvo counts no floating-point exceptions: the counts are always 0.
  virtual HRESULT STDMETHODCALLTYPE TestControl(INT getFPUExceptions, INT resetFPUExceptions,
                                                UINT* pExceptionCount, UINT* pUnderflowExceptionCount,
                                                UINT* pInvalidExceptionCount) = 0;
};

// Converts by a factor of 2 or 4, up or down, for one to eight channels. numFrames counts input frames.
struct IClarovisTalvoSampleRateConverter : IClarovisAudioProcessor {};

struct IClarovisVersion : IUnknown {
  // Needs a buffer of at least 64 bytes and writes four 32-bit words to it.
  virtual HRESULT STDMETHODCALLTYPE GetVersionInfo(UINT versionSize, BYTE* pOptVersion) = 0;
};

}  // namespace talvo
