// The shell's commands that rest on the server's SFTP extensions: ln, symlink, df, cp and hash;
// and what the older commands take from them: rename over an existing name, "~" paths, owner
// names in long listings, chmod/chown/chgrp -h.

#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "tools/sftp_shell.h"
#include "tools/shell_common.h"

namespace bvksftp {
using namespace shell;

namespace {

std::string TakeText(BSTR text) {
  std::string utf8 = BstrToUtf8(text);
  SysFreeString(text);
  return utf8;
}

// The figures of a StatVfs text ("bsize=4096 frsize=4096 ..."), by name.
std::map<std::string, uint64_t> StatsFigures(const std::string& text) {
  std::map<std::string, uint64_t> figures;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    figures[word.substr(0, equals)] = strtoull(word.c_str() + equals + 1, nullptr, 10);
  }
  return figures;
}

uint64_t Percent(uint64_t part, uint64_t whole) { return whole == 0 ? 0 : part * 100 / whole; }

}  // namespace

std::string SftpShell::ListItem() {
  BSTR text = nullptr;
  if (FAILED(host_->get_ListItem(&text))) return {};
  return TakeText(text);
}

bool SftpShell::ServerOffers(const std::string& name) {
  IbvkSFTPCom2* second = host_.second();
  BSTR pairs = nullptr;
  if (second == nullptr || FAILED(second->get_ServerExtensions(&pairs))) return false;
  const std::string text = TakeText(pairs);
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string pair = text.substr(start, end - start);
    if (pair.substr(0, pair.find('=')) == name) return true;
    start = end + 1;
  }
  return false;
}

bool SftpShell::NeedsSecond() {
  if (host_.second() != nullptr) return true;
  fprintf(stderr, "This command needs a newer component module\n");
  return false;
}

// A remote path as typed, with "~" and "~user" resolved by the server (expand-path, or
// home-directory). Other paths are returned as they are.
bool SftpShell::ExpandTilde(const std::string& path, std::string* expanded) {
  *expanded = path;
  if (path.empty() || path[0] != '~' || host_.second() == nullptr) return true;
  Variant typed = Variant::Text(path);
  Outcome outcome = Call([&] { return host_.second()->ExpandPath(*typed); });
  if (!outcome.ok()) {
    // The server expands nothing: a path that starts with "~" is then a plain relative name.
    if (outcome.code == bvkErrExtensionNotOffered) return true;
    return Check(outcome, "remote expand-path", path);
  }
  *expanded = ListItem();
  return true;
}

bool SftpShell::SyncLocalFile(const std::string& local) {
  const int fd = open(local.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced) fprintf(stderr, "Couldn't sync file \"%s\"\n", PrintableName(local).c_str());
  return synced;
}

bool SftpShell::UploadSync(bool on) {
  IbvkSFTPCom2* second = host_.second();
  if (second == nullptr) return false;
  if (on && !ServerOffers("fsync@openssh.com")) {
    // As sftp: the upload goes on without it.
    fprintf(stderr, "Server does not support fsync@openssh.com extension\n");
    return false;
  }
  second->put_SyncUploads(on ? VARIANT_TRUE : VARIANT_FALSE);
  return true;
}

// ---------------------------------------------------------------------------------------------
// ln, symlink
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::Link(const Args& a) {
  bool symbolic = false;
  Args paths;
  for (const std::string& word : a) {
    if (paths.empty() && word == "-s") {
      symbolic = true;
    } else {
      paths.push_back(word);
    }
  }
  if (paths.size() != 2) {
    fprintf(stderr, "usage: ln [-s] OLDPATH NEWPATH\n");
    return CommandStatus::kFailed;
  }
  return MakeLink(paths[0], paths[1], symbolic);
}

CommandStatus SftpShell::SymbolicLink(const Args& a) {
  if (a.size() != 2) {
    fprintf(stderr, "usage: symlink OLDPATH NEWPATH\n");
    return CommandStatus::kFailed;
  }
  return MakeLink(a[0], a[1], true);
}

CommandStatus SftpShell::MakeLink(const std::string& oldPath, const std::string& newPath,
                                  bool symbolic) {
  if (!NeedsSecond()) return CommandStatus::kFailed;
  if (!symbolic && !ServerOffers("hardlink@openssh.com")) {
    fprintf(stderr, "Server does not support hardlink@openssh.com extension\n");
    return CommandStatus::kFailed;
  }
  // A symbolic link keeps its target as typed (a relative link stays relative).
  const std::string target = symbolic ? oldPath : Absolute(oldPath);
  const std::string link = Absolute(newPath);
  Bstr targetText(target), linkText(link);
  Outcome made = Call([&] {
    return symbolic ? host_.second()->CreateSymlink(linkText.get(), targetText.get())
                    : host_.second()->CreateHardLink(linkText.get(), targetText.get());
  });
  if (made.ok()) return CommandStatus::kOk;
  if (host_.interrupted()) {
    fprintf(stderr, "Interrupt\n");
  } else {
    fprintf(stderr, "Couldn't %s file \"%s\" to \"%s\": %s\n", symbolic ? "symlink" : "link",
            PrintableName(target).c_str(), PrintableName(link).c_str(),
            PrintableName(Reason(made)).c_str());
  }
  return CommandStatus::kFailed;
}

// ---------------------------------------------------------------------------------------------
// df
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::DiskFree(const Args& a) {
  bool human = false, inodes = false;
  Args paths;
  for (const std::string& word : a) {
    if (paths.empty() && word.size() > 1 && word[0] == '-') {
      for (char flag : word.substr(1)) {
        if (flag == 'h') {
          human = true;
        } else if (flag == 'i') {
          inodes = true;
        } else {
          fprintf(stderr, "df: Invalid flag -%c\n", flag);
          return CommandStatus::kFailed;
        }
      }
    } else {
      paths.push_back(word);
    }
  }
  if (paths.size() > 1 || (human && inodes)) {
    fprintf(stderr, "usage: df [-h|-i] [PATH]\n");
    return CommandStatus::kFailed;
  }
  if (!NeedsSecond()) return CommandStatus::kFailed;
  if (!ServerOffers("statvfs@openssh.com")) {
    fprintf(stderr, "Server does not support statvfs@openssh.com extension\n");
    return CommandStatus::kFailed;
  }
  const std::string path = Absolute(paths.empty() ? "." : paths[0]);
  Variant target = Variant::Text(path);
  if (!Check(Call([&] { return host_.second()->StatVfs(*target); }), "remote statvfs", path)) {
    return CommandStatus::kFailed;
  }
  std::map<std::string, uint64_t> f = StatsFigures(ListItem());
  const uint64_t frsize = f["frsize"], blocks = f["blocks"], bfree = f["bfree"];
  const uint64_t used = blocks >= bfree ? blocks - bfree : 0;
  if (inodes) {
    const uint64_t files = f["files"], ffree = f["ffree"];
    const uint64_t usedFiles = files >= ffree ? files - ffree : 0;
    printf("     Inodes        Used       Avail      (root)    %%Capacity\n");
    printf("%11" PRIu64 " %11" PRIu64 " %11" PRIu64 " %11" PRIu64 "         %3" PRIu64 "%%\n",
           files, usedFiles, f["favail"], ffree, Percent(usedFiles, files));
  } else if (human) {
    printf("    Size     Used    Avail   (root)    %%Capacity\n");
    printf("%8s %8s %8s %8s         %3" PRIu64 "%%\n", SizeText(int64_t(frsize * blocks), true).c_str(),
           SizeText(int64_t(frsize * used), true).c_str(), SizeText(int64_t(frsize * f["bavail"]), true).c_str(),
           SizeText(int64_t(frsize * bfree), true).c_str(), Percent(used, blocks));
  } else {
    printf("        Size         Used        Avail       (root)    %%Capacity\n");
    printf("%12" PRIu64 " %12" PRIu64 " %12" PRIu64 " %12" PRIu64 "         %3" PRIu64 "%%\n",
           frsize * blocks / 1024, frsize * used / 1024, frsize * f["bavail"] / 1024,
           frsize * bfree / 1024, Percent(used, blocks));
  }
  return CommandStatus::kOk;
}

// ---------------------------------------------------------------------------------------------
// cp, hash
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::Copy(const Args& a) {
  if (a.size() != 2) {
    fprintf(stderr, "usage: cp OLDPATH NEWPATH\n");
    return CommandStatus::kFailed;
  }
  if (!NeedsSecond()) return CommandStatus::kFailed;
  if (!ServerOffers("copy-data")) {
    fprintf(stderr, "Server does not support copy-data extension\n");
    return CommandStatus::kFailed;
  }
  // As sftp: the target is the name given, a folder included (which the server refuses).
  const std::string from = Absolute(a[0]), to = Absolute(a[1]);
  Bstr source(from), destination(to);
  Outcome copied =
      Call([&] { return host_.second()->RemoteCopy(source.get(), destination.get()); });
  if (copied.ok()) return CommandStatus::kOk;
  if (host_.interrupted()) {
    fprintf(stderr, "Interrupt\n");
  } else {
    fprintf(stderr, "Couldn't copy file \"%s\" to \"%s\": %s\n", PrintableName(from).c_str(),
            PrintableName(to).c_str(), PrintableName(Reason(copied)).c_str());
  }
  return CommandStatus::kFailed;
}

CommandStatus SftpShell::Hash(const Args& a) {
  std::string algorithm;
  Args paths;
  for (size_t i = 0; i < a.size(); ++i) {
    if (paths.empty() && a[i] == "-a" && i + 1 < a.size()) {
      algorithm = a[++i];
    } else {
      paths.push_back(a[i]);
    }
  }
  if (paths.empty()) {
    fprintf(stderr, "usage: hash [-a md5|sha1|sha224|sha256|sha384|sha512] PATH...\n");
    return CommandStatus::kFailed;
  }
  if (!NeedsSecond()) return CommandStatus::kFailed;
  bool ok = true;
  for (const std::string& pattern : paths) {
    std::vector<std::string> expanded;
    if (!ExpandRemote(pattern, &expanded)) return CommandStatus::kFailed;
    for (const std::string& path : expanded) {
      Variant target = Variant::Text(path);
      Variant algorithms = algorithm.empty() ? Variant::Missing() : Variant::Text(algorithm);
      Outcome hashed = Call(
          [&] { return host_.second()->RemoteHash(*target, *algorithms, *Variant::Missing()); });
      if (hashed.code == bvkErrExtensionNotOffered) {
        fprintf(stderr, "Server does not support check-file extension\n");
        return CommandStatus::kFailed;
      }
      if (hashed.code == bvkErrInvalidPropertyValue) {
        fprintf(stderr, "hash: Unknown algorithm \"%s\"\n", algorithm.c_str());
        return CommandStatus::kFailed;
      }
      if (!Check(hashed, "remote hash", path)) {
        ok = false;
        if (!GoOn()) return CommandStatus::kFailed;
        continue;
      }
      // "sha256:hex" becomes the tagged form sha256sum --tag prints.
      const std::string result = ListItem();
      const size_t colon = result.find(':');
      std::string name = result.substr(0, colon);
      for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
      printf("%s (%s) = %s\n", name.c_str(), PrintableName(path).c_str(),
             result.substr(colon + 1).c_str());
    }
  }
  return ok ? CommandStatus::kOk : CommandStatus::kFailed;
}

// ---------------------------------------------------------------------------------------------
// What the older commands take from the extensions
// ---------------------------------------------------------------------------------------------

Outcome SftpShell::RenameOver(const std::string& from, const std::string& to, bool legacy) {
  // As OpenSSH's sftp: posix-rename where the server offers it, so an existing name is
  // replaced; "rename -l" keeps the protocol's own RENAME.
  if (!legacy && host_.second() != nullptr && ServerOffers("posix-rename@openssh.com")) {
    Bstr source(from), target(to);
    return Call([&] { return host_.second()->PosixRename(source.get(), target.get()); });
  }
  Variant old = Variant::Text(from);
  Bstr target(to);
  return Call([&] { return host_->Rename(target.get(), *old); });
}

Outcome SftpShell::SetAttributesOf(const std::string& path, bool noFollow, const VARIANT& uid,
                                   const VARIANT& gid, const VARIANT& permissions) {
  Variant target = Variant::Text(path), missing = Variant::Missing();
  if (noFollow) {
    if (!NeedsSecond()) return Outcome{0, "", true};
    return Call([&] {
      return host_.second()->SetLinkAttributes(*target, *missing, uid, gid, permissions, *missing,
                                               *missing);
    });
  }
  return Call([&] {
    return host_->SetAttributes(*target, *missing, uid, gid, permissions, *missing, *missing);
  });
}

std::map<uint32_t, std::string> SftpShell::OwnerNames(const std::vector<RemoteEntry>& entries,
                                                      bool groups) {
  std::map<uint32_t, std::string> names;
  if (host_.second() == nullptr || !ServerOffers("users-groups-by-id@openssh.com")) return names;
  std::map<uint32_t, bool> ids;
  for (const RemoteEntry& e : entries) ids[groups ? e.gid : e.uid] = true;
  std::string list;
  for (const auto& [id, unused] : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  if (list.empty()) return names;
  Bstr asked(list), none("");
  Outcome looked = Call([&] {
    return groups ? host_.second()->OwnerNames(none.get(), asked.get())
                  : host_.second()->OwnerNames(asked.get(), none.get());
  });
  if (!looked.ok()) return names;
  // "u1000=alice,g100=users"
  std::istringstream pairs(ListItem());
  std::string pair;
  while (std::getline(pairs, pair, ',')) {
    const size_t equals = pair.find('=');
    if (pair.size() < 2 || equals == std::string::npos) continue;
    names[uint32_t(strtoul(pair.c_str() + 1, nullptr, 10))] = pair.substr(equals + 1);
  }
  return names;
}

}  // namespace bvksftp
