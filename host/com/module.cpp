#include "host/com/module.h"

#include "host/com/class_factory.h"
#include "host/com/resource_ids.h"
#include "host/converter_object.h"
#include "host/processing_object.h"

namespace talvo {
namespace {

constinit ComClassFactory<CTalvoCirraCOM> processor_factory;
constinit ComClassFactory<CTalvoSRC> converter_factory;

constexpr object_map_entry kObjectMap[] = {
    {CLSID_ClarovisTalvoCirraCoclass, processor_factory, TALVO_PROCESSOR_SCRIPT},
    {CLSID_ClarovisTalvoSRCCoclass, converter_factory, TALVO_CONVERTER_SCRIPT},
};

}  // namespace

constinit CTalvoDllModule dll_module;

std::span<const object_map_entry> CTalvoDllModule::ObjectMap() { return kObjectMap; }

HRESULT CTalvoDllModule::GetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (const object_map_entry& entry : kObjectMap) {
    if (entry.clsid == clsid) return entry.factory.QueryInterface(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace talvo
