// The text forms of listings and attributes, and the values of one item object.
#include <gtest/gtest.h>

#include "component/sftp_items.h"
#include "sftp/sftp_listing.h"
#include "sftp/sftp_protocol.h"

namespace bvk {
namespace {

// Builds an entry as a server would send it. Permissions of 0 stand for "not sent": the flag stays
// clear, which is how the listing tests get an entry of unknown type.
SftpNameEntry Entry(const char* name, uint32_t permissions, const char* longName = "") {
  SftpNameEntry entry;
  entry.fileName = name;
  entry.longName = longName;
  entry.attributes.flags = permissions != 0 ? sftp::SSH_FILEXFER_ATTR_PERMISSIONS : 0;
  entry.attributes.permissions = permissions;
  return entry;
}

// The slash needs two things: permissions whose type is directory, and a name without a slash. The
// last row shows that an empty folder name still gets one, so its line is "/".
TEST(ListNamesLines, FoldersGetASlash) {
  const struct {
    SftpNameEntry entry;
    const char* line;
  } cases[] = {
      {Entry("src", 040755), "src/\r\n"},
      {Entry("link", 0120777), "link\r\n"},  // a link is not followed
      {Entry("a/b", 040755), "a/b\r\n"},     // holds a slash already
      {Entry("file.txt", 0100644), "file.txt\r\n"},
      {Entry("sock", 0140755), "sock\r\n"},  // shares the 0x4000 bit, is no folder
      {Entry("disk", 060660), "disk\r\n"},   // a block device, likewise
      {Entry("unknown", 0), "unknown\r\n"},  // no permissions sent
      {Entry("..", 040755), "../\r\n"},
      {Entry("", 040755), "/\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListingLine(kListNames, c.entry), c.line);
}

// Both kinds print longName as the server wrote it and add only the line end. No slash is
// appended, although the entry is a folder.
TEST(ListDirLines, AreTheServersLongLines) {
  const SftpNameEntry entry = Entry("src", 040755, "drwxr-xr-x    2 u  g  4096 Jan  1 00:00 src");
  EXPECT_EQ(ListingLine(kListLongLines, entry), "drwxr-xr-x    2 u  g  4096 Jan  1 00:00 src\r\n");
  EXPECT_EQ(ListingLine(kListAttributes, entry), "drwxr-xr-x    2 u  g  4096 Jan  1 00:00 src\r\n");
}

// The text is the lines of the batch joined in the order received, without sorting and without
// dropping ".". An empty batch gives an empty text, not a lone line end.
TEST(ListingText, KeepsTheServersOrder) {
  const std::vector<SftpNameEntry> batch = {Entry("b", 0100644, "lb"), Entry(".", 040755, "l."),
                                            Entry("a", 040700, "la")};
  EXPECT_EQ(ListingText(kListNames, batch), "b\r\n./\r\na/\r\n");
  EXPECT_EQ(ListingText(kListLongLines, batch), "lb\r\nl.\r\nla\r\n");
  EXPECT_EQ(ListingText(kListNames, {}), "");
}

// Sizes and ids print in decimal, permissions and times in hex without leading zeros: 0100644
// octal is 81A4. The access time appears under the label CreationDate.
TEST(AttributesText, SizeOwnerPermissionsAndTimes) {
  SftpAttributes a{0x0F, 5368709120ull, 1000, 4294967295u, 0100644, 0x80000000, 0xFFFFFFFF};
  EXPECT_EQ(AttributesText(a),
            "Size 5368709120\r\nUid 1000\r\nGid 4294967295\r\nPermissions 81A4\r\n"
            "CreationDate 80000000\r\nModifyDate FFFFFFFF\r\n");
  // The flags are 0 here and all six lines still appear, so the text does not tell a field that
  // was not sent from one that is 0.
  EXPECT_EQ(AttributesText(SftpAttributes{}),
            "Size 0\r\nUid 0\r\nGid 0\r\nPermissions 0\r\nCreationDate 0\r\nModifyDate 0\r\n");
  a.size = 0xFFFFFFFFFFFFFFFF;  // shown signed
  // "Size -1" and its line end are exactly 9 characters, so this compares the whole first line.
  EXPECT_EQ(AttributesText(a).substr(0, 9), "Size -1\r\n");
}

TEST(ItemRecord, SplitsTheSizeAndConvertsTheTimes) {
  SftpNameEntry entry = Entry("big.iso", 0100600, "-rw------- big.iso");
  // Replaces the attributes set by Entry as a whole, flags included. The size is 5368709120 = 1 *
  // 4294967296 + 1073741824, which gives the record's sizeHi 1 and sizeLo 1073741824.
  entry.attributes = {0x0F, 5368709120ull, 501, 20, 0100600, 2147483648u, 0};
  TimeZoneSnapshot plusOne;
  plusOne.bias = -60;
  // With ZoneUTC the snapshot must have no effect, although it is one hour off. The same snapshot
  // with ZoneLocal moves second 0 to 01:00, hence the added 1/24 day below.
  const SftpItemRecord record = MakeItemRecord(entry, ZoneUTC, plusOne);
  EXPECT_EQ(record.name, "big.iso");
  EXPECT_EQ(record.additionalName, "-rw------- big.iso");
  EXPECT_EQ(record.sizeLo, 1073741824u);
  EXPECT_EQ(record.sizeHi, 1u);
  EXPECT_EQ(record.uid, 501u);
  EXPECT_EQ(record.gid, 20u);
  EXPECT_EQ(record.permissions, 0100600u);
  EXPECT_EQ(record.accessTime, 50424.0 + 11648.0 / 86400);  // 2038-01-19 03:14:08, not 0
  EXPECT_EQ(record.modificationTime, 25569.0);
  EXPECT_EQ(MakeItemRecord(entry, ZoneLocal, plusOne).modificationTime, 25569.0 + 1.0 / 24);
  // A size above 32 bits asks for the 64-bit form, and 100 does not.
  EXPECT_TRUE(NeedsAttributes64(entry.attributes));
  entry.attributes.size = 100;
  EXPECT_FALSE(NeedsAttributes64(entry.attributes));
}

}  // namespace
}  // namespace bvk
