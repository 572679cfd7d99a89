// Outgoing SFTP packets against bytes assembled by hand from the protocol's field lists, and
// the request identifier rule.
#include "sftp/sftp_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "sftp/sftp_protocol.h"
#include "tests/ssh/hex.h"
#include "tests/support/case_names.h"

namespace bvk {
namespace {

using testing::FromHex;
using testing::ToHex;

// Builds packets with SftpRequest and compares them with expected bytes written as hex text. The
// table of named cases runs twice: with a new object for each case, and then through a single
// object that has just held a much larger packet. Later tests cover filling a WRITE's data in
// place, fields over the buffer's limit, and the identifier that SftpRequestId checks replies
// against. The shared identifier, path and handle below appear byte for byte in the hex strings,
// so changing one means changing the strings too.
constexpr uint32_t kId = 0x12345678;
const std::string kPath = "/tmp/x";      // 00000006 2F746D702F78
const std::string kHandle = "\x01\x02";  // 00000002 0102

// Sets the four flag bits and fills the matching fields. Cases then clear bits but leave the
// fields filled, so a builder that wrote a field without looking at its bit would produce extra
// bytes.
SftpAttributes AllFields() {
  SftpAttributes a;
  a.flags = 0x0F;
  a.size = 0xFFFFFFFFFFFFFFFF;
  a.uid = 1000;
  a.gid = 100;
  // Octal 100644: a regular file with mode 0644.
  a.permissions = 0x81A4;
  a.atime = 0x80000000;  // after 2038-01-19
  a.mtime = 0xFFFFFFFF;  // 2106-02-07 06:28:15
  return a;
}

// `build` returns the builder's own result, so a refused packet fails the test before its bytes
// are compared. In `hex`, spaces separate the protocol fields for the reader.
struct RequestCase {
  const char* name;
  std::function<bool(SftpRequest&)> build;
  const char* hex;
};
using ::bvk::test::PrintTo;

// The leading length counts what follows it, not itself. OpenForUpload: 1 type + 4 identifier + 4
// path length + 6 path + 4 open flags + 4 attribute flags = 23 = 0x17. Init carries a version
// where the others have an identifier. 64-bit offsets go high half first, so 4294967296 is
// 00000001 00000000.
const RequestCase kRequests[] = {
    {"Init", [](SftpRequest& r) { return r.Init(3); }, "00000005 01 00000003"},
    {"OpenForUpload", [](SftpRequest& r) { return r.Open(kId, kPath, 0x1A); },
     "00000017 03 12345678 00000006 2F746D702F78 0000001A 00000000"},
    {"OpenForDownload", [](SftpRequest& r) { return r.Open(kId, kPath, sftp::SSH_FXF_READ); },
     "00000017 03 12345678 00000006 2F746D702F78 00000001 00000000"},
    {"Close", [](SftpRequest& r) { return r.Close(kId, kHandle); },
     "0000000B 04 12345678 00000002 0102"},
    {"ReadAt4GiB", [](SftpRequest& r) { return r.Read(7, kHandle, 4294967296ull, 32732); },
     "00000017 05 00000007 00000002 0102 00000001 00000000 00007FDC"},
    {"Write", [](SftpRequest& r) { return r.Write(kId, kHandle, 0x100000002ull, "abc"); },
     "0000001A 06 12345678 00000002 0102 00000001 00000002 00000003 616263"},
    {"WriteEmpty", [](SftpRequest& r) { return r.Write(kId, kHandle, 0, ""); },
     "00000017 06 12345678 00000002 0102 00000000 00000000 00000000"},
    {"Lstat", [](SftpRequest& r) { return r.Lstat(kId, kPath); },
     "0000000F 07 12345678 00000006 2F746D702F78"},
    {"Fstat", [](SftpRequest& r) { return r.Fstat(kId, kHandle); },
     "0000000B 08 12345678 00000002 0102"},
    {"SetStatAllFields", [](SftpRequest& r) { return r.SetStat(kId, kPath, AllFields()); },
     "0000002F 09 12345678 00000006 2F746D702F78 0000000F FFFFFFFF FFFFFFFF 000003E8 00000064 "
     "000081A4 80000000 FFFFFFFF"},
    {"SetStatTimesOnly",
     [](SftpRequest& r) {
       SftpAttributes a = AllFields();
       a.flags = 0x08;
       // Zero is a value here, not a missing time: it must still go out as 00000000 because the
       // flag bit is set.
       a.atime = 0;
       return r.SetStat(kId, kPath, a);
     },
     "0000001B 09 12345678 00000006 2F746D702F78 00000008 00000000 FFFFFFFF"},
    {"SetStatSizeOwnerPermissions",
     [](SftpRequest& r) {
       SftpAttributes a = AllFields();
       a.flags = 0x07;
       // The largest size that fits 32 bits still takes eight bytes, with a high half of zero.
       a.size = 4294967295u;
       return r.SetStat(kId, kPath, a);
     },
     "00000027 09 12345678 00000006 2F746D702F78 00000007 00000000 FFFFFFFF 000003E8 "
     "00000064 000081A4"},
    {"SetStatNeverSendsExtensions",
     [](SftpRequest& r) {
       SftpAttributes a = AllFields();
       // The extended bit must vanish from the flags sent, leaving 00000004. If it stayed, the
       // server would expect a count and extension pairs that the packet does not contain.
       a.flags = sftp::SSH_FILEXFER_ATTR_EXTENDED | sftp::SSH_FILEXFER_ATTR_PERMISSIONS;
       return r.SetStat(kId, kPath, a);
     },
     "00000017 09 12345678 00000006 2F746D702F78 00000004 000081A4"},
    {"OpenDir", [](SftpRequest& r) { return r.OpenDir(kId, kPath); },
     "0000000F 0B 12345678 00000006 2F746D702F78"},
    {"ReadDir", [](SftpRequest& r) { return r.ReadDir(kId, kHandle); },
     "0000000B 0C 12345678 00000002 0102"},
    {"Remove", [](SftpRequest& r) { return r.Remove(kId, kPath); },
     "0000000F 0D 12345678 00000006 2F746D702F78"},
    {"MakeDir", [](SftpRequest& r) { return r.MakeDir(kId, kPath); },
     "00000013 0E 12345678 00000006 2F746D702F78 00000000"},
    {"RemoveDir", [](SftpRequest& r) { return r.RemoveDir(kId, kPath); },
     "0000000F 0F 12345678 00000006 2F746D702F78"},
    {"RealPathOfDot", [](SftpRequest& r) { return r.RealPath(kId, "."); },
     "0000000A 10 12345678 00000001 2E"},
    {"Stat", [](SftpRequest& r) { return r.Stat(kId, kPath); },
     "0000000F 11 12345678 00000006 2F746D702F78"},
    {"StatOfEmptyPath", [](SftpRequest& r) { return r.Stat(kId, ""); },
     "00000009 11 12345678 00000000"},
    {"RenameOldThenNew", [](SftpRequest& r) { return r.Rename(kId, "/a", "/b"); },
     "00000011 12 12345678 00000002 2F61 00000002 2F62"},
};

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, MatchesHandAssembledPacket) {
  SftpRequest request;
  ASSERT_TRUE(GetParam().build(request));
  const testing::Bytes expected = FromHex(GetParam().hex);
  // Comparing as hex text makes a mismatch readable in the failure message.
  EXPECT_EQ(ToHex(request.Bytes().Data(), request.Bytes().Length()),
            ToHex(expected.data(), expected.size()));
  // The type byte comes right after the four length bytes, hence index 4.
  EXPECT_EQ(request.Type(), expected[4]);
}

// Case names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, RequestBytes, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// One object serves a whole session: a packet never keeps bytes of the one built before it,
// however large that was.
TEST(SftpRequestReuse, EachPacketStartsAfresh) {
  SftpRequest request;
  // Leaves the object holding over 100,000 bytes, so leftovers would show in the short packets
  // that follow.
  ASSERT_TRUE(request.Write(kId, kHandle, 0, std::string(100000, 'x')));
  for (const RequestCase& c : kRequests) {
    // Names the failing case, which the shared loop would otherwise hide.
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.build(request));
    const testing::Bytes expected = FromHex(c.hex);
    EXPECT_EQ(ToHex(request.Bytes().Data(), request.Bytes().Length()),
              ToHex(expected.data(), expected.size()));
  }
}

TEST(SftpRequestWriteInPlace, PlacedBytesMakeTheSamePacketAsWrite) {
  SftpRequest direct;
  ASSERT_TRUE(direct.Write(kId, kHandle, 0x100000002ull, "abc"));
  // Room for more than is placed: a text-mode block shrinks when its CRs are dropped.
  SftpRequest placed;
  // Reserves ten data bytes and returns where to put them. The final count is not known yet, so
  // EndWrite has to settle both length fields: for three bytes the packet length is 0x1A and the
  // data length 3. Left at the reserved size they would be 0x21 and 10.
  uint8_t* room = placed.BeginWrite(kId, kHandle, 0x100000002ull, 10);
  ASSERT_NE(room, nullptr);
  memcpy(room, "abc", 3);
  ASSERT_TRUE(placed.EndWrite(3));
  EXPECT_EQ(placed.Bytes().View(), direct.Bytes().View());
}

TEST(SftpRequestWriteInPlace, RefusesMoreThanTheRoom) {
  SftpRequest request;
  ASSERT_NE(request.BeginWrite(kId, kHandle, 0, 4), nullptr);
  // One byte over the four reserved.
  EXPECT_FALSE(request.EndWrite(5));
  SftpRequest unopened;
  // Zero bytes would fit anywhere, so this refusal comes from the missing BeginWrite, not from the
  // count.
  EXPECT_FALSE(unopened.EndWrite(0));
}

// A field beyond the buffer's limits must not yield a packet whose length field promises
// bytes that are not there.
TEST(SftpRequestLimits, RefusesFieldsTheBufferCannotHold) {
  // One byte more than a single append accepts.
  const std::string huge(ByteBuffer::kMaxAppend + 1, 'x');
  SftpRequest request;
  EXPECT_FALSE(request.Write(kId, kHandle, 0, huge));
  EXPECT_FALSE(request.Stat(kId, huge));
  EXPECT_EQ(request.BeginWrite(kId, kHandle, 0, ByteBuffer::kMaxAppend + 1), nullptr);
  // A refused BeginWrite leaves no write open, so there is nothing to end.
  EXPECT_FALSE(request.EndWrite(0));
  ASSERT_TRUE(request.Stat(kId, kPath));  // and the object still works afterwards
  // 4 length bytes plus the 15 they announce: type, identifier, path length and six path bytes.
  EXPECT_EQ(request.Bytes().Length(), 19u);
}

TEST(SftpRequestIdRule, InitialValueFromTwoRandomNumbers) {
  // The first number becomes the high 16 bits and the second the low 16.
  EXPECT_EQ(SftpRequestId::Initial(0x1234, 0x5678), 0x12345678u);
  EXPECT_EQ(SftpRequestId::Initial(32767, 32767), 0x7FFF7FFFu);
  EXPECT_EQ(SftpRequestId::Initial(0, 0), 0u);
}

// CheckReply compares with the current identifier and then adds one, even after a mismatch: 100
// matches, 100 against 101 fails, 103 against 102 fails, and the identifier ends at 103.
TEST(SftpRequestIdRule, CheckedRepliesAdvanceWhetherOrNotTheyMatch) {
  SftpRequestId id(100);
  EXPECT_TRUE(id.CheckReply(100));
  EXPECT_EQ(id.Current(), 101u);
  EXPECT_FALSE(id.CheckReply(100));  // one lower than the request's
  EXPECT_EQ(id.Current(), 102u);
  EXPECT_FALSE(id.CheckReply(103));
  EXPECT_EQ(id.Current(), 103u);
}

TEST(SftpRequestIdRule, ReadsOfOneDownloadShareTheirId) {
  // Starting at the highest value makes the loop cross the wrap both ways: CheckReply moves to 0
  // and StepBack returns to 0xFFFFFFFF.
  SftpRequestId id(0xFFFFFFFF);
  for (int block = 0; block < 3; ++block) {
    ASSERT_TRUE(id.CheckReply(0xFFFFFFFF));  // the DATA of the READ
    id.StepBack();
  }
  EXPECT_EQ(id.Current(), 0xFFFFFFFFu);
  // With no StepBack after it, this reply moves the identifier on.
  EXPECT_TRUE(id.CheckReply(0xFFFFFFFF));
  EXPECT_EQ(id.Current(), 0u);  // wraps around
}

}  // namespace
}  // namespace bvk
