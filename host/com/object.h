// Makes a COM object of a class that implements its default interface and IClarovisVersion, all but IUnknown.
//
// The interfaces pass their IUnknown calls to a controller. For an aggregated object that is the outer
// object; otherwise it is the object's own inner unknown, which keeps the reference count in either case.
#pragma once

#include <atomic>

#include "host/com/module.h"
#include "talvo/talvo.h"

namespace talvo {

// Ends a QueryInterface: hands out a reference to `found`, which is null if the interface is not offered.
inline HRESULT answer_query(IUnknown* found, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = found;
  if (found == nullptr) return E_NOINTERFACE;
  found->AddRef();
  return S_OK;
}

template <class Class>
class ComObject final : public Class {
 public:
  // The creator holds one reference, on Inner().
  explicit ComObject(IUnknown* outer) : controller_(outer != nullptr ? *outer : inner_) { dll_module.Lock(); }

  IUnknown& Inner() { return inner_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(const IID& iid, void** object) override {
    return controller_.QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return controller_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return controller_.Release(); }

 private:
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(ComObject* owner) : owner_(owner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(const IID& iid, void** object) override {
      return answer_query(Find(iid), object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
      const ULONG remaining = --references_;
      if (remaining == 0) {
        delete owner_;
        dll_module.Unlock();  // last, since the module may be unloaded from here on
      }
      return remaining;
    }

   private:
    IUnknown* Find(const IID& iid) {
      if (iid == IID_IUnknown) return this;
      if (iid == Class::kDefaultIid) return static_cast<typename Class::DefaultInterface*>(owner_);
      if (iid == IID_IClarovisVersion) return static_cast<IClarovisVersion*>(owner_);
      return nullptr;
    }

    ComObject* const owner_;
    std::atomic<ULONG> references_ = 1;
  };

  InnerUnknown inner_{this};
  IUnknown& controller_;
};

}  // namespace talvo
