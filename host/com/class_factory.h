// The factory of one COM class. It lives as long as the module, so a reference to it is a lock on the module.
#pragma once

#include <new>

#include "host/com/module.h"
#include "host/com/object.h"

namespace talvo {

template <class Class>
class ComClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(const IID& iid, void** object) override {
    return answer_query(iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return dll_module.Lock(); }
  ULONG STDMETHODCALLTYPE Release() override { return dll_module.Unlock(); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;

    auto* const created = new (std::nothrow) ComObject<Class>(outer);
    if (created == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = created->Inner().QueryInterface(iid, object);
    created->Inner().Release();
    return result;
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock ? dll_module.Lock() : dll_module.Unlock();
    return S_OK;
  }
};

}  // namespace talvo
