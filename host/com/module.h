// The module as COM sees it: the classes that it serves, and the count of reasons to stay loaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "talvo/com_types.h"

namespace talvo {

struct object_map_entry {
  const CLSID& clsid;
  IClassFactory& factory;
  uint16_t registry_script;  // its resource number in the Windows DLL
};

class CTalvoDllModule {
 public:
  // Every live object, every reference to a class factory and every LockServer holds one lock.
  ULONG Lock() { return ++locks_; }
  ULONG Unlock() { return --locks_; }
  ULONG GetLockCount() const { return locks_; }

  static std::span<const object_map_entry> ObjectMap();
  static HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** object);

  // In windows/registration.cpp, or in native/registration.cpp.
  static HRESULT RegisterServer();
  static HRESULT UnregisterServer();

 private:
  std::atomic<ULONG> locks_ = 0;
};

extern CTalvoDllModule dll_module;

}  // namespace talvo
