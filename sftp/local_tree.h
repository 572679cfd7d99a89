// What a multi-file job asks of the local file system: read one folder, tell what a path is,
// create a folder with the levels above it. An interface, so that a job can be driven in
// memory; SystemLocalTree is the real one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_numbers.h"

namespace bvk {

enum class LocalKind {
  kMissing,  // nothing there (a link to nothing counts as missing)
  kFile,     // a regular file
  kFolder,
  kSpecial,  // a named pipe, a socket or a device: never opened for reading
};

// Which folder a path reaches, whatever way led there: a link to a folder entered already
// names the same one.
struct LocalFolderId {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const LocalFolderId&) const = default;
};

struct LocalEntry {
  std::string name;
  LocalKind kind = LocalKind::kMissing;  // of what the entry leads to
  bool link = false;                     // the entry itself is a symbolic link
  LocalFolderId folder{};                // for kFolder
};

class LocalTree {
 public:
  virtual ~LocalTree() = default;
  // The entries of the folder at `path` ("." and ".." left out) in the order the system gives
  // them, and the folder's identity; false when it is no folder or cannot be read.
  virtual bool ReadFolder(const std::string& path, std::vector<LocalEntry>& entries,
                          LocalFolderId& id) = 0;
  // What `path` leads to (links followed).
  virtual LocalKind KindOf(const std::string& path) = 0;
  // The folder at `path` exists afterwards, missing levels above it created as well.
  virtual bool MakeFolders(const std::string& path) = 0;
  // The folder `relative` below the job's folder `base` exists afterwards, with the levels
  // between; a link below the base is never followed. 0, kErrorLocalLinkInTheWay or
  // kJobErrorLocalFolder.
  virtual int MakeFoldersBelow(const std::string& base, std::string_view relative) {
    return MakeFolders(base + std::string(relative)) ? 0 : kJobErrorLocalFolder;
  }
};

// Opens the local file at `path` for reading, as every upload does. A pipe, socket or device is
// refused before anything opens it (a pipe would hold the open until a writer comes), and the
// open itself does not wait either, should the path change in between. The descriptor, with
// `info` filled in, or -1 with `kind` telling what the path is instead of a regular file.
int OpenLocalFileToRead(const std::string& path, LocalKind& kind, struct stat& info);

// Whether a download may write into what `info` describes: a regular file, or the null device
// (a download thrown away as it comes, to time the transfer or check that the file reads). A
// pipe would hold the open until a reader comes; a socket or another device is no file.
bool IsDownloadTarget(const struct stat& info);

// Opens the local file at `path` for a download to write, creating it when it is missing and
// emptying it when `truncate` says so. The open never waits, should the path have turned into a
// pipe since it was checked; what is not a download target is closed again. The descriptor,
// with `info` filled in, or -1.
int OpenLocalFileToWrite(const std::string& path, bool truncate, struct stat& info);

class SystemLocalTree final : public LocalTree {
 public:
  bool ReadFolder(const std::string& path, std::vector<LocalEntry>& entries,
                  LocalFolderId& id) override;
  LocalKind KindOf(const std::string& path) override;
  bool MakeFolders(const std::string& path) override;
  int MakeFoldersBelow(const std::string& base, std::string_view relative) override;
};

}  // namespace bvk
