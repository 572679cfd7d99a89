// The host-facing forms of directory entries and attributes: the text lines of the listing
// methods and the text of GetAttributes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sftp/sftp_attributes.h"

namespace bvk {

// What a listing method produces for each entry.
enum ListingKind : int32_t {
  kListNames = 0,       // ListNames: the name, "/" after a folder's
  kListAttributes = 1,  // ListAttributes: item objects; the long lines go to ListItem
  kListLongLines = 2,   // ListDir: the server's long listing lines
};

// One entry's line, ending in CR LF. A folder's name gets "/" unless it already holds one.
std::string ListingLine(ListingKind kind, const SftpNameEntry& entry);

// The lines of a batch of entries, in the server's order ("." and ".." included).
std::string ListingText(ListingKind kind, const std::vector<SftpNameEntry>& entries);

// The text GetAttributes leaves in ListItem: size (signed decimal), owner and group (unsigned
// decimal), the permission word, then the access time as "CreationDate" and the modification
// time as "ModifyDate", the three of them in upper-case hexadecimal; the times are the
// server's Unix seconds, so the text does not depend on the Timezone setting.
std::string AttributesText(const SftpAttributes& attributes);

inline uint32_t LowHalf(uint64_t value) { return static_cast<uint32_t>(value); }
inline uint32_t HighHalf(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

// The Attributes64 event instead of Attributes: the size does not fit 32 bits.
inline bool NeedsAttributes64(const SftpAttributes& attributes) {
  return HighHalf(attributes.size) != 0;
}

}  // namespace bvk
