/*
 * Reads and writes the SFTP attribute block, whose flags word says which fields follow, and reads
 * the name lists built on it. Fields must be handled in the same fixed order on both sides, since
 * nothing in the bytes marks them. Decoding leans on the reader's Whole state: reads go on and the
 * result is judged at the end, with output cleared on failure.
 */
#include "sftp/sftp_attributes.h"

#include "sftp/sftp_protocol.h"

namespace bvk {

using namespace sftp;

bool SftpAttributes::IsDirectory() const {
  // Compares the whole type field, because a block device (0x6000) also carries the directory bit
  // (0x4000).
  return (permissions & kFileTypeMask) == kFileTypeDirectory;
}

bool DecodeAttributes(SftpReader& reader, SftpAttributes& out) {
  out = SftpAttributes{};
  out.flags = reader.Uint32();
  if (out.flags & SSH_FILEXFER_ATTR_SIZE) out.size = reader.Uint64();
  if (out.flags & SSH_FILEXFER_ATTR_UIDGID) {
    out.uid = reader.Uint32();
    out.gid = reader.Uint32();
  }
  if (out.flags & SSH_FILEXFER_ATTR_PERMISSIONS) out.permissions = reader.Uint32();
  if (out.flags & SSH_FILEXFER_ATTR_ACMODTIME) {
    out.atime = reader.Uint32();
    out.mtime = reader.Uint32();
  }
  if (out.flags & SSH_FILEXFER_ATTR_EXTENDED) {
    const uint32_t count = reader.Uint32();
    // Each pair consumes at least 8 bytes, so this loop ends within the body's length; a
    // count the body cannot hold is refused at once.
    if (count > reader.Remaining() / kMinExtensionLength) reader.Refuse();
    for (uint32_t i = 0; i < count && reader.Whole(); ++i) {
      reader.SkipString();  // type
      reader.SkipString();  // data
    }
  }
  if (!reader.Whole()) out = SftpAttributes{};
  return reader.Whole();
}

void EncodeAttributes(ByteBuffer& out, const SftpAttributes& attributes) {
  // Decoding skips the extension pairs without keeping them, so the flag must go too; otherwise
  // the receiver would look for a pair count that is not written.
  const uint32_t flags = attributes.flags & ~SSH_FILEXFER_ATTR_EXTENDED;
  out.PutUint32(flags);
  if (flags & SSH_FILEXFER_ATTR_SIZE) out.PutUint64(attributes.size);
  if (flags & SSH_FILEXFER_ATTR_UIDGID) {
    out.PutUint32(attributes.uid);
    out.PutUint32(attributes.gid);
  }
  if (flags & SSH_FILEXFER_ATTR_PERMISSIONS) out.PutUint32(attributes.permissions);
  if (flags & SSH_FILEXFER_ATTR_ACMODTIME) {
    out.PutUint32(attributes.atime);
    out.PutUint32(attributes.mtime);
  }
}

bool DecodeNameEntries(SftpReader& reader, std::vector<SftpNameEntry>& entries) {
  entries.clear();
  const uint32_t count = reader.Uint32();
  // The count is checked against the bytes left before reserve, so a short body cannot demand a
  // huge allocation.
  if (!reader.Whole() || count > kMaxNameEntries ||
      count > reader.Remaining() / kMinNameEntryLength) {
    reader.Refuse();
    return false;
  }
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    SftpNameEntry entry;
    entry.fileName = reader.String();
    entry.longName = reader.String();
    if (!DecodeAttributes(reader, entry.attributes)) break;
    entries.push_back(std::move(entry));
  }
  // A list is all or nothing: if the third entry is cut off, the two already decoded are dropped
  // as well.
  if (!reader.Whole()) entries.clear();
  return reader.Whole();
}

}  // namespace bvk
