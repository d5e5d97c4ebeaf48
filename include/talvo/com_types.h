// The part of COM that Talvo's interfaces rest on. Windows supplies it. Elsewhere these few types stand in,
// with the same values and the same order of methods, in the native calling convention.
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <olectl.h>

#else

#include <cstdint>

#define STDMETHODCALLTYPE

using HRESULT = std::int32_t;
using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;

// The fields add up to 16 bytes without padding, the size of a GUID on Windows.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return false;
    }
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
  }
  friend constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
};
using IID = GUID;
using CLSID = GUID;

inline constexpr HRESULT S_OK = 0;
// A success code although it is not 0, so test results with SUCCEEDED or FAILED rather than
// against S_OK.
inline constexpr HRESULT S_FALSE = 1;
// The top bit marks a failure. The cast turns the unsigned literal into a negative HRESULT, and
// FAILED relies on that sign.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);

constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }
constexpr bool FAILED(HRESULT result) { return result < 0; }

inline constexpr IID IID_IUnknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Differs from IID_IUnknown only in Data1.
inline constexpr IID IID_IClassFactory{1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The order of declaration fixes the vtable slots that callers use, so methods must not be
// reordered or inserted. A virtual destructor would add slots as well; objects end through Release
// instead.
struct IUnknown {
  // By COM's rules, success hands the caller a new reference that it must release.
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

// Its methods take the slots directly after IUnknown's three.
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
  // By COM's rules, a lock keeps the library loaded even while no object exists.
  virtual HRESULT LockServer(BOOL lock) = 0;
};

extern "C" {
// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// from a build that hides symbols.
[[gnu::visibility("default")]] HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object);
// By COM's rules, S_OK allows unloading and S_FALSE forbids it; both pass SUCCEEDED, so compare
// with S_OK.
[[gnu::visibility("default")]] HRESULT DllCanUnloadNow();
[[gnu::visibility("default")]] HRESULT DllRegisterServer();
[[gnu::visibility("default")]] HRESULT DllUnregisterServer();
}

#endif

// The result of a call that needs Initialize first. Windows has it only in its audio-processing headers.
#ifndef APOERR_NOT_INITIALIZED
#define APOERR_NOT_INITIALIZED static_cast<HRESULT>(0x887D0002)
#endif
