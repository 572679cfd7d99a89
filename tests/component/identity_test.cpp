// What the component answers to interface requests, alone and aggregated, and how its
// references and module locks are kept.
#include <gtest/gtest.h>

#include "tests/component/component_host.h"

namespace bvk::test {
namespace {

TEST(Identity, InterfacesOfTheComponent) {
  ComponentRef com;
  struct Case {
    const IID* iid;
    bool answered;
  };
  const Case cases[] = {
      {&IID_IUnknown, true},           {&IID_IDispatch, true},
      {&IID_IbvkSFTPCom, true},        {&IID_IbvkSFTPCom2, true},
      {&IID_ISupportErrorInfo, true},  {&IID_IConnectionPointContainer, true},
      {&IID_IProvideClassInfo, false}, {&IID_IbvkSFTPNotify, false},
      {&IID_IConnectionPoint, false},
  };
  IUnknown* identity = nullptr;
  ASSERT_EQ(com->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  for (const Case& c : cases) {
    void* object = reinterpret_cast<void*>(0x1);
    HRESULT hr = com->QueryInterface(*c.iid, &object);
    if (!c.answered) {
      EXPECT_EQ(hr, E_NOINTERFACE);
      EXPECT_EQ(object, nullptr);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    // Every interface leads back to the same identity.
    IUnknown* back = nullptr;
    static_cast<IUnknown*>(object)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back));
    EXPECT_EQ(back, identity);
    back->Release();
    static_cast<IUnknown*>(object)->Release();
  }
  void* dispatch = nullptr;
  com->QueryInterface(IID_IDispatch, &dispatch);
  EXPECT_EQ(dispatch, static_cast<void*>(com.get()));  // IDispatch is IbvkSFTPCom itself
  static_cast<IUnknown*>(dispatch)->Release();
  // IbvkSFTPCom2 extends the same function table, so it is the same pointer too.
  void* second = nullptr;
  com->QueryInterface(IID_IbvkSFTPCom2, &second);
  EXPECT_EQ(second, static_cast<void*>(com.get()));
  static_cast<IUnknown*>(second)->Release();
  identity->Release();
}

// An outer object that aggregates the component and hands its interfaces out as its own.
class Outer final : public IUnknown {
 public:
  ULONG references = 1;
  IUnknown* inner = nullptr;
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(iid, object);
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
};

TEST(Identity, AggregatedComponentDelegatesToItsOuterObject) {
  long locksBefore = ModuleLockCount();
  Outer outer;
  void* object = nullptr;
  EXPECT_EQ(CreateComponentInstance(&outer, IID_IbvkSFTPCom, &object), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CreateComponentInstance(&outer, IID_IUnknown, &object), S_OK);
  outer.inner = static_cast<IUnknown*>(object);
  EXPECT_EQ(ModuleLockCount(), locksBefore + 1);

  IbvkSFTPCom* com = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IbvkSFTPCom, reinterpret_cast<void**>(&com)), S_OK);
  EXPECT_EQ(outer.references, 2u);  // the component's references are the outer object's
  IUnknown* identity = nullptr;
  com->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  LONG port = 0;
  EXPECT_EQ(com->get_Port(&port), S_OK);
  EXPECT_EQ(port, 22);
  com->Release();
  EXPECT_EQ(outer.references, 1u);

  outer.inner->Release();  // the outer object's end destroys the component
  EXPECT_EQ(ModuleLockCount(), locksBefore);
}

TEST(Identity, EachComponentHoldsAModuleLock) {
  long before = ModuleLockCount();
  {
    ComponentRef first;
    ComponentRef second;
    EXPECT_EQ(ModuleLockCount(), before + 2);
  }
  EXPECT_EQ(ModuleLockCount(), before);
}

}  // namespace
}  // namespace bvk::test
