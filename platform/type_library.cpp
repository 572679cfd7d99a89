// Loading type libraries: a module that describes its objects exports DllGetTypeLib; the
// registration names that module under the library's identifier and version.
#include <dlfcn.h>

#include <string>

#include "bvk/automation.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using DllGetTypeLibFunction = HRESULT (*)(ITypeLib**);

std::string GuidText(REFGUID guid) {
  constexpr int kGuidBufferLength = 39;
  OLECHAR text[kGuidBufferLength];
  StringFromGUID2(guid, text, kGuidBufferLength);
  return bvk::WideToAnsi(std::u16string_view(text, kGuidBufferLength - 1));
}

}  // namespace

extern "C" {

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  if (path == nullptr) return E_INVALIDARG;
  const std::string file = bvk::WideToAnsi(std::u16string_view(path));
  // The module stays loaded: the library object and what it hands out live in it.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return TYPE_E_CANTLOADLIBRARY;
  auto entry = reinterpret_cast<DllGetTypeLibFunction>(dlsym(handle, "DllGetTypeLib"));
  if (entry == nullptr) return TYPE_E_CANTLOADLIBRARY;
  return entry(library);
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID /*lcid*/, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  const std::string key = "TypeLib\\" + GuidText(libid) + "\\" + std::to_string(major) + "." +
                          std::to_string(minor) + "\\0\\linux";
  const std::optional<std::string> path = bvk::registry::GetValue(key);
  if (!path || path->empty()) return TYPE_E_LIBNOTREGISTERED;
  const std::u16string wide = bvk::AnsiToWide(*path);
  return LoadTypeLib(wide.c_str(), library);
}

}  // extern "C"
