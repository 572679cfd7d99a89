/*
 * Decodes SFTP reply bodies through a reader whose failure sticks, so a decoder can read several
 * fields in a row and ask once, at the end, whether they were all there.
 */
#include "sftp/sftp_reply.h"

#include "sftp/sftp_protocol.h"
#include "sftp/sftp_reader.h"

namespace bvk {

bool DecodeStatusReply(ByteBuffer& body, SftpStatusReply& out) {
  SftpReader reader(body);
  out.id = reader.Uint32();
  out.code = reader.Uint32();
  // Only the id and the code decide the result; nothing that follows them can turn it into a
  // failure.
  if (!reader.Whole()) return false;
  // Version 3 servers send a message and a language tag after the code; older ones may not.
  if (reader.Remaining() >= 4) {
    std::string_view message = reader.StringView();
    if (reader.Whole()) out.message = message;
  }
  return true;
}

bool DecodeHandleReply(ByteBuffer& body, SftpHandleReply& out) {
  SftpReader reader(body);
  out.id = reader.Uint32();
  out.handle = reader.StringView();
  if (out.handle.size() > sftp::kMaxHandleLength) reader.Refuse();
  // After a refused or truncated handle the view is emptied, while the id already read stays in
  // out.
  if (!reader.Whole()) out.handle = {};
  return reader.Whole();
}

bool DecodeDataReply(ByteBuffer& body, SftpDataReply& out) {
  SftpReader reader(body);
  out.id = reader.Uint32();
  out.data = reader.StringView();
  return reader.Whole();
}

bool DecodeAttrsReply(ByteBuffer& body, SftpAttrsReply& out) {
  SftpReader reader(body);
  out.id = reader.Uint32();
  return DecodeAttributes(reader, out.attributes);
}

bool DecodeNameReply(ByteBuffer& body, SftpNameReply& out) {
  SftpReader reader(body);
  out.id = reader.Uint32();
  return DecodeNameEntries(reader, out.entries);
}

}  // namespace bvk
