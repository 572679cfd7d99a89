// A COM object for tests that counts its references and can answer a default property.
#pragma once

#include "bvk/automation.h"

namespace bvk::test {

class CountedObject : public IDispatch {
 public:
  // The object starts with one reference, held by the test.
  ULONG references = 1;
  bool answersDispatch = true;
  LONG defaultValue = 0;  // returned as VT_I4 by DISPID_VALUE

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || (answersDispatch && iid == IID_IDispatch)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || result == nullptr)
      return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_I4;
    result->lVal = defaultValue;
    return S_OK;
  }
};

}  // namespace bvk::test
