// Classes found through the registry hive: identifiers from and to programmatic identifiers,
// and object creation from the module registered under InprocServer32.
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "bvk/automation.h"
#include "platform/automation_internal.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// The braced text form takes 38 characters, and the closing zero needs one more. StringFromGUID2
// writes nothing and returns 0 when given less room.
constexpr int kGuidBufferLength = 39;

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);

std::string GuidText(REFGUID guid) {
  OLECHAR text[kGuidBufferLength];
  StringFromGUID2(guid, text, kGuidBufferLength);
  // The view stops before the closing zero, so that character does not end up inside the registry
  // key built from this text.
  return bvk::WideToAnsi(std::u16string_view(text, kGuidBufferLength - 1));
}

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + GuidText(clsid); }

bool ParseGuidText(const std::string& text, GUID* guid) {
  const std::u16string wide = bvk::AnsiToWide(text);
  return bvk::automation::ParseGuid(wide.c_str(), guid);
}

// A programmatic identifier names one key right under the root.
bool IsUsableProgId(const std::string& progId) {
  return !progId.empty() && progId.find('\\') == std::string::npos;
}

// Modules stay loaded for the life of the process, one handle per path.
std::mutex modulesMutex;
// The map is allocated once and never deleted, so it stays usable while static objects are being
// destroyed at exit. FindClassFactoryEntry holds modulesMutex around its use.
std::map<std::string, void*>& LoadedModules() {
  static auto* modules = new std::map<std::string, void*>();
  return *modules;
}

HRESULT FindClassFactoryEntry(const std::string& modulePath, DllGetClassObjectFunction* entry) {
  std::lock_guard<std::mutex> guard(modulesMutex);
  // Indexing adds a null entry for a path not seen before, and the reference lets the new handle
  // go straight into the map. After a failed load the entry is erased; a later call then tries
  // dlopen again.
  void*& handle = LoadedModules()[modulePath];
  if (handle == nullptr) handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    LoadedModules().erase(modulePath);
    return CO_E_DLLNOTFOUND;
  }
  *entry = reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
  return *entry == nullptr ? CO_E_ERRORINDLL : S_OK;
}

}  // namespace

extern "C" {

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  const std::string name = bvk::WideToAnsi(std::u16string_view(progId));
  if (!IsUsableProgId(name)) return CO_E_CLASSSTRING;
  std::optional<std::string> text = bvk::registry::GetValue(name + "\\CLSID");
  if (!text) {
    // A version-independent identifier may only name its current version.
    const std::optional<std::string> current = bvk::registry::GetValue(name + "\\CurVer");
    // CurVer is followed one step only, so identifiers that name each other cannot cause a loop.
    // If CurVer of "App.Doc" is "App.Doc.2", this reads "App.Doc.2\CLSID".
    if (current && IsUsableProgId(*current)) text = bvk::registry::GetValue(*current + "\\CLSID");
  }
  if (!text || !ParseGuidText(*text, clsid)) return CO_E_CLASSSTRING;
  return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  if (text == nullptr) {
    *clsid = IID_NULL;
    return S_OK;
  }
  // The opening brace alone decides how the text is read: a malformed braced identifier fails here
  // and is not looked up as a programmatic one.
  if (text[0] == u'{') {
    return bvk::automation::ParseGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
  }
  return CLSIDFromProgID(text, clsid);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (progId == nullptr) return E_INVALIDARG;
  *progId = nullptr;
  const std::optional<std::string> name = bvk::registry::GetValue(ClassKey(clsid) + "\\ProgID");
  if (!name || name->empty()) return REGDB_E_CLASSNOTREG;
  *progId = bvk::AllocBstrFromAnsi(*name);
  return *progId == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* /*reserved*/, REFIID iid,
                         void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  const std::optional<std::string> modulePath =
      bvk::registry::GetValue(ClassKey(clsid) + "\\InprocServer32");
  if (!modulePath || modulePath->empty()) return REGDB_E_CLASSNOTREG;
  DllGetClassObjectFunction entry = nullptr;
  const HRESULT hr = FindClassFactoryEntry(*modulePath, &entry);
  if (FAILED(hr)) return hr;
  // The modules lock is already released here, so a module may ask for further classes while it
  // makes its class object.
  return entry(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  void* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, &factory);
  if (FAILED(hr)) return hr;
  auto* classFactory = static_cast<IClassFactory*>(factory);
  hr = classFactory->CreateInstance(outer, iid, out);
  // The factory reference from CoGetClassObject is given back whether or not creation succeeded; a
  // created object is held through its own reference in out.
  classFactory->Release();
  return hr;
}

}  // extern "C"
