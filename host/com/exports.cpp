// The four functions that make the library an in-process COM server. Nothing else is exported.
#include "host/com/module.h"

using talvo::CTalvoDllModule;

extern "C" {

HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  return CTalvoDllModule::GetClassObject(clsid, iid, object);
}

HRESULT DllCanUnloadNow() { return talvo::dll_module.GetLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT DllRegisterServer() { return CTalvoDllModule::RegisterServer(); }

HRESULT DllUnregisterServer() { return CTalvoDllModule::UnregisterServer(); }

}  // extern "C"
