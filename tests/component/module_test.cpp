// The module's entry points: which class identifiers have factories, what the factories create,
// and when the module may be unloaded.
#include <gtest/gtest.h>

#include "bvkSFTP.h"
#include "component/component_factory.h"

namespace {

// Runs the in-process COM entry points directly, without registration, in three tests. The first
// two walk tables of class and interface pairs, getting a factory through DllGetClassObject and,
// in the second, an object through CreateInstance. The third takes and drops references in a fixed
// order and asks DllCanUnloadNow between the steps. Object and lock counts are shared by the whole
// process, so each successful call is balanced by a Release or an unlock.
const CLSID kUnknownClass = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(Module, ClassFactoriesExistForTheTypeLibraryClassesOnly) {
  struct Case {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    // Two refusals are told apart: E_NOINTERFACE means the class has a factory that lacks the
    // requested interface, CLASS_E_CLASSNOTAVAILABLE that the identifier has no factory.
    HRESULT expected;
  } cases[] = {
      {"component", &CLSID_bvkSFTPCom, &IID_IClassFactory, S_OK},
      {"item", &CLSID_SftpItem, &IID_IClassFactory, S_OK},
      {"collection", &CLSID_SftpItems, &IID_IClassFactory, S_OK},
      {"item as IUnknown", &CLSID_SftpItem, &IID_IUnknown, S_OK},
      {"item as IDispatch", &CLSID_SftpItem, &IID_IDispatch, E_NOINTERFACE},
      {"registered item identifier", &CLSID_SftpItemRegistered, &IID_IClassFactory,
       CLASS_E_CLASSNOTAVAILABLE},
      {"registered collection identifier", &CLSID_SftpItemsRegistered, &IID_IClassFactory,
       CLASS_E_CLASSNOTAVAILABLE},
      {"type library", &LIBID_bvkSFTPCOMLib, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"unknown", &kUnknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    // Starts as a non-null dummy, so the null check after a refusal proves that the call itself
    // cleared the output.
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.expected, DllGetClassObject(*c.clsid, *c.iid, &factory)) << c.what;
    if (c.expected == S_OK) {
      ASSERT_NE(nullptr, factory) << c.what;
      static_cast<IUnknown*>(factory)->Release();
    } else {
      EXPECT_EQ(nullptr, factory) << c.what;
    }
  }
  EXPECT_EQ(E_POINTER, DllGetClassObject(CLSID_SftpItem, IID_IClassFactory, nullptr));
}

TEST(Module, FactoriesCreateTheirObjects) {
  struct Case {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {"item", &CLSID_SftpItem, &IID_ISftpItem, S_OK},
      {"item as IDispatch", &CLSID_SftpItem, &IID_IDispatch, S_OK},
      {"item as a collection", &CLSID_SftpItem, &IID_ISftpItems, E_NOINTERFACE},
      {"collection", &CLSID_SftpItems, &IID_ISftpItems, S_OK},
      {"collection as IEnumVARIANT", &CLSID_SftpItems, &IID_IEnumVARIANT, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK,
              DllGetClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.expected, factory->CreateInstance(nullptr, *c.iid, &object)) << c.what;
    if (c.expected == S_OK) {
      static_cast<IUnknown*>(object)->Release();
    } else {
      EXPECT_EQ(nullptr, object) << c.what;
    }
    // The item objects cannot be aggregated.
    IUnknown* outer = factory;
    // The factory serves merely as some non-null outer object. COM lets an aggregating caller ask
    // only for IUnknown, so the requested interface cannot be what causes this refusal.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, IID_IUnknown, &object))
        << c.what;
    factory->Release();
  }
}

TEST(Module, UnloadingWaitsForObjectsFactoriesAndLocks) {
  // A reference leaked by an earlier test in the same process would already fail here.
  ASSERT_EQ(S_OK, DllCanUnloadNow());
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, DllGetClassObject(CLSID_SftpItems, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)));
  EXPECT_EQ(S_FALSE, DllCanUnloadNow());  // the factory itself is an object of the module

  ISftpItems* items = nullptr;
  ASSERT_EQ(S_OK,
            factory->CreateInstance(nullptr, IID_ISftpItems, reinterpret_cast<void**>(&items)));
  EXPECT_EQ(S_OK, factory->LockServer(TRUE));
  // The lock outlives the factory it was taken through; the collection and the lock now hold the
  // module.
  factory->Release();
  EXPECT_EQ(S_FALSE, DllCanUnloadNow());

  IUnknown* enumerator = nullptr;
  ASSERT_EQ(S_OK, items->get__NewEnum(&enumerator));
  items->Release();
  EXPECT_EQ(S_FALSE, DllCanUnloadNow());
  enumerator->Release();
  EXPECT_EQ(S_FALSE, DllCanUnloadNow());  // still locked
  // The lock count belongs to the module, not to one factory, so unlocking through a newly
  // obtained factory balances the earlier lock.
  IClassFactory* again = nullptr;
  ASSERT_EQ(S_OK, DllGetClassObject(CLSID_SftpItems, IID_IClassFactory,
                                    reinterpret_cast<void**>(&again)));
  EXPECT_EQ(S_OK, again->LockServer(FALSE));
  again->Release();
  EXPECT_EQ(S_OK, DllCanUnloadNow());
  EXPECT_EQ(0, bvk::ModuleLockCount());
}

}  // namespace
