// The bodies of the replies a client reads (draft-ietf-secsh-filexfer-02 §7, §8), decoded
// from an SftpReply body whose read offset stands just past the type byte. Each decoder reads
// its fields in order and succeeds only when they were all present; bytes after them are
// ignored (a STATUS carries a message and a language tag that are not needed). Views point
// into the body and stay valid until it next changes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "sftp/sftp_attributes.h"

namespace bvk {

struct SftpStatusReply {
  uint32_t id = 0;
  uint32_t code = 0;
};

struct SftpHandleReply {
  uint32_t id = 0;
  std::string_view handle;
};

struct SftpDataReply {
  uint32_t id = 0;
  std::string_view data;
};

struct SftpAttrsReply {
  uint32_t id = 0;
  SftpAttributes attributes;
};

struct SftpNameReply {
  uint32_t id = 0;
  std::vector<SftpNameEntry> entries;
};

bool DecodeStatusReply(ByteBuffer& body, SftpStatusReply& out);
// Also false for a handle longer than the protocol's 256 bytes: such a reply is refused, never
// cut short, because a shortened handle would name another file or none.
bool DecodeHandleReply(ByteBuffer& body, SftpHandleReply& out);
bool DecodeDataReply(ByteBuffer& body, SftpDataReply& out);
bool DecodeAttrsReply(ByteBuffer& body, SftpAttrsReply& out);
bool DecodeNameReply(ByteBuffer& body, SftpNameReply& out);

}  // namespace bvk
