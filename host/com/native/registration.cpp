// Only Windows has a registry.
#include "host/com/module.h"

namespace talvo {

HRESULT CTalvoDllModule::RegisterServer() { return E_NOTIMPL; }

HRESULT CTalvoDllModule::UnregisterServer() { return E_NOTIMPL; }

}  // namespace talvo
