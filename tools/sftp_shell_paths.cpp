// The shell's names and attributes: rename, rm, mkdir, rmdir, chmod, chown, chgrp, stat, realpath.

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

// ---------------------------------------------------------------------------------------------
// Names and attributes
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::Rename(const Args& a) {
  const bool legacy = !a.empty() && a[0] == "-l";
  if (a.size() != (legacy ? 3u : 2u)) {
    fprintf(stderr, "usage: rename OLD NEW\n");
    return CommandStatus::kFailed;
  }
  const std::string from = Absolute(a[legacy ? 1 : 0]), to = Absolute(a[legacy ? 2 : 1]);
  return Check(RenameOver(from, to, legacy), "remote rename", from) ? CommandStatus::kOk
                                                                    : CommandStatus::kFailed;
}

CommandStatus SftpShell::Remove(const Args& a) {
  bool recursive = false;
  Args names;
  for (const std::string& word : a) {
    if (names.empty() && (word == "-r" || word == "-R" || word == "-rf" || word == "-f")) {
      recursive = recursive || word != "-f";
    } else {
      names.push_back(word);
    }
  }
  if (names.empty()) {
    fprintf(stderr, "usage: rm [-r] PATH\n");
    return CommandStatus::kFailed;
  }
  // Every item of a glob is tried: one that fails is reported and the others still go.
  bool ok = true;
  for (const std::string& name : names) {
    std::vector<std::string> paths;
    if (!ExpandRemote(name, &paths)) {
      ok = false;
      continue;
    }
    for (const std::string& path : paths) {
      if (!RemoveOne(path, recursive)) {
        ok = false;
        if (!GoOn()) return CommandStatus::kFailed;
      }
    }
  }
  return ok ? CommandStatus::kOk : CommandStatus::kFailed;
}

bool SftpShell::RemoveOne(const std::string& path, bool recursive) {
  Variant target = Variant::Text(path);
  RemoteEntry entry;
  if (recursive && StatRemote(path, &entry, false) && entry.IsDirectory()) {
    host_.ReportItems([&](const std::string&, const std::string& remoteItem, DirItemTypes type) {
      if (!settings_.quiet && type != typeDirectory)
        printf("Removing %s\n", PrintableName(remoteItem).c_str());
    });
    Variant depth = Variant::Missing();
    Outcome removed = Call([&] { return host_->DeleteFiles(*target, *depth); });
    host_.ReportItems(nullptr);
    if (!Check(removed, "remote remove", path)) return false;
    // The folder itself goes last, once it is empty.
    if (!StatRemote(path, &entry, false)) return true;
    if (!settings_.quiet) printf("Removing %s/\n", PrintableName(path).c_str());
    return Check(Call([&] { return host_->RemoveDir(*target); }), "Couldn't remove directory",
                 path);
  }
  if (!settings_.quiet) printf("Removing %s\n", PrintableName(path).c_str());
  return Check(Call([&] { return host_->DeleteFile(*target); }), "Couldn't delete file", path);
}

CommandStatus SftpShell::MakeDir(const Args& a) {
  if (a.size() != 1) {
    fprintf(stderr, "usage: mkdir PATH\n");
    return CommandStatus::kFailed;
  }
  const std::string path = Absolute(a[0]);
  Variant target = Variant::Text(path);
  return Check(Call([&] { return host_->MakeDir(*target); }), "remote mkdir", path)
             ? CommandStatus::kOk
             : CommandStatus::kFailed;
}

CommandStatus SftpShell::RemoveDir(const Args& a) {
  if (a.size() != 1) {
    fprintf(stderr, "usage: rmdir PATH\n");
    return CommandStatus::kFailed;
  }
  const std::string path = Absolute(a[0]);
  Variant target = Variant::Text(path);
  return Check(Call([&] { return host_->RemoveDir(*target); }), "remote rmdir", path)
             ? CommandStatus::kOk
             : CommandStatus::kFailed;
}

CommandStatus SftpShell::ChangeMode(const Args& given) {
  // -h: a symbolic link's own mode (lsetstat), not its target's.
  const bool noFollow = !given.empty() && given[0] == "-h";
  const Args a(given.begin() + (noFollow ? 1 : 0), given.end());
  if (a.size() < 2) {
    fprintf(stderr, "usage: chmod [-h] MODE PATH\n");
    return CommandStatus::kFailed;
  }
  char* end = nullptr;
  const long mode = strtol(a[0].c_str(), &end, 8);
  if (end == a[0].c_str() || *end != 0 || mode < 0 || mode > 07777) {
    fprintf(stderr, "Invalid mode: %s (chmod takes an octal mode)\n", a[0].c_str());
    return CommandStatus::kFailed;
  }
  bool ok = true;
  for (size_t i = 1; i < a.size(); ++i) {
    std::vector<std::string> paths;
    if (!ExpandRemote(a[i], &paths)) return CommandStatus::kFailed;
    for (const std::string& path : paths) {
      if (!settings_.quiet) printf("Changing mode on %s\n", PrintableName(path).c_str());
      Variant missing = Variant::Missing();
      VARIANT permissions{};
      permissions.vt = VT_I4;
      permissions.lVal = LONG(mode);
      Outcome set = SetAttributesOf(path, noFollow, *missing, *missing, permissions);
      if (!Check(set, "remote setstat", path)) {
        ok = false;
        if (!GoOn()) return CommandStatus::kFailed;
      }
    }
  }
  return ok ? CommandStatus::kOk : CommandStatus::kFailed;
}

bool SftpShell::SetOwner(const Args& given, bool group) {
  const char* command = group ? "chgrp" : "chown";
  const bool noFollow = !given.empty() && given[0] == "-h";
  const Args a(given.begin() + (noFollow ? 1 : 0), given.end());
  if (a.size() < 2) {
    fprintf(stderr, "usage: %s [-h] %s PATH\n", command, group ? "GID" : "UID");
    return false;
  }
  char* end = nullptr;
  const long id = strtol(a[0].c_str(), &end, 10);
  if (end == a[0].c_str() || *end != 0 || id < 0) {
    fprintf(stderr, "Invalid %s: %s (a number)\n", group ? "gid" : "uid", a[0].c_str());
    return false;
  }
  bool ok = true;
  for (size_t i = 1; i < a.size(); ++i) {
    std::vector<std::string> paths;
    if (!ExpandRemote(a[i], &paths)) return false;
    for (const std::string& path : paths) {
      // The protocol sets owner and group together: the one not changed is sent as it is.
      RemoteEntry entry;
      if (!StatRemote(path, &entry, !noFollow)) {
        fprintf(stderr, "Can't get current ownership of remote file \"%s\"\n",
                PrintableName(path).c_str());
        return false;
      }
      if (!settings_.quiet) {
        printf("Changing %s on %s\n", group ? "group" : "owner", PrintableName(path).c_str());
      }
      Variant missing = Variant::Missing();
      VARIANT uid{}, gid{};
      uid.vt = gid.vt = VT_I4;
      uid.lVal = LONG(group ? entry.uid : uint32_t(id));
      gid.lVal = LONG(group ? uint32_t(id) : entry.gid);
      Outcome set = SetAttributesOf(path, noFollow, uid, gid, *missing);
      if (!Check(set, "remote setstat", path)) {
        ok = false;
        if (!GoOn()) return false;
      }
    }
  }
  return ok;
}

CommandStatus SftpShell::ChangeOwner(const Args& a) {
  return SetOwner(a, false) ? CommandStatus::kOk : CommandStatus::kFailed;
}
CommandStatus SftpShell::ChangeGroup(const Args& a) {
  return SetOwner(a, true) ? CommandStatus::kOk : CommandStatus::kFailed;
}

CommandStatus SftpShell::Stat(const Args& a) {
  if (a.size() != 1) {
    fprintf(stderr, "usage: stat PATH\n");
    return CommandStatus::kFailed;
  }
  const std::string path = Absolute(a[0]);
  host_.delivered().haveAttributes = false;
  Variant target = Variant::Text(path);
  if (!Check(Call([&] { return host_->GetAttributes(*target, VARIANT_TRUE); }), "remote stat",
             path)) {
    return CommandStatus::kFailed;
  }
  const Delivered& d = host_.delivered();
  printf("%s\n", PrintableName(path).c_str());
  printf("  size         %lld\n", static_cast<long long>(d.size));
  printf("  permissions  %s (%o)\n", PermissionText(d.permissions).c_str(), d.permissions);
  printf("  owner        uid %u, gid %u\n", d.uid, d.gid);
  printf("  modified     %s UTC\n", DateText(d.modificationTime).c_str());
  printf("  accessed     %s UTC\n", DateText(d.accessTime).c_str());
  return CommandStatus::kOk;
}

CommandStatus SftpShell::RealPath(const Args& a) {
  const std::string path = Absolute(a.empty() ? "." : a[0]);
  host_.delivered().listing.clear();
  Variant target = Variant::Text(path);
  if (!Check(Call([&] { return host_->RealPath(*target); }), "remote realpath", path)) {
    return CommandStatus::kFailed;
  }
  std::string resolved = host_.delivered().listing;
  while (!resolved.empty() && (resolved.back() == '\n' || resolved.back() == '\r'))
    resolved.pop_back();
  printf("%s\n", PrintableName(resolved).c_str());
  return CommandStatus::kOk;
}

}  // namespace bvksftp
