#include "sftp/local_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sftp/local_below_base.h"

namespace bvk {
namespace {

LocalKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return LocalKind::kFile;
  if (S_ISDIR(mode)) return LocalKind::kFolder;
  return LocalKind::kSpecial;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The null device under any name that leads to it.
bool IsNullDevice(const struct stat& info) {
  struct stat null {};
  return S_ISCHR(info.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         info.st_rdev == null.st_rdev;
}

bool ClearNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

int OpenLocalFileToRead(const std::string& path, LocalKind& kind, struct stat& info) {
  kind = stat(path.c_str(), &info) == 0 ? KindOfMode(info.st_mode) : LocalKind::kMissing;
  if (kind != LocalKind::kFile) return -1;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // What opened may no longer be the file checked.
  kind = fd >= 0 && fstat(fd, &info) == 0 ? KindOfMode(info.st_mode) : LocalKind::kMissing;
  // Reads of a regular file never wait; the flag is cleared all the same.
  if (kind == LocalKind::kFile && ClearNonBlocking(fd)) return fd;
  if (kind == LocalKind::kFile) kind = LocalKind::kMissing;
  if (fd >= 0) close(fd);
  return -1;
}

bool IsDownloadTarget(const struct stat& info) {
  return S_ISREG(info.st_mode) || IsNullDevice(info);
}

int OpenLocalFileToWrite(const std::string& path, bool truncate, struct stat& info) {
  int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;
  if (truncate) flags |= O_TRUNC;
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return -1;
  // Writes to a regular file never wait; the flag is cleared all the same.
  if (fstat(fd, &info) != 0 || !IsDownloadTarget(info) || !ClearNonBlocking(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SystemLocalTree::ReadFolder(const std::string& path, std::vector<LocalEntry>& entries,
                                 LocalFolderId& id) {
  entries.clear();
  // O_DIRECTORY refuses a pipe before the open could wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return false;
  }
  id = {info.st_dev, info.st_ino};
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    close(fd);
    return false;
  }
  while (true) {
    errno = 0;
    dirent* entry = readdir(folder);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    LocalEntry item;
    item.name = name;
    struct stat own {};
    item.link = fstatat(dirfd(folder), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(own.st_mode);
    struct stat target {};
    if (fstatat(dirfd(folder), name.c_str(), &target, 0) == 0) {
      item.kind = KindOfMode(target.st_mode);
      item.folder = {target.st_dev, target.st_ino};
    }
    entries.push_back(std::move(item));
  }
  bool whole = errno == 0;
  closedir(folder);
  return whole;
}

LocalKind SystemLocalTree::KindOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return LocalKind::kMissing;
  return KindOfMode(info.st_mode);
}

bool SystemLocalTree::MakeFolders(const std::string& path) {
  if (path.empty() || IsFolder(path)) return true;
  // Each level from the top down; a level that exists already is passed over, and the last
  // one must be a folder in the end (not a file of that name).
  for (size_t end = path.find('/', 1); end != std::string::npos; end = path.find('/', end + 1)) {
    std::string level = path.substr(0, end);
    if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return IsFolder(path);
}

int SystemLocalTree::MakeFoldersBelow(const std::string& base, std::string_view relative) {
  // The job's folder is the host's own path, links and all.
  if (!base.empty() && !MakeFolders(base)) return kJobErrorLocalFolder;
  switch (MakeFoldersBelowBase(base, relative)) {
    case BelowBase::kDone:
      return 0;
    case BelowBase::kLinkInTheWay:
      return kErrorLocalLinkInTheWay;
    case BelowBase::kSpecial:
    case BelowBase::kFailed:
      break;
  }
  return kJobErrorLocalFolder;
}

}  // namespace bvk
