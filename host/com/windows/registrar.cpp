#include "host/com/windows/registrar.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

#include "host/results.h"

namespace talvo {
namespace {

enum class ItemKind { kKey, kNoRemoveKey, kForceRemoveKey, kNamedValue };

struct script_item {
  ItemKind kind = ItemKind::kKey;
  std::wstring name;
  std::optional<std::wstring> text;  // of a key, its default value
  std::vector<script_item> children;
};

class ScriptParser {
 public:
  explicit ScriptParser(std::span<const std::wstring> words) : words_(words) {}

  bool ParseScript(std::vector<script_item>& items) {
    return Accept(L"HKCR") && Accept(L"{") && ParseBody(items) && words_.empty();
  }

 private:
  bool ParseBody(std::vector<script_item>& items) {
    while (!Accept(L"}")) {
      if (!ParseItem(items.emplace_back())) return false;
    }
    return true;
  }

  bool ParseItem(script_item& item) {
    if (Accept(L"val")) {
      item.kind = ItemKind::kNamedValue;
      return Take(item.name) && Accept(L"=") && ParseText(item);
    }
    if (Accept(L"NoRemove")) item.kind = ItemKind::kNoRemoveKey;
    if (Accept(L"ForceRemove")) item.kind = ItemKind::kForceRemoveKey;
    if (!Take(item.name) || item.name.empty()) return false;
    if (Accept(L"=") && !ParseText(item)) return false;
    return !Accept(L"{") || ParseBody(item.children);
  }

  bool ParseText(script_item& item) { return Accept(L"s") && Take(item.text.emplace()); }

  bool Accept(std::wstring_view expected) {
    if (words_.empty() || words_.front() != expected) return false;
    words_ = words_.subspan(1);
    return true;
  }

  bool Take(std::wstring& word) {
    if (words_.empty()) return false;
    word = words_.front();
    words_ = words_.subspan(1);
    return true;
  }

  std::span<const std::wstring> words_;
};

struct key_closer {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using open_key = std::unique_ptr<std::remove_pointer_t<HKEY>, key_closer>;

HRESULT from_status(LSTATUS status) { return HRESULT_FROM_WIN32(status); }

// What was never there needs no removing.
HRESULT from_removal(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND ? S_OK : from_status(status); }

HRESULT set_text(HKEY key, const wchar_t* name, const std::wstring& text) {
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return from_status(
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes));
}

HRESULT write_item(HKEY parent, const script_item& item) {
  const wchar_t* const name = item.name.c_str();
  if (item.kind == ItemKind::kNamedValue) return set_text(parent, name, *item.text);
  if (item.kind == ItemKind::kForceRemoveKey) {
    TALVO_RETURN_IF_FAILED(from_removal(RegDeleteTreeW(parent, name)));
  }

  HKEY handle = nullptr;
  TALVO_RETURN_IF_FAILED(from_status(
      RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &handle, nullptr)));
  const open_key key(handle);
  if (item.text) TALVO_RETURN_IF_FAILED(set_text(handle, nullptr, *item.text));
  for (const script_item& child : item.children) TALVO_RETURN_IF_FAILED(write_item(handle, child));
  return S_OK;
}

HRESULT remove_item(HKEY parent, const script_item& item) {
  const wchar_t* const name = item.name.c_str();
  if (item.kind == ItemKind::kNamedValue) return from_removal(RegDeleteValueW(parent, name));
  if (item.kind == ItemKind::kForceRemoveKey) return from_removal(RegDeleteTreeW(parent, name));

  HKEY handle = nullptr;
  const LSTATUS opened = RegOpenKeyExW(parent, name, 0, KEY_READ | KEY_WRITE, &handle);
  if (opened != ERROR_SUCCESS) return from_removal(opened);
  const open_key key(handle);
  for (const script_item& child : item.children) TALVO_RETURN_IF_FAILED(remove_item(handle, child));
  if (item.kind == ItemKind::kNoRemoveKey) return S_OK;

  DWORD keys_left = 0;
  TALVO_RETURN_IF_FAILED(from_status(RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &keys_left, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)));
  return keys_left == 0 ? from_removal(RegDeleteKeyW(parent, name)) : S_OK;
}

}  // namespace

void ScriptRegistrar::AddReplacement(const std::wstring& name, const std::wstring& text) {
  replacements_.emplace_back(L'%' + name + L'%', text);
}

HRESULT ScriptRegistrar::Run(std::string_view script, RegistryAction action) const {
  std::vector<script_item> items;
  if (!ScriptParser(Words(script)).ParseScript(items)) return DISP_E_EXCEPTION;
  const auto apply = action == RegistryAction::kRegister ? write_item : remove_item;
  for (const script_item& item : items) TALVO_RETURN_IF_FAILED(apply(HKEY_CLASSES_ROOT, item));
  return S_OK;
}

// Replacing only after splitting lets a path contain spaces and quotes.
std::vector<std::wstring> ScriptRegistrar::Words(std::string_view script) const {
  constexpr std::string_view kSpace = " \t\r\n";
  std::vector<std::wstring> words;
  for (size_t start = script.find_first_not_of(kSpace); start != script.npos;) {
    const bool quoted = script[start] == '\'';
    if (quoted) ++start;
    const size_t end = std::min(script.find_first_of(quoted ? "'" : kSpace, start), script.size());
    std::wstring& word = words.emplace_back(script.begin() + start, script.begin() + end);
    for (const auto& [name, text] : replacements_) {
      if (word == name) word = text;
    }
    start = script.find_first_not_of(kSpace, end + 1);
  }
  return words;
}

}  // namespace talvo
