// Reply bodies from a hostile server: the first byte picks the decoder, the rest is the body.
// Decoding must never read outside the body or crash, and an attributes block that decodes
// must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sftp/sftp_attributes.h"
#include "sftp/sftp_listing.h"
#include "sftp/sftp_reply.h"

namespace {

void CheckAttributesRoundTrip(const bvk::SftpAttributes& decoded) {
  bvk::ByteBuffer wire;
  bvk::EncodeAttributes(wire, decoded);
  bvk::SftpReader reader(wire);
  bvk::SftpAttributes again;
  if (!bvk::DecodeAttributes(reader, again) || wire.Length() != 0) std::abort();
  bvk::SftpAttributes expected = decoded;
  expected.flags &= ~0x80000000u;
  if (!(again == expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x100000) return 0;
  bvk::ByteBuffer body;
  body.Append(data + 1, static_cast<uint32_t>(size - 1));
  switch (data[0] % 5) {
    case 0: {
      bvk::SftpNameReply reply;
      if (bvk::DecodeNameReply(body, reply)) {
        if (reply.entries.size() > bvk::kMaxNameEntries) std::abort();
        for (const bvk::SftpNameEntry& entry : reply.entries) {
          CheckAttributesRoundTrip(entry.attributes);
        }
        (void)bvk::ListingText(bvk::kListNames, reply.entries);
      } else if (!reply.entries.empty()) {
        std::abort();
      }
      break;
    }
    case 1: {
      bvk::SftpAttrsReply reply;
      if (bvk::DecodeAttrsReply(body, reply)) {
        CheckAttributesRoundTrip(reply.attributes);
        (void)bvk::AttributesText(reply.attributes);
      } else if (!(reply.attributes == bvk::SftpAttributes{})) {
        std::abort();
      }
      break;
    }
    case 2: {
      bvk::SftpHandleReply reply;
      if (bvk::DecodeHandleReply(body, reply) && reply.handle.size() > 256) std::abort();
      break;
    }
    case 3: {
      bvk::SftpDataReply reply;
      bvk::DecodeDataReply(body, reply);
      break;
    }
    default: {
      bvk::SftpStatusReply reply;
      bvk::DecodeStatusReply(body, reply);
      break;
    }
  }
  return 0;
}
