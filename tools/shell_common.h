/*
 * Gives the shell's commands stateless helpers for path text, date conversion, error wording and
 * size display. The path functions work on the text alone, except LocalIsDirectory, which asks the
 * file system. Reason and LocalError both work from an error code: one words the failure, the
 * other tells a caller whether to blame the local side.
 */
#pragma once

// Small helpers shared by the shell's command files: paths, dates and messages.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/component_host.h"

namespace bvksftp {
namespace shell {

// Automation dates (UTC, as the component delivers them with ZoneUTC) and Unix seconds.
inline constexpr double kUnixEpochDate = 25569.0;
// Dates count days, so 25570.5 gives 1.5 * 86400 = 129600 seconds. A date of 0 is taken as unset
// and gives 0, not a large negative time.
inline double UnixTime(DATE date) { return date == 0 ? 0 : (date - kUnixEpochDate) * 86400.0; }
inline DATE DateOf(time_t seconds) { return kUnixEpochDate + double(seconds) / 86400.0; }

inline bool HasGlob(const std::string& text) {
  return text.find_first_of("*?[") != std::string::npos;
}

inline std::string BaseName(const std::string& path) {
  // Trailing slashes go first, so "/a/b/" gives "b". For "/" alone the result is empty.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

inline std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Cutting at a slash in first place would leave an empty string, so "/file" gives "/".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

inline std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

inline bool LocalIsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What went wrong, in OpenSSH's sftp's words where the server answered with a status.
inline std::string Reason(const Outcome& outcome) {
  if (outcome.code == bvkErrServerError) {
    switch (outcome.serverStatus) {
      case 1:
        return "End of file";
      case 2:
        return "No such file or directory";
      case 3:
        return "Permission denied";
      case 4:
        return "Failure";
      case 5:
        return "Bad message";
      case 6:
        return "No connection";
      case 7:
        return "Connection lost";
      case 8:
        return "Operation unsupported";
      default:
        break;
    }
    // A status of 0, or one above 8, ends here; a negative one falls through to the outcome's own
    // text.
    if (outcome.serverStatus >= 0) return "Unknown status";
  }
  return outcome.text;
}

inline bool LocalError(int code) {
  // The range test relies on the local file codes being numbered in one unbroken run.
  return code == bvkErrInvalidLocalPath || (code >= bvkErrNoLocalFile && code <= bvkErrLocalWrite);
}

inline std::string SizeText(int64_t size, bool human) {
  char text[32];
  if (!human) {
    snprintf(text, sizeof text, "%lld", static_cast<long long>(size));
    return text;
  }
  static const char kUnits[] = "BKMGTPE";
  double value = double(size);
  int unit = 0;
  // 1536 becomes "1.5K" and 20480 becomes "20K". The limit of 6 is the index of the last unit, E.
  while (value >= 1024 && unit < 6) {
    value /= 1024;
    ++unit;
  }
  if (unit == 0) {
    snprintf(text, sizeof text, "%lldB", static_cast<long long>(size));
  } else {
    snprintf(text, sizeof text, value < 10 ? "%.1f%c" : "%.0f%c", value, kUnits[unit]);
  }
  return text;
}

}  // namespace shell
}  // namespace bvksftp
