/*
 * Turns directory entries and attributes into CR LF text, building a batch by appending one
 * formatted line per entry.
 */
#include "sftp/sftp_listing.h"

#include <cinttypes>
#include <cstdio>


namespace bvk {

namespace {

constexpr const char* kLineEnd = "\r\n";

}  // namespace

std::string ListingLine(ListingKind kind, const SftpNameEntry& entry) {
  std::string line;
  if (kind == kListNames) {
    line = entry.fileName;
    // The search covers the whole name, so "docs" becomes "docs/" while a folder named "a/b" stays
    // unchanged.
    if (entry.attributes.IsDirectory() && line.find('/') == std::string::npos) line += '/';
  } else {
    line = entry.longName;
  }
  return line + kLineEnd;
}

std::string ListingText(ListingKind kind, const std::vector<SftpNameEntry>& entries) {
  std::string text;
  for (const SftpNameEntry& entry : entries) text += ListingLine(kind, entry);
  return text;
}

std::string AttributesText(const SftpAttributes& attributes) {
  // At their widest the six lines take 125 characters plus the terminator, so nothing is cut.
  char text[256];
  std::snprintf(text, sizeof(text),
                "Size %" PRId64 "\r\nUid %" PRIu32 "\r\nGid %" PRIu32 "\r\nPermissions %" PRIX32
                "\r\nCreationDate %" PRIX32 "\r\nModifyDate %" PRIX32 "\r\n",
                static_cast<int64_t>(attributes.size), attributes.uid, attributes.gid,
                attributes.permissions, attributes.atime, attributes.mtime);
  return text;
}

}  // namespace bvk
