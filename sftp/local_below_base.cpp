#include "sftp/local_below_base.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "sftp/local_tree.h"

namespace bvk {
namespace {

std::vector<std::string_view> Levels(std::string_view relative) {
  std::vector<std::string_view> levels;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start) levels.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

// Why an open of `name` in `folder` with O_NOFOLLOW failed.
BelowBase FailureOf(int folder, const std::string& name, int error) {
  struct stat own {};
  if (fstatat(folder, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode)) {
    return BelowBase::kLinkInTheWay;
  }
  // A link replaced again in between still answers ELOOP.
  return error == ELOOP ? BelowBase::kLinkInTheWay : BelowBase::kFailed;
}

int OpenBase(const std::string& base) {
  return open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

// Replaces `folder` with the descriptor of its child folder `name`, made first when `make`
// says so. The old descriptor is closed either way.
BelowBase EnterLevel(int& folder, const std::string& name, bool make) {
  if (make && mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) {
    BelowBase failure = FailureOf(folder, name, errno);
    close(folder);
    folder = -1;
    return failure;
  }
  int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  BelowBase outcome = child >= 0 ? BelowBase::kDone : FailureOf(folder, name, errno);
  close(folder);
  folder = child;
  return outcome;
}

}  // namespace

bool RelativeBelowBase(std::string_view base, std::string_view path, std::string& relative) {
  if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return false;
  std::string_view rest = path.substr(base.size());
  if (rest.front() == '/') return false;  // an absolute path with an empty base
  for (std::string_view level : Levels(rest)) {
    if (level == "." || level == "..") return false;
  }
  relative.assign(rest);
  return true;
}

BelowBase MakeFoldersBelowBase(const std::string& base, std::string_view relative) {
  int folder = OpenBase(base);
  if (folder < 0) return BelowBase::kFailed;
  for (std::string_view level : Levels(relative)) {
    BelowBase outcome = EnterLevel(folder, std::string(level), true);
    if (outcome != BelowBase::kDone) return outcome;
  }
  close(folder);
  return BelowBase::kDone;
}

int OpenFileBelowBase(const std::string& base, std::string_view relative, bool truncate,
                      struct stat& info, BelowBase& outcome) {
  std::vector<std::string_view> levels = Levels(relative);
  outcome = BelowBase::kFailed;
  if (levels.empty()) return -1;
  int folder = OpenBase(base);
  if (folder < 0) return -1;
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    outcome = EnterLevel(folder, std::string(levels[i]), false);
    if (outcome != BelowBase::kDone) return -1;
  }
  const std::string name(levels.back());
  // A pipe would hold the open until a reader comes; a socket or another device is no file.
  struct stat existing {};
  if (fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISLNK(existing.st_mode) && !S_ISDIR(existing.st_mode) && !IsDownloadTarget(existing)) {
    close(folder);
    outcome = BelowBase::kSpecial;
    return -1;
  }
  // A new file is made where nothing was; an existing one is opened only if it is no link.
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, 0644);
  if (fd < 0 && errno == EEXIST)
    fd = openat(folder, name.c_str(), flags | (truncate ? O_TRUNC : 0));
  outcome = fd >= 0 ? BelowBase::kDone : FailureOf(folder, name, errno);
  close(folder);
  if (fd < 0) return -1;
  // Writes to a regular file never wait; the flag is cleared all the same.
  int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !IsDownloadTarget(info) || status < 0 ||
      fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    outcome = BelowBase::kFailed;
    return -1;
  }
  return fd;
}

}  // namespace bvk
