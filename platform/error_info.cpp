// Error objects: CreateErrorInfo makes one object answering ICreateErrorInfo (to fill it) and
// IErrorInfo (to read it). Each thread has one current error object; SetErrorInfo replaces it
// and GetErrorInfo hands it over to the caller, leaving the thread with none.
#include <atomic>
#include <new>

#include "bvk/automation.h"
#include "platform/automation_internal.h"

namespace {

class ErrorObject final : public ICreateErrorInfo, public IErrorInfo {
 public:
  ErrorObject() = default;
  ErrorObject(const ErrorObject&) = delete;
  ErrorObject& operator=(const ErrorObject&) = delete;

  // IUnknown, reached through either base; IUnknown itself is the ICreateErrorInfo side.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ICreateErrorInfo) {
      *object = static_cast<ICreateErrorInfo*>(this);
    } else if (iid == IID_IErrorInfo) {
      *object = static_cast<IErrorInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // ICreateErrorInfo
  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) override { return Store(&source_, source); }
  HRESULT SetDescription(LPOLESTR description) override {
    return Store(&description_, description);
  }
  HRESULT SetHelpFile(LPOLESTR helpFile) override { return Store(&helpFile_, helpFile); }
  HRESULT SetHelpContext(DWORD helpContext) override {
    helpContext_ = helpContext;
    return S_OK;
  }

  // IErrorInfo
  HRESULT GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return Hand(source_, source); }
  HRESULT GetDescription(BSTR* description) override { return Hand(description_, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return Hand(helpFile_, helpFile); }
  HRESULT GetHelpContext(DWORD* helpContext) override {
    if (helpContext == nullptr) return E_INVALIDARG;
    *helpContext = helpContext_;
    return S_OK;
  }

 private:
  ~ErrorObject() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(helpFile_);
  }

  static HRESULT Store(BSTR* field, LPOLESTR text) {
    BSTR copy = SysAllocString(text);
    if (text != nullptr && copy == nullptr) return E_OUTOFMEMORY;
    SysFreeString(*field);
    *field = copy;
    return S_OK;
  }

  // A copy for the caller; a field never set reads as null.
  static HRESULT Hand(BSTR field, BSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = bvk::automation::CopyBstr(field);
    if (field != nullptr && *out == nullptr) return E_OUTOFMEMORY;
    return S_OK;
  }

  // Error objects may be handed between threads, so the count is interlocked.
  std::atomic<ULONG> references_{1};
  GUID guid_{};
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR helpFile_ = nullptr;
  DWORD helpContext_ = 0;
};

// The thread's current error object; released when the thread ends.
struct CurrentError {
  IErrorInfo* info = nullptr;
  ~CurrentError() {
    if (info != nullptr) info->Release();
  }
};
thread_local CurrentError currentError;

}  // namespace

extern "C" {

HRESULT CreateErrorInfo(ICreateErrorInfo** created) {
  if (created == nullptr) return E_INVALIDARG;
  *created = new (std::nothrow) ErrorObject();
  return *created == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  if (info != nullptr) info->AddRef();
  IErrorInfo* previous = currentError.info;
  currentError.info = info;
  if (previous != nullptr) previous->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (reserved != 0 || info == nullptr) return E_INVALIDARG;
  *info = currentError.info;
  currentError.info = nullptr;
  return *info == nullptr ? S_FALSE : S_OK;
}

}  // extern "C"
