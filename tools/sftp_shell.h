// The commands of an sftp session, run against the component: a remote and a local working
// folder, globs, listings sorted and formatted as OpenSSH's sftp shows them, transfers with a
// progress meter, and messages that name the step and the path.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tools/cli_options.h"
#include "tools/component_host.h"

namespace bvksftp {

// What a command left behind.
enum class CommandStatus { kOk, kFailed, kQuit };

class SftpShell {
 public:
  SftpShell(ComponentHost& host, Settings& settings) : host_(host), settings_(settings) {}

  // After the connection: the login folder, then the start path of the destination.
  // A start path that names a file is downloaded (*done set: the run ends there).
  CommandStatus Start(bool* done);

  // One command line as typed (the words are split here).
  CommandStatus RunLine(const std::string& line);
  CommandStatus Run(const std::vector<std::string>& words);

  // Completion of the word being typed on `line` (commands first, then remote or local
  // paths as the command takes them).
  std::vector<std::string> Complete(const std::string& line);

  const std::string& remoteFolder() const { return remoteFolder_; }

  // A batch line without '-': the first item of a glob that fails ends the command, as it
  // ends the batch. Elsewhere every item is tried.
  void AbortOnError(bool on) { abortOnError_ = on; }

 private:
  bool abortOnError_ = false;
  using Args = std::vector<std::string>;
  struct Command {
    const char* name;
    CommandStatus (SftpShell::*run)(const Args&);
    char completes;  // 'r' remote paths, 'l' local paths, 0 nothing
  };
  static const Command kCommands[];

  // The component's outcome of `what`, printed as "STEP "PATH": reason"; false on failure.
  bool Check(const Outcome& outcome, const std::string& step, const std::string& path);
  // After an item of a glob failed: whether the others may still be tried (no interrupt, the
  // connection still there; for removals and attribute changes, not a batch line without '-').
  // Transfers try every item in any case, as sftp does.
  bool GoOn(bool batchAborts = true);

  bool RemoveOne(const std::string& path, bool recursive);
  void PreserveLocal(const std::string& local, const RemoteEntry& entry);
  bool PreserveRemote(const std::string& remote, const struct stat& info);
  Outcome Call(const std::function<HRESULT()>& call, const std::string& title = {});

  std::string Absolute(const std::string& path) const;
  bool StatRemote(const std::string& path, RemoteEntry* entry, bool follow = true,
                  Outcome* outcome = nullptr);
  bool ListRemote(const std::string& folder, std::vector<RemoteEntry>* entries);
  // A remote argument with glob characters in its last part becomes the matching paths.
  bool ExpandRemote(const std::string& pattern, std::vector<std::string>* paths);
  bool ExpandLocal(const std::string& pattern, std::vector<std::string>* paths);

  CommandStatus Quit(const Args&);
  CommandStatus ChangeDir(const Args&);
  CommandStatus LocalChangeDir(const Args&);
  CommandStatus PrintDir(const Args&);
  CommandStatus LocalPrintDir(const Args&);
  CommandStatus List(const Args&);
  CommandStatus LocalList(const Args&);
  CommandStatus Get(const Args&);
  CommandStatus Put(const Args&);
  CommandStatus Reget(const Args&);
  CommandStatus Reput(const Args&);
  CommandStatus Rename(const Args&);
  CommandStatus Remove(const Args&);
  CommandStatus MakeDir(const Args&);
  CommandStatus RemoveDir(const Args&);
  CommandStatus LocalMakeDir(const Args&);
  CommandStatus ChangeMode(const Args&);
  CommandStatus ChangeOwner(const Args&);
  CommandStatus ChangeGroup(const Args&);
  CommandStatus Stat(const Args&);
  CommandStatus RealPath(const Args&);
  CommandStatus Progress(const Args&);
  CommandStatus Version(const Args&);
  CommandStatus ConnectInfo(const Args&);
  CommandStatus Help(const Args&);
  CommandStatus Shell(const Args&);

  // sftp_shell_extensions.cpp
  CommandStatus Link(const Args&);
  CommandStatus SymbolicLink(const Args&);
  CommandStatus DiskFree(const Args&);
  CommandStatus Copy(const Args&);
  CommandStatus Hash(const Args&);
  CommandStatus MakeLink(const std::string& oldPath, const std::string& newPath, bool symbolic);
  std::string ListItem();
  // get -f: the downloaded file reaches the disk; put -f: SyncUploads on (true when it is).
  bool SyncLocalFile(const std::string& local);
  bool UploadSync(bool on);
  // The server's VERSION names the extension.
  bool ServerOffers(const std::string& name);
  // The module has IbvkSFTPCom2 (else a message, false).
  bool NeedsSecond();
  bool ExpandTilde(const std::string& path, std::string* expanded);
  Outcome RenameOver(const std::string& from, const std::string& to, bool legacy);
  Outcome SetAttributesOf(const std::string& path, bool noFollow, const VARIANT& uid,
                          const VARIANT& gid, const VARIANT& permissions);
  // The names the server gives the owners (or groups) of `entries`; empty without
  // users-groups-by-id.
  std::map<uint32_t, std::string> OwnerNames(const std::vector<RemoteEntry>& entries, bool groups);

  struct TransferFlags {
    bool resume = false, recursive = false, preserve = false, fsync = false;
  };
  bool TransferOptions(const Args& args, TransferFlags* flags, Args* paths, const char* command);
  CommandStatus Download(const Args& args, bool resume);
  CommandStatus Upload(const Args& args, bool resume);
  bool DownloadOne(const std::string& remote, const std::string& local, const TransferFlags& f);
  bool UploadOne(const std::string& local, const std::string& remote, const TransferFlags& f);
  bool SetOwner(const Args& args, bool group);

  ComponentHost& host_;
  Settings& settings_;
  std::string remoteFolder_;
};

// Words of one command line: blanks separate them; quotes group; a backslash takes the next
// character as it is. False for an unterminated quote.
bool SplitCommandLine(const std::string& line, std::vector<std::string>* words);
// Where the word being typed at the end of a line starts (the line's length after a space),
// and a word written so that SplitCommandLine reads it back whole.
size_t LastWordStart(const std::string& line);
std::string EscapedWord(const std::string& word);

// "ls -l" text of one entry from its attributes; owner and group by name where given.
std::string LongLine(const RemoteEntry& entry, bool humanSizes, const std::string& owner = {},
                     const std::string& group = {});

}  // namespace bvksftp
