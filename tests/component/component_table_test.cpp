// The component's member tables against the object model hosts are written for: every name
// resolves to its DISPID, properties have exactly the accessors the model gives them, and
// optional arguments are optional. The first interface's table holds its own members only; the
// second interface's newer members stand in a table of their own that late binding reaches
// through the same object.
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "component/dispatch.h"
#include "component/dispatch_table.h"
#include "tests/support/host_variant.h"

namespace {

using bvk::dispatch::MemberKind;

// The accessors a model member must have. ExpectEveryMemberOnce turns each value into the exact
// set of MemberKind rows the table has to hold; kReadReference stands for Get plus PutRef, so an
// object property set by reference must not also offer a plain Put.
enum Access { kRead, kReadWrite, kReadReference, kMethod };

// One expected member. The expectations are written out by hand rather than derived from the
// component's tables, so an accidental change to a name, DISPID or accessor there shows up as a
// mismatch.
struct ModelMember {
  std::u16string name;
  DISPID id;
  Access access;
};

// The order of entries does not matter, since the checks look members up by name and by DISPID. A
// member added to or removed from the component's first table needs the same change here, because
// the comparison runs in both directions.
const ModelMember kModel[] = {
    {u"Blocking", 0, kReadWrite},
    {u"Encryption", 3, kReadWrite},
    {u"Hostname", 4, kReadWrite},
    {u"Login", 5, kReadWrite},
    {u"MyHostname", 6, kReadWrite},
    {u"MyIP", 7, kReadWrite},
    {u"Password", 8, kReadWrite},
    {u"Port", 9, kReadWrite},
    {u"State", 12, kRead},
    {u"StateText", 13, kRead},
    {u"Timeout", 14, kReadWrite},
    {u"Resume", 15, kReadWrite},
    {u"LocalPath", 23, kReadWrite},
    {u"RemotePath", 24, kReadWrite},
    {u"Version", 25, kReadWrite},
    {u"TransferMode", 26, kReadWrite},
    {u"ListItem", 27, kRead},
    {u"Authentication", 28, kReadWrite},
    {u"PrivateKey", 29, kReadWrite},
    {u"ErrorText", 34, kRead},
    {u"LastError", 35, kRead},
    {u"BufferSize", 37, kReadWrite},
    {u"ServerErrorCode", 38, kRead},
    {u"ServerErrorText", 39, kRead},
    {u"Compression", 40, kReadWrite},
    {u"RemoteIdentification", 42, kRead},
    {u"Tag", 44, kReadWrite},
    {u"Timezone", 45, kReadWrite},
    {u"Language", 56, kReadWrite},
    {u"UseIPv6", 57, kReadWrite},
    {u"ProxyHostname", 80, kReadWrite},
    {u"ProxyLogin", 81, kReadWrite},
    {u"ProxyPassword", 82, kReadWrite},
    {u"ProxyPort", 83, kReadWrite},
    {u"ProxyType", 84, kReadWrite},
    {u"Notification", 98, kReadReference},
    {u"Connect", 1, kMethod},
    {u"Disconnect", 2, kMethod},
    {u"GetFile", 10, kMethod},
    {u"PutFile", 11, kMethod},
    {u"MakeDir", 16, kMethod},
    {u"RemoveDir", 17, kMethod},
    {u"DeleteFile", 18, kMethod},
    {u"ListDir", 19, kMethod},
    {u"RealPath", 20, kMethod},
    {u"Rename", 21, kMethod},
    {u"GetAttributes", 22, kMethod},
    {u"SetAttributes", 30, kMethod},
    {u"PutData", 31, kMethod},
    {u"GetData", 32, kMethod},
    {u"ListNames", 33, kMethod},
    {u"Abort", 36, kMethod},
    {u"SetAttributes64", 41, kMethod},
    {u"ListAttributes", 43, kMethod},
    {u"AppendFile", 46, kMethod},
    {u"AppendData", 47, kMethod},
    {u"PutFileAt", 48, kMethod},
    {u"GetFileAt", 49, kMethod},
    {u"PutDataAt", 50, kMethod},
    {u"GetDataAt", 51, kMethod},
    {u"GetFiles", 52, kMethod},
    {u"PutFiles", 53, kMethod},
    {u"DeleteFiles", 54, kMethod},
    {u"LoopFiles", 55, kMethod},
    {u"RemoteOpen", 58, kMethod},
    {u"RemoteClose", 59, kMethod},
    {u"RemoteRead", 60, kMethod},
    {u"RemoteWrite", 61, kMethod},
    {u"About", -552, kMethod},
};

// The members IbvkSFTPCom2 adds.
const ModelMember kModel2[] = {
    {u"AlgorithmPolicy", 200, kReadWrite},
    {u"KeyPassphrase", 201, kReadWrite},
    {u"HostKeyAlgorithm", 202, kRead},
    {u"HostKeySHA256", 203, kRead},
    {u"KexAlgorithm", 204, kRead},
    {u"MacCS", 205, kRead},
    {u"MacSC", 206, kRead},
    {u"CompressionCS", 207, kRead},
    {u"CompressionSC", 208, kRead},
    {u"RequestsInFlight", 210, kReadWrite},
    {u"ReadBlockSize", 211, kReadWrite},
    {u"KnownHostsFile", 220, kReadWrite},
    {u"HostKeyPolicy", 221, kReadWrite},
    {u"HostKey", 222, kRead},
    {u"CipherList", 230, kReadWrite},
    {u"MacList", 231, kReadWrite},
    {u"KexList", 232, kReadWrite},
    {u"HostKeyList", 233, kReadWrite},
    {u"ServerExtensions", 280, kRead},
    {u"SyncUploads", 281, kReadWrite},
    {u"VerifyTransfers", 282, kReadWrite},
    {u"CreateSymlink", 283, kMethod},
    {u"ReadLink", 284, kMethod},
    {u"PosixRename", 285, kMethod},
    {u"CreateHardLink", 286, kMethod},
    {u"StatVfs", 287, kMethod},
    {u"RemoteStatVfs", 288, kMethod},
    {u"RemoteSync", 289, kMethod},
    {u"SetLinkAttributes", 290, kMethod},
    {u"ExpandPath", 291, kMethod},
    {u"OwnerNames", 292, kMethod},
    {u"RemoteCopy", 293, kMethod},
    {u"RemoteHash", 294, kMethod},
    {u"AgentSocket", 320, kReadWrite},
    {u"Certificate", 321, kReadWrite},
    {u"KeepAliveInterval", 322, kReadWrite},
    {u"KeepAliveCountMax", 323, kReadWrite},
    {u"AuthMethods", 324, kReadWrite},
    {u"PasswordPrompts", 325, kReadWrite},
    {u"ChallengeMethod", 326, kRead},
    {u"ChallengeInstruction", 327, kRead},
    {u"ChallengeEcho", 328, kRead},
    {u"AddPrivateKey", 329, kMethod},
    {u"ClearPrivateKeys", 330, kMethod},
    {u"LastErrorNumber", 260, kRead},
    {u"DisconnectDescription", 261, kRead},
    {u"ServerMessage", 262, kRead},
};

// Gathers the kinds of all rows that carry this DISPID. An empty result means the table does not
// know the DISPID. Being a set, it hides a repeated row, which is why ExpectEveryMemberOnce looks
// for duplicates separately.
std::set<MemberKind> KindsOf(bvk::dispatch::Table table, DISPID id) {
  std::set<MemberKind> kinds;
  for (const auto& m : table) {
    if (m.id == id) kinds.insert(m.kind);
  }
  return kinds;
}

// Compares in both directions: first each model member must resolve and have its rows, then each
// row must belong to the model. Names are resolved through ComponentGetIDsOfNames and not through
// the table passed in, so the run with kModel2 also proves that this one lookup reaches the second
// interface's members.
void ExpectEveryMemberOnce(std::span<const ModelMember> model, bvk::dispatch::Table table) {
  std::set<DISPID> seen;
  for (const ModelMember& member : model) {
    // A copy, because the model is const while LPOLESTR points to writable characters.
    std::u16string name = member.name;
    LPOLESTR names[] = {name.data()};
    // 999 is no DISPID in either model, so a lookup that leaves the output untouched fails the
    // comparison. Starting from 0 would hide that for Blocking, whose DISPID is 0.
    DISPID id = 999;
    EXPECT_EQ(S_OK, bvk::ComponentGetIDsOfNames(names, 1, &id)) << bvk::host::Text(name);
    EXPECT_EQ(member.id, id) << bvk::host::Text(name);
    seen.insert(member.id);

    // Whole sets are compared, so a surplus accessor fails just like a missing one: State (12)
    // expects {Get}, and a Put row for it would break the equality.
    std::set<MemberKind> expected;
    switch (member.access) {
      case kRead:
        expected = {MemberKind::Get};
        break;
      case kReadWrite:
        expected = {MemberKind::Get, MemberKind::Put};
        break;
      case kReadReference:
        expected = {MemberKind::Get, MemberKind::PutRef};
        break;
      case kMethod:
        expected = {MemberKind::Method};
        break;
    }
    EXPECT_EQ(expected, KindsOf(table, member.id)) << bvk::host::Text(name);
  }
  // Nothing beyond the model, and no row twice.
  std::set<std::pair<DISPID, MemberKind>> rows;
  // The key is the pair of DISPID and kind, as a read-write property rightly has two rows:
  // Hostname gives (4, Get) and (4, Put), and both insert. A second (4, Get) would not insert, and
  // the test would fail.
  for (const auto& m : table) {
    EXPECT_TRUE(seen.count(m.id)) << bvk::host::Text(m.name);
    EXPECT_TRUE(rows.insert({m.id, m.kind}).second) << bvk::host::Text(m.name);
  }
}

TEST(ComponentTable, EveryMemberOfTheModelIsThereOnce) {
  ExpectEveryMemberOnce(kModel, bvk::ComponentMembers());
}

TEST(ComponentTable, EveryMemberOfTheSecondInterfaceIsThereOnce) {
  ExpectEveryMemberOnce(kModel2, bvk::Component2Members());
  // No DISPID of the second table is taken by the first.
  for (const auto& m : bvk::Component2Members()) {
    // A late-bound call names its member by number alone, so a DISPID present in both tables would
    // be ambiguous.
    EXPECT_TRUE(KindsOf(bvk::ComponentMembers(), m.id).empty()) << bvk::host::Text(m.name);
  }
}

TEST(ComponentTable, ArgumentNamesResolveToTheirPositions) {
  // The first name is the member and the others are its arguments, in any order. Each argument
  // gets its zero-based position: Size and RemotePosHi of GetFileAt yield 4 and 3, although Size
  // is asked for first. The lower-case "connect" row checks that case is ignored.
  struct Case {
    std::vector<std::u16string> names;
    std::vector<DISPID> ids;
  } cases[] = {
      {{u"connect", u"hostname", u"port"}, {1, 0, 1}},
      {{u"GetFileAt", u"Size", u"RemotePosHi"}, {49, 4, 3}},
      {{u"GetDataAt", u"Size"}, {51, 3}},
      {{u"SetAttributes64", u"ModificationTime"}, {41, 7}},
      {{u"ErrorText", u"ErrorNum"}, {34, 0}},
      {{u"StateText", u"State"}, {13, 0}},
      {{u"Rename", u"OldRemotePath"}, {21, 1}},
      {{u"RemoteRead", u"Type"}, {60, 3}},
  };
  for (Case& c : cases) {
    std::vector<LPOLESTR> names;
    // The loop takes references so that the pointers lead into the strings of the case itself,
    // which outlive the call.
    for (std::u16string& n : c.names) names.push_back(n.data());
    // Filled with 999 because 0 is a valid argument position; a slot that was never written must
    // not pass for the first argument.
    std::vector<DISPID> ids(names.size(), 999);
    EXPECT_EQ(S_OK, bvk::ComponentGetIDsOfNames(names.data(), static_cast<UINT>(names.size()),
                                                ids.data()));
    EXPECT_EQ(c.ids, ids) << bvk::host::Text(c.names[0]);
  }
}

// How many arguments a method needs at least and takes at most.
TEST(ComponentTable, MethodsTakeTheirOptionalArgumentsAsOptional) {
  struct Case {
    DISPID id;
    UINT required;
    UINT total;
  } cases[] = {
      {DISPID_Connect, 0, 2},         {DISPID_Disconnect, 0, 0},    {DISPID_GetFile, 0, 2},
      {DISPID_Rename, 1, 2},          {DISPID_GetAttributes, 0, 2}, {DISPID_SetAttributes, 0, 7},
      {DISPID_SetAttributes64, 0, 8}, {DISPID_PutData, 1, 2},       {DISPID_PutFileAt, 3, 4},
      {DISPID_GetFileAt, 3, 5},       {DISPID_PutDataAt, 3, 4},     {DISPID_GetDataAt, 3, 4},
      {DISPID_GetFiles, 0, 3},        {DISPID_DeleteFiles, 0, 2},   {DISPID_RemoteOpen, 2, 2},
      {DISPID_RemoteRead, 3, 4},      {DISPID_RemoteWrite, 3, 3},   {DISPID_About, 0, 0},
  };
  for (const Case& c : cases) {
    const bvk::dispatch::Member* row = nullptr;
    // There is no early exit, so the last matching row wins. That is enough here, as a method has
    // a single row, which EveryMemberOfTheModelIsThereOnce checks.
    for (const auto& m : bvk::ComponentMembers()) {
      if (m.id == c.id) row = &m;
    }
    // ASSERT rather than EXPECT, since the lines below dereference the row. The DISPID is printed
    // because without a row there is no name to show.
    ASSERT_NE(nullptr, row) << c.id;
    UINT required = 0;
    // Counts the arguments not marked optional, wherever they stand: Rename has two arguments, one
    // of them optional, which gives 1 required of 2.
    for (UINT k = 0; k < row->argumentCount; ++k) required += row->arguments[k].optional ? 0 : 1;
    EXPECT_EQ(c.required, required) << bvk::host::Text(row->name);
    EXPECT_EQ(c.total, row->argumentCount) << bvk::host::Text(row->name);
  }
}

}  // namespace
