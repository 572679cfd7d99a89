/*
 * Works out how many bytes the next block or READ should cover, how long a ranged download is, and
 * which flags an OPEN carries. The sizes are computed afresh from the bytes left, so the last
 * block of a transfer comes out shorter by itself.
 */
#include "sftp/transfer_plan.h"

#include <algorithm>

#include "bvkSFTP.h"
#include "sftp/sftp_protocol.h"

namespace bvk {

using namespace sftp;

namespace {

uint32_t Smallest(uint64_t bytesLeft, uint32_t cap) {
  // A cap of 0 is raised to 1 so that a transfer still advances; the result is 0 only when no
  // bytes are left.
  return static_cast<uint32_t>(std::min<uint64_t>(bytesLeft, std::max<uint32_t>(cap, 1)));
}

}  // namespace

uint32_t UploadBlockSize(uint64_t bytesLeft, int32_t hostBufferSize, uint32_t remoteMaxPacket) {
  uint32_t cap = kMaxTransferBlock;
  if (hostBufferSize > 0)
    cap = std::min(cap, static_cast<uint32_t>(hostBufferSize));
  else
    cap = std::min(cap, remoteMaxPacket);
  return Smallest(bytesLeft, cap);
}

uint32_t DownloadReadLength(uint64_t bytesToCome, int32_t hostBufferSize, uint32_t localMaxPacket) {
  uint32_t cap = kMaxTransferBlock;
  // The comparison keeps the unsigned subtraction from wrapping when the packet limit is no larger
  // than the overhead.
  cap =
      std::min(cap, localMaxPacket > kDataReplyOverhead ? localMaxPacket - kDataReplyOverhead : 1u);
  if (hostBufferSize > 0) cap = std::min(cap, static_cast<uint32_t>(hostBufferSize));
  return Smallest(bytesToCome, cap);
}

uint64_t RangedDownloadLength(uint64_t remoteSize, uint64_t remotePosition, uint32_t size) {
  if (remotePosition > remoteSize) return size;
  // Cannot wrap after the test above. With a remote size of 1,000, position 900 and size 500, the
  // result is 100.
  const uint64_t rest = remoteSize - remotePosition;
  if (size == kRangeToEnd) return rest;
  return std::min<uint64_t>(rest, size);
}

uint32_t UploadOpenFlags(bool resume, bool append, bool positional) {
  uint32_t flags = SSH_FXF_WRITE | SSH_FXF_CREAT;
  // Truncating would destroy the existing content that these three modes build on.
  if (!resume && !append && !positional) flags |= SSH_FXF_TRUNC;
  return flags;
}

uint32_t DownloadOpenFlags() { return SSH_FXF_READ; }

uint32_t RawOpenFlags(int32_t permissions) {
  uint32_t flags = 0;
  if (permissions & PermRead) flags |= SSH_FXF_READ;
  if (permissions & PermWrite) flags |= SSH_FXF_WRITE;
  if (permissions & PermCreate) flags |= SSH_FXF_CREAT;
  if (permissions & PermTruncate) flags |= SSH_FXF_TRUNC;
  return flags != 0 ? flags : SSH_FXF_READ;
}

}  // namespace bvk
