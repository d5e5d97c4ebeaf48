// The DLL in the registry, and its type library against the header. Windows only.
#include <gmock/gmock.h>

#include <array>
#include <bit>
#include <map>
#include <string>
#include <utility>

#include "tests/support/module.h"

namespace talvo::test {
namespace {

constexpr wchar_t kAppId[] = L"{46B9035C-8D06-40A0-A44C-74207F10EA14}";
const std::wstring kProcessorKey = L"CLSID\\{BE24DBA0-625F-40AB-92F4-0D3C13238ADE}";
const std::wstring kConverterKey = L"CLSID\\{7BDFE6E9-F3D7-4CF5-9656-EE37D318030C}";
const std::wstring kAppIdKey = std::wstring(L"AppID\\") + kAppId;

std::wstring dll_path() {
  wchar_t path[1024]{};
  GetModuleFileNameW(GetModuleHandleW(L"AMBX32A.DLL"), path, std::size(path));
  return path;
}

bool key_exists(const std::wstring& name) {
  HKEY key = nullptr;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS &&
         RegCloseKey(key) == ERROR_SUCCESS;
}

std::wstring registry_text(const std::wstring& key, const wchar_t* value = nullptr) {
  wchar_t text[1024]{};
  DWORD bytes = sizeof text;
  RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &bytes);
  return text;
}

// Frees the system's string.
std::string take(BSTR text) {
  std::string narrow(text, text + SysStringLen(text));
  SysFreeString(text);
  return narrow;
}

std::string name_of(ITypeInfo& type, MEMBERID member) {
  BSTR name = nullptr;
  EXPECT_EQ(type.GetDocumentation(member, &name, nullptr, nullptr, nullptr), S_OK);
  return take(name);
}

TYPEATTR attributes_of(ITypeInfo& type) {
  TYPEATTR* attributes = nullptr;
  EXPECT_EQ(type.GetTypeAttr(&attributes), S_OK);
  const TYPEATTR copy = *attributes;
  type.ReleaseTypeAttr(attributes);
  return copy;
}

// The offsets of a structure's fields, or the values of an enumeration's.
std::map<std::string, long> members_of(ITypeInfo& type) {
  std::map<std::string, long> members;
  for (VARDESC* member = nullptr; type.GetVarDesc(members.size(), &member) == S_OK;
       type.ReleaseVarDesc(member)) {
    members[name_of(type, member->memid)] =
        member->varkind == VAR_CONST ? member->lpvarValue->lVal : member->oInst;
  }
  return members;
}

struct method {
  std::string name;
  size_t vtable_offset;
  size_t arguments;
  bool operator==(const method&) const = default;
};

// GCC's pointer to a virtual method begins with its offset in the table plus one.
template <class Interface, class... Arguments>
method describe(const char* name, HRESULT (Interface::*pointer)(Arguments...)) {
  return {name, std::bit_cast<std::array<size_t, 2>>(pointer)[0] - 1, sizeof...(Arguments)};
}

class Registered : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ITypeLib* loaded = nullptr;
    ASSERT_EQ(LoadRegTypeLib(LIBID_TalvoDLLlib, 1, 0, 0x409, &loaded), S_OK);
    library.reset(loaded);
    for (UINT index = 0; index < library->GetTypeInfoCount(); ++index) {
      ITypeInfo* type = nullptr;
      ASSERT_EQ(library->GetTypeInfo(index, &type), S_OK);
      types[name_of(*type, MEMBERID_NIL)].reset(type);
    }
  }

  void TearDown() override {
    types.clear();
    library.reset();
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    for (const std::wstring& key :
         {kProcessorKey, kConverterKey, kAppIdKey, std::wstring(L"AppID\\AMBX32A.DLL"),
          std::wstring(L"TypeLib\\{099578DB-B3EA-48F5-B0CC-83F01B4F01C4}")}) {
      EXPECT_FALSE(key_exists(key)) << key;
    }
    EXPECT_TRUE(key_exists(L"CLSID") && key_exists(L"AppID"));
    CoUninitialize();
  }

  ITypeInfo& type(const std::string& name) { return *types.at(name); }

  com_ptr<ITypeLib> library;
  std::map<std::string, com_ptr<ITypeInfo>> types;
};

TEST_F(Registered, WritesItsKeysAfreshEachTime) {
  const std::wstring stale = kProcessorKey + L"\\Stale";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, stale.c_str(), nullptr, REG_SZ, L"", 2), ERROR_SUCCESS);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_FALSE(key_exists(stale));

  EXPECT_EQ(registry_text(kAppIdKey), L"AMBX32A");
  EXPECT_EQ(registry_text(L"AppID\\AMBX32A.DLL", L"AppID"), kAppId);
  EXPECT_EQ(registry_text(kProcessorKey), L"Ambirex Class (Analog)");
  EXPECT_EQ(registry_text(kConverterKey), L"Talvo SRC Class (Analog)");
  for (const std::wstring& key : {kProcessorKey, kConverterKey}) {
    EXPECT_EQ(registry_text(key + L"\\InprocServer32"), dll_path());
    EXPECT_EQ(registry_text(key + L"\\InprocServer32", L"ThreadingModel"), L"Both");
  }
}

TEST_F(Registered, ServesBothClassesThroughCoCreateInstance) {
  void* found = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ClarovisTalvoCirraCoclass, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IClarovisTalvoCirra, &found),
            S_OK);
  com_ptr<IClarovisTalvoCirra> processor(static_cast<IClarovisTalvoCirra*>(found));
  const module_settings settings;
  const samples input = white_noise(2 * 4096, -20);
  samples output(input.size());
  EXPECT_EQ(initialize(*processor, settings), S_OK);
  EXPECT_EQ(configure(*processor, settings), S_OK);
  EXPECT_EQ(stream_reset(*processor, settings), S_OK);
  EXPECT_EQ(processor->ProcessAudio(input.data(), output.data(), 4096), S_OK);
  EXPECT_EQ(output, module_rig(settings).process(input));

  ASSERT_EQ(CoCreateInstance(CLSID_ClarovisTalvoSRCCoclass, processor.get(), CLSCTX_INPROC_SERVER,
                             IID_IUnknown, &found),
            S_OK);
  com_ptr<IUnknown> aggregated(static_cast<IUnknown*>(found));
  processor.reset();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  aggregated.reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(Registered, TheTypeLibraryHasTheHeadersStructuresAndEnumerations) {
  types["UNCOMPRESSEDAUDIOFORMAT"] = std::move(types.at("_UNCOMPRESSEDAUDIOFORMAT"));
#define TALVO_SIZE(name, bytes) EXPECT_EQ(attributes_of(type(#name)).cbSizeInstance, sizeof(name))
#define TALVO_FIELD(name, field, offset) EXPECT_EQ(members_of(type(#name)).at(#field), offsetof(name, field))
#include "host/layouts.inc"

#define VALUE(name) \
  { #name, name }
  using values = std::map<std::string, long>;
  EXPECT_EQ(
      members_of(type("CirraEffectiveEndpoint")),
      (values{VALUE(CirraEffectiveUnknown), VALUE(CirraEffectiveInternalSpeakers),
              VALUE(CirraEffectiveExternalSpeakers), VALUE(CirraEffectiveHeadphones),
              VALUE(CirraEffectiveSPDIF), VALUE(CirraEffectiveHDMI), VALUE(CirraEffectiveMaxEndpoints)}));
  EXPECT_EQ(
      members_of(type("CirraPresetTechnology")),
      (values{VALUE(ePresetNoTech), VALUE(eVolumeTech), VALUE(eEnhancementTech), VALUE(eEQTech),
              VALUE(eVirtualSurroundTech), VALUE(eNGSurroundTech), VALUE(eNumberCirraPresetTechnologies)}));
  EXPECT_EQ(members_of(type("CirraGlobalTechnology")),
            (values{VALUE(eGlobalNoTech), VALUE(ePeakLimiterTech), VALUE(eAudioRegulatorTech),
                    VALUE(eAudioOptimizerTech), VALUE(eNumberCirraGlobalTechnologies)}));
}

TEST_F(Registered, TheTypeLibraryHasTheHeadersInterfacesAndClasses) {
#define METHOD(name) describe(#name, &IClarovisTalvoCirra::name)
  const struct {
    const char* name;
    GUID guid;
    MEMBERID first_dispatch_id;
    std::vector<method> methods;
  } kTypes[] = {
      {"IClarovisAudioProcessor",
       IID_IClarovisAudioProcessor,
       0x60010000,
       {METHOD(Initialize), METHOD(StreamReset), METHOD(ProcessAudio), METHOD(BufferSilent)}},
      {"IClarovisTalvoCirra",
       IID_IClarovisTalvoCirra,
       0x60020000,
       {METHOD(Configure), METHOD(ChangeVolume), METHOD(ChangePresetPatchEnable),
        METHOD(ChangePresetPatchData), METHOD(ChangeGlobalPatchEnable), METHOD(ChangeGlobalPatchData),
        METHOD(GetLatencyFrames), METHOD(GetVisualizationData), METHOD(TestControl)}},
      {"IClarovisVersion",
       IID_IClarovisVersion,
       0x60010000,
       {describe("GetVersionInfo", &IClarovisVersion::GetVersionInfo)}},
      {"IClarovisTalvoSampleRateConverter", IID_IClarovisTalvoSampleRateConverter},
      {"ClarovisTalvoCirraCoclass", CLSID_ClarovisTalvoCirraCoclass},
      {"ClarovisTalvoSRCCoclass", CLSID_ClarovisTalvoSRCCoclass},
  };
  for (const auto& expected : kTypes) {
    SCOPED_TRACE(expected.name);
    ITypeInfo& described = type(expected.name);
    EXPECT_TRUE(attributes_of(described).guid == expected.guid);
    ASSERT_EQ(attributes_of(described).cFuncs, expected.methods.size());
    for (UINT index = 0; index < expected.methods.size(); ++index) {
      FUNCDESC* function = nullptr;
      ASSERT_EQ(described.GetFuncDesc(index, &function), S_OK);
      EXPECT_EQ(function->memid, expected.first_dispatch_id + index);
      EXPECT_EQ(
          (method{name_of(described, function->memid), size_t(function->oVft), size_t(function->cParams)}),
          expected.methods[index]);
      described.ReleaseFuncDesc(function);
    }
  }
}

TEST(Dll, CarriesItsVersion) {
  std::vector<BYTE> resource(GetFileVersionInfoSizeW(dll_path().c_str(), nullptr));
  ASSERT_TRUE(GetFileVersionInfoW(dll_path().c_str(), 0, resource.size(), resource.data()));
  void* found = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(resource.data(), L"\\", &found, &size));
  const auto& numbers = *static_cast<VS_FIXEDFILEINFO*>(found);
  EXPECT_EQ(numbers.dwFileVersionMS, 0x00070006u);
  EXPECT_EQ(numbers.dwFileVersionLS, 0x00050001u);
  EXPECT_EQ(numbers.dwProductVersionMS, 0x00070006u);
  EXPECT_EQ(numbers.dwProductVersionLS, 0x00050001u);
  constexpr std::pair<const wchar_t*, const wchar_t*> kStrings[] = {
      {L"InternalName", L"AMBX32A.DLL"}, {L"FileVersion", L"7.6.5.1"}, {L"ProductVersion", L"7.6.5.1"}};
  for (const auto& [name, value] : kStrings) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    ASSERT_TRUE(VerQueryValueW(resource.data(), path.c_str(), &found, &size)) << path;
    EXPECT_STREQ(static_cast<wchar_t*>(found), value) << path;
  }
}

}  // namespace
}  // namespace talvo::test
