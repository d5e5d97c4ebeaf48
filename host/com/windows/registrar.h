// Runs a registry script: a tree of keys and string values, written to the registry or taken out of it.
//
//   script = "HKCR" body
//   body   = "{" { "val" name value | [ "NoRemove" | "ForceRemove" ] name [ value ] [ body ] } "}"
//   value  = "=" "s" text
//
// Words are separated by white space; one that contains any is put in single quotes. A ForceRemove key is
// emptied before it is written and removed with all that it holds. A NoRemove key is never removed. Any other
// key is removed if no keys are left under it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talvo/com_types.h"

namespace talvo {

enum class RegistryAction { kRegister, kUnregister };

class ScriptRegistrar {
 public:
  // Has a word "%name%" stand for `text`.
  void AddReplacement(const std::wstring& name, const std::wstring& text);
  HRESULT Run(std::string_view script, RegistryAction action) const;

 private:
  std::vector<std::wstring> Words(std::string_view script) const;

  std::vector<std::pair<std::wstring, std::wstring>> replacements_;
};

}  // namespace talvo
