// Type information as a generic late-bound host reads it: the component's ITypeInfo lists every
// member late binding answers, with the same DISPIDs, kinds and argument names; optional
// arguments carry their defaults; the library object describes the classes and the event
// interface; registration makes the library loadable by its identifier.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bvkSFTP.h"
#include "component/component_factory.h"
#include "component/dispatch_table.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using Key = std::tuple<std::u16string, DISPID, int>;  // name, DISPID, invoke kind

// Copies the characters, so the caller still owns the BSTR and must free it.
std::u16string Text(BSTR text) { return std::u16string(bvk::BstrView(text)); }

// Every function of `info` and of the interfaces it extends, by name, DISPID and kind.
std::set<Key> Functions(ITypeInfo* info) {
  // Takes over the caller's reference: each turn of the loop releases the description it has just
  // read, the one passed in included. Pass an owned pointer and don't touch it afterwards.
  std::set<Key> found;
  while (info != nullptr) {
    TYPEATTR* attributes = nullptr;
    EXPECT_EQ(S_OK, info->GetTypeAttr(&attributes));
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
      FUNCDESC* f = nullptr;
      EXPECT_EQ(S_OK, info->GetFuncDesc(i, &f));
      BSTR name = nullptr;
      UINT count = 0;
      // Room for one name makes GetNames return just the member's own name, without its arguments.
      EXPECT_EQ(S_OK, info->GetNames(f->memid, &name, 1, &count));
      // The kind is part of the key because a property's get and put share a name and a DISPID;
      // without it the two would collapse into one entry.
      found.insert({Text(name), f->memid, f->invkind});
      SysFreeString(name);
      info->ReleaseFuncDesc(f);
    }
    // Copied out first, because the attributes can't be read once ReleaseTypeAttr has run.
    const WORD bases = attributes->cImplTypes;
    info->ReleaseTypeAttr(attributes);
    ITypeInfo* base = nullptr;
    HREFTYPE reference = 0;
    // An interface has at most one base. Where there is none, or the reference can't be had,
    // `base` stays null and the loop ends.
    if (bases == 1 && info->GetRefTypeOfImplType(0, &reference) == S_OK) {
      EXPECT_EQ(S_OK, info->GetRefTypeInfo(reference, &base));
    }
    // Released only after the base has been fetched through it.
    info->Release();
    info = base;
  }
  return found;
}

// Merges the tables into one set, so neither the order of the members nor the table they came from
// affects a comparison with Functions.
std::set<Key> TableKeys(std::initializer_list<bvk::dispatch::Table> tables) {
  std::set<Key> keys;
  for (bvk::dispatch::Table table : tables) {
    for (const bvk::dispatch::Member& m : table) {
      // The cast gives the table's kind the same integer form as FUNCDESC's invkind, so keys from
      // both sides compare equal.
      keys.insert({m.name, m.id, static_cast<int>(m.kind)});
    }
  }
  return keys;
}

// Returns a reference the caller must release. The instance comes from the factory linked into
// this test, not from the shared module that the registration test loads.
IDispatch* NewComponent() {
  IDispatch* component = nullptr;
  EXPECT_EQ(S_OK, bvk::CreateComponentInstance(nullptr, IID_IDispatch,
                                               reinterpret_cast<void**>(&component)));
  return component;
}

// The library reference is dropped before returning; the description keeps what it needs alive by
// itself. The caller owns the result and either releases it or hands it to Functions.
ITypeInfo* InfoOf(REFGUID guid) {
  ITypeLib* library = nullptr;
  EXPECT_EQ(S_OK, DllGetTypeLib(&library));
  ITypeInfo* info = nullptr;
  EXPECT_EQ(S_OK, library->GetTypeInfoOfGuid(guid, &info));
  library->Release();
  return info;
}

TEST(TypeInfo, DescribesEveryMemberLateBindingAnswers) {
  IDispatch* component = NewComponent();
  UINT count = 0;
  ASSERT_EQ(S_OK, component->GetTypeInfoCount(&count));
  EXPECT_EQ(1u, count);
  ITypeInfo* info = nullptr;
  // With a count of 1 the only valid index is 0, so 1 is the first one out of range.
  EXPECT_EQ(DISP_E_BADINDEX, component->GetTypeInfo(1, 0, &info));
  ASSERT_EQ(S_OK, component->GetTypeInfo(0, 0, &info));
  const std::set<Key> described = Functions(info);
  // Equality of sets checks both directions: a member missing from the type information fails, and
  // so does a described member that the tables lack. Both tables are needed because Functions also
  // walks the base interfaces.
  EXPECT_EQ(TableKeys({bvk::ComponentMembers(), bvk::Component2Members()}), described);
  component->Release();

  struct Case {
    const char* what;
    const IID* iid;
    bvk::dispatch::Table table;
  } items[] = {{"item", &IID_ISftpItem, bvk::SftpItemMembers()},
               {"collection", &IID_ISftpItems, bvk::SftpItemsMembers()}};
  for (const Case& c : items) {
    // The reference InfoOf returns is released inside Functions.
    EXPECT_EQ(TableKeys({c.table}), Functions(InfoOf(*c.iid))) << c.what;
  }
}

TEST(TypeInfo, ArgumentsCarryNamesTypesAndDefaults) {
  ITypeInfo* info = InfoOf(IID_IbvkSFTPCom);
  // Spelled in lower case on purpose: the lookup must ignore case, while GetNames below must
  // return the declared spelling, GetFileAt.
  LPOLESTR name = const_cast<LPOLESTR>(u"getfileat");
  MEMBERID id = 0;
  ASSERT_EQ(S_OK, info->GetIDsOfNames(&name, 1, &id));
  EXPECT_EQ(DISPID_GetFileAt, id);

  BSTR names[8] = {};
  UINT count = 0;
  // The member's name comes first and its arguments follow in declaration order, so five arguments
  // give a count of 6, within the 8 slots.
  ASSERT_EQ(S_OK, info->GetNames(id, names, 8, &count));
  std::vector<std::u16string> got;
  for (UINT i = 0; i < count; ++i) got.push_back(Text(names[i]));
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  EXPECT_EQ((std::vector<std::u16string>{u"GetFileAt", u"LocalPath", u"RemoteFile", u"RemotePosLo",
                                         u"RemotePosHi", u"Size"}),
            got);

  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
  EXPECT_EQ(TKIND_DISPATCH, attributes->typekind);
  EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
  // Kept for the loop below, which runs after the attributes are released.
  const UINT functions = attributes->cFuncs;
  info->ReleaseTypeAttr(attributes);
  bool seen = false;
  for (UINT i = 0; i < functions; ++i) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(S_OK, info->GetFuncDesc(i, &f));
    if (f->memid == DISPID_GetFileAt) {
      seen = true;
      // Parameter indexes leave out the member's name, so they are one less than the positions in
      // `names`: RemotePosLo is names[3] but parameter 2, and Size is names[5] but parameter 4.
      ASSERT_EQ(5, f->cParams);
      EXPECT_EQ(2, f->cParamsOpt);
      EXPECT_EQ(VT_VARIANT, f->lprgelemdescParam[0].tdesc.vt);
      EXPECT_EQ(VT_I4, f->lprgelemdescParam[2].tdesc.vt);
      EXPECT_FALSE(f->lprgelemdescParam[2].paramdesc.wParamFlags & PARAMFLAG_FOPT);
      const PARAMDESC& size = f->lprgelemdescParam[4].paramdesc;
      EXPECT_TRUE(size.wParamFlags & PARAMFLAG_FHASDEFAULT);
      // The default value is reached through this pointer, so the test has to stop here if it is
      // null.
      ASSERT_NE(nullptr, size.pparamdescex);
      EXPECT_EQ(-1, size.pparamdescex->varDefaultValue.lVal);
    }
    info->ReleaseFuncDesc(f);
  }
  // Without this, a description lacking GetFileAt would skip every check in the loop and still
  // pass.
  EXPECT_TRUE(seen);

  BSTR member = nullptr;
  BSTR documentation = nullptr;
  ASSERT_EQ(S_OK,
            info->GetDocumentation(DISPID_Connect, &member, &documentation, nullptr, nullptr));
  EXPECT_EQ(u"Connect", Text(member));
  EXPECT_FALSE(Text(documentation).empty());
  SysFreeString(member);
  SysFreeString(documentation);
  info->Release();
}

TEST(TypeInfo, TheClassNamesItsInterfacesAndItsEventSource) {
  ITypeInfo* coclass = InfoOf(CLSID_bvkSFTPCom);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(S_OK, coclass->GetTypeAttr(&attributes));
  EXPECT_EQ(TKIND_COCLASS, attributes->typekind);
  const WORD count = attributes->cImplTypes;
  coclass->ReleaseTypeAttr(attributes);
  ITypeInfo* source = nullptr;
  for (UINT i = 0; i < count; ++i) {
    INT flags = 0;
    HREFTYPE reference = 0;
    ASSERT_EQ(S_OK, coclass->GetImplTypeFlags(i, &flags));
    ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(i, &reference));
    // Compared for equality, not by mask: the entry must be both the default and a source, which
    // tells the event interface apart from the interfaces the class implements.
    if (flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) {
      ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(reference, &source));
    }
  }
  ASSERT_NE(nullptr, source);
  TYPEATTR* events = nullptr;
  ASSERT_EQ(S_OK, source->GetTypeAttr(&events));
  EXPECT_EQ(DIID__IbvkSFTPComEvents, events->guid);
  EXPECT_EQ(16, events->cFuncs);
  source->ReleaseTypeAttr(events);

  // A handler may change Accept: it arrives by reference to a boolean.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"HostFingerprint"), const_cast<LPOLESTR>(u"Accept")};
  MEMBERID ids[2] = {};
  // The first name is looked up as the member and the rest as its arguments, whose identifiers are
  // their zero-based positions. Accept is the second argument, hence 1.
  ASSERT_EQ(S_OK, source->GetIDsOfNames(names, 2, ids));
  EXPECT_EQ(DISPID_EVENT_HostFingerprint, ids[0]);
  EXPECT_EQ(1, ids[1]);
  FUNCDESC* f = nullptr;
  // GetFuncDesc takes a position, not a DISPID. The events are described in DISPID order starting
  // from 1, so the position is one less.
  ASSERT_EQ(S_OK, source->GetFuncDesc(DISPID_EVENT_HostFingerprint - 1, &f));
  ASSERT_EQ(2, f->cParams);
  EXPECT_EQ(26 /* VT_PTR */, f->lprgelemdescParam[1].tdesc.vt);
  // For a pointer type, lptdesc leads to the type pointed at.
  EXPECT_EQ(VT_BOOL, f->lprgelemdescParam[1].tdesc.lptdesc->vt);
  source->ReleaseFuncDesc(f);
  source->Release();
  coclass->Release();
}

// Registration of the shared module, as a host loads it.
TEST(TypeInfo, RegistrationMakesTheLibraryLoadableByItsIdentifier) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/bvk-typelib-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string folder = pattern;
  // Set before the module is loaded or anything is registered, so that the entries go into the
  // temporary folder.
  setenv("BVK_REGISTRY", (folder + "/registry").c_str(), 1);
  void* module = dlopen(BVK_MODULE_PATH, RTLD_NOW);
  ASSERT_NE(nullptr, module);
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
  auto unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllUnregisterServer"));
  ITypeLib* library = nullptr;
  // Shows that the library is unknown beforehand, so the later success can only come from
  // registerServer.
  EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(LIBID_bvkSFTPCOMLib, 1, 0, 0, &library));

  ASSERT_EQ(S_OK, registerServer());
  // The interface's entry must hold the same library identifier as the TypeLib key checked after
  // unregistering.
  EXPECT_EQ(std::optional<std::string>("{5A2E9C17-3D4B-4F60-8A1C-0B7E2D9F6A31}"),
            bvk::registry::GetValue("Interface\\{BEFC7EAF-7E69-4E46-875E-97938F6C7F37}\\TypeLib"));
  ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_bvkSFTPCOMLib, 1, 0, 0, &library));
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(S_OK, library->GetLibAttr(&attributes));
  EXPECT_EQ(LIBID_bvkSFTPCOMLib, attributes->guid);
  EXPECT_EQ(1, attributes->wMajorVerNum);
  library->ReleaseTLibAttr(attributes);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(S_OK, library->GetTypeInfoOfGuid(IID_IbvkSFTPCom2, &info));
  // Created through the library's description of the class, the component answers by name.
  ITypeInfo* coclass = nullptr;
  ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(CLSID_bvkSFTPCom, &coclass));
  IDispatch* component = nullptr;
  ASSERT_EQ(S_OK,
            coclass->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&component)));
  LPOLESTR name = const_cast<LPOLESTR>(u"RequestsInFlight");
  DISPID id = 0;
  EXPECT_EQ(S_OK, component->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
  EXPECT_EQ(DISPID_RequestsInFlight, id);
  component->Release();
  library->Release();

  ASSERT_EQ(S_OK, unregisterServer());
  EXPECT_FALSE(bvk::registry::KeyExists("TypeLib\\{5A2E9C17-3D4B-4F60-8A1C-0B7E2D9F6A31}"));
  EXPECT_FALSE(bvk::registry::KeyExists("Interface\\{BEFC7EAF-7E69-4E46-875E-97938F6C7F37}"));
  // Unregistering must bring back the state seen at the start, not merely delete the two keys.
  EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(LIBID_bvkSFTPCOMLib, 1, 0, 0, &library));
  unsetenv("BVK_REGISTRY");
  std::filesystem::remove_all(folder);
}

}  // namespace
