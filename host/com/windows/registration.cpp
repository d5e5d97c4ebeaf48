// Puts the DLL's AppID, its two classes and its type library into the registry, and takes them out again. The
// scripts and the type library are resources of the DLL. The first failure ends either sequence.
#include <new>
#include <string>
#include <string_view>

#include "host/com/module.h"
#include "host/com/resource_ids.h"
#include "host/com/windows/registrar.h"
#include "host/results.h"
#include "talvo/client.h"

namespace talvo {
namespace {

constexpr wchar_t kAppId[] = L"{46B9035C-8D06-40A0-A44C-74207F10EA14}";
constexpr DWORD kLongestPath = 32768;  // characters, with the terminator

HRESULT last_error() { return HRESULT_FROM_WIN32(GetLastError()); }

// What is registered must not depend on the language of whoever registers it.
class SystemLocaleScope {
 public:
  SystemLocaleScope() { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;
  ~SystemLocaleScope() { SetThreadLocale(previous_); }

 private:
  const LCID previous_ = GetThreadLocale();
};

class Registration {
 public:
  HRESULT Register() {
    TALVO_RETURN_IF_FAILED(Open());
    TALVO_RETURN_IF_FAILED(UpdateRegistry(TALVO_APPID_SCRIPT, RegistryAction::kRegister));
    TALVO_RETURN_IF_FAILED(UpdateClasses(RegistryAction::kRegister));
    com_ptr<ITypeLib> library;
    TALVO_RETURN_IF_FAILED(LoadTypeLibrary(library));
    return RegisterTypeLib(library.get(), path_.data(), nullptr);
  }

  HRESULT Unregister() {
    TALVO_RETURN_IF_FAILED(Open());
    TALVO_RETURN_IF_FAILED(UpdateClasses(RegistryAction::kUnregister));
    TALVO_RETURN_IF_FAILED(UnregisterTypeLibrary());
    return UpdateRegistry(TALVO_APPID_SCRIPT, RegistryAction::kUnregister);
  }

 private:
  HRESULT Open() {
    constexpr DWORD kByAddress =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(kByAddress, kAppId, &dll_)) return last_error();
    path_.resize(kLongestPath);
    const DWORD length = GetModuleFileNameW(dll_, path_.data(), kLongestPath);
    if (length == 0) return last_error();
    path_.resize(length);
    AddCommonRGSReplacements();
    return S_OK;
  }

  void AddCommonRGSReplacements() {
    registrar_.AddReplacement(L"APPID", kAppId);
    registrar_.AddReplacement(L"MODULE", path_);
  }

  HRESULT UpdateRegistry(uint16_t script, RegistryAction action) const {
    const HRSRC resource = FindResourceW(dll_, MAKEINTRESOURCEW(script), L"REGISTRY");
    const HGLOBAL loaded = resource != nullptr ? LoadResource(dll_, resource) : nullptr;
    if (loaded == nullptr) return last_error();
    return registrar_.Run({static_cast<const char*>(LockResource(loaded)), SizeofResource(dll_, resource)},
                          action);
  }

  HRESULT UpdateClasses(RegistryAction action) const {
    for (const object_map_entry& entry : CTalvoDllModule::ObjectMap()) {
      TALVO_RETURN_IF_FAILED(UpdateRegistry(entry.registry_script, action));
    }
    return S_OK;
  }

  HRESULT LoadTypeLibrary(com_ptr<ITypeLib>& library) const {
    ITypeLib* loaded = nullptr;
    TALVO_RETURN_IF_FAILED(LoadTypeLibEx(path_.c_str(), REGKIND_NONE, &loaded));
    library.reset(loaded);
    return S_OK;
  }

  HRESULT UnregisterTypeLibrary() const {
    com_ptr<ITypeLib> library;
    TALVO_RETURN_IF_FAILED(LoadTypeLibrary(library));
    TLIBATTR* attributes = nullptr;
    TALVO_RETURN_IF_FAILED(library->GetLibAttr(&attributes));
    const HRESULT result = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum,
                                             attributes->wMinorVerNum, attributes->lcid, attributes->syskind);
    library->ReleaseTLibAttr(attributes);
    return result;
  }

  const SystemLocaleScope locale_;
  HMODULE dll_ = nullptr;
  std::wstring path_;
  ScriptRegistrar registrar_;
};

HRESULT run(HRESULT (Registration::*sequence)()) {
  try {
    return (Registration().*sequence)();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT CTalvoDllModule::RegisterServer() { return run(&Registration::Register); }

HRESULT CTalvoDllModule::UnregisterServer() { return run(&Registration::Unregister); }

}  // namespace talvo
