// The module's entry points: class factories, the unload check and self-registration.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <new>
#include <string>

#include "bvkSFTP.h"
#include "component/component_factory.h"
#include "component/sftp_items.h"
#include "component/type_info.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace bvk {
namespace {

// Exposes the module's COM classes through class factories, decides when the module may be
// unloaded, and writes or removes its registry entries. DllGetClassObject maps a class identifier
// to a creator function and wraps it in a ClassFactory, whose CreateInstance forwards to that
// creator. Factories and LockServer calls share one atomic lock count, which DllCanUnloadNow
// requires to be zero. Registration finds the module's own path first, then writes the classes and
// finally the type library with its interfaces; unregistration walks the same tables, so an entry
// added to a table is covered in both directions.
std::atomic<long> moduleLocks{0};

using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

class ClassFactory final : public IClassFactory {
 public:
  // The factory holds a module lock from construction to destruction, so the code behind its
  // methods stays loaded while a host keeps a pointer to it.
  explicit ClassFactory(Creator create) : create_(create) { ModuleLock(); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      // The caller receives a reference of its own and must release it.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because references_ no longer exists once the object has
    // deleted itself.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // The outer object is passed on unchanged, so whether aggregation is accepted is up to the
  // creator.
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return create_(outer, iid, object);
  }

  // Each TRUE call needs a matching FALSE call, otherwise the count never returns to zero and
  // DllCanUnloadNow keeps answering S_FALSE.
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ModuleLock();
    } else {
      ModuleUnlock();
    }
    return S_OK;
  }

 private:
  // Private, so that outside code cannot delete a factory or put one on the stack; its life ends
  // through Release.
  ~ClassFactory() { ModuleUnlock(); }

  // Starts at 1, the reference owned by whoever called new.
  std::atomic<ULONG> references_{1};
  Creator create_;
};

// A null result means the class is not offered here; DllGetClassObject turns it into
// CLASS_E_CLASSNOTAVAILABLE.
Creator CreatorFor(REFCLSID clsid) {
  if (clsid == CLSID_bvkSFTPCom) return &CreateComponentInstance;
  if (clsid == CLSID_SftpItem) return &CreateSftpItemInstance;
  if (clsid == CLSID_SftpItems) return &CreateSftpItemsInstance;
  return nullptr;
}

// What the registration writes for one class under the classes root.
struct ClassRegistration {
  const CLSID* clsid;
  const char* description;
  const char* progId;             // the versioned programmatic identifier
  const char* independentProgId;  // the one without version
  const char* threadingModel;
  bool component;  // the component also gets CurVer, Programmable and TypeLib
};

// The item classes are registered under identifiers that have no factory: hosts obtain items
// from the component only.
const ClassRegistration kRegistrations[] = {
    {&CLSID_bvkSFTPCom, "bvkSFTPCom Class", "Brenvik.bvkSFTPCom.1", "Brenvik.bvkSFTPCom",
     "Apartment", true},
    {&CLSID_SftpItemRegistered, "SftpItem Class", "Brenvik.SftpItem.2", "Brenvik.SftpItem", "both",
     false},
    {&CLSID_SftpItemsRegistered, "SftpItems Class", "Brenvik.SftpItems.2", "Brenvik.SftpItems",
     "both", false},
};

std::string GuidText(REFGUID guid) {
  constexpr int kGuidTextCapacity = 39;  // {8-4-4-4-12} and the terminator
  OLECHAR text[kGuidTextCapacity];
  const int written = StringFromGUID2(guid, text, kGuidTextCapacity);
  // The returned length includes the terminator: 39 written gives a view of 38 characters. Zero
  // signals failure and yields an empty string.
  return written > 0 ? WideToAnsi(std::u16string_view(text, written - 1)) : std::string();
}

std::string ClassKey(const ClassRegistration& c) { return "CLSID\\" + GuidText(*c.clsid); }

// The full path of this module, as InprocServer32 names it.
std::string ModulePath() {
  Dl_info info{};
  // The address of a function in this module makes dladdr report the file it was loaded from, not
  // the host program.
  if (dladdr(reinterpret_cast<void*>(&ModuleLockCount), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  char resolved[PATH_MAX];
  // The loader may report a relative path or a symbolic link; the registry needs one that holds
  // from any working directory. An empty result makes RegisterModule stop before it writes
  // anything.
  if (realpath(info.dli_fname, resolved) == nullptr) return {};
  return resolved;
}

bool Register(const ClassRegistration& c, const std::string& module) {
  namespace reg = registry;
  const std::string clsid = GuidText(*c.clsid);
  const std::string classKey = ClassKey(c);
  // The chain stops at the first failed write, and the values already written stay in place.
  bool ok = reg::SetValue(c.progId, "", c.description) &&
            reg::SetValue(std::string(c.progId) + "\\CLSID", "", clsid) &&
            reg::SetValue(c.independentProgId, "", c.description) &&
            reg::SetValue(std::string(c.independentProgId) + "\\CLSID", "", clsid) &&
            reg::SetValue(classKey, "", c.description) &&
            reg::SetValue(classKey + "\\ProgID", "", c.progId) &&
            reg::SetValue(classKey + "\\VersionIndependentProgID", "", c.independentProgId) &&
            reg::SetValue(classKey + "\\InprocServer32", "", module) &&
            reg::SetValue(classKey + "\\InprocServer32", "ThreadingModel", c.threadingModel);
  if (ok && c.component) {
    ok = reg::SetValue(std::string(c.independentProgId) + "\\CurVer", "", c.progId) &&
         reg::CreateKey(classKey + "\\Programmable") &&
         reg::SetValue(classKey + "\\TypeLib", "", GuidText(LIBID_bvkSFTPCOMLib));
  }
  return ok;
}

// Removes what Register wrote; the CLSID root key itself stays.
bool Unregister(const ClassRegistration& c) {
  const bool progIds =
      registry::DeleteKeyTree(c.progId) && registry::DeleteKeyTree(c.independentProgId);
  // The class key is deleted before progIds is tested, so a failure above does not keep it from
  // being removed.
  return registry::DeleteKeyTree(ClassKey(c)) && progIds;
}

// The type library lives in the module itself (DllGetTypeLib); its interfaces are registered
// under Interface\{iid} with the library they belong to.
struct InterfaceRegistration {
  const IID* iid;
  const char* name;
};
const InterfaceRegistration kInterfaces[] = {
    {&IID_IbvkSFTPCom, "IbvkSFTPCom"},
    {&IID_IbvkSFTPCom2, "IbvkSFTPCom2"},
    {&DIID__IbvkSFTPComEvents, "_IbvkSFTPComEvents"},
    {&IID_IbvkSFTPNotify, "IbvkSFTPNotify"},
    {&IID_ISftpItem, "ISftpItem"},
    {&IID_ISftpItems, "ISftpItems"},
};

std::string TypeLibKey() { return "TypeLib\\" + GuidText(LIBID_bvkSFTPCOMLib); }

bool RegisterTypeLibrary(const std::string& module) {
  namespace reg = registry;
  const std::string version = TypeLibKey() + "\\1.0";
  // HELPDIR is the module's folder: "/usr/lib/m.so" has its last slash at index 8, which gives
  // "/usr/lib".
  bool ok = reg::SetValue(version, "", "bvkSFTP 1.0 Type Library") &&
            reg::SetValue(version + "\\0\\linux", "", module) &&
            reg::SetValue(version + "\\FLAGS", "", "0") &&
            reg::SetValue(version + "\\HELPDIR", "", module.substr(0, module.rfind('/')));
  for (const InterfaceRegistration& i : kInterfaces) {
    const std::string key = "Interface\\" + GuidText(*i.iid);
    // Testing ok first means that after one failure no further interface is written.
    ok = ok && reg::SetValue(key, "", i.name) &&
         reg::SetValue(key + "\\TypeLib", "", GuidText(LIBID_bvkSFTPCOMLib)) &&
         reg::SetValue(key + "\\TypeLib", "Version", "1.0");
  }
  return ok;
}

bool UnregisterTypeLibrary() {
  bool ok = registry::DeleteKeyTree(TypeLibKey());
  for (const InterfaceRegistration& i : kInterfaces) {
    // The deletion stands before ok, so one failure does not skip the remaining interfaces.
    ok = registry::DeleteKeyTree("Interface\\" + GuidText(*i.iid)) && ok;
  }
  return ok;
}

HRESULT RegisterModule() {
  const std::string module = ModulePath();
  if (module.empty()) return SELFREG_E_CLASS;
  for (const ClassRegistration& c : kRegistrations) {
    if (!Register(c, module)) return SELFREG_E_CLASS;
  }
  // The type library comes last, and its own error code tells the caller that the classes were
  // already registered.
  return RegisterTypeLibrary(module) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterModule() {
  bool ok = true;
  for (const ClassRegistration& c : kRegistrations) ok = Unregister(c) && ok;
  // Reached even when a class failed to unregister; if both fail, the type library error is the
  // one reported.
  if (!UnregisterTypeLibrary()) return SELFREG_E_TYPELIB;
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace

void ModuleLock() { ++moduleLocks; }
void ModuleUnlock() { --moduleLocks; }
long ModuleLockCount() { return moduleLocks.load(); }

}  // namespace bvk

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  bvk::Creator create = bvk::CreatorFor(clsid);
  if (create == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  // The nothrow form turns a failed allocation into a result code instead of an exception crossing
  // the C interface.
  auto* factory = new (std::nothrow) bvk::ClassFactory(create);
  if (factory == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(iid, object);
  // Drops the reference from new. After a successful query the count goes from 2 to 1 and the
  // caller owns the factory; after a failed one it goes from 1 to 0 and the factory is destroyed.
  factory->Release();
  return hr;
}

HRESULT DllCanUnloadNow(void) { return bvk::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT DllRegisterServer(void) { return bvk::RegisterModule(); }

HRESULT DllUnregisterServer(void) { return bvk::UnregisterModule(); }

HRESULT DllGetTypeLib(ITypeLib** library) { return bvk::GetTypeLibrary(library); }

}  // extern "C"
