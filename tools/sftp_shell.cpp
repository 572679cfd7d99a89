// The shell: command lines, the command table, calls and their messages, the session and folders.

#include "tools/sftp_shell.h"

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

#include "tools/shell_common.h"

namespace bvksftp {
using namespace shell;

bool SplitCommandLine(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    // A backslash takes the next character literally, inside double quotes too. Within single
    // quotes, or as the last character of the line, it is an ordinary character.
    if (ch == '\\' && i + 1 < line.size() && quote != '\'') {
      word.push_back(line[++i]);
      inWord = true;
    } else if (quote != 0) {
      if (ch == quote) {
        quote = 0;
      } else {
        word.push_back(ch);
      }
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
      // An opening quote starts a word even if nothing follows inside it, so "" yields an empty
      // argument instead of vanishing.
      inWord = true;
    } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(ch);
      inWord = true;
    }
  }
  if (inWord) words->push_back(word);
  return quote == 0;
}

size_t LastWordStart(const std::string& line) {
  size_t start = line.size();
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (!inWord && quote == 0 && ch != ' ' && ch != '\t') {
      start = i;
      inWord = true;
    }
    if (ch == '\\' && i + 1 < line.size() && quote != '\'') {
      // Steps over the escaped character, so that an escaped blank does not end the word.
      ++i;
    } else if (quote != 0) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == ' ' || ch == '\t') {
      inWord = false;
      start = line.size();
    }
  }
  return start;
}

std::string EscapedWord(const std::string& word) {
  std::string out;
  for (const char ch : word) {
    if (ch == ' ' || ch == '\t' || ch == '\\' || ch == '\'' || ch == '"') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

// Each entry holds the typed name, its handler and what Complete offers for its arguments: 'r' for
// remote paths, 'l' for local ones, 0 for nothing. Aliases are entries with the same handler. The
// ! command is absent because RunLine and Run take it before the lookup.
const SftpShell::Command SftpShell::kCommands[] = {
    {"bye", &SftpShell::Quit, 0},
    {"cd", &SftpShell::ChangeDir, 'r'},
    {"chgrp", &SftpShell::ChangeGroup, 'r'},
    {"chmod", &SftpShell::ChangeMode, 'r'},
    {"chown", &SftpShell::ChangeOwner, 'r'},
    {"connect", &SftpShell::ConnectInfo, 0},
    {"copy", &SftpShell::Copy, 'r'},
    {"cp", &SftpShell::Copy, 'r'},
    {"df", &SftpShell::DiskFree, 'r'},
    {"dir", &SftpShell::List, 'r'},
    {"exit", &SftpShell::Quit, 0},
    {"get", &SftpShell::Get, 'r'},
    {"hash", &SftpShell::Hash, 'r'},
    {"help", &SftpShell::Help, 0},
    {"lcd", &SftpShell::LocalChangeDir, 'l'},
    {"lchdir", &SftpShell::LocalChangeDir, 'l'},
    {"lls", &SftpShell::LocalList, 'l'},
    {"lmkdir", &SftpShell::LocalMakeDir, 'l'},
    {"ln", &SftpShell::Link, 'r'},
    {"lpwd", &SftpShell::LocalPrintDir, 0},
    {"ls", &SftpShell::List, 'r'},
    {"mget", &SftpShell::Get, 'r'},
    {"mkdir", &SftpShell::MakeDir, 'r'},
    {"mput", &SftpShell::Put, 'l'},
    {"progress", &SftpShell::Progress, 0},
    {"put", &SftpShell::Put, 'l'},
    {"pwd", &SftpShell::PrintDir, 0},
    {"quit", &SftpShell::Quit, 0},
    {"realpath", &SftpShell::RealPath, 'r'},
    {"reget", &SftpShell::Reget, 'r'},
    {"rename", &SftpShell::Rename, 'r'},
    {"reput", &SftpShell::Reput, 'l'},
    {"rm", &SftpShell::Remove, 'r'},
    {"rmdir", &SftpShell::RemoveDir, 'r'},
    {"stat", &SftpShell::Stat, 'r'},
    {"symlink", &SftpShell::SymbolicLink, 'r'},
    {"version", &SftpShell::Version, 0},
    {"?", &SftpShell::Help, 0},
};

// ---------------------------------------------------------------------------------------------
// Calls and their messages
// ---------------------------------------------------------------------------------------------

Outcome SftpShell::Call(const std::function<HRESULT()>& call, const std::string& title) {
  // RealPath, GetAttributes and ListAttributes go this way, so each yields an Outcome that Check
  // can report; simple property reads such as get_State go to the component directly.
  return host_.Run("", false, call, title);
}

// Returns whether the call succeeded and prints the message when it did not, so callers only need
// to return. The path and the reason both pass through PrintableName before they reach the
// terminal.
bool SftpShell::Check(const Outcome& outcome, const std::string& step, const std::string& path) {
  if (outcome.ok()) return true;
  // Tested before the reason is printed, so that an interrupted call is reported as such and not
  // as an error of the path.
  if (host_.interrupted()) {
    fprintf(stderr, "Interrupt\n");
    return false;
  }
  if (path.empty()) {
    fprintf(stderr, "%s: %s\n", step.c_str(), PrintableName(Reason(outcome)).c_str());
  } else {
    fprintf(stderr, "%s \"%s\": %s\n", step.c_str(), PrintableName(path).c_str(),
            PrintableName(Reason(outcome)).c_str());
  }
  return false;
}

// Whether work may continue: not after an interrupt, not once the session is disconnected, and, if
// batchAborts is set, not while abortOnError_ is in force.
bool SftpShell::GoOn(bool batchAborts) {
  if ((batchAborts && abortOnError_) || host_.interrupted()) return false;
  // Starting from Disconnected makes a get_State call that writes nothing count as a lost session.
  StatesEnum state = Disconnected;
  host_->get_State(&state);
  return state != Disconnected;
}

// Only prefixes the remote folder; ".." is left in the path for the server, and a tilde must be
// expanded beforehand, as ExpandRemote does.
std::string SftpShell::Absolute(const std::string& path) const {
  if (path.empty()) return remoteFolder_;
  if (path[0] == '/') return path;
  if (path == ".") return remoteFolder_;
  return Join(remoteFolder_, path);
}

// Prints nothing itself: a caller that wants a message passes outcome and hands it to Check. The
// entry is written only on success, and its name is the last part of the requested path.
bool SftpShell::StatRemote(const std::string& path, RemoteEntry* entry, bool follow,
                           Outcome* outcome) {
  // The attributes arrive in delivered() during the call. Without this reset, those of an earlier
  // call could be taken for the answer.
  host_.delivered().haveAttributes = false;
  Variant target = Variant::Text(path);
  Outcome got =
      Call([&] { return host_->GetAttributes(*target, follow ? VARIANT_TRUE : VARIANT_FALSE); });
  if (outcome != nullptr) *outcome = got;
  const Delivered& d = host_.delivered();
  if (!got.ok() || !d.haveAttributes) return false;
  entry->name = BaseName(path);
  entry->size = d.size;
  entry->permissions = d.permissions;
  entry->uid = d.uid;
  entry->gid = d.gid;
  entry->accessTime = d.accessTime;
  entry->modificationTime = d.modificationTime;
  return true;
}

// Gathers the entries that the call leaves in delivered(). On failure the message is already
// printed and the caller's vector is untouched. The list can hold "." and "..", which callers
// skip.
bool SftpShell::ListRemote(const std::string& folder, std::vector<RemoteEntry>* entries) {
  host_.delivered().entries.clear();
  Variant target = Variant::Text(folder);
  Outcome listed = Call([&] { return host_->ListAttributes(*target); });
  if (!Check(listed, "remote readdir", folder)) return false;
  *entries = std::move(host_.delivered().entries);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly for the next
  // listing.
  host_.delivered().entries.clear();
  return true;
}

bool SftpShell::ExpandRemote(const std::string& pattern, std::vector<std::string>* paths) {
  // "~" and "~user" as the server resolves them.
  std::string typed;
  // Must come before Absolute, which would otherwise join "~" to the current remote folder as a
  // plain name.
  if (!ExpandTilde(pattern, &typed)) return false;
  const std::string absolute = Absolute(typed);
  if (!HasGlob(BaseName(absolute))) {
    paths->push_back(absolute);
    return true;
  }
  const std::string folder = DirName(absolute);
  const std::string match = BaseName(absolute);
  std::vector<RemoteEntry> entries;
  if (!ListRemote(folder, &entries)) return false;
  std::vector<std::string> found;
  for (const RemoteEntry& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    // FNM_PERIOD makes a leading dot match only a literal dot, so * leaves out .profile while .*
    // finds it.
    if (fnmatch(match.c_str(), e.name.c_str(), FNM_PERIOD) == 0)
      found.push_back(Join(folder, e.name));
  }
  if (found.empty()) {
    fprintf(stderr, "File \"%s\" not found.\n", PrintableName(absolute).c_str());
    return false;
  }
  // Sorts this pattern's matches alone; paths already in the caller's vector keep their place.
  std::sort(found.begin(), found.end());
  paths->insert(paths->end(), found.begin(), found.end());
  return true;
}

// Unlike ExpandRemote, a pattern that matches nothing comes back as typed, because of
// GLOB_NOCHECK, and the caller's own file operation then reports it. Success therefore gives at
// least one path.
bool SftpShell::ExpandLocal(const std::string& pattern, std::vector<std::string>* paths) {
  glob_t matches{};
  const int result = glob(pattern.c_str(), GLOB_NOCHECK | GLOB_TILDE, nullptr, &matches);
  if (result != 0) {
    globfree(&matches);
    fprintf(stderr, "File \"%s\" not found.\n", PrintableName(pattern).c_str());
    return false;
  }
  // The strings belong to the glob result, so they are copied before globfree releases them.
  for (size_t i = 0; i < matches.gl_pathc; ++i) paths->push_back(matches.gl_pathv[i]);
  globfree(&matches);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The session
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::Start(bool* done) {
  *done = false;
  // --verify: every whole-file get and put (the multi-file ones too) checked by the server.
  if (settings_.verify && host_.second() != nullptr) {
    host_.second()->put_VerifyTransfers(VARIANT_TRUE);
  }
  // RealPath leaves its answer in delivered().listing, so text from an earlier call is removed
  // first.
  host_.delivered().listing.clear();
  Variant dot = Variant::Text(".");
  Outcome resolved = Call([&] { return host_->RealPath(*dot); });
  if (!Check(resolved, "remote realpath", ".")) return CommandStatus::kFailed;
  remoteFolder_ = host_.delivered().listing;
  // The answer can end in a line break, which would otherwise become part of every path joined to
  // this folder.
  while (!remoteFolder_.empty() && (remoteFolder_.back() == '\n' || remoteFolder_.back() == '\r')) {
    remoteFolder_.pop_back();
  }
  if (remoteFolder_.empty()) remoteFolder_ = "/";
  if (settings_.startPath.empty()) return CommandStatus::kOk;
  RemoteEntry entry;
  // Needs remoteFolder_, set just above, to resolve a relative start path.
  const std::string start = Absolute(settings_.startPath);
  // host:path LOCAL fetches path (a folder with -r) to LOCAL, as sftp does.
  if (!settings_.command.empty()) {
    *done = true;
    if (settings_.command.size() > 1) {
      fprintf(stderr, "usage: bvksftp [user@]host:path [local]\n");
      return CommandStatus::kFailed;
    }
    return Download({start, settings_.command[0]}, settings_.resume);
  }
  // A wildcard path skips the query. A folder becomes the current one and *done stays false, so
  // the session goes on; a failed query prints nothing here and falls through to Download.
  if (!HasGlob(start) && StatRemote(start, &entry) && entry.IsDirectory()) {
    return ChangeDir({start});
  }
  // A file (or a glob) in the destination: fetch it into the local folder, as sftp does.
  *done = true;
  return Download({start}, settings_.resume);
}

CommandStatus SftpShell::RunLine(const std::string& line) {
  std::vector<std::string> words;
  size_t start = line.find_first_not_of(" \t");
  // Taken before splitting, so the local shell receives its quotes and backslashes as typed.
  if (start != std::string::npos && line[start] == '!') {
    return Shell({line.substr(start + 1)});
  }
  if (!SplitCommandLine(line, &words)) {
    fprintf(stderr, "Unterminated quote\n");
    return CommandStatus::kFailed;
  }
  // An empty first word is harmless here: index 0 of an empty string reads the terminating null. A
  // # starts a comment only in the first word.
  if (words.empty() || words[0][0] == '#') return CommandStatus::kOk;
  return Run(words);
}

CommandStatus SftpShell::Run(const std::vector<std::string>& words) {
  if (words.empty()) return CommandStatus::kOk;
  // RunLine already catches lines that begin with !, so this serves words that arrive split. They
  // are rejoined with single blanks, and the original quoting is gone.
  if (words[0][0] == '!') {
    std::string command = words[0].substr(1);
    for (size_t i = 1; i < words.size(); ++i) command += " " + words[i];
    return Shell({command});
  }
  const Args args(words.begin() + 1, words.end());
  for (const Command& command : kCommands) {
    // Names must match in full; abbreviations are not accepted.
    if (words[0] == command.name) return (this->*command.run)(args);
  }
  fprintf(stderr, "Invalid command.\n");
  return CommandStatus::kFailed;
}

// Returns whole replacements for the last word, unescaped and sorted. An unterminated quote is
// normal in a half-typed line, so the result of SplitCommandLine is ignored.
std::vector<std::string> SftpShell::Complete(const std::string& line) {
  std::vector<std::string> words;
  SplitCommandLine(line, &words);
  const bool newWord = line.empty() || line.back() == ' ';
  const std::string partial = newWord || words.empty() ? "" : words.back();
  std::vector<std::string> found;
  // Still on the command name: candidates are the table's names with this prefix, and an empty
  // line offers them all.
  if (words.empty() || (words.size() == 1 && !newWord)) {
    for (const Command& command : kCommands) {
      if (strncmp(command.name, partial.c_str(), partial.size()) == 0)
        found.push_back(command.name);
    }
    return found;
  }
  // Stays 0 for an unknown command, which then gets no candidates.
  char kind = 0;
  for (const Command& command : kCommands) {
    if (words[0] == command.name) kind = command.completes;
  }
  // put's second word and get's second are on the other side.
  const size_t position = newWord ? words.size() : words.size() - 1;
  // The command itself is word 0. For "put a " there are two words and a new one begins, so
  // position is 2 and remote names are offered.
  if ((words[0] == "put" || words[0] == "reput") && position >= 2) kind = 'r';
  if ((words[0] == "get" || words[0] == "reget") && position >= 2) kind = 'l';
  // Splits docs/re into docs/, the folder to list, and re, the prefix to match. Without a slash
  // the current remote folder is listed.
  const size_t slash = partial.find_last_of('/');
  const std::string folderPart = slash == std::string::npos ? "" : partial.substr(0, slash + 1);
  const std::string namePart = slash == std::string::npos ? partial : partial.substr(slash + 1);
  if (kind == 'r') {
    std::vector<RemoteEntry> entries;
    host_.delivered().entries.clear();
    Variant target = Variant::Text(Absolute(folderPart.empty() ? "." : folderPart));
    // Check is not used, so a failed listing yields no candidates and no message in the middle of
    // the typed line.
    if (!Call([&] { return host_->ListAttributes(*target); }).ok()) return found;
    for (const RemoteEntry& e : host_.delivered().entries) {
      if (e.name == "." || e.name == "..") continue;
      // Hidden names are offered only once a dot has been typed.
      if (namePart.empty() && e.name[0] == '.') continue;
      if (e.name.compare(0, namePart.size(), namePart) == 0) {
        // The folder is put back as typed, since the candidate replaces the whole word; the slash
        // lets completion continue inside a directory.
        found.push_back(folderPart + e.name + (e.IsDirectory() ? "/" : ""));
      }
    }
    host_.delivered().entries.clear();
  } else if (kind == 'l') {
    // "~/up" or "~user/up": the matches are offered with the tilde as typed, not expanded.
    std::string tilde, home;
    if (!partial.empty() && partial[0] == '~') {
      tilde = partial.substr(0, partial.find('/'));
      glob_t expanded{};
      // With GLOB_NOCHECK an unknown user gives back the tilde text itself; home then equals tilde
      // and the matches below stay as they are.
      if (glob(tilde.c_str(), GLOB_TILDE | GLOB_NOCHECK, nullptr, &expanded) == 0 &&
          expanded.gl_pathc == 1) {
        home = expanded.gl_pathv[0];
      }
      globfree(&expanded);
    }
    glob_t matches{};
    const std::string pattern = partial + "*";
    // GLOB_MARK appends a slash to directories, as the remote branch does by hand.
    if (glob(pattern.c_str(), GLOB_MARK | GLOB_TILDE, nullptr, &matches) == 0) {
      for (size_t i = 0; i < matches.gl_pathc; ++i) {
        std::string match = matches.gl_pathv[i];
        if (!home.empty() && home != tilde && match.compare(0, home.size(), home) == 0) {
          // With home /home/u, the match /home/u/upload for ~/up is offered as ~/upload.
          match = tilde + match.substr(home.size());
        }
        found.push_back(match);
      }
    }
    globfree(&matches);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// ---------------------------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::Quit(const Args&) { return CommandStatus::kQuit; }

// Resolves the path, checks that it is a directory and only then stores it, so a failed cd leaves
// the old folder in place. SFTP has no current folder on the server that this could change, which
// is why "." still resolves to the login folder.
CommandStatus SftpShell::ChangeDir(const Args& a) {
  if (a.size() > 1) {
    fprintf(stderr, "usage: cd [PATH]\n");
    return CommandStatus::kFailed;
  }
  std::string target;
  if (a.empty()) {
    target = ".";  // the login folder, as the server resolves it
    host_.delivered().listing.clear();
    Variant dot = Variant::Text(".");
    if (!Check(Call([&] { return host_->RealPath(*dot); }), "remote realpath", "."))
      return CommandStatus::kFailed;
  } else {
    std::vector<std::string> paths;
    if (!ExpandRemote(a[0], &paths)) return CommandStatus::kFailed;
    host_.delivered().listing.clear();
    // If a pattern matches several names, the first in sorted order is used.
    Variant path = Variant::Text(paths[0]);
    if (!Check(Call([&] { return host_->RealPath(*path); }), "remote realpath", paths[0]))
      return CommandStatus::kFailed;
  }
  std::string resolved = host_.delivered().listing;
  while (!resolved.empty() && (resolved.back() == '\n' || resolved.back() == '\r'))
    resolved.pop_back();
  RemoteEntry entry;
  Outcome checked;
  // Links are followed, so a link to a directory is accepted.
  if (!StatRemote(resolved, &entry, true, &checked)) {
    Check(checked, "remote stat", resolved);
    return CommandStatus::kFailed;
  }
  if (!entry.IsDirectory()) {
    fprintf(stderr, "Can't change directory: \"%s\" is not a directory\n",
            PrintableName(resolved).c_str());
    return CommandStatus::kFailed;
  }
  remoteFolder_ = resolved;
  return CommandStatus::kOk;
}

CommandStatus SftpShell::LocalChangeDir(const Args& a) {
  std::string target = HomeFolder();
  if (!a.empty()) {
    std::vector<std::string> paths;
    if (!ExpandLocal(a[0], &paths)) return CommandStatus::kFailed;
    target = paths[0];
  }
  // Changes the folder of the whole process, so later relative local paths, lpwd and ! commands
  // all follow it.
  if (chdir(target.c_str()) != 0) {
    fprintf(stderr, "Couldn't change local directory to \"%s\": %s\n",
            PrintableName(target).c_str(), strerror(errno));
    return CommandStatus::kFailed;
  }
  return CommandStatus::kOk;
}

// Shows the stored folder without asking the server.
CommandStatus SftpShell::PrintDir(const Args&) {
  printf("Remote working directory: %s\n", PrintableName(remoteFolder_).c_str());
  return CommandStatus::kOk;
}

CommandStatus SftpShell::LocalPrintDir(const Args&) {
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) {
    fprintf(stderr, "Couldn't get local cwd: %s\n", strerror(errno));
    return CommandStatus::kFailed;
  }
  printf("Local working directory: %s\n", folder);
  return CommandStatus::kOk;
}

CommandStatus SftpShell::LocalMakeDir(const Args& a) {
  if (a.size() != 1) {
    fprintf(stderr, "usage: lmkdir PATH\n");
    return CommandStatus::kFailed;
  }
  // The umask narrows 0777. The path is used literally, without ExpandLocal, and missing parent
  // folders are not created.
  if (mkdir(a[0].c_str(), 0777) != 0) {
    fprintf(stderr, "Couldn't create local directory \"%s\": %s\n", a[0].c_str(), strerror(errno));
    return CommandStatus::kFailed;
  }
  return CommandStatus::kOk;
}

CommandStatus SftpShell::Shell(const Args& a) {
  // Buffered output must go out first, or it would appear after that of the child process.
  fflush(stdout);
  std::string command = a.empty() ? "" : a[0];
  // A bare ! starts the user's own shell, or /bin/sh if SHELL is unset or empty.
  if (command.find_first_not_of(" \t") == std::string::npos) {
    const char* shell = getenv("SHELL");
    command = shell != nullptr && *shell != 0 ? shell : "/bin/sh";
  }
  const int status = system(command.c_str());
  if (status == -1) {
    fprintf(stderr, "Couldn't run the shell: %s\n", strerror(errno));
    return CommandStatus::kFailed;
  }
  // A nonzero exit status is only mentioned; the command still counts as successful. Only a
  // failure of system() itself returns kFailed.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    fprintf(stderr, "Shell exited with status %d\n", WEXITSTATUS(status));
  }
  return CommandStatus::kOk;
}

// ---------------------------------------------------------------------------------------------
// The rest
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::Progress(const Args&) {
  settings_.progress = !settings_.progress;
  // The host is told as well, since changing the setting alone would not reach it.
  host_.SetProgress(settings_.progress);
  printf("Progress meter %s\n", settings_.progress ? "enabled" : "disabled");
  return CommandStatus::kOk;
}

CommandStatus SftpShell::Version(const Args&) {
  // The results of the two calls are not checked: a string that was not filled in prints as empty
  // text. The identification comes from the server, hence PrintableName.
  Bstr identification, version;
  host_->get_RemoteIdentification(identification.Out());
  host_->get_Version(version.Out());
  printf("SFTP protocol version 3\n");
  printf("Server: %s\n", PrintableName(identification.Utf8()).c_str());
  printf("bvkSFTP component %s\n", version.Utf8().c_str());
  return CommandStatus::kOk;
}

CommandStatus SftpShell::ConnectInfo(const Args&) {
  Bstr identification;
  host_->get_RemoteIdentification(identification.Out());
  const Delivered& d = host_.delivered();
  printf("Connected to %s port %d\n", settings_.host.c_str(), settings_.port);
  printf("server: %s\n", PrintableName(identification.Utf8()).c_str());
  // Details that were not delivered are left out instead of printed empty.
  if (!d.fingerprint.empty()) printf("host key MD5 fingerprint: %s\n", d.fingerprint.c_str());
  for (const std::string& line : host_.ConnectionDetails()) printf("%s\n", line.c_str());
  if (!d.cipherSC.empty()) printf("cipher server to client: %s\n", d.cipherSC.c_str());
  if (!d.cipherCS.empty()) printf("cipher client to server: %s\n", d.cipherCS.c_str());
  return CommandStatus::kOk;
}

CommandStatus SftpShell::Help(const Args&) {
  // Reuses the usage text from the line after the first occurrence of "Commands", so that word
  // must not appear earlier in kUsage. If it is missing, only the heading is printed.
  const char* start = strstr(kUsage, "Commands");
  if (start != nullptr) start = strchr(start, '\n');
  fputs("Available commands:\n", stdout);
  if (start != nullptr) fputs(start + 1, stdout);
  return CommandStatus::kOk;
}

}  // namespace bvksftp
