// Identifiers as text, programmatic identifiers and class lookup through the registry hive.
#include <gtest/gtest.h>

#include <string>

#include "bvk/automation.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scoped_env.h"
#include "tests/support/peer_process.h"

namespace {

using bvk::test::PeerTempDir;
using bvk::test::ScopedEnv;

// Exercises the text and registry side of class activation, from a class identifier's text form to
// a failed object creation. The GuidText tests need no registry and use one identifier in binary
// and text form as each other's expected result. The ClassLookup tests write keys through SetValue
// and then ask the lookup functions to follow them: name to class, class to name, class to module
// path. Names must be registered before they are looked up, so those tests call RegisterProgIds
// first.
const CLSID kClass = {0xC13B7E58, 0x92A4, 0x4D1E, {0xB6, 0xF0, 0x3E, 0x8A, 0x5C, 0x71, 0xD2, 0x94}};
const char16_t kClassText[] = u"{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}";

TEST(GuidText, FormatsInBracesWithUpperCaseDigits) {
  // The text takes 38 characters: two braces, four separators and 32 digits. With the terminator
  // that is 39, which is both the buffer size and the returned count.
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(kClass, text, 39), 39);
  EXPECT_EQ(std::u16string_view(text), std::u16string_view(kClassText));
  EXPECT_EQ(StringFromGUID2(kClass, text, 38), 0);  // no room for the terminator
  ASSERT_EQ(StringFromGUID2(IID_IDispatch, text, 39), 39);
  EXPECT_EQ(std::u16string_view(text),
            std::u16string_view(u"{00020400-0000-0000-C000-000000000046}"));
}

TEST(GuidText, ParsesWhatItFormatsInEitherCase) {
  CLSID parsed{};
  ASSERT_EQ(CLSIDFromString(kClassText, &parsed), S_OK);
  EXPECT_TRUE(parsed == kClass);
  ASSERT_EQ(CLSIDFromString(u"{c13b7e58-92a4-4d1e-b6f0-3e8a5c71d294}", &parsed), S_OK);
  EXPECT_TRUE(parsed == kClass);
  // Null text is accepted and gives the null identifier. The variable still holds kClass from the
  // parse above, so the comparison also proves that it was overwritten.
  ASSERT_EQ(CLSIDFromString(nullptr, &parsed), S_OK);
  EXPECT_TRUE(parsed == IID_NULL);
}

TEST(GuidText, RefusesMalformedText) {
  // The entries with the missing separator, the letter G and the moved separators all keep the
  // proper 38 characters, so a length check alone would let them through.
  const char16_t* bad[] = {
      u"{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D29}",    // a digit short
      u"{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D2941}",  // a digit long
      u"{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294",    // no closing brace
      u"{C13B7E58-92A4-4D1E-B6F03E8A5C71D2944}",   // separator missing
      u"{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D29G}",   // not a hex digit
      u"{C13B7E5892A4-4D1E-B6F0-3E8A5C71D294-}",   // separators moved
      u"{}",
  };
  for (const char16_t* text : bad) {
    CLSID parsed = kClass;
    EXPECT_EQ(CLSIDFromString(text, &parsed), CO_E_CLASSSTRING)
        << bvk::WideToAnsi(std::u16string_view(text));
  }
}

class ClassLookup : public testing::Test {
 protected:
  PeerTempDir folder_{"bvk-activation"};
  // Must stay below folder_: members are built in declaration order, and this initializer already
  // calls folder_.Path.
  ScopedEnv env_{"BVK_REGISTRY", folder_.Path("registry").c_str()};

  void RegisterProgIds() {
    using bvk::registry::SetValue;
    ASSERT_TRUE(
        SetValue("Sample.Thing.1\\CLSID", "", bvk::WideToAnsi(std::u16string_view(kClassText))));
    ASSERT_TRUE(SetValue("Sample.Thing\\CurVer", "", "Sample.Thing.1"));
    ASSERT_TRUE(
        SetValue("CLSID\\{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}\\ProgID", "", "Sample.Thing.1"));
  }
};

TEST_F(ClassLookup, ProgIdsMapToClassesAndBack) {
  RegisterProgIds();
  CLSID found{};
  ASSERT_EQ(CLSIDFromProgID(u"Sample.Thing.1", &found), S_OK);
  EXPECT_TRUE(found == kClass);
  found = IID_NULL;
  // Takes two steps and ignores case: Sample.Thing has no CLSID key, its CurVer value names
  // Sample.Thing.1, and that key holds the class.
  ASSERT_EQ(CLSIDFromProgID(u"sample.thing", &found), S_OK);  // through CurVer
  EXPECT_TRUE(found == kClass);
  found = IID_NULL;
  ASSERT_EQ(CLSIDFromString(u"Sample.Thing.1", &found), S_OK);
  EXPECT_TRUE(found == kClass);

  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kClass, &progId), S_OK);
  EXPECT_EQ(bvk::WideToAnsi(progId), "Sample.Thing.1");
  SysFreeString(progId);
}

TEST_F(ClassLookup, UnknownNamesAndClassesFail) {
  RegisterProgIds();
  CLSID found{};
  EXPECT_EQ(CLSIDFromProgID(u"Sample.Other", &found), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"", &found), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"CLSID\\{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}", &found),
            CO_E_CLASSSTRING);  // a path is no programmatic identifier
  // The key is found here, but its value does not parse as an identifier, which gives the same
  // error as an unknown name.
  ASSERT_TRUE(bvk::registry::SetValue("Sample.Broken\\CLSID", "", "not an identifier"));
  EXPECT_EQ(CLSIDFromProgID(u"Sample.Broken", &found), CO_E_CLASSSTRING);
  // Starts as a non-null dummy, so the null check below proves that the failing call cleared it.
  LPOLESTR progId = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(ProgIDFromCLSID(IID_IDispatch, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
}

TEST_F(ClassLookup, CreationFailsWithoutAUsableModule) {
  const std::string server = "CLSID\\{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}\\InprocServer32";
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  ASSERT_TRUE(bvk::registry::SetValue(server, "", folder_.Path("no-such-module.so")));
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_DLLNOTFOUND);

  // A real library without the entry point.
  std::string platform = BVK_MODULE_PATH;
  // Keeps the directory of the module path and swaps the file name: /x/mod.so becomes
  // /x/libbvkplatform.so.
  platform = platform.substr(0, platform.rfind('/')) + "/libbvkplatform.so";
  ASSERT_TRUE(bvk::registry::SetValue(server, "", platform));
  EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
            CO_E_ERRORINDLL);
  EXPECT_EQ(object, nullptr);

  // The in-process entry is still registered at this point, so the error comes from the requested
  // context and not from an empty registry.
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, 0x4 /* a local server */, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
