// Decoding the attributes block and the replies that carry it: the fields each flag brings,
// extensions passed over, and bodies cut short or stuffed with hostile counts, which must fail
// closed without reading, looping or keeping more than the bytes present.
#include "sftp/sftp_attributes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sftp/sftp_reply.h"
#include "tests/ssh/hex.h"
#include "tests/support/case_names.h"

namespace bvk {
namespace {

using testing::FromHex;

// Replaces the buffer's content with the bytes the hex text spells. The Reset matters because
// Append adds behind whatever is still there.
void Fill(ByteBuffer& buffer, std::string_view hex) {
  const testing::Bytes bytes = FromHex(hex);
  buffer.Reset();
  buffer.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Loads only the first `length` bytes, which is how the truncation tests cut a valid body at a
// chosen place. `length` must not exceed bytes.size().
void Fill(ByteBuffer& buffer, const testing::Bytes& bytes, size_t length) {
  buffer.Reset();
  buffer.Append(bytes.data(), static_cast<uint32_t>(length));
}

// Every field, and two extended pairs after them.
constexpr const char* kFullBlock =
    "8000000F 00000001 40000000 000003E8 00000064 000041ED 80000000 FFFFFFFF "
    "00000002 00000003 616263 00000001 78 00000000 00000002 7979";

struct AttributesCase {
  const char* name;
  const char* hex;
  SftpAttributes expected;
};
using ::bvk::test::PrintTo;

// After the flags word the fields come in fixed order: size as high and low word, uid and gid,
// permissions, atime and mtime. 0000000C has bits 4 and 8, so permissions and two times follow
// directly. 00000001 with words 1 and 40000000 gives 0x140000000. 7FFFFFF0 sets neither the four
// low bits nor the top extension bit, so nothing follows it, yet the flags are kept as received.
const AttributesCase kBlocks[] = {
    {"NoFields", "00000000", {}},
    {"TimesAndPermissionsWithoutSize",
     "0000000C 000081A4 5A5A5A5A 7FFFFFFF",
     {0x0C, 0, 0, 0, 0x81A4, 0x5A5A5A5A, 0x7FFFFFFF}},
    {"SizeOnlyAbove4GiB", "00000001 00000001 40000000", {0x01, 0x140000000ull}},
    {"OwnerOnly", "00000002 00000000 FFFFFFFF", {0x02, 0, 0, 0xFFFFFFFF}},
    {"EveryFieldAndExtensions",
     kFullBlock,
     {0x8000000F, 0x140000000ull, 1000, 100, 0x41ED, 0x80000000, 0xFFFFFFFF}},
    {"UnknownFlagsCarryNoFields", "7FFFFFF0", {0x7FFFFFF0}},
};

class AttributesDecoding : public ::testing::TestWithParam<AttributesCase> {};

TEST_P(AttributesDecoding, TakesTheFieldsItsFlagsAnnounce) {
  ByteBuffer body;
  Fill(body, GetParam().hex);
  SftpReader reader(body);
  SftpAttributes decoded;
  ASSERT_TRUE(DecodeAttributes(reader, decoded));
  EXPECT_EQ(decoded, GetParam().expected);
  // Leftover bytes would be taken for the start of the next entry when blocks follow one another
  // in a NAME reply.
  EXPECT_EQ(body.Length(), 0u) << "the whole block is consumed";
}

INSTANTIATE_TEST_SUITE_P(Table, AttributesDecoding, ::testing::ValuesIn(kBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

// Encodes and decodes with the same values under the 16 settings of the four low flag bits. A
// field whose bit is clear must not reach the wire, so it comes back as the zero of a fresh
// SftpAttributes. With flags 5, for instance, only size and permissions survive.
TEST(AttributesEncoding, RoundTripsEveryCombinationOfFlags) {
  for (uint32_t flags = 0; flags < 16; ++flags) {
    SCOPED_TRACE(flags);
    // The size has a different value in each byte, so swapped words or bytes cannot go unnoticed,
    // and both times lie above the signed 32-bit range.
    SftpAttributes original{flags, 0xFEDCBA9876543210ull, 1, 2, 0120777, 0xFFFFFFFF, 0x80000000};
    ByteBuffer wire;
    EncodeAttributes(wire, original);
    SftpReader reader(wire);
    SftpAttributes decoded;
    ASSERT_TRUE(DecodeAttributes(reader, decoded));
    EXPECT_EQ(wire.Length(), 0u);
    EXPECT_EQ(decoded.flags, flags);
    EXPECT_EQ(decoded.size, flags & 1 ? original.size : 0);
    EXPECT_EQ(decoded.uid, flags & 2 ? original.uid : 0);
    EXPECT_EQ(decoded.gid, flags & 2 ? original.gid : 0);
    EXPECT_EQ(decoded.permissions, flags & 4 ? original.permissions : 0);
    EXPECT_EQ(decoded.atime, flags & 8 ? original.atime : 0);
    EXPECT_EQ(decoded.mtime, flags & 8 ? original.mtime : 0);
  }
}

// The full block is 58 bytes, so lengths 0 to 57 are tried. The cuts fall inside fixed fields,
// inside the pair count and inside the strings of the extensions, which shows that skipped
// extensions must be complete too.
TEST(AttributesTruncated, EveryPrefixFailsClosed) {
  const testing::Bytes full = FromHex(kFullBlock);
  for (size_t length = 0; length < full.size(); ++length) {
    SCOPED_TRACE(length);
    ByteBuffer body;
    Fill(body, full, length);
    SftpReader reader(body);
    // Nonzero in all members, so the check below proves that a failed decode clears the result and
    // does not merely leave it alone.
    SftpAttributes decoded{1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(DecodeAttributes(reader, decoded));
    EXPECT_EQ(decoded, SftpAttributes{}) << "nothing half-read is kept";
    // The reader remembers that a read ran past the end, so a caller can ask once after several
    // reads.
    EXPECT_FALSE(reader.Whole());
  }
}

TEST(AttributesHostile, ExtensionCountBeyondTheBodyIsRefusedAtOnce) {
  // Four billion pairs announced, one present.
  ByteBuffer body;
  // A pair takes at least 8 bytes, for its two length fields. The 8 bytes behind the count can
  // therefore hold one pair, far from the 0xFFFFFFFF announced.
  Fill(body, "80000000 FFFFFFFF 00000000 00000000");
  SftpReader reader(body);
  SftpAttributes decoded;
  EXPECT_FALSE(DecodeAttributes(reader, decoded));
}

TEST(AttributesHostile, ExtensionStringLongerThanTheBody) {
  ByteBuffer body;
  // One pair is announced, and its name claims 0x7FFFFFFF bytes while a single byte is present.
  // The length has to be compared with what remains before anything is skipped.
  Fill(body, "80000000 00000001 7FFFFFFF 41");
  SftpReader reader(body);
  SftpAttributes decoded;
  EXPECT_FALSE(DecodeAttributes(reader, decoded));
}

// The file type is a value in the bits 0170000, not a set of independent flags. A socket (0140000)
// and a block device (060000) both contain the directory's bit 040000, so testing that bit alone
// would take them for folders. The whole type field has to equal 040000.
TEST(AttributesFileType, OnlyTheDirectoryTypeIsADirectory) {
  struct Case {
    uint32_t permissions;
    bool directory;
  } cases[] = {{040755, true},
               {040000, true},
               {0100644, false},
               {0120777, false},
               {0140755, false} /* socket */,
               {060660, false} /* block device */,
               {020620, false},
               {0, false}};
  for (const Case& c : cases) {
    SftpAttributes a;
    a.permissions = c.permissions;
    EXPECT_EQ(a.IsDirectory(), c.directory) << std::oct << c.permissions;
  }
}

// A NAME reply body: id, count 2, the first entry with extensions, so the second starts where
// the first one's extensions end.
constexpr const char* kNameReply =
    "00000009 00000002 "
    "00000001 61 00000005 6C696E6531 80000004 000041ED 00000001 00000001 78 00000001 79 "
    "00000002 6262 00000000 00000005 00000000 0000000A 000081A4";

// Entry one has flags 80000004: permissions 41ED, then one extension pair, "x" and "y". Only when
// that pair is stepped over does the next read land on the length of "bb". Entry two has flags 5,
// so size 10 and permissions 81A4 follow, and its long name is empty.
TEST(NameReply, EntriesFollowEachOtherPastExtensions) {
  ByteBuffer body;
  Fill(body, kNameReply);
  SftpNameReply reply;
  ASSERT_TRUE(DecodeNameReply(body, reply));
  EXPECT_EQ(reply.id, 9u);
  ASSERT_EQ(reply.entries.size(), 2u);
  EXPECT_EQ(reply.entries[0].fileName, "a");
  EXPECT_EQ(reply.entries[0].longName, "line1");
  EXPECT_EQ(reply.entries[0].attributes.permissions, 040755u);
  EXPECT_EQ(reply.entries[1].fileName, "bb");
  EXPECT_EQ(reply.entries[1].longName, "");
  EXPECT_EQ(reply.entries[1].attributes.size, 10u);
  EXPECT_EQ(reply.entries[1].attributes.permissions, 0100644u);
}

TEST(NameReply, EveryPrefixFailsClosed) {
  const testing::Bytes full = FromHex(kNameReply);
  for (size_t length = 0; length < full.size(); ++length) {
    SCOPED_TRACE(length);
    ByteBuffer body;
    Fill(body, full, length);
    SftpNameReply reply;
    EXPECT_FALSE(DecodeNameReply(body, reply));
    // The first entry is complete from byte 44 of 70 on, yet a batch cut later must not hand over
    // that one entry either.
    EXPECT_TRUE(reply.entries.empty());
  }
}

// Zero entries is a valid reply and not a failure, so a caller must tell an empty batch from a
// refused one by the return value.
TEST(NameReply, CountZeroIsAnEmptyBatch) {
  ByteBuffer body;
  Fill(body, "00000001 00000000");
  SftpNameReply reply;
  ASSERT_TRUE(DecodeNameReply(body, reply));
  EXPECT_TRUE(reply.entries.empty());
}

// The smallest entry is 12 bytes: two empty strings of 4 bytes each and a flags word of 0. Both
// bodies hold 12 bytes after the count, enough for one entry, while they announce 0xFFFFFFFF and
// 2. The second body is the tight case, with a count just one too high.
TEST(NameReply, CountBeyondWhatTheBytesCanHoldIsRefusedBeforeReading) {
  for (const char* hex : {"00000001 FFFFFFFF 00000000 00000000 00000000",
                          "00000001 00000002 00000000 00000000 00000000"}) {
    ByteBuffer body;
    Fill(body, hex);
    SftpNameReply reply;
    EXPECT_FALSE(DecodeNameReply(body, reply)) << hex;
    EXPECT_TRUE(reply.entries.empty());
  }
}

// The largest batch accepted, and one entry more with bytes enough for all of them.
TEST(NameReply, BatchSizeIsCapped) {
  // The bodies are well formed at both counts, so only the cap can cause the refusal of the larger
  // one.
  for (uint32_t count : {kMaxNameEntries, kMaxNameEntries + 1}) {
    ByteBuffer body;
    body.PutUint32(1);
    body.PutUint32(count);
    for (uint32_t i = 0; i < count; ++i) {
      // Two empty names and no attribute flags make the smallest entry possible, which keeps the
      // body short for its count.
      body.PutString("");
      body.PutString("");
      body.PutUint32(0);
    }
    SftpNameReply reply;
    EXPECT_EQ(DecodeNameReply(body, reply), count <= kMaxNameEntries) << count;
    EXPECT_EQ(reply.entries.size(), count <= kMaxNameEntries ? count : 0u);
  }
}

TEST(HandleReply, KeepsUpToTheProtocolsLimitAndRefusesLonger) {
  // The lengths sit on both sides of the limit: 256 is kept and 257 refused. An empty handle is
  // accepted as well.
  for (uint32_t length : {0u, 1u, 256u, 257u, 4096u}) {
    ByteBuffer body;
    body.PutUint32(5);
    body.PutString(std::string(length, 'h'));
    SftpHandleReply reply;
    const bool accepted = DecodeHandleReply(body, reply);
    EXPECT_EQ(accepted, length <= 256) << length;
    // A refused handle leaves the reply's handle empty and is not cut down to 256 bytes, since a
    // shortened handle would name something else to the server.
    EXPECT_EQ(reply.handle.size(), accepted ? length : 0u);
  }
}

struct ShortReplyCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  bool (*decode)(ByteBuffer&);
  const char* whole;  // the shortest whole body; every shorter prefix fails
};

// Bodies start after the packet's length and type, so the first word is the reply id. The Status
// row ends after the code: a reply without message and language must still decode.
const ShortReplyCase kReplies[] = {
    {"Status",
     [](ByteBuffer& b) {
       SftpStatusReply r;
       return DecodeStatusReply(b, r);
     },
     "00000003 00000002"},
    {"Handle",
     [](ByteBuffer& b) {
       SftpHandleReply r;
       return DecodeHandleReply(b, r);
     },
     "00000003 00000002 0102"},
    {"Data",
     [](ByteBuffer& b) {
       SftpDataReply r;
       return DecodeDataReply(b, r);
     },
     "00000003 00000003 616263"},
    {"Attrs",
     [](ByteBuffer& b) {
       SftpAttrsReply r;
       return DecodeAttrsReply(b, r);
     },
     "00000003 00000001 00000000 00000005"},
};

class ShortReplies : public ::testing::TestWithParam<ShortReplyCase> {};

TEST_P(ShortReplies, WholeBodyDecodesAndEveryPrefixFails) {
  const testing::Bytes full = FromHex(GetParam().whole);
  // Runs up to and including the full size, so the same loop covers the refusals and the one
  // success at its last step.
  for (size_t length = 0; length <= full.size(); ++length) {
    ByteBuffer body;
    Fill(body, full, length);
    EXPECT_EQ(GetParam().decode(body), length == full.size()) << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ShortReplies, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// The body goes on after code 9 with the strings "bad" and "en". Neither may disturb the result,
// and a code above 8 is handed on as received.
TEST(StatusReply, MessageAndLanguageAfterTheCodeAreIgnored) {
  ByteBuffer body;
  Fill(body, "00000004 00000009 00000003 626164 00000002 656E");
  SftpStatusReply reply;
  ASSERT_TRUE(DecodeStatusReply(body, reply));
  EXPECT_EQ(reply.id, 4u);
  EXPECT_EQ(reply.code, 9u);
}

TEST(DataReply, DataIsTheStringsBytes) {
  ByteBuffer body;
  Fill(body, "00000007 00000004 0D0A000A");
  SftpDataReply reply;
  ASSERT_TRUE(DecodeDataReply(body, reply));
  EXPECT_EQ(reply.id, 7u);
  // The explicit length 4 is needed, as a view made from the literal alone would end at the NUL
  // byte and compare only two bytes.
  EXPECT_EQ(reply.data, std::string_view("\r\n\0\n", 4));
}

}  // namespace
}  // namespace bvk
