#include "sftp/server_limits.h"

#include <algorithm>

#include "sftp/sftp_reader.h"

namespace bvk {

namespace {
// Below this a limit is not believed: a READ of a few bytes per request would crawl.
constexpr uint64_t kLeastLimit = 1024;
}  // namespace

bool VersionNamesExtension(std::string_view versionBody, std::string_view name) {
  ByteBuffer body;
  body.Append(versionBody);
  SftpReader reader(body);
  reader.Uint32();  // the protocol version
  while (reader.Whole() && reader.Remaining() > 0) {
    std::string_view extension = reader.StringView();
    reader.SkipString();
    if (reader.Whole() && extension == name) return true;
  }
  return false;
}

bool DecodeLimitsReply(ByteBuffer& body, uint32_t& id, SftpLimits& out) {
  SftpReader reader(body);
  id = reader.Uint32();
  out.maxPacketLength = reader.Uint64();
  out.maxReadLength = reader.Uint64();
  out.maxWriteLength = reader.Uint64();
  out.maxOpenHandles = reader.Uint64();
  return reader.Whole();
}

uint32_t LengthWithinLimit(uint32_t wanted, uint64_t limit) {
  if (limit == 0) return wanted;
  if (limit < kLeastLimit) return std::min(wanted, kSafeRequestLength);
  return static_cast<uint32_t>(std::min<uint64_t>(wanted, limit));
}

}  // namespace bvk
