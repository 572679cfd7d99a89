// Local writes below a multi-file job's folder that never follow a symbolic link met on the
// way. The job's folder itself is the host's choice and is taken as it is; every level below it
// is opened from its parent's descriptor with O_NOFOLLOW, so a link planted in the tree (before
// the job or while it runs) cannot send a folder or a file elsewhere, and a new file is created
// with O_EXCL so that nothing else can be in its place when it opens.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace bvk {

enum class BelowBase {
  kDone,
  kLinkInTheWay,  // a symbolic link on the way
  kSpecial,       // a pipe, socket or device where the file belongs: never opened
  kFailed,        // any other failure of the system (missing base, no permission, no space)
};

// The part of `path` below `base` (which ends with a separator or is empty for the current
// folder), or false when `path` does not lie below it by plain names (no "." or ".." levels).
bool RelativeBelowBase(std::string_view base, std::string_view path, std::string& relative);

// The folders of `relative` exist below `base` afterwards, each level made when missing.
BelowBase MakeFoldersBelowBase(const std::string& base, std::string_view relative);

// Opens the file `relative` below `base` for a download to write: created when missing,
// emptied when `truncate` says so, and refused when it is no download target. The descriptor
// with `info` filled in, or -1 with `outcome` telling why.
int OpenFileBelowBase(const std::string& base, std::string_view relative, bool truncate,
                      struct stat& info, BelowBase& outcome);

}  // namespace bvk
