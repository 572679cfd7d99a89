// The shell's listings: ls and lls, long lines.

#include <dirent.h>
#include <fnmatch.h>
#include <glob.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "tools/sftp_shell.h"
#include "tools/shell_common.h"

namespace bvksftp {
using namespace shell;

std::string LongLine(const RemoteEntry& e, bool humanSizes, const std::string& owner,
                     const std::string& group) {
  const time_t seconds = time_t(UnixTime(e.modificationTime));
  tm when{};
  localtime_r(&seconds, &when);
  char date[32];
  // As ls: the time of day for the last six months, the year for older entries.
  const time_t now = time(nullptr);
  const bool recent = seconds + 182 * 86400 > now && seconds <= now + 3600;
  strftime(date, sizeof date, recent ? "%b %e %H:%M" : "%b %e  %Y", &when);
  const std::string user = owner.empty() ? std::to_string(e.uid) : PrintableName(owner);
  const std::string team = group.empty() ? std::to_string(e.gid) : PrintableName(group);
  char line[512];
  snprintf(line, sizeof line, "%s    ? %-8s %-8s %8s %s %s", PermissionText(e.permissions).c_str(),
           user.c_str(), team.c_str(), SizeText(e.size, humanSizes).c_str(), date,
           PrintableName(e.name).c_str());
  return line;
}

// ---------------------------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::List(const Args& a) {
  bool all = false, longView = false, human = false, reverse = false, bySize = false,
       byTime = false, unsorted = false, onePerLine = false, numeric = false;
  std::vector<std::string> targets;
  for (const std::string& word : a) {
    if (word.size() > 1 && word[0] == '-' && targets.empty()) {
      for (char flag : word.substr(1)) {
        switch (flag) {
          case 'a':
            all = true;
            break;
          case 'l':
            longView = true;
            break;
          case 'h':
            human = true;
            break;
          case 'r':
            reverse = true;
            break;
          case 'S':
            bySize = true;
            break;
          case 't':
            byTime = true;
            break;
          case 'f':
            unsorted = true;
            break;
          case '1':
            onePerLine = true;
            break;
          case 'n':
            numeric = longView = true;
            break;
          default:
            fprintf(stderr, "ls: Invalid flag -%c\n", flag);
            return CommandStatus::kFailed;
        }
      }
    } else {
      targets.push_back(word);
    }
  }
  if (targets.empty()) targets.push_back(".");
  std::vector<RemoteEntry> shown;
  bool ok = true;
  for (const std::string& target : targets) {
    std::string typed;
    if (!ExpandTilde(target, &typed)) {
      ok = false;
      continue;
    }
    const std::string absolute = Absolute(typed);
    if (HasGlob(BaseName(absolute))) {
      std::vector<std::string> paths;
      if (!ExpandRemote(target, &paths)) {
        ok = false;
        continue;
      }
      for (const std::string& path : paths) {
        RemoteEntry entry;
        if (StatRemote(path, &entry, false)) {
          // As typed: "sub/a*" lists "sub/ab", not the absolute path.
          entry.name = target.find('/') == std::string::npos
                           ? BaseName(path)
                           : Join(DirName(target), BaseName(path));
          shown.push_back(entry);
        }
      }
      continue;
    }
    RemoteEntry entry;
    Outcome checked;
    // A link is shown as the link (LSTAT), a dangling one too; only a folder, or a link to
    // one, is listed by its contents.
    RemoteEntry own;
    const bool linkSeen =
        StatRemote(absolute, &own, false) && (own.permissions & 0170000) == 0120000;
    if (!StatRemote(absolute, &entry, true, &checked)) {
      if (!linkSeen) {
        Check(checked, "remote stat", absolute);
        ok = false;
        continue;
      }
      entry = own;
    }
    if (!entry.IsDirectory()) {
      if (linkSeen) entry = own;
      entry.name = target;  // `ls FILE` shows that file, by the name it was asked for
      shown.push_back(entry);
      continue;
    }
    std::vector<RemoteEntry> entries;
    if (!ListRemote(absolute, &entries)) {
      ok = false;
      continue;
    }
    for (RemoteEntry& e : entries) {
      if (!all && !e.name.empty() && e.name[0] == '.') continue;
      shown.push_back(std::move(e));
    }
  }
  if (!unsorted) {
    std::stable_sort(shown.begin(), shown.end(), [&](const RemoteEntry& x, const RemoteEntry& y) {
      if (bySize && x.size != y.size) return x.size > y.size;
      if (byTime && x.modificationTime != y.modificationTime) {
        return x.modificationTime > y.modificationTime;
      }
      return x.name < y.name;
    });
    if (reverse) std::reverse(shown.begin(), shown.end());
  }
  if (longView) {
    // Names for the owners and groups of lines we write ourselves, where the server tells them.
    std::vector<RemoteEntry> ownLines;
    for (const RemoteEntry& e : shown) {
      if (!numeric && (human || e.longName.empty())) ownLines.push_back(e);
    }
    std::map<uint32_t, std::string> owners, groups;
    if (!ownLines.empty()) {
      owners = OwnerNames(ownLines, false);
      groups = OwnerNames(ownLines, true);
    }
    for (const RemoteEntry& e : shown) {
      // The server's own line unless our units or numbers were asked for.
      if (!human && !numeric && !e.longName.empty()) {
        printf("%s\n", PrintableName(e.longName).c_str());
      } else if (numeric) {
        printf("%s\n", LongLine(e, human).c_str());
      } else {
        const auto owner = owners.find(e.uid);
        const auto group = groups.find(e.gid);
        printf("%s\n", LongLine(e, human, owner == owners.end() ? "" : owner->second,
                                group == groups.end() ? "" : group->second)
                           .c_str());
      }
    }
  } else if (onePerLine || !isatty(STDOUT_FILENO)) {
    for (const RemoteEntry& e : shown) printf("%s\n", PrintableName(e.name).c_str());
  } else {
    size_t width = 1;
    for (const RemoteEntry& e : shown) width = std::max(width, PrintableName(e.name).size());
    winsize size{};
    int columns = 80;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) columns = size.ws_col;
    const size_t perLine = std::max<size_t>(1, size_t(columns) / (width + 2));
    for (size_t i = 0; i < shown.size(); ++i) {
      const bool last = (i + 1) % perLine == 0 || i + 1 == shown.size();
      if (last) {
        printf("%s\n", PrintableName(shown[i].name).c_str());
      } else {
        printf("%-*s", int(width + 2), PrintableName(shown[i].name).c_str());
      }
    }
  }
  return ok ? CommandStatus::kOk : CommandStatus::kFailed;
}

CommandStatus SftpShell::LocalList(const Args& a) {
  std::string command = "exec ls";
  for (const std::string& word : a) {
    // Each word reaches ls as one argument, whatever it holds.
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  return Shell({command});
}

}  // namespace bvksftp
