// Block sizes, ranged lengths and open flags of transfers, checked against the block
// sequences a transfer of a given size must produce.
#include "sftp/transfer_plan.h"

#include <gtest/gtest.h>

#include <vector>

#include "bvkSFTP.h"
#include "sftp/sftp_protocol.h"

namespace bvk {
namespace {

using namespace sftp;

std::vector<uint32_t> UploadBlocks(uint64_t fileSize, int32_t bufferSize, uint32_t maxPacket) {
  std::vector<uint32_t> blocks;
  for (uint64_t sent = 0; sent < fileSize && blocks.size() < 100000;) {
    blocks.push_back(UploadBlockSize(fileSize - sent, bufferSize, maxPacket));
    sent += blocks.back();
  }
  return blocks;
}

std::vector<uint32_t> DownloadReads(uint64_t fileSize, int32_t bufferSize, uint32_t maxPacket) {
  std::vector<uint32_t> reads;
  for (uint64_t received = 0; received < fileSize && reads.size() < 100000;) {
    reads.push_back(DownloadReadLength(fileSize - received, bufferSize, maxPacket));
    received += reads.back();
  }
  return reads;
}

TEST(UploadBlocks, SizesBySettingsAndServerPacket) {
  using Blocks = std::vector<uint32_t>;
  // Defaults against a server packet of 32 KiB.
  EXPECT_EQ(UploadBlocks(100000, 0, 32768), (Blocks{32768, 32768, 32768, 1696}));
  EXPECT_EQ(UploadBlocks(1, 0, 32768), (Blocks{1}));
  EXPECT_EQ(UploadBlocks(0, 0, 32768), Blocks{});
  // A larger server packet does not raise the block beyond 32,768.
  EXPECT_EQ(UploadBlocks(40000, 0, 261120), (Blocks{32768, 7232}));
  // A smaller one lowers it.
  EXPECT_EQ(UploadBlocks(40000, 0, 16384), (Blocks{16384, 16384, 7232}));
  // A host-set BufferSize replaces the server's packet.
  EXPECT_EQ(UploadBlocks(20000, 8192, 1024), (Blocks{8192, 8192, 3616}));
  EXPECT_EQ(UploadBlocks(40000, 100000, 1024), (Blocks{32768, 7232}));
  // A server announcing no room at all still lets the upload move.
  EXPECT_EQ(UploadBlocks(3, 0, 0), (Blocks{1, 1, 1}));
  EXPECT_EQ(UploadBlockSize(5ull << 32, 0, 32768), 32768u);
}

TEST(DownloadReads, SizesBySettingsAndLocalPacket) {
  using Reads = std::vector<uint32_t>;
  EXPECT_EQ(DownloadReads(70000, 0, 32768), (Reads{32732, 32732, 4536}));
  EXPECT_EQ(DownloadReads(32732, 0, 32768), (Reads{32732}));
  EXPECT_EQ(DownloadReads(32733, 0, 32768), (Reads{32732, 1}));
  EXPECT_EQ(DownloadReads(20000, 8192, 8192), (Reads{8156, 8156, 3688}));
  EXPECT_EQ(DownloadReads(40000, 100000, 32768), (Reads{32732, 7268}));
  // A local packet below the DATA header's size must not yield READs of 0, which would end
  // the download as if it were complete.
  EXPECT_EQ(DownloadReads(2, 0, 20), (Reads{1, 1}));
  EXPECT_EQ(DownloadReadLength(0, 0, 32768), 0u);
}

TEST(RangedDownloads, LengthFromPositionAndSize) {
  const struct {
    uint64_t remoteSize, position;
    uint32_t size;
    uint64_t length;
  } cases[] = {
      {120, 100, 50, 20},
      {120, 100, 10, 10},
      {120, 120, 10, 0},
      {10000, 1000, kRangeToEnd, 9000},
      {6ull << 30, 0, kRangeToEnd, 6ull << 30},  // to the end, beyond 4 GiB
      {6ull << 30, 5ull << 30, 100, 100},        // a range beyond 4 GiB
      {6ull << 30, 1, 4000000000u, 4000000000u},
      {120, 200, 50, 50},  // a start past the end: the server reports the end of file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RangedDownloadLength(c.remoteSize, c.position, c.size), c.length)
        << c.remoteSize << " from " << c.position << " size " << c.size;
  }
}

TEST(OpenFlags, UploadsTruncateOnlyWhenTheyReplaceTheFile) {
  EXPECT_EQ(UploadOpenFlags(false, false, false), 0x1Au);
  EXPECT_EQ(UploadOpenFlags(true, false, false), 0x0Au);
  EXPECT_EQ(UploadOpenFlags(false, true, false), 0x0Au);
  EXPECT_EQ(UploadOpenFlags(false, false, true), 0x0Au);
  EXPECT_EQ(DownloadOpenFlags(), SSH_FXF_READ);
}

TEST(OpenFlags, RawAccessPermissions) {
  EXPECT_EQ(RawOpenFlags(0), SSH_FXF_READ);
  EXPECT_EQ(RawOpenFlags(PermRead), SSH_FXF_READ);
  EXPECT_EQ(RawOpenFlags(PermWrite), SSH_FXF_WRITE);
  EXPECT_EQ(RawOpenFlags(PermWrite | PermCreate), SSH_FXF_WRITE | SSH_FXF_CREAT);
  EXPECT_EQ(RawOpenFlags(PermRead | PermWrite | PermCreate | PermTruncate), 0x1Bu);
  EXPECT_EQ(RawOpenFlags(16), SSH_FXF_READ);  // no known bit
}

TEST(ProgressEvent, SixtyFourBitFormOnlyAbove32Bits) {
  EXPECT_FALSE(NeedsProgress64(0xFFFFFFFF));
  EXPECT_TRUE(NeedsProgress64(0x100000000ull));
}

}  // namespace
}  // namespace bvk
