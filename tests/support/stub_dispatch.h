// StubDispatch: the IUnknown and the type-information half of IDispatch for test objects that
// live on the test's stack. It counts references without ever deleting itself, answers
// IUnknown, IDispatch and one interface of its own, and has no type information and no names;
// a test object adds Invoke and whatever it records.
#pragma once

#include "bvk/automation.h"

namespace bvk::test {

class StubDispatch : public IDispatch {
 public:
  explicit StubDispatch(const IID& own) : own_(own) {}
  virtual ~StubDispatch() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == own_) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }

  ULONG references = 1;

 private:
  IID own_;
};

}  // namespace bvk::test
