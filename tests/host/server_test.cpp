// The library as a COM server: factories, identity, aggregation and the lock count.
#include <gmock/gmock.h>

#include <array>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

// One row per class of the library. The foreign interface is the one that the other class
// implements, so each row carries both an id that must be found and a valid id that must be
// refused.
struct served_class {
  const CLSID& clsid;
  const IID& own;
  const IID& foreign;
  uint32_t version_word;
};

const served_class kClasses[] = {
    {CLSID_ClarovisTalvoCirraCoclass, IID_IClarovisTalvoCirra, IID_IClarovisTalvoSampleRateConverter,
     0x00010003},
    {CLSID_ClarovisTalvoSRCCoclass, IID_IClarovisTalvoSampleRateConverter, IID_IClarovisTalvoCirra,
     0x00010000},
};

// Asks for an interface and checks that result and pointer agree. The pointer starts out non-null,
// so a refusal that leaves it untouched fails the check. The com_ptr takes over the reference that
// QueryInterface added.
template <class Interface = IUnknown>
com_ptr<Interface> query(IUnknown& object, const IID& iid) {
  void* found = &object;
  const HRESULT result = object.QueryInterface(iid, &found);
  EXPECT_EQ(result, found != nullptr ? S_OK : E_NOINTERFACE);
  return com_ptr<Interface>(static_cast<Interface*>(found));
}

com_ptr<IClassFactory> factory_of(const CLSID& clsid) {
  void* found = nullptr;
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, &found), S_OK);
  return com_ptr<IClassFactory>(static_cast<IClassFactory*>(found));
}

// An aggregating object that hands out itself whatever interface it is asked for. It lives on the
// stack, so Release only counts and never deletes. The count starts at 0 rather than 1, so it
// shows exactly the references that others hold.
struct outer_object final : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(const IID&, void** object) override {
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  ULONG references = 0;
};

TEST(Server, RefusesWhatItDoesNotServe) {
  // Pointing at itself makes the pointer non-null, so the nullptr check below proves that the
  // refused call cleared it.
  void* found = &found;
  EXPECT_EQ(DllGetClassObject(LIBID_TalvoDLLlib, IID_IClassFactory, &found), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(found, nullptr);
  for (const served_class& served : kClasses) {
    EXPECT_EQ(DllGetClassObject(served.clsid, IID_IClassFactory, nullptr), E_POINTER);
    // A factory is not the object that it makes: the class's own interface is refused here and
    // only obtainable through CreateInstance.
    EXPECT_EQ(DllGetClassObject(served.clsid, served.own, &found), E_NOINTERFACE);
    const auto factory = factory_of(served.clsid);
    EXPECT_EQ(factory->CreateInstance(nullptr, served.own, nullptr), E_POINTER);
    EXPECT_EQ(factory->CreateInstance(nullptr, served.foreign, &found), E_NOINTERFACE);
  }
  // Refused calls must leave nothing counted. The factories went with their loop passes, so any
  // remaining count would come from a failed call.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
#ifndef _WIN32
  EXPECT_EQ(DllRegisterServer(), E_NOTIMPL);
  EXPECT_EQ(DllUnregisterServer(), E_NOTIMPL);
#endif
}

TEST(Server, AnObjectHasOneIdentityAndItsVersion) {
  for (const served_class& served : kClasses) {
    const auto object = create_object<IUnknown>(served.clsid, IID_IUnknown);
    const auto version = query<IClarovisVersion>(*object, IID_IClarovisVersion);
    // COM identifies an object by its IUnknown pointer, so every route back to IUnknown has to end
    // at the same address.
    EXPECT_EQ(query(*version, IID_IUnknown), object);
    EXPECT_EQ(query(*query(*version, served.own), IID_IUnknown), object);
    EXPECT_EQ(query(*object, served.foreign), nullptr);
    EXPECT_EQ(query(*object, IID_IClarovisAudioProcessor), nullptr);
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    std::array<uint32_t, 16> words;
    // The call wants 64 bytes, which is 16 words, and refuses 63. The filler 7 shows how far it
    // writes: four words change and the fifth is still 7.
    words.fill(7);
    auto* const bytes = reinterpret_cast<BYTE*>(words.data());
    EXPECT_EQ(version->GetVersionInfo(63, bytes), E_INVALIDARG);
    EXPECT_EQ(version->GetVersionInfo(64, nullptr), E_INVALIDARG);
    EXPECT_EQ(version->GetVersionInfo(64, bytes), S_OK);
    EXPECT_THAT(std::vector(&words[0], &words[5]),
                testing::ElementsAre(0x00010000, 0x00040009, 0x00070006, served.version_word, 7));
  }
}

TEST(Server, AnAggregatedObjectDefersToItsOuter) {
  for (const served_class& served : kClasses) {
    outer_object outer;
    void* found = nullptr;
    // An outer object may only ask for IUnknown at creation, because it needs the inner object's
    // own, non-delegating one to control its lifetime.
    EXPECT_EQ(factory_of(served.clsid)->CreateInstance(&outer, served.own, &found), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory_of(served.clsid)->CreateInstance(&outer, IID_IUnknown, &found), S_OK);
    com_ptr<IUnknown> inner(static_cast<IUnknown*>(found));
    EXPECT_EQ(query(*inner, IID_IUnknown), inner);
    // The inner IUnknown keeps a count of its own, so neither creating the object nor querying it
    // for IUnknown touches the outer one.
    EXPECT_EQ(outer.references, 0u);

    for (const IID& iid : {served.own, IID_IClarovisVersion}) {
      const auto part = query(*inner, iid);
      // The other interfaces pass their counting to the outer object. Each part is released at the
      // end of its pass, so the second pass finds 1 again and not 2.
      EXPECT_EQ(outer.references, 1u);
      EXPECT_EQ(query(*part, IID_IUnknown).get(), &outer);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    inner.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
  }
}

TEST(Server, StaysLoadedForObjectsFactoriesAndLocks) {
  for (const served_class& served : kClasses) {
    auto object = create_object<IUnknown>(served.clsid, served.own);
    auto second_reference = query(*object, IID_IClarovisVersion);
    // The object must survive on the reference held through its other interface, and that
    // reference alone must keep the module loaded.
    object.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    second_reference.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    auto factory = factory_of(served.clsid);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory->LockServer(true);
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    // The lock is undone through a new factory, which works only if locks are counted for the
    // module and not for each factory.
    factory_of(served.clsid)->LockServer(false);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
  }
}

}  // namespace
}  // namespace talvo::test
