/*
 * Cuts paths at their last separator and joins a folder with a name. Remote cuts accept both
 * separators, but joins add only "/". The last-component functions return views into the caller's
 * text, which must outlive them.
 */
#include "sftp/sftp_paths.h"

namespace bvk {

namespace {

constexpr char kSeparator = '/';
constexpr char kOtherRemoteSeparator = '\\';
constexpr std::string_view kRemoteSeparators = "/\\";

std::string JoinWithSeparator(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // An empty folder gets no separator, since "/name" would point at the root instead of a relative
  // file.
  if (!path.empty() && path.back() != kSeparator) path += kSeparator;
  path += name;
  return path;
}

}  // namespace

std::string_view RemoteLastComponent(std::string_view path) {
  const size_t last = path.find_last_of(kRemoteSeparators);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string RemoteChildPath(std::string_view folder, std::string_view name) {
  return JoinWithSeparator(folder, name);
}

std::string RemoteParentFolder(std::string_view path) {
  const size_t last = path.find_last_of(kRemoteSeparators);
  if (last == std::string_view::npos) return {};
  // The separator stays, so "/file" yields "/" and not an empty folder; "a\b\c" yields "a/b/".
  std::string folder(path.substr(0, last + 1));
  for (char& c : folder) {
    if (c == kOtherRemoteSeparator) c = kSeparator;
  }
  return folder;
}

std::string_view LocalLastComponent(std::string_view path) {
  const size_t last = path.rfind(kSeparator);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string LocalChildPath(std::string_view folder, std::string_view name) {
  return JoinWithSeparator(folder, name);
}

std::string LocalFolderPart(std::string_view path) {
  const size_t last = path.rfind(kSeparator);
  if (last == std::string_view::npos) return ".";
  return std::string(path.substr(0, last + 1));
}

}  // namespace bvk
