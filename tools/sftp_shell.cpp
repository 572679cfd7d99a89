/*
 * Runs sftp commands against a connected component. RunLine splits a typed line, Run finds its
 * first word in kCommands, and the handler reaches the server through Call and reports failures
 * through Check. Answers arrive in the host's delivered() record, so a field is cleared before the
 * call that fills it and read afterwards. Start has to run first, because it sets remoteFolder_,
 * against which Absolute resolves relative remote paths; local paths follow the process's working
 * directory. Folder transfers fall back to walking the tree here when the component lacks its
 * multi-file methods.
 */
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

namespace bvksftp {
namespace {

// Automation dates (UTC, as the component delivers them with ZoneUTC) and Unix seconds.
constexpr double kUnixEpochDate = 25569.0;
// Days since 1970 times the seconds in a day: 25570.5 gives 1.5 * 86400 = 129600. A date of 0 maps
// to 0, as the formula would otherwise put it in 1899 with a negative result.
double UnixTime(DATE date) { return date == 0 ? 0 : (date - kUnixEpochDate) * 86400.0; }
DATE DateOf(time_t seconds) { return kUnixEpochDate + double(seconds) / 86400.0; }

// Only tells whether a wildcard character occurs; fnmatch does the matching later.
bool HasGlob(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// Trailing slashes go first, so "/srv/data/" gives "data" and a folder uploaded as "dir/" still
// gets the name "dir". The root "/" gives the empty string.
std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A slash at position 0 is handled apart because substr(0, 0) would give an empty folder for
// "/etc" where "/" is meant. A name without a slash belongs to ".".
std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The check for a trailing slash keeps names in the root from becoming "//name".
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// stat follows links, so a link to a folder counts as a folder. A path that is missing or cannot
// be examined counts as no folder.
bool LocalIsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The server's reason for a status error without the component's lead-in.
std::string Reason(const Outcome& outcome) {
  static const std::string kLeadIn = "Server returned an error: ";
  if (outcome.text.rfind(kLeadIn, 0) == 0) return outcome.text.substr(kLeadIn.size());
  // The bare message carries no reason after the lead-in, so a plain word stands in for it.
  if (outcome.code == 30018 && outcome.text == "Server returned an error.") return "Failure";
  return outcome.text;
}

// For these codes a failed transfer is reported against the local file; with other codes the
// remote file is named.
bool LocalError(int code) { return code == 30009 || (code >= 30021 && code <= 30024); }

// With `human` set, the size is divided by 1024 until it is below 1024: 500 prints as 500B, 1536
// as 1.5K and 10240 as 10K. The limit of 6 keeps the index inside kUnits.
std::string SizeText(int64_t size, bool human) {
  char text[32];
  if (!human) {
    snprintf(text, sizeof text, "%lld", static_cast<long long>(size));
    return text;
  }
  static const char kUnits[] = "BKMGTPE";
  double value = double(size);
  int unit = 0;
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

}  // namespace

std::string LongLine(const RemoteEntry& e, bool humanSizes) {
  const time_t seconds = time_t(UnixTime(e.modificationTime));
  tm when{};
  localtime_r(&seconds, &when);
  char date[32];
  // As ls: the time of day for the last six months, the year for older entries.
  const time_t now = time(nullptr);
  // Up to an hour in the future still counts as recent, so a server clock slightly ahead of this
  // one does not switch the entry to the year form.
  const bool recent = seconds + 182 * 86400 > now && seconds <= now + 3600;
  strftime(date, sizeof date, recent ? "%b %e %H:%M" : "%b %e  %Y", &when);
  char line[512];
  // The question mark sits where ls has the link count, which is not among the attributes
  // StatRemote fills in.
  snprintf(line, sizeof line, "%s    ? %-8u %-8u %8s %s %s", PermissionText(e.permissions).c_str(),
           e.uid, e.gid, SizeText(e.size, humanSizes).c_str(), date, e.name.c_str());
  return line;
}

bool SplitCommandLine(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    // A backslash takes the next character literally, inside double quotes too, but is an ordinary
    // character inside single quotes. As the last character of the line it has nothing to escape
    // and is kept.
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
      // Marking the word as begun at the quote itself lets "" produce an empty word.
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

// The third field tells Complete what the command's arguments are: 'r' for remote paths, 'l' for
// local ones, 0 for nothing to complete. Run takes only a full, exact name, so an alias needs a
// row of its own, as `dir` and `ls` have.
const SftpShell::Command SftpShell::kCommands[] = {
    {"bye", &SftpShell::Quit, 0},
    {"cd", &SftpShell::ChangeDir, 'r'},
    {"chgrp", &SftpShell::ChangeGroup, 'r'},
    {"chmod", &SftpShell::ChangeMode, 'r'},
    {"chown", &SftpShell::ChangeOwner, 'r'},
    {"connect", &SftpShell::ConnectInfo, 0},
    {"dir", &SftpShell::List, 'r'},
    {"exit", &SftpShell::Quit, 0},
    {"get", &SftpShell::Get, 'r'},
    {"help", &SftpShell::Help, 0},
    {"lcd", &SftpShell::LocalChangeDir, 'l'},
    {"lchdir", &SftpShell::LocalChangeDir, 'l'},
    {"lls", &SftpShell::LocalList, 'l'},
    {"lmkdir", &SftpShell::LocalMakeDir, 'l'},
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
    {"version", &SftpShell::Version, 0},
    {"?", &SftpShell::Help, 0},
};

// ---------------------------------------------------------------------------------------------
// Calls and their messages
// ---------------------------------------------------------------------------------------------

Outcome SftpShell::Call(const std::function<HRESULT()>& call, const std::string& title) {
  // Requests whose failure matters go through here, so they all yield an Outcome that Check can
  // judge. Only the transfers of a single file pass a title.
  return host_.Run("", false, call, title);
}

// Returns whether the call succeeded and prints the reason when it did not, so callers only need
// to stop. An interruption is looked at before the message, since the error that follows Ctrl-C
// would say nothing useful about the path.
bool SftpShell::Check(const Outcome& outcome, const std::string& step, const std::string& path) {
  if (outcome.ok()) return true;
  if (host_.interrupted()) {
    fprintf(stderr, "Interrupt\n");
    return false;
  }
  if (path.empty()) {
    fprintf(stderr, "%s: %s\n", step.c_str(), Reason(outcome).c_str());
  } else {
    fprintf(stderr, "%s \"%s\": %s\n", step.c_str(), path.c_str(), Reason(outcome).c_str());
  }
  return false;
}

// Anchors a relative path at remoteFolder_; an empty path and "." mean that folder itself. Nothing
// is normalised here: ".." stays in the path and is left to the server.
std::string SftpShell::Absolute(const std::string& path) const {
  if (path.empty()) return remoteFolder_;
  if (path[0] == '/') return path;
  if (path == ".") return remoteFolder_;
  return Join(remoteFolder_, path);
}

bool SftpShell::StatRemote(const std::string& path, RemoteEntry* entry, bool follow,
                           Outcome* outcome) {
  // Cleared so that attributes left from an earlier call cannot pass for this answer; success
  // needs both a good outcome and attributes newly delivered. Nothing is printed on failure, as
  // some callers only want to know whether the path exists, and those that report it ask for the
  // outcome.
  host_.delivered().haveAttributes = false;
  Variant target = Variant::Text(path);
  Outcome got =
      Call([&] { return host_->GetAttributes(*target, follow ? VARIANT_TRUE : VARIANT_FALSE); });
  if (outcome != nullptr) *outcome = got;
  const Delivered& d = host_.delivered();
  if (!got.ok() || !d.haveAttributes) return false;
  // The attributes come without a name, so the last part of the requested path supplies it.
  // longName is not set, which makes `ls -l` build its own line for such an entry.
  entry->name = BaseName(path);
  entry->size = d.size;
  entry->permissions = d.permissions;
  entry->uid = d.uid;
  entry->gid = d.gid;
  entry->accessTime = d.accessTime;
  entry->modificationTime = d.modificationTime;
  return true;
}

// Replaces the contents of `entries` with the folder's listing, "." and ".." included if the
// server sends them. Failures are reported here, so callers must not report them again.
bool SftpShell::ListRemote(const std::string& folder, std::vector<RemoteEntry>* entries) {
  host_.delivered().entries.clear();
  Variant target = Variant::Text(folder);
  Outcome listed = Call([&] { return host_->ListAttributes(*target); });
  if (!Check(listed, "remote readdir", folder)) return false;
  *entries = std::move(host_.delivered().entries);
  // A moved-from vector has no guaranteed contents, so it is cleared explicitly before the next
  // listing.
  host_.delivered().entries.clear();
  return true;
}

// Appends absolute paths to `paths`. Wildcards count only in the last component: with /home/u as
// the remote folder, "*.txt" lists /home/u and matches names there. A path without wildcards is
// passed on without asking the server whether it exists, so the command that uses it finds that
// out. A pattern that matches nothing is an error.
bool SftpShell::ExpandRemote(const std::string& pattern, std::vector<std::string>* paths) {
  const std::string absolute = Absolute(pattern);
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
    // FNM_PERIOD keeps "*" from matching names that begin with a dot, as in a shell.
    if (fnmatch(match.c_str(), e.name.c_str(), FNM_PERIOD) == 0)
      found.push_back(Join(folder, e.name));
  }
  if (found.empty()) {
    fprintf(stderr, "File \"%s\" not found.\n", absolute.c_str());
    return false;
  }
  // The listing comes in the server's order; sorting gives transfers and deletions a predictable
  // one.
  std::sort(found.begin(), found.end());
  paths->insert(paths->end(), found.begin(), found.end());
  return true;
}

bool SftpShell::ExpandLocal(const std::string& pattern, std::vector<std::string>* paths) {
  glob_t matches{};
  // GLOB_NOCHECK hands back a pattern without matches as it stands, so a missing file is reported
  // later by UploadOne with the system's reason. A nonzero result here therefore means that glob
  // itself failed.
  const int result = glob(pattern.c_str(), GLOB_NOCHECK | GLOB_TILDE, nullptr, &matches);
  if (result != 0) {
    globfree(&matches);
    fprintf(stderr, "File \"%s\" not found.\n", pattern.c_str());
    return false;
  }
  for (size_t i = 0; i < matches.gl_pathc; ++i) paths->push_back(matches.gl_pathv[i]);
  globfree(&matches);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The session
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::Start(bool* done) {
  *done = false;
  // The server's answer to "." is the folder the session begins in. It arrives as listing text,
  // hence the line ends stripped below.
  host_.delivered().listing.clear();
  Variant dot = Variant::Text(".");
  Outcome resolved = Call([&] { return host_->RealPath(*dot); });
  if (!Check(resolved, "remote realpath", ".")) return CommandStatus::kFailed;
  remoteFolder_ = host_.delivered().listing;
  while (!remoteFolder_.empty() && (remoteFolder_.back() == '\n' || remoteFolder_.back() == '\r')) {
    remoteFolder_.pop_back();
  }
  if (remoteFolder_.empty()) remoteFolder_ = "/";
  if (settings_.startPath.empty()) return CommandStatus::kOk;
  RemoteEntry entry;
  const std::string start = Absolute(settings_.startPath);
  // Only a path without wildcards that exists and is a folder becomes the working folder and
  // leaves `done` false. Everything else is handed to Download, which reports a missing path
  // itself.
  if (!HasGlob(start) && StatRemote(start, &entry) && entry.IsDirectory()) {
    return ChangeDir({start});
  }
  // A file (or a glob) in the destination: fetch it into the local folder, as sftp does.
  *done = true;
  return Download({start}, settings_.resume);
}

// Runs one typed or scripted line. Blank lines and lines beginning with '#' count as successes.
CommandStatus SftpShell::RunLine(const std::string& line) {
  std::vector<std::string> words;
  size_t start = line.find_first_not_of(" \t");
  // Taken before splitting, so the shell sees the text with its quotes and spacing untouched:
  // !echo "a  b" keeps both spaces.
  if (start != std::string::npos && line[start] == '!') {
    return Shell({line.substr(start + 1)});
  }
  if (!SplitCommandLine(line, &words)) {
    fprintf(stderr, "Unterminated quote\n");
    return CommandStatus::kFailed;
  }
  if (words.empty() || words[0][0] == '#') return CommandStatus::kOk;
  return Run(words);
}

// Entry for a command already split into words. A shell command is put together again with single
// spaces, so quoting removed by the split does not come back; RunLine handles '!' on the raw line
// for that reason.
CommandStatus SftpShell::Run(const std::vector<std::string>& words) {
  if (words.empty()) return CommandStatus::kOk;
  if (words[0][0] == '!') {
    std::string command = words[0].substr(1);
    for (size_t i = 1; i < words.size(); ++i) command += " " + words[i];
    return Shell({command});
  }
  // Handlers get the arguments only, without the command's name.
  const Args args(words.begin() + 1, words.end());
  for (const Command& command : kCommands) {
    if (words[0] == command.name) return (this->*command.run)(args);
  }
  fprintf(stderr, "Invalid command.\n");
  return CommandStatus::kFailed;
}

// Offers completions for the last word of the line: command names for the first word, then remote
// or local paths as the table says. An unfinished quote is no obstacle, because the result of the
// split is not looked at. Failures yield an empty list and no message, so that the prompt is not
// disturbed.
std::vector<std::string> SftpShell::Complete(const std::string& line) {
  std::vector<std::string> words;
  SplitCommandLine(line, &words);
  // A trailing space means that the next word is about to begin, so everything is offered: after
  // "cd " the partial word is empty, after "cd do" it is "do".
  const bool newWord = line.empty() || line.back() == ' ';
  const std::string partial = newWord || words.empty() ? "" : words.back();
  std::vector<std::string> found;
  if (words.empty() || (words.size() == 1 && !newWord)) {
    for (const Command& command : kCommands) {
      if (strncmp(command.name, partial.c_str(), partial.size()) == 0)
        found.push_back(command.name);
    }
    return found;
  }
  char kind = 0;
  for (const Command& command : kCommands) {
    if (words[0] == command.name) kind = command.completes;
  }
  // put's second word and get's second are on the other side.
  const size_t position = newWord ? words.size() : words.size() - 1;
  if ((words[0] == "put" || words[0] == "reput") && position >= 2) kind = 'r';
  if ((words[0] == "get" || words[0] == "reget") && position >= 2) kind = 'l';
  const size_t slash = partial.find_last_of('/');
  // The typed folder part keeps its slash and is put back in front of each match, so the completed
  // word stays relative if it was typed that way. For "src/ma" the folder src is listed and names
  // beginning with "ma" are kept.
  const std::string folderPart = slash == std::string::npos ? "" : partial.substr(0, slash + 1);
  const std::string namePart = slash == std::string::npos ? partial : partial.substr(slash + 1);
  if (kind == 'r') {
    std::vector<RemoteEntry> entries;
    host_.delivered().entries.clear();
    Variant target = Variant::Text(Absolute(folderPart.empty() ? "." : folderPart));
    // Calls the component directly and not through ListRemote, which would print an error in the
    // middle of the user's line.
    if (!Call([&] { return host_->ListAttributes(*target); }).ok()) return found;
    for (const RemoteEntry& e : host_.delivered().entries) {
      if (e.name == "." || e.name == "..") continue;
      // Hidden names are offered only once the user has typed the dot.
      if (namePart.empty() && e.name[0] == '.') continue;
      if (e.name.compare(0, namePart.size(), namePart) == 0) {
        found.push_back(folderPart + e.name + (e.IsDirectory() ? "/" : ""));
      }
    }
    host_.delivered().entries.clear();
  } else if (kind == 'l') {
    glob_t matches{};
    const std::string pattern = partial + "*";
    // GLOB_MARK adds a slash to folders, matching what the remote branch does by hand.
    if (glob(pattern.c_str(), GLOB_MARK | GLOB_TILDE, nullptr, &matches) == 0) {
      for (size_t i = 0; i < matches.gl_pathc; ++i) found.push_back(matches.gl_pathv[i]);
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

// Moves the remote working folder in three steps: the server resolves the path, the result is
// examined, and only then is remoteFolder_ replaced. A failure at any step leaves the old folder
// in force.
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
    // ExpandRemote makes calls of its own, so the listing is cleared after it and just before
    // RealPath. If a pattern matches several names, the first in sorted order is used.
    host_.delivered().listing.clear();
    Variant path = Variant::Text(paths[0]);
    if (!Check(Call([&] { return host_->RealPath(*path); }), "remote realpath", paths[0]))
      return CommandStatus::kFailed;
  }
  std::string resolved = host_.delivered().listing;
  while (!resolved.empty() && (resolved.back() == '\n' || resolved.back() == '\r'))
    resolved.pop_back();
  RemoteEntry entry;
  Outcome checked;
  // The outcome is requested so that the server's reason can be shown, since StatRemote prints
  // nothing.
  if (!StatRemote(resolved, &entry, true, &checked)) {
    Check(checked, "remote stat", resolved);
    return CommandStatus::kFailed;
  }
  if (!entry.IsDirectory()) {
    fprintf(stderr, "Can't change directory: \"%s\" is not a directory\n", resolved.c_str());
    return CommandStatus::kFailed;
  }
  // The resolved form is stored, so `pwd` shows the path as the server gave it and later relative
  // paths build on it.
  remoteFolder_ = resolved;
  return CommandStatus::kOk;
}

CommandStatus SftpShell::LocalChangeDir(const Args& a) {
  // chdir changes the folder of the whole process, so later local paths, `lls` and shell commands
  // start from there too.
  const std::string target = a.empty() ? HomeFolder() : a[0];
  if (chdir(target.c_str()) != 0) {
    fprintf(stderr, "Couldn't change local directory to \"%s\": %s\n", target.c_str(),
            strerror(errno));
    return CommandStatus::kFailed;
  }
  return CommandStatus::kOk;
}

CommandStatus SftpShell::PrintDir(const Args&) {
  printf("Remote working directory: %s\n", remoteFolder_.c_str());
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
  // 0777 is only the upper limit; the system takes the umask's bits away.
  if (mkdir(a[0].c_str(), 0777) != 0) {
    fprintf(stderr, "Couldn't create local directory \"%s\": %s\n", a[0].c_str(), strerror(errno));
    return CommandStatus::kFailed;
  }
  return CommandStatus::kOk;
}

// ---------------------------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::List(const Args& a) {
  bool all = false, longView = false, human = false, reverse = false, bySize = false,
       byTime = false, unsorted = false, onePerLine = false, numeric = false;
  std::vector<std::string> targets;
  for (const std::string& word : a) {
    // Options are accepted only before the first path, and a lone "-" is a path. Letters may be
    // combined, as in -ltr; an unknown one ends the command before anything is listed.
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
            // Numeric output only makes sense in the long form, so -n turns that on as well.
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
  // Without a path the remote working folder is listed.
  if (targets.empty()) targets.push_back(".");
  std::vector<RemoteEntry> shown;
  // A target that fails is remembered here and the rest are still listed; the command then reports
  // failure at the end.
  bool ok = true;
  for (const std::string& target : targets) {
    const std::string absolute = Absolute(target);
    // Wildcard matches are looked up one by one, without following links, and shown as themselves:
    // a folder matched by a pattern appears as one entry, not as its contents.
    if (HasGlob(BaseName(absolute))) {
      std::vector<std::string> paths;
      if (!ExpandRemote(target, &paths)) {
        ok = false;
        continue;
      }
      for (const std::string& path : paths) {
        RemoteEntry entry;
        if (StatRemote(path, &entry, false)) {
          // A pattern typed without a folder shows bare names; one with a folder shows full paths,
          // so that matches can be told apart by place.
          entry.name = target.find('/') == std::string::npos ? BaseName(path) : path;
          shown.push_back(entry);
        }
      }
      continue;
    }
    RemoteEntry entry;
    Outcome checked;
    // Links are followed here, so naming a link to a folder lists what the folder holds.
    if (!StatRemote(absolute, &entry, true, &checked)) {
      Check(checked, "remote stat", absolute);
      ok = false;
      continue;
    }
    if (!entry.IsDirectory()) {
      entry.name = target;  // `ls FILE` shows that file, by the name it was asked for
      shown.push_back(entry);
      continue;
    }
    std::vector<RemoteEntry> entries;
    if (!ListRemote(absolute, &entries)) {
      ok = false;
      continue;
    }
    // The entries of all targets are gathered into one list, which is then sorted and printed as a
    // whole, with no heading for each folder.
    for (RemoteEntry& e : entries) {
      if (!all && !e.name.empty() && e.name[0] == '.') continue;
      shown.push_back(std::move(e));
    }
  }
  if (!unsorted) {
    // Size comes before time when both are asked for, largest and newest first, and equal entries
    // fall back to the name. With -f none of this happens, and -r then has no effect either.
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
    for (const RemoteEntry& e : shown) {
      // The server's own line unless our units or numbers were asked for.
      if (!human && !numeric && !e.longName.empty()) {
        printf("%s\n", e.longName.c_str());
      } else {
        printf("%s\n", LongLine(e, human).c_str());
      }
    }
  } else if (onePerLine || !isatty(STDOUT_FILENO)) {
    // Output that goes to a file or pipe gets one name per line, which is easier for other
    // programs to read.
    for (const RemoteEntry& e : shown) printf("%s\n", e.name.c_str());
  } else {
    size_t width = 1;
    for (const RemoteEntry& e : shown) width = std::max(width, e.name.size());
    winsize size{};
    int columns = 80;
    // Terminals may report no width, in which case 80 columns are assumed.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) columns = size.ws_col;
    // Two spaces separate the columns: with 80 columns and a longest name of 18 bytes, 80 / 20 = 4
    // names fit. The lower bound of 1 covers names wider than the terminal and keeps the modulo
    // below from dividing by zero.
    const size_t perLine = std::max<size_t>(1, size_t(columns) / (width + 2));
    for (size_t i = 0; i < shown.size(); ++i) {
      const bool last = (i + 1) % perLine == 0 || i + 1 == shown.size();
      if (last) {
        printf("%s\n", shown[i].name.c_str());
      } else {
        printf("%-*s", int(width + 2), shown[i].name.c_str());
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
    // Inside single quotes the shell treats only the quote itself specially, so it is written as
    // close, escaped quote, reopen: it's becomes 'it'\''s'. Wildcards are thereby passed to ls as
    // plain characters.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  return Shell({command});
}

CommandStatus SftpShell::Shell(const Args& a) {
  // Text still in our buffer would otherwise appear after the output of the command.
  fflush(stdout);
  std::string command = a.empty() ? "" : a[0];
  // A bare "!" starts an interactive shell, the user's own if SHELL names one.
  if (command.find_first_not_of(" \t") == std::string::npos) {
    const char* shell = getenv("SHELL");
    command = shell != nullptr && *shell != 0 ? shell : "/bin/sh";
  }
  const int status = system(command.c_str());
  if (status == -1) {
    fprintf(stderr, "Couldn't run the shell: %s\n", strerror(errno));
    return CommandStatus::kFailed;
  }
  // A command that ran and failed is mentioned but still counts as success; only a shell that
  // could not be started makes this command fail.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    fprintf(stderr, "Shell exited with status %d\n", WEXITSTATUS(status));
  }
  return CommandStatus::kOk;
}

// ---------------------------------------------------------------------------------------------
// Transfers
// ---------------------------------------------------------------------------------------------

bool SftpShell::TransferOptions(const Args& a, TransferFlags* f, Args* paths, const char* command) {
  // Starts from the program's settings, and the flags can only switch things on. `resume` is not
  // touched here unless -a is given, so the value the caller put in stands.
  f->recursive = settings_.recursive;
  f->preserve = settings_.preserve;
  bool optionsEnd = false;
  for (const std::string& word : a) {
    if (!optionsEnd && word == "--") {
      // After "--" a word beginning with a dash is taken as a path, which is how a file named "-r"
      // can be given.
      optionsEnd = true;
    } else if (!optionsEnd && paths->empty() && word.size() > 1 && word[0] == '-') {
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
            break;  // fsync: the component closes every file it writes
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

// The four commands differ only in direction and in whether resuming is forced; get and put resume
// only if the settings or -a say so.
CommandStatus SftpShell::Get(const Args& a) { return Download(a, settings_.resume); }
CommandStatus SftpShell::Reget(const Args& a) { return Download(a, true); }
CommandStatus SftpShell::Put(const Args& a) { return Upload(a, settings_.resume); }
CommandStatus SftpShell::Reput(const Args& a) { return Upload(a, true); }

// Expands the source, settles where the files go and fetches them one after another. The first
// failure ends the command, and files already fetched stay.
CommandStatus SftpShell::Download(const Args& a, bool resume) {
  TransferFlags flags;
  flags.resume = resume;
  Args paths;
  if (!TransferOptions(a, &flags, &paths, "get")) return CommandStatus::kFailed;
  std::vector<std::string> sources;
  if (!ExpandRemote(paths[0], &sources)) return CommandStatus::kFailed;
  const std::string target = paths.size() == 2 ? paths[1] : ".";
  const bool intoFolder = LocalIsDirectory(target);
  // Several sources written to one file name would overwrite one another.
  if (sources.size() > 1 && !intoFolder) {
    fprintf(stderr, "Multiple source paths, but destination \"%s\" is not a directory\n",
            target.c_str());
    return CommandStatus::kFailed;
  }
  for (const std::string& source : sources) {
    // `get *.log /tmp` puts a.log at /tmp/a.log, while `get a.log b.log` writes to b.log unless
    // that is a folder.
    const std::string local = intoFolder ? Join(target, BaseName(source)) : target;
    if (!DownloadOne(source, local, flags)) return CommandStatus::kFailed;
  }
  return CommandStatus::kOk;
}

// Fetches one file, or a folder with what is in it. The remote entry is examined first, as its
// type picks the branch, its size decides whether resuming is possible, and its permissions and
// times are applied at the end.
bool SftpShell::DownloadOne(const std::string& remote, const std::string& local,
                            const TransferFlags& f) {
  RemoteEntry entry;
  Outcome checked;
  if (!StatRemote(remote, &entry, true, &checked)) return Check(checked, "remote open", remote);
  if (entry.IsDirectory()) {
    if (!f.recursive) {
      fprintf(stderr, "Cannot download non-regular file: %s\n", remote.c_str());
      return false;
    }
    // An existing local folder is used as it is. It has to be there before either GetFiles or
    // DownloadTree runs, since the latter creates subfolders only.
    if (!LocalIsDirectory(local) && mkdir(local.c_str(), 0777) != 0) {
      fprintf(stderr, "local mkdir \"%s\": %s\n", local.c_str(), strerror(errno));
      return false;
    }
    if (!settings_.quiet) printf("Fetching %s/ to %s\n", remote.c_str(), local.c_str());
    host_.ReportItems(
        [&](const std::string& localItem, const std::string& remoteItem, DirItemTypes type) {
          if (!settings_.quiet && type == typeFile) {
            printf("Fetching %s to %s\n", remoteItem.c_str(), localItem.c_str());
          }
        });
    Variant localBase = Variant::Text(local), remoteBase = Variant::Text(remote),
            depth = Variant::Missing();
    // Resume is a property of the component and outlives the call. It is set for this transfer and
    // put back to the program's setting right after, whatever the outcome, so that one `reget`
    // does not affect later commands.
    host_->put_Resume(f.resume ? VARIANT_TRUE : VARIANT_FALSE);
    Outcome copied = Call([&] { return host_->GetFiles(*localBase, *remoteBase, *depth); });
    // Takes the callback away again; left in place, it would announce the items of later calls as
    // fetched.
    host_.ReportItems(nullptr);
    host_->put_Resume(settings_.resume ? VARIANT_TRUE : VARIANT_FALSE);
    if (NotImplemented(copied)) return DownloadTree(remote, local, f);
    return Check(copied, "get", remote);
  }
  if (f.resume) {
    struct stat info {};
    // A longer local file cannot be the beginning of the remote one, so nothing could be appended
    // to it. Equal sizes pass.
    if (stat(local.c_str(), &info) == 0 && info.st_size > entry.size) {
      fprintf(stderr, "Unable to resume download of \"%s\": local file is larger than remote\n",
              remote.c_str());
      return false;
    }
  }
  if (!settings_.quiet) printf("Fetching %s to %s\n", remote.c_str(), local.c_str());
  fflush(stdout);
  struct stat before {};
  // Has to be found out before the transfer, because afterwards the file exists in either case.
  const bool existed = stat(local.c_str(), &before) == 0;
  host_->put_Resume(f.resume ? VARIANT_TRUE : VARIANT_FALSE);
  Variant target = Variant::Text(local), source = Variant::Text(remote);
  Outcome got = Call([&] { return host_->GetFile(*target, *source); }, BaseName(remote));
  host_->put_Resume(settings_.resume ? VARIANT_TRUE : VARIANT_FALSE);
  if (!got.ok()) {
    // The component reports one error for both ends, so the code decides which file the message
    // names.
    if (LocalError(got.code)) return Check(got, "local open", local);
    return Check(got, "remote open", remote);
  }
  if (!existed && !f.preserve) {
    // A new local file gets the remote file's permissions, less what the umask takes away.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(local.c_str(), entry.permissions & 0777 & ~mask);
  }
  if (f.preserve) {
    // When attributes are to be preserved, the umask is left out and the set-ID and sticky bits
    // are kept, for existing files too.
    chmod(local.c_str(), entry.permissions & 07777);
    const timeval times[2] = {{time_t(UnixTime(entry.accessTime)), 0},
                              {time_t(UnixTime(entry.modificationTime)), 0}};
    // The content has arrived by now, so times that cannot be set only bring a message and the
    // download still counts as done.
    if (utimes(local.c_str(), times) != 0) {
      fprintf(stderr, "Can't set times on \"%s\": %s\n", local.c_str(), strerror(errno));
    }
  }
  return true;
}

// Mirror of Download: sources are expanded locally and the target is looked up on the server. The
// first failure ends the command.
CommandStatus SftpShell::Upload(const Args& a, bool resume) {
  TransferFlags flags;
  flags.resume = resume;
  Args paths;
  if (!TransferOptions(a, &flags, &paths, "put")) return CommandStatus::kFailed;
  std::vector<std::string> sources;
  if (!ExpandLocal(paths[0], &sources)) return CommandStatus::kFailed;
  std::string target = Absolute(paths.size() == 2 ? paths[1] : ".");
  RemoteEntry targetEntry;
  // A target that cannot be examined is no error at this point; it is taken as the name the new
  // file or folder will get.
  const bool intoFolder = StatRemote(target, &targetEntry) && targetEntry.IsDirectory();
  if (sources.size() > 1 && !intoFolder) {
    fprintf(stderr, "Multiple paths match, but destination \"%s\" is not a directory\n",
            target.c_str());
    return CommandStatus::kFailed;
  }
  for (const std::string& source : sources) {
    const std::string remote = intoFolder ? Join(target, BaseName(source)) : target;
    if (!UploadOne(source, remote, flags)) return CommandStatus::kFailed;
  }
  return CommandStatus::kOk;
}

// Sends one file, or a folder with what is in it. stat follows links, so a link named on the
// command line is sent as what it points to, whereas UploadTree leaves out the links it finds.
bool SftpShell::UploadOne(const std::string& local, const std::string& remote,
                          const TransferFlags& f) {
  struct stat info {};
  if (stat(local.c_str(), &info) != 0) {
    fprintf(stderr, "local open \"%s\": %s\n", local.c_str(), strerror(errno));
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    if (!f.recursive) {
      fprintf(stderr, "Skipping non-regular file %s\n", local.c_str());
      return true;  // as sftp: a folder without -r is skipped, not an error
    }
    if (!settings_.quiet) printf("Uploading %s/ to %s\n", local.c_str(), remote.c_str());
    host_.ReportItems(
        [&](const std::string& localItem, const std::string& remoteItem, DirItemTypes type) {
          if (!settings_.quiet && type == typeFile) {
            printf("Uploading %s to %s\n", localItem.c_str(), remoteItem.c_str());
          }
        });
    RemoteEntry existing;
    // Making a folder that is already there would fail, so it is created only when the lookup
    // finds nothing. That lets an upload into an existing tree go ahead.
    if (!StatRemote(remote, &existing)) {
      Variant folder = Variant::Text(remote);
      if (!Check(Call([&] { return host_->MakeDir(*folder); }), "remote mkdir", remote)) {
        // This early way out has to remove the callback as well, or it would stay in force for
        // later commands.
        host_.ReportItems(nullptr);
        return false;
      }
    }
    Variant localBase = Variant::Text(local), remoteBase = Variant::Text(remote),
            depth = Variant::Missing();
    host_->put_Resume(f.resume ? VARIANT_TRUE : VARIANT_FALSE);
    Outcome copied = Call([&] { return host_->PutFiles(*localBase, *remoteBase, *depth); });
    host_.ReportItems(nullptr);
    host_->put_Resume(settings_.resume ? VARIANT_TRUE : VARIANT_FALSE);
    // The remote folder exists by this point, which UploadTree depends on.
    if (NotImplemented(copied)) return UploadTree(local, remote, f);
    return Check(copied, "put", local);
  }
  if (f.resume) {
    RemoteEntry existing;
    // A remote file longer than the local one cannot be its beginning. If the remote file is
    // missing, there is nothing to compare and the upload goes ahead.
    if (StatRemote(remote, &existing) && existing.size > info.st_size) {
      fprintf(stderr, "Unable to resume upload of \"%s\": destination file is larger than source\n",
              local.c_str());
      return false;
    }
  }
  if (!settings_.quiet) printf("Uploading %s to %s\n", local.c_str(), remote.c_str());
  fflush(stdout);
  host_->put_Resume(f.resume ? VARIANT_TRUE : VARIANT_FALSE);
  Variant source = Variant::Text(local), target = Variant::Text(remote);
  Outcome sent = Call([&] { return host_->PutFile(*source, *target); }, BaseName(local));
  host_->put_Resume(settings_.resume ? VARIANT_TRUE : VARIANT_FALSE);
  if (!sent.ok()) {
    if (LocalError(sent.code)) return Check(sent, "local open", local);
    return Check(sent, "remote open", remote);
  }
  if (f.preserve) {
    Variant path = Variant::Text(remote), missing = Variant::Missing();
    // Plain VARIANTs are enough here: numbers and dates own no memory, so there is nothing to
    // clear.
    VARIANT mode{}, atime{}, mtime{};
    mode.vt = VT_I4;
    // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
    mode.lVal = LONG(info.st_mode & 07777);
    atime.vt = mtime.vt = VT_DATE;
    atime.date = DateOf(info.st_atime);
    mtime.date = DateOf(info.st_mtime);
    Outcome set = Call([&] {
      // After the path come a value no call here sets, then owner, group, mode, access time and
      // modification time. Missing arguments mark what is to stay as it is.
      return host_->SetAttributes(*path, *missing, *missing, *missing, mode, atime, mtime);
    });
    // Unlike in the download, attributes that cannot be set make the upload count as failed.
    if (!Check(set, "remote setstat", remote)) return false;
  }
  return true;
}

// A module whose multi-file methods are not there: the walks below do the same item by item.
bool SftpShell::NotImplemented(const Outcome& outcome) {
  // Both the code and the wording are required, so that other failures with code -1 are reported
  // and do not start a walk.
  return !outcome.ok() && outcome.code == -1 &&
         outcome.text.find("not implemented") != std::string::npos;
}

// Fetches the contents of `remote` into `local`, which must already exist. Subfolders are handled
// by calling itself and not DownloadOne, so the missing multi-file method is not tried again at
// each level.
bool SftpShell::DownloadTree(const std::string& remote, const std::string& local,
                             const TransferFlags& f) {
  std::vector<RemoteEntry> entries;
  if (!ListRemote(remote, &entries)) return false;
  std::sort(entries.begin(), entries.end(),
            [](const RemoteEntry& x, const RemoteEntry& y) { return x.name < y.name; });
  for (const RemoteEntry& e : entries) {
    // "." and ".." would make the walk run in circles or leave the tree, and a name containing a
    // slash would land somewhere other than directly in `local`.
    if (e.name == "." || e.name == ".." || e.name.find('/') != std::string::npos) continue;
    const std::string remoteItem = Join(remote, e.name), localItem = Join(local, e.name);
    if (e.IsDirectory()) {
      if (!LocalIsDirectory(localItem) && mkdir(localItem.c_str(), 0777) != 0) {
        fprintf(stderr, "local mkdir \"%s\": %s\n", localItem.c_str(), strerror(errno));
        return false;
      }
      if (!settings_.quiet) printf("Fetching %s/ to %s\n", remoteItem.c_str(), localItem.c_str());
      if (!DownloadTree(remoteItem, localItem, f)) return false;
    } else if ((e.permissions & 0170000) == 0100000) {
      // Only regular files get here, by the type bits of the listing. Links, devices and sockets
      // are passed over without a message.
      if (!DownloadOne(remoteItem, localItem, f)) return false;
    }
  }
  return true;
}

// Sends the contents of `local` into `remote`, which must already exist. Subfolders go through
// UploadOne, which creates the remote folder and comes back here; that works because `f.recursive`
// is already set whenever this walk is entered.
bool SftpShell::UploadTree(const std::string& local, const std::string& remote,
                           const TransferFlags& f) {
  std::vector<std::string> names;
  // All names are read before anything is sent, so no directory handle stays open while the walk
  // goes deeper.
  if (DIR* folder = opendir(local.c_str()); folder != nullptr) {
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
  } else {
    fprintf(stderr, "local opendir \"%s\": %s\n", local.c_str(), strerror(errno));
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string localItem = Join(local, name), remoteItem = Join(remote, name);
    struct stat info {};
    // lstat does not follow links, so a link is neither folder nor regular file below and is
    // skipped; a link to a parent folder cannot cause an endless walk. An entry that has vanished
    // since the listing is skipped as well.
    if (lstat(localItem.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (!UploadOne(localItem, remoteItem, f)) return false;
    } else if (S_ISREG(info.st_mode)) {
      if (!UploadOne(localItem, remoteItem, f)) return false;
    }
  }
  return true;
}

// Deletes the contents first and the folder last, as the server's rmdir normally takes empty
// folders only. It stops at the first failure, and what was deleted up to then is gone.
bool SftpShell::RemoveTree(const std::string& remote) {
  std::vector<RemoteEntry> entries;
  if (!ListRemote(remote, &entries)) return false;
  for (const RemoteEntry& e : entries) {
    if (e.name == "." || e.name == ".." || e.name.find('/') != std::string::npos) continue;
    const std::string item = Join(remote, e.name);
    // An entry that the listing does not mark as a folder, such as a link, is deleted as a single
    // item.
    if (e.IsDirectory()) {
      if (!RemoveTree(item)) return false;
      continue;
    }
    if (!settings_.quiet) printf("Removing %s\n", item.c_str());
    Variant target = Variant::Text(item);
    if (!Check(Call([&] { return host_->DeleteFile(*target); }), "remote remove", item)) {
      return false;
    }
  }
  if (!settings_.quiet) printf("Removing %s/\n", remote.c_str());
  Variant folder = Variant::Text(remote);
  return Check(Call([&] { return host_->RemoveDir(*folder); }), "remote rmdir", remote);
}

// ---------------------------------------------------------------------------------------------
// Names and attributes
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::Rename(const Args& a) {
  if (a.size() != 2) {
    fprintf(stderr, "usage: rename OLD NEW\n");
    return CommandStatus::kFailed;
  }
  // Both names are taken literally; wildcards are not expanded.
  const std::string from = Absolute(a[0]), to = Absolute(a[1]);
  Variant old = Variant::Text(from);
  Bstr target(to);
  // The component takes the new name first, as a string, and the old one second, as a variant.
  // Swapping them would rename in the wrong direction.
  return Check(Call([&] { return host_->Rename(target.get(), *old); }), "remote rename", from)
             ? CommandStatus::kOk
             : CommandStatus::kFailed;
}

CommandStatus SftpShell::Remove(const Args& a) {
  bool recursive = false;
  Args names;
  for (const std::string& word : a) {
    // Options are compared as whole words and only before the first path. -f is accepted for those
    // used to it but changes nothing: a missing file is still an error.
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
  for (const std::string& name : names) {
    std::vector<std::string> paths;
    if (!ExpandRemote(name, &paths)) return CommandStatus::kFailed;
    for (const std::string& path : paths) {
      Variant target = Variant::Text(path);
      if (recursive) {
        RemoteEntry entry;
        // Links are not followed, so `rm -r` on a link to a folder removes the link by the plain
        // deletion below and leaves the folder's contents alone.
        if (StatRemote(path, &entry, false) && entry.IsDirectory()) {
          host_.ReportItems(
              [&](const std::string&, const std::string& remoteItem, DirItemTypes type) {
                if (!settings_.quiet && type != typeDirectory)
                  printf("Removing %s\n", remoteItem.c_str());
              });
          Variant depth = Variant::Missing();
          Outcome removed = Call([&] { return host_->DeleteFiles(*target, *depth); });
          host_.ReportItems(nullptr);
          // Without the multi-file method the tree is removed item by item; RemoveTree prints its
          // own errors.
          if (NotImplemented(removed)) {
            if (!RemoveTree(path)) return CommandStatus::kFailed;
            continue;
          }
          if (!Check(removed, "remote remove", path)) return CommandStatus::kFailed;
          continue;
        }
      }
      if (!settings_.quiet) printf("Removing %s\n", path.c_str());
      if (!Check(Call([&] { return host_->DeleteFile(*target); }), "remote remove", path)) {
        return CommandStatus::kFailed;
      }
    }
  }
  return CommandStatus::kOk;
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

CommandStatus SftpShell::ChangeMode(const Args& a) {
  if (a.size() < 2) {
    fprintf(stderr, "usage: chmod MODE PATH\n");
    return CommandStatus::kFailed;
  }
  char* end = nullptr;
  const long mode = strtol(a[0].c_str(), &end, 8);
  // Catches an empty word, trailing characters as in "u+x" or "789", and values outside the mode
  // bits. A number too large for strtol comes back as LONG_MAX and fails the upper limit too.
  // "755" is read as octal.
  if (end == a[0].c_str() || *end != 0 || mode < 0 || mode > 07777) {
    fprintf(stderr, "Invalid mode: %s (chmod takes an octal mode)\n", a[0].c_str());
    return CommandStatus::kFailed;
  }
  for (size_t i = 1; i < a.size(); ++i) {
    std::vector<std::string> paths;
    if (!ExpandRemote(a[i], &paths)) return CommandStatus::kFailed;
    for (const std::string& path : paths) {
      if (!settings_.quiet) printf("Changing mode on %s\n", path.c_str());
      Variant target = Variant::Text(path), missing = Variant::Missing();
      VARIANT permissions{};
      permissions.vt = VT_I4;
      permissions.lVal = LONG(mode);
      Outcome set = Call([&] {
        // Only the mode is filled in, so owner, group and times are left as they are.
        return host_->SetAttributes(*target, *missing, *missing, *missing, permissions, *missing,
                                    *missing);
      });
      if (!Check(set, "remote setstat", path)) return CommandStatus::kFailed;
    }
  }
  return CommandStatus::kOk;
}

// Shared by chown and chgrp; `group` picks which id changes and how the messages read. Several
// paths may follow the id, each with wildcards, and the first failure ends the command.
bool SftpShell::SetOwner(const Args& a, bool group) {
  const char* command = group ? "chgrp" : "chown";
  if (a.size() < 2) {
    fprintf(stderr, "usage: %s %s PATH\n", command, group ? "GID" : "UID");
    return false;
  }
  char* end = nullptr;
  const long id = strtol(a[0].c_str(), &end, 10);
  // Names such as "root" are refused: the protocol carries numbers, and the server's user list is
  // not known here.
  if (end == a[0].c_str() || *end != 0 || id < 0) {
    fprintf(stderr, "Invalid %s: %s (a number)\n", group ? "gid" : "uid", a[0].c_str());
    return false;
  }
  for (size_t i = 1; i < a.size(); ++i) {
    std::vector<std::string> paths;
    if (!ExpandRemote(a[i], &paths)) return false;
    for (const std::string& path : paths) {
      // The protocol sets owner and group together: the one not changed is sent as it is.
      RemoteEntry entry;
      if (!StatRemote(path, &entry)) {
        fprintf(stderr, "Can't get current ownership of remote file \"%s\"\n", path.c_str());
        return false;
      }
      if (!settings_.quiet) {
        printf("Changing %s on %s\n", group ? "group" : "owner", path.c_str());
      }
      Variant target = Variant::Text(path), missing = Variant::Missing();
      VARIANT uid{}, gid{};
      uid.vt = gid.vt = VT_I4;
      // Each id comes either from the command line or from the attributes just read: chgrp 100 on
      // a file with uid 5 and gid 7 sends uid 5 and gid 100.
      uid.lVal = LONG(group ? entry.uid : uint32_t(id));
      gid.lVal = LONG(group ? uint32_t(id) : entry.gid);
      Outcome set = Call([&] {
        return host_->SetAttributes(*target, *missing, uid, gid, *missing, *missing, *missing);
      });
      if (!Check(set, "remote setstat", path)) return false;
    }
  }
  return true;
}

CommandStatus SftpShell::ChangeOwner(const Args& a) {
  return SetOwner(a, false) ? CommandStatus::kOk : CommandStatus::kFailed;
}
CommandStatus SftpShell::ChangeGroup(const Args& a) {
  return SetOwner(a, true) ? CommandStatus::kOk : CommandStatus::kFailed;
}

// Shows the attributes of one path, following links. Times are printed in UTC, as delivered,
// whereas the lines `ls` builds itself use the local time zone.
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
  printf("%s\n", path.c_str());
  printf("  size         %lld\n", static_cast<long long>(d.size));
  printf("  permissions  %s (%o)\n", PermissionText(d.permissions).c_str(), d.permissions);
  printf("  owner        uid %u, gid %u\n", d.uid, d.gid);
  printf("  modified     %s UTC\n", DateText(d.modificationTime).c_str());
  printf("  accessed     %s UTC\n", DateText(d.accessTime).c_str());
  return CommandStatus::kOk;
}

CommandStatus SftpShell::RealPath(const Args& a) {
  // Without an argument the remote working folder is resolved.
  const std::string path = Absolute(a.empty() ? "." : a[0]);
  host_.delivered().listing.clear();
  Variant target = Variant::Text(path);
  if (!Check(Call([&] { return host_->RealPath(*target); }), "remote realpath", path)) {
    return CommandStatus::kFailed;
  }
  std::string resolved = host_.delivered().listing;
  // The answer arrives as listing text, so its line end is removed before one is printed.
  while (!resolved.empty() && (resolved.back() == '\n' || resolved.back() == '\r'))
    resolved.pop_back();
  printf("%s\n", resolved.c_str());
  return CommandStatus::kOk;
}

// ---------------------------------------------------------------------------------------------
// The rest
// ---------------------------------------------------------------------------------------------

CommandStatus SftpShell::Progress(const Args&) {
  // The setting and the host's display are changed together, so that the message and later toggles
  // agree with what is shown.
  settings_.progress = !settings_.progress;
  host_.SetProgress(settings_.progress);
  printf("Progress meter %s\n", settings_.progress ? "enabled" : "disabled");
  return CommandStatus::kOk;
}

CommandStatus SftpShell::Version(const Args&) {
  Bstr identification, version;
  // The results are not checked: if a getter supplies no string, the Bstr stays null and prints as
  // empty text.
  host_->get_RemoteIdentification(identification.Out());
  host_->get_Version(version.Out());
  printf("SFTP protocol version 3\n");
  printf("Server: %s\n", identification.Utf8().c_str());
  printf("bvkSFTP component %s\n", version.Utf8().c_str());
  return CommandStatus::kOk;
}

CommandStatus SftpShell::ConnectInfo(const Args&) {
  Bstr identification;
  host_->get_RemoteIdentification(identification.Out());
  const Delivered& d = host_.delivered();
  printf("connected to %s port %d\n", settings_.host.c_str(), settings_.port);
  printf("server: %s\n", identification.Utf8().c_str());
  // Details that were not delivered are left out, so that no label is printed without a value.
  if (!d.fingerprint.empty()) printf("host key MD5 fingerprint: %s\n", d.fingerprint.c_str());
  for (const std::string& line : host_.ConnectionDetails()) printf("%s\n", line.c_str());
  if (!d.crypto.empty()) printf("ciphers: %s\n", d.crypto.c_str());
  return CommandStatus::kOk;
}

CommandStatus SftpShell::Help(const Args&) {
  // The command list is taken from the program's usage text, beginning after the line that holds
  // "Commands", so both stay the same. If that word were changed in kUsage, only the heading would
  // be printed.
  const char* start = strstr(kUsage, "Commands");
  if (start != nullptr) start = strchr(start, '\n');
  fputs("Available commands:\n", stdout);
  if (start != nullptr) fputs(start + 1, stdout);
  return CommandStatus::kOk;
}

}  // namespace bvksftp
