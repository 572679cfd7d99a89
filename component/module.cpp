// The module's entry points: class factories and the unload check.
#include <atomic>
#include <new>

#include "bvkSFTP.h"
#include "component/component_factory.h"
#include "component/sftp_items.h"

namespace bvk {
namespace {

std::atomic<long> moduleLocks{0};

using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(Creator create) : create_(create) { ModuleLock(); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return create_(outer, iid, object);
  }

  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ModuleLock();
    } else {
      ModuleUnlock();
    }
    return S_OK;
  }

 private:
  ~ClassFactory() { ModuleUnlock(); }

  std::atomic<ULONG> references_{1};
  Creator create_;
};

Creator CreatorFor(REFCLSID clsid) {
  if (clsid == CLSID_SftpItem) return &CreateSftpItemInstance;
  if (clsid == CLSID_SftpItems) return &CreateSftpItemsInstance;
  return nullptr;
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
  auto* factory = new (std::nothrow) bvk::ClassFactory(create);
  if (factory == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

HRESULT DllCanUnloadNow(void) { return bvk::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

}  // extern "C"
