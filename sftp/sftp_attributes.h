// The SFTP version 3 attributes block (draft-ietf-secsh-filexfer-02 §5) and the entries of a
// NAME reply, decoded from and encoded into wire bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "sftp/sftp_reader.h"

namespace bvk {

// Fields whose flag is absent stay 0.
struct SftpAttributes {
  uint32_t flags = 0;
  uint64_t size = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t permissions = 0;  // POSIX mode bits with the file-type field
  uint32_t atime = 0;        // seconds since 1970-01-01 UTC, unsigned: valid until 2106
  uint32_t mtime = 0;

  bool IsDirectory() const;  // the file-type field says directory
  bool operator==(const SftpAttributes&) const = default;
};

// Reads one attributes block into `out`. Extended pairs are read and dropped. False, with
// `out` all zeros, when the block is not whole; `reader` is then no longer whole either.
bool DecodeAttributes(SftpReader& reader, SftpAttributes& out);

// Appends the flags word and the fields whose flag is set, in wire order. No extended pairs
// are written (their flag is cleared).
void EncodeAttributes(ByteBuffer& out, const SftpAttributes& attributes);

// One entry of a NAME reply: the name, the server's long listing line, the attributes. The
// texts are the server's bytes, not yet converted.
struct SftpNameEntry {
  std::string fileName;
  std::string longName;
  SftpAttributes attributes;
};

// Bounds of a NAME reply. An entry takes at least two empty strings and a flags word, so a
// count larger than the bytes present can hold is refused before anything is read or kept;
// kMaxNameEntries caps one batch besides (a listing asks again for the rest).
inline constexpr uint32_t kMinNameEntryLength = 4 + 4 + 4;
inline constexpr uint32_t kMaxNameEntries = 65536;
// Extended pairs are two strings each.
inline constexpr uint32_t kMinExtensionLength = 4 + 4;

// Reads the count and the entries of a NAME reply (after the id). False, with `entries`
// empty, unless the count is within the bounds and every entry is whole.
bool DecodeNameEntries(SftpReader& reader, std::vector<SftpNameEntry>& entries);

}  // namespace bvk
