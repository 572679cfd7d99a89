/*
 * Turns starting folders into bases that end with a separator, vets and joins the names found
 * below them, and sorts items by depth and permission bits. Every function works on its arguments
 * alone and keeps no state. Depth and folder part are read off the separators, so they hold only
 * for relative paths without a leading, trailing or doubled "/".
 */
#include "sftp/multi_file_paths.h"

#include <algorithm>

namespace bvk {
namespace {

constexpr char kSeparator = '/';

std::string WithTrailingSeparator(std::string path) {
  if (!path.empty() && path.back() != kSeparator) path += kSeparator;
  return path;
}

// File-type bits of a permission word (POSIX st_mode layout, as SFTP carries it).
constexpr uint32_t kTypeMask = 0xF000;
constexpr uint32_t kTypeFolder = 0x4000;
constexpr uint32_t kTypeFile = 0x8000;
constexpr uint32_t kTypeLinkBits = 0xA000;
// A word below this holds permission bits only.
constexpr uint32_t kFirstTypeBit = 512;

}  // namespace

std::string LocalJobBase(std::string_view folder) {
  return WithTrailingSeparator(std::string(folder));
}

std::string RemoteJobBase(std::string_view folder) {
  std::string base(folder);
  std::replace(base.begin(), base.end(), '\\', kSeparator);
  return WithTrailingSeparator(std::move(base));
}

bool IsFolderSelfOrParent(std::string_view name) { return name == "." || name == ".."; }

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || IsFolderSelfOrParent(name)) return false;
  return name.find(kSeparator) == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Checks one component per pass. A doubled or trailing "/" leaves an empty component, so "a//b"
// and "a/" are refused, as is an empty path.
bool StaysInsideBase(std::string_view relative) {
  while (true) {
    size_t end = relative.find(kSeparator);
    if (!IsSafeEntryName(relative.substr(0, end))) return false;
    if (end == std::string_view::npos) return true;
    relative.remove_prefix(end + 1);
  }
}

std::string JoinRelative(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty()) path += kSeparator;
  path += name;
  return path;
}

std::string_view RelativeFolder(std::string_view relative) {
  size_t last = relative.rfind(kSeparator);
  return last == std::string_view::npos ? std::string_view{} : relative.substr(0, last);
}

int RelativeDepth(std::string_view relative) {
  return 1 + static_cast<int>(std::count(relative.begin(), relative.end(), kSeparator));
}

// With maxLevel 2, "a" has 2 levels left and is entered, "a/b" has 1 and is only reported, "a/b/c"
// has 0 and is dropped.
FolderTreatment TreatFolder(int maxLevel, std::string_view relative) {
  if (maxLevel == 0) return FolderTreatment::kEnter;
  int64_t level = maxLevel < 0 ? 1 : maxLevel;
  // The levels left below this folder, counted down no lower than 0.
  int64_t left = std::max<int64_t>(level - (RelativeDepth(relative) - 1), 0);
  if (left == 0) return FolderTreatment::kDrop;
  if (left == 1) return FolderTreatment::kReportOnly;
  return FolderTreatment::kEnter;
}

EntryKind ClassifyEntry(uint32_t permissions) {
  // The link type shares a bit with the file type (0x8000), so both link bits must be present:
  // 0xA1FF is a link, 0x81A4 is not.
  if ((permissions & kTypeLinkBits) == kTypeLinkBits) return EntryKind::kLink;
  uint32_t type = permissions & kTypeMask;
  if (type == kTypeFolder) return EntryKind::kFolder;
  // The second test admits bare permissions: octal 0644 is 420, below 512.
  if (type == kTypeFile || permissions < kFirstTypeBit) return EntryKind::kFile;
  return EntryKind::kOther;
}

}  // namespace bvk
