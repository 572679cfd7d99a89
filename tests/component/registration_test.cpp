// Self-registration into a private hive: the entries written for each class, what hosts can
// create after it, and what unregistration leaves behind.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bvkSFTP.h"
#include "platform/registry.h"
#include "tests/support/host_dispatch.h"
#include "tests/support/peer_process.h"

namespace {

namespace reg = bvk::registry;

// Registration records the module's own path, so these are the entry points of the shared
// module as a host loads it, not those of the copy linked into this test program.
HRESULT CallModuleEntry(const char* name) {
  static void* module = dlopen(BVK_MODULE_PATH, RTLD_NOW);
  auto entry = reinterpret_cast<HRESULT (*)()>(module != nullptr ? dlsym(module, name) : nullptr);
  return entry != nullptr ? entry() : E_FAIL;
}
HRESULT RegisterModule() { return CallModuleEntry("DllRegisterServer"); }
HRESULT UnregisterModule() { return CallModuleEntry("DllUnregisterServer"); }

const char kComponentKey[] = "CLSID\\{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}";
const char kItemKey[] = "CLSID\\{93D7A0C5-6E2B-4F18-A4C9-2B51E0F73D86}";
const char kItemsKey[] = "CLSID\\{47A9E1D2-8C06-4B3F-9D75-E81C2A6F04B9}";

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = bvk::test::TemporaryRoot() + "/bvk-registration-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    folder = pattern;
    setenv("BVK_REGISTRY", (folder + "/registry").c_str(), 1);
    char resolved[PATH_MAX];
    ASSERT_NE(nullptr, realpath(BVK_MODULE_PATH, resolved));
    modulePath = resolved;
  }
  void TearDown() override {
    unsetenv("BVK_REGISTRY");
    std::filesystem::remove_all(folder);
  }

  std::string folder;
  std::string modulePath;
};

TEST_F(Registration, WritesTheEntriesOfEveryClass) {
  ASSERT_EQ(S_OK, RegisterModule());
  struct Case {
    std::string key;
    std::string name;
    std::string value;
  } cases[] = {
      {"Brenvik.bvkSFTPCom.1", "", "bvkSFTPCom Class"},
      {"Brenvik.bvkSFTPCom.1\\CLSID", "", "{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}"},
      {"Brenvik.bvkSFTPCom", "", "bvkSFTPCom Class"},
      {"Brenvik.bvkSFTPCom\\CLSID", "", "{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}"},
      {"Brenvik.bvkSFTPCom\\CurVer", "", "Brenvik.bvkSFTPCom.1"},
      {kComponentKey, "", "bvkSFTPCom Class"},
      {std::string(kComponentKey) + "\\ProgID", "", "Brenvik.bvkSFTPCom.1"},
      {std::string(kComponentKey) + "\\VersionIndependentProgID", "", "Brenvik.bvkSFTPCom"},
      {std::string(kComponentKey) + "\\InprocServer32", "", modulePath},
      {std::string(kComponentKey) + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {std::string(kComponentKey) + "\\TypeLib", "", "{5A2E9C17-3D4B-4F60-8A1C-0B7E2D9F6A31}"},
      {"Brenvik.SftpItem.2", "", "SftpItem Class"},
      {"Brenvik.SftpItem.2\\CLSID", "", "{93D7A0C5-6E2B-4F18-A4C9-2B51E0F73D86}"},
      {"Brenvik.SftpItem", "", "SftpItem Class"},
      {"Brenvik.SftpItem\\CLSID", "", "{93D7A0C5-6E2B-4F18-A4C9-2B51E0F73D86}"},
      {kItemKey, "", "SftpItem Class"},
      {std::string(kItemKey) + "\\ProgID", "", "Brenvik.SftpItem.2"},
      {std::string(kItemKey) + "\\VersionIndependentProgID", "", "Brenvik.SftpItem"},
      {std::string(kItemKey) + "\\InprocServer32", "", modulePath},
      {std::string(kItemKey) + "\\InprocServer32", "ThreadingModel", "both"},
      {"Brenvik.SftpItems.2", "", "SftpItems Class"},
      {"Brenvik.SftpItems.2\\CLSID", "", "{47A9E1D2-8C06-4B3F-9D75-E81C2A6F04B9}"},
      {"Brenvik.SftpItems", "", "SftpItems Class"},
      {"Brenvik.SftpItems\\CLSID", "", "{47A9E1D2-8C06-4B3F-9D75-E81C2A6F04B9}"},
      {kItemsKey, "", "SftpItems Class"},
      {std::string(kItemsKey) + "\\ProgID", "", "Brenvik.SftpItems.2"},
      {std::string(kItemsKey) + "\\VersionIndependentProgID", "", "Brenvik.SftpItems"},
      {std::string(kItemsKey) + "\\InprocServer32", "", modulePath},
      {std::string(kItemsKey) + "\\InprocServer32", "ThreadingModel", "both"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::optional<std::string>(c.value), reg::GetValue(c.key, c.name))
        << c.key << " " << c.name;
  }
  EXPECT_TRUE(reg::KeyExists(std::string(kComponentKey) + "\\Programmable"));
  // Only the component is programmable, has a current version and a type library.
  struct Absent {
    std::string key;
  } absent[] = {
      {std::string(kItemKey) + "\\Programmable"},
      {std::string(kItemKey) + "\\TypeLib"},
      {"Brenvik.SftpItem\\CurVer"},
      {std::string(kItemsKey) + "\\Programmable"},
      {"Brenvik.SftpItems\\CurVer"},
  };
  for (const Absent& a : absent) EXPECT_FALSE(reg::KeyExists(a.key)) << a.key;
}

TEST_F(Registration, TheComponentIsCreatedByItsProgrammaticIdentifier) {
  ASSERT_EQ(S_OK, RegisterModule());
  CLSID clsid{};
  ASSERT_EQ(S_OK, CLSIDFromProgID(u"Brenvik.bvkSFTPCom", &clsid));
  EXPECT_EQ(CLSID_bvkSFTPCom, clsid);
  IDispatch* component = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&component)));
  bvk::host::LateBound host(component);
  EXPECT_EQ(DISPID_Connect, host.Id(u"Connect"));
  EXPECT_EQ(DISPID_Hostname, host.Id(u"Hostname"));

  // Registered, the component names itself as the source of its errors.
  bvk::host::Outcome refused = host.Put(u"Compression", bvk::host::I4(-1));
  EXPECT_EQ(DISP_E_EXCEPTION, refused.hr);
  EXPECT_EQ("Brenvik.bvkSFTPCom.1", bvk::host::Text(refused.exception.bstrSource));
  EXPECT_EQ(0u, component->Release());
}

TEST_F(Registration, ItemsCannotBeCreatedByTheirRegisteredNames) {
  ASSERT_EQ(S_OK, RegisterModule());
  CLSID clsid{};
  ASSERT_EQ(S_OK, CLSIDFromProgID(u"Brenvik.SftpItem", &clsid));
  EXPECT_EQ(CLSID_SftpItemRegistered, clsid);
  struct Case {
    const char* what;
    const CLSID* clsid;
    HRESULT expected;
  } cases[] = {
      {"registered item", &CLSID_SftpItemRegistered, CLASS_E_CLASSNOTAVAILABLE},
      {"registered collection", &CLSID_SftpItemsRegistered, CLASS_E_CLASSNOTAVAILABLE},
      {"item of the type library", &CLSID_SftpItem, REGDB_E_CLASSNOTREG},
      {"collection of the type library", &CLSID_SftpItems, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    IUnknown* object = nullptr;
    EXPECT_EQ(c.expected, CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                           reinterpret_cast<void**>(&object)))
        << c.what;
    EXPECT_EQ(nullptr, object) << c.what;
  }
}

TEST_F(Registration, UnregisteringRemovesWhatWasWrittenAndNothingElse) {
  ASSERT_TRUE(reg::SetValue("CLSID\\{00000000-1111-2222-3333-444444444444}", "", "Other"));
  ASSERT_TRUE(reg::SetValue("Other.Thing", "", "Other"));
  ASSERT_EQ(S_OK, RegisterModule());
  ASSERT_EQ(S_OK, RegisterModule());  // again: the same entries, once
  std::vector<std::string> subKeys = reg::SubKeys(kComponentKey);
  EXPECT_EQ((std::set<std::string>{"ProgID", "VersionIndependentProgID", "InprocServer32",
                                   "Programmable", "TypeLib"}),
            std::set<std::string>(subKeys.begin(), subKeys.end()));
  EXPECT_EQ(5u, subKeys.size());

  ASSERT_EQ(S_OK, UnregisterModule());
  struct Case {
    std::string key;
  } gone[] = {
      {"Brenvik.bvkSFTPCom.1"}, {"Brenvik.bvkSFTPCom"}, {kComponentKey},
      {"Brenvik.SftpItem.2"},   {"Brenvik.SftpItem"},   {kItemKey},
      {"Brenvik.SftpItems.2"},  {"Brenvik.SftpItems"},  {kItemsKey},
  };
  for (const Case& c : gone) EXPECT_FALSE(reg::KeyExists(c.key)) << c.key;
  EXPECT_TRUE(reg::KeyExists("CLSID"));
  EXPECT_EQ(std::optional<std::string>("Other"),
            reg::GetValue("CLSID\\{00000000-1111-2222-3333-444444444444}"));
  EXPECT_EQ(std::optional<std::string>("Other"), reg::GetValue("Other.Thing"));

  CLSID clsid{};
  EXPECT_NE(S_OK, CLSIDFromProgID(u"Brenvik.bvkSFTPCom", &clsid));
  EXPECT_EQ(S_OK, UnregisterModule());  // nothing left to remove is no failure
}

}  // namespace
