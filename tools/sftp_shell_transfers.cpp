// The shell's transfers: get, put, reget, reput, single files and trees.

#include <dirent.h>
#include <fcntl.h>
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
// Transfers
// ---------------------------------------------------------------------------------------------

bool SftpShell::TransferOptions(const Args& a, TransferFlags* f, Args* paths, const char* command) {
  // The settings are the starting point and a flag can only switch an option on, so a command line
  // cannot turn off what the settings enable. The resume field is not touched here: the caller
  // must set it before the call.
  f->recursive = settings_.recursive;
  f->preserve = settings_.preserve;
  f->fsync = settings_.fsync;
  bool optionsEnd = false;
  for (const std::string& word : a) {
    // The first "--" is dropped wherever it stands. After it, a word such as "-x" is a path, and
    // so is a second "--".
    if (!optionsEnd && word == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && paths->empty() && word.size() > 1 && word[0] == '-') {
      // Flags count only ahead of the first path and may be bundled: "-pr dir -f" sets preserve
      // and recursive, then takes dir and -f as source and target. A lone "-" is too short to be a
      // flag and becomes a path.
      for (char flag : word.substr(1)) {
        switch (flag) {
          case 'a':
            f->resume = true;
            break;
          case 'r':
          case 'R':
            f->recursive = true;
            break;
          case 'p':
          case 'P':
            f->preserve = true;
            break;
          case 'f':
            f->fsync = true;
            break;
          default:
            fprintf(stderr, "%s: Invalid flag -%c\n", command, flag);
            return false;
        }
      }
    } else {
      paths->push_back(word);
    }
  }
  if (paths->empty() || paths->size() > 2) {
    fprintf(stderr, "usage: %s [-afpRr] SOURCE [TARGET]\n", command);
    return false;
  }
  return true;
}

// Get and Put start from the resume setting, which -a can still switch on for one command, while
// Reget and Reput force it.
CommandStatus SftpShell::Get(const Args& a) { return Download(a, settings_.resume); }
CommandStatus SftpShell::Reget(const Args& a) { return Download(a, true); }
CommandStatus SftpShell::Put(const Args& a) { return Upload(a, settings_.resume); }
CommandStatus SftpShell::Reput(const Args& a) { return Upload(a, true); }

// Reads the flags, expands the remote pattern into a list and works out a local path for each
// entry before handing it to DownloadOne. A failure ahead of the loop ends the command with
// nothing transferred.
CommandStatus SftpShell::Download(const Args& a, bool resume) {
  TransferFlags flags;
  flags.resume = resume;
  Args paths;
  if (!TransferOptions(a, &flags, &paths, "get")) return CommandStatus::kFailed;
  std::vector<std::string> sources;
  if (!ExpandRemote(paths[0], &sources)) return CommandStatus::kFailed;
  const std::string target = paths.size() == 2 ? paths[1] : ".";
  const bool intoFolder = LocalIsDirectory(target);
  // Several sources sent to one plain name would all land on the same local file, so they need a
  // folder to go into.
  if (sources.size() > 1 && !intoFolder) {
    fprintf(stderr, "Multiple source paths, but destination \"%s\" is not a directory\n",
            PrintableName(target).c_str());
    return CommandStatus::kFailed;
  }
  // Each item of a glob is tried; one that fails is reported and the rest still go.
  bool ok = true;
  for (const std::string& source : sources) {
    // With the target "out" and the source "/srv/a.txt", the local path is "out/a.txt" if out is a
    // folder, and "out" itself otherwise.
    const std::string local = intoFolder ? Join(target, BaseName(source)) : target;
    if (!DownloadOne(source, local, flags)) {
      ok = false;
      // The failure stays recorded in ok even when GoOn lets the loop carry on, so one failed item
      // makes the whole command fail.
      if (!GoOn(false)) break;
    }
  }
  return ok ? CommandStatus::kOk : CommandStatus::kFailed;
}

// Copies one file, or one tree with f.recursive. The attributes read first choose between the two,
// and for a file their size, permissions and times are used again further down. Failures are
// reported here, so Download needs only the returned bool.
bool SftpShell::DownloadOne(const std::string& remote, const std::string& local,
                            const TransferFlags& f) {
  RemoteEntry entry;
  Outcome checked;
  if (!StatRemote(remote, &entry, true, &checked)) return Check(checked, "remote open", remote);
  if (entry.IsDirectory()) {
    // A folder without -r counts as a failure here, whereas UploadOne skips it and returns true.
    if (!f.recursive) {
      fprintf(stderr, "Cannot download non-regular file: %s\n", PrintableName(remote).c_str());
      return false;
    }
    // A folder that is there already is used as it is. Where a plain file has the name, mkdir
    // fails and nothing is fetched.
    if (!LocalIsDirectory(local) && mkdir(local.c_str(), 0777) != 0) {
      fprintf(stderr, "local mkdir \"%s\": %s\n", PrintableName(local).c_str(), strerror(errno));
      return false;
    }
    if (!settings_.quiet)
      printf("Fetching %s/ to %s\n", PrintableName(remote).c_str(), PrintableName(local).c_str());
    std::vector<std::pair<std::string, std::string>> items;  // local, remote: for -p
    // The callback refers to items and f, which do not outlive this call, so it has to be taken
    // off again before the function returns.
    host_.ReportItems(
        [&](const std::string& localItem, const std::string& remoteItem, DirItemTypes type) {
          // Symlinks stay out of the list because chmod and utimes follow them: PreserveLocal
          // would change whatever the link points to.
          if (f.preserve && type != typeSymlink) items.emplace_back(localItem, remoteItem);
          if (!settings_.quiet && type == typeFile) {
            printf("Fetching %s to %s\n", PrintableName(remoteItem).c_str(),
                   PrintableName(localItem).c_str());
          }
          // Folders come too, the empty ones included (the job itself makes only the folders
          // that files go into).
          if (type == typeDirectory && !LocalIsDirectory(localItem)) mkdir(localItem.c_str(), 0777);
        });
    Variant localBase = Variant::Text(local), remoteBase = Variant::Text(remote),
            depth = Variant::Missing();
    // Resume is a property of the host object that all transfers share, so it is set for this copy
    // and put back to the session's setting afterwards.
    host_->put_Resume(f.resume ? VARIANT_TRUE : VARIANT_FALSE);
    Outcome copied = Call([&] { return host_->GetFiles(*localBase, *remoteBase, *depth); });
    host_.ReportItems(nullptr);
    // Restored ahead of the check, so that a failed copy does not leave this command's choice
    // behind for the next one.
    host_->put_Resume(settings_.resume ? VARIANT_TRUE : VARIANT_FALSE);
    if (!Check(copied, "get", remote)) return false;
    if (f.preserve) {
      // Folders after what they hold, so that their times stay as set.
      items.emplace(items.begin(), local, remote);
      // Walking backwards turns root, root/a, root/a/x into x, a, root. This counts on a folder
      // being reported ahead of its contents.
      for (auto item = items.rbegin(); item != items.rend(); ++item) {
        RemoteEntry attributes;
        if (StatRemote(item->second, &attributes, false)) PreserveLocal(item->first, attributes);
      }
    }
    return true;
  }
  int64_t alreadyThere = 0;
  if (f.resume) {
    struct stat info {};
    // Only sizes are compared, not contents. Against a remote file of 1000 bytes, a local one of
    // 1200 is refused, one of 1000 is already complete, and one of 700 sets alreadyThere to 700.
    if (stat(local.c_str(), &info) == 0 && info.st_size > entry.size) {
      fprintf(stderr, "Unable to resume download of \"%s\": local file is larger than remote\n",
              PrintableName(remote).c_str());
      return false;
    }
    if (stat(local.c_str(), &info) == 0 && S_ISREG(info.st_mode)) alreadyThere = info.st_size;
    if (alreadyThere == entry.size) {
      // Nothing is missing: the file is left as it is.
      if (!settings_.quiet) printf("File \"%s\" was not modified\n", PrintableName(local).c_str());
      return true;
    }
  }
  host_.ResumeMeterFrom(alreadyThere);
  if (!settings_.quiet)
    printf("Fetching %s to %s\n", PrintableName(remote).c_str(), PrintableName(local).c_str());
  // Standard output may be buffered, and without the flush the line could show up only after a
  // long transfer.
  fflush(stdout);
  struct stat before {};
  // This has to be asked before GetFile, which creates the file; afterwards a new file could not
  // be told from an old one.
  const bool existed = stat(local.c_str(), &before) == 0;
  host_->put_Resume(f.resume ? VARIANT_TRUE : VARIANT_FALSE);
  Variant target = Variant::Text(local), source = Variant::Text(remote);
  Outcome got = Call([&] { return host_->GetFile(*target, *source); }, BaseName(remote));
  host_->put_Resume(settings_.resume ? VARIANT_TRUE : VARIANT_FALSE);
  if (!got.ok()) {
    // The error code decides which side the message names: local codes name the local path, a
    // failed verification the remote hash, and the rest the remote file.
    if (LocalError(got.code)) return Check(got, "local open", local);
    if (got.code == bvkErrVerificationFailed) return Check(got, "remote hash", remote);
    return Check(got, "remote open", remote);
  }
  if (f.fsync && !SyncLocalFile(local)) return false;
  // A file that was there before keeps its own permissions, and with -p PreserveLocal sets them
  // instead.
  if (!existed && !f.preserve) {
    // A new local file gets the remote file's permissions, less what the umask takes away.
    const mode_t mask = umask(0);
    // The mask can be read only by replacing it, so the 0 put in for the read is undone at once.
    umask(mask);
    // Remote permissions of 0664 under a umask of 022 become 0644.
    chmod(local.c_str(), entry.permissions & 0777 & ~mask);
  }
  // This comes after the data is written, since writing would move the modification time again.
  if (f.preserve) PreserveLocal(local, entry);
  return true;
}

// -p on this side: the remote item's permissions without setuid and setgid (sticky kept on
// folders), as sftp masks them: a server must not plant a setuid program; and its times.
void SftpShell::PreserveLocal(const std::string& local, const RemoteEntry& entry) {
  // Folders keep the sticky bit and are made as mkdir would (less the umask), as sftp does.
  mode_t mode = entry.permissions & 0777;
  // A file's 4755 becomes 0755 and the umask plays no part, so 0775 stays 0775. A folder's 1777
  // under a umask of 022 becomes 1755.
  if (entry.IsDirectory()) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = entry.permissions & 01777 & ~mask;
  }
  chmod(local.c_str(), mode);
  // utimes takes the access time first and the modification time second. Fractions of a second are
  // dropped.
  const timeval times[2] = {{time_t(UnixTime(entry.accessTime)), 0},
                            {time_t(UnixTime(entry.modificationTime)), 0}};
  // Times that cannot be set are reported, but the method returns nothing, so the transfer still
  // counts as done.
  if (utimes(local.c_str(), times) != 0) {
    fprintf(stderr, "Can't set times on \"%s\": %s\n", PrintableName(local).c_str(),
            strerror(errno));
  }
}

// -p the other way: the local item's permissions, masked the same way, and its times.
bool SftpShell::PreserveRemote(const std::string& remote, const struct stat& info) {
  Variant path = Variant::Text(remote), missing = Variant::Missing();
  VARIANT mode{}, atime{}, mtime{};
  mode.vt = VT_I4;
  // The umask is not applied in this direction: a folder of 02775 is sent as 0775, and one of
  // 01777 goes unchanged.
  mode.lVal = LONG(info.st_mode & (S_ISDIR(info.st_mode) ? 01777 : 0777));
  atime.vt = mtime.vt = VT_DATE;
  atime.date = DateOf(info.st_atime);
  mtime.date = DateOf(info.st_mtime);
  Outcome set = Call([&] {
    return host_->SetAttributes(*path, *missing, *missing, *missing, mode, atime, mtime);
  });
  // Unlike PreserveLocal, a failure is returned, and UploadOne then fails the item although its
  // data has arrived.
  return Check(set, "remote setstat", remote);
}

// The mirror image of Download: the pattern is expanded on the local side, and the target is
// looked up on the server.
CommandStatus SftpShell::Upload(const Args& a, bool resume) {
  TransferFlags flags;
  flags.resume = resume;
  Args paths;
  if (!TransferOptions(a, &flags, &paths, "put")) return CommandStatus::kFailed;
  std::vector<std::string> sources;
  if (!ExpandLocal(paths[0], &sources)) return CommandStatus::kFailed;
  std::string target = Absolute(paths.size() == 2 ? paths[1] : ".");
  RemoteEntry targetEntry;
  // A target that cannot be looked up is not an error here: it is taken as the name the single
  // source will get.
  const bool intoFolder = StatRemote(target, &targetEntry) && targetEntry.IsDirectory();
  if (sources.size() > 1 && !intoFolder) {
    fprintf(stderr, "Multiple paths match, but destination \"%s\" is not a directory\n",
            PrintableName(target).c_str());
    return CommandStatus::kFailed;
  }
  bool ok = true;
  for (const std::string& source : sources) {
    const std::string remote = intoFolder ? Join(target, BaseName(source)) : target;
    if (!UploadOne(source, remote, flags)) {
      ok = false;
      if (!GoOn(false)) break;
    }
  }
  return ok ? CommandStatus::kOk : CommandStatus::kFailed;
}

bool SftpShell::UploadOne(const std::string& local, const std::string& remote,
                          const TransferFlags& f) {
  struct stat info {};
  // stat follows symlinks, so a link to a file is uploaded as the file's contents and a link to a
  // folder is treated as a folder.
  if (stat(local.c_str(), &info) != 0) {
    fprintf(stderr, "local open \"%s\": %s\n", PrintableName(local).c_str(), strerror(errno));
    return false;
  }
  // stat succeeds on a file without read permission, so only a trial open shows the problem.
  // O_NONBLOCK keeps that open from waiting on a FIFO that has no writer.
  if (!S_ISDIR(info.st_mode)) {
    // A file that is there but cannot be read is said to be so, not to be missing.
    const int readable = open(local.c_str(), O_RDONLY | O_NONBLOCK);
    if (readable < 0) {
      fprintf(stderr, "open local \"%s\": %s\n", PrintableName(local).c_str(), strerror(errno));
      return false;
    }
    close(readable);
  }
  if (S_ISDIR(info.st_mode)) {
    if (!f.recursive) {
      fprintf(stderr, "Skipping non-regular file %s\n", PrintableName(local).c_str());
      return true;  // as sftp: a folder without -r is skipped, not an error
    }
    if (!settings_.quiet)
      printf("Uploading %s/ to %s\n", PrintableName(local).c_str(), PrintableName(remote).c_str());
    std::vector<std::pair<std::string, std::string>> items;  // local, remote: for -p
    // This callback only collects and prints. Unlike the one in DownloadOne, it creates no
    // folders.
    host_.ReportItems(
        [&](const std::string& localItem, const std::string& remoteItem, DirItemTypes type) {
          if (f.preserve && type != typeSymlink) items.emplace_back(localItem, remoteItem);
          if (!settings_.quiet && type == typeFile) {
            printf("Uploading %s to %s\n", PrintableName(localItem).c_str(),
                   PrintableName(remoteItem).c_str());
          }
        });
    // A folder that is there already is used as it is: servers answer MKDIR of an existing
    // name with a plain failure, and the uploads into it go on (they fail on their own where
    // the name is no folder).
    host_.ForgiveItems([](const std::string&, const std::string&, DirItemTypes type, int code,
                          int status) {
      // Only folders are forgiven, and only for these two statuses; 4 is what Reason words as
      // "Failure". A refusal such as 3, "Permission denied", still counts as an error.
      return type == typeDirectory && code == bvkErrServerError && (status == 4 || status == 11);
    });
    RemoteEntry existing;
    // The top folder is made only when the lookup fails. If it cannot be made, nothing is sent.
    if (!StatRemote(remote, &existing)) {
      Variant folder = Variant::Text(remote);
      if (!Check(Call([&] { return host_->MakeDir(*folder); }), "remote mkdir", remote)) {
        host_.ReportItems(nullptr);
        return false;
      }
    }
    Variant localBase = Variant::Text(local), remoteBase = Variant::Text(remote),
            depth = Variant::Missing();
    host_->put_Resume(f.resume ? VARIANT_TRUE : VARIANT_FALSE);
    Outcome copied = Call([&] { return host_->PutFiles(*localBase, *remoteBase, *depth); });
    host_.ReportItems(nullptr);
    host_.ForgiveItems(nullptr);
    // Attributes wait until the whole tree is sent, because adding files to a folder changes its
    // times. The walk is backwards for the same reason as in DownloadOne.
    if (copied.ok() && f.preserve) {
      items.emplace(items.begin(), local, remote);
      for (auto item = items.rbegin(); item != items.rend(); ++item) {
        struct stat itemInfo {};
        if (lstat(item->first.c_str(), &itemInfo) == 0 && !PreserveRemote(item->second, itemInfo))
          return false;
      }
    }
    host_->put_Resume(settings_.resume ? VARIANT_TRUE : VARIANT_FALSE);
    return Check(copied, "put", local);
  }
  if (f.resume) {
    RemoteEntry existing;
    // A remote file that does not exist is no obstacle to resuming. With 800 local bytes, 500
    // remote ones let the upload go on and 900 stop it.
    if (StatRemote(remote, &existing) && existing.size > info.st_size) {
      fprintf(stderr, "Unable to resume upload of \"%s\": destination file is larger than source\n",
              PrintableName(local).c_str());
      return false;
    }
  }
  if (!settings_.quiet)
    printf("Uploading %s to %s\n", PrintableName(local).c_str(), PrintableName(remote).c_str());
  fflush(stdout);
  host_->put_Resume(f.resume ? VARIANT_TRUE : VARIANT_FALSE);
  Variant source = Variant::Text(local), target = Variant::Text(remote);
  // sync is true only if syncing was asked for and UploadSync accepted it. Otherwise the upload
  // still runs, and there is nothing to switch off afterwards.
  const bool sync = f.fsync && UploadSync(true);
  Outcome sent = Call([&] { return host_->PutFile(*source, *target); }, BaseName(local));
  // Switched off before the result is looked at, so a failed upload does not leave it on for later
  // ones.
  if (sync) UploadSync(false);
  host_->put_Resume(settings_.resume ? VARIANT_TRUE : VARIANT_FALSE);
  if (!sent.ok()) {
    if (LocalError(sent.code)) return Check(sent, "local open", local);
    if (sent.code == bvkErrVerificationFailed) return Check(sent, "remote hash", remote);
    return Check(sent, "remote open", remote);
  }
  if (f.preserve && !PreserveRemote(remote, info)) return false;
  return true;
}

}  // namespace bvksftp
