/*
 * Runs an OpenSSH server as a child process and supplies the account, keys and files a test needs
 * to use it. Start prepares the folder and host keys, then lets StartOnce pick a port, write the
 * config, spawn sshd and wait for its listening line; only a port lost to another process leads to
 * a new round. The log file is both the readiness signal and the text shown on failure. Signalling
 * sessions walks the process tree below the spawned listener, so that process has to stay in the
 * foreground.
 */
#include "tests/support/peer_sshd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/support/trixie_root.h"

namespace bvk::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAccountName = "bvktest";
constexpr const char* kAccountPassword = "bvk-Test-pw1";
constexpr const char* kAccountLock = "/tmp/bvk-test-account.lock";
constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kExternalSftpServer = "/usr/lib/openssh/sftp-server";
constexpr milliseconds kListenTimeout(10000);
constexpr int kPortAttempts = 5;

// Creates the account if it is missing, sets its password on each call and reads the ids back. The
// steps hang on `ok` instead of returning early, so every path reaches the close that drops the
// lock.
bool MakeAccount(TestAccount* account, std::string* error) {
  // O_CLOEXEC keeps useradd and chpasswd from inheriting the descriptor, and with it the lock. If
  // the file cannot be opened, the work goes on without a lock.
  int lockFd = open(kAccountLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd >= 0) flock(lockFd, LOCK_EX);
  bool ok = true;
  if (getpwnam(kAccountName) == nullptr) {
    CommandResult added =
        RunCommand({"useradd", "-m", "-s", "/bin/sh", "-c", "bvkSFTP tests", kAccountName});
    // A failed useradd does not matter if the account exists by now, for instance because another
    // process made it in between.
    if (!added.ok() && getpwnam(kAccountName) == nullptr) {
      *error = "useradd " + std::string(kAccountName) + ": " + added.Describe();
      ok = false;
    }
  }
  if (ok) {
    // Also unlocks the account: sshd refuses every login to a locked one.
    CommandResult set = RunCommand({"chpasswd"}, milliseconds(30000),
                                   std::string(kAccountName) + ":" + kAccountPassword + "\n");
    if (!set.ok()) {
      *error = "chpasswd: " + set.Describe();
      ok = false;
    }
  }
  if (ok) {
    // getpwnam returns static storage that a later call may overwrite, so the ids are copied out
    // at once.
    const passwd* entry = getpwnam(kAccountName);
    if (entry == nullptr) {
      *error = "no account " + std::string(kAccountName) + " after useradd";
      ok = false;
    } else {
      account->uid = entry->pw_uid;
      account->gid = entry->pw_gid;
    }
  }
  if (lockFd >= 0) close(lockFd);
  return ok;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace

const TestAccount& EnsureTestAccount() {
  static TestAccount account;
  static std::once_flag once;
  // Runs once per process; the static object keeps its address, so peers can hold a pointer to it.
  // A failure is reported only by the first call and is not retried; uid and gid then stay 0 while
  // name and password are set.
  std::call_once(once, [] {
    account.name = kAccountName;
    account.password = kAccountPassword;
    std::string error;
    if (!MakeAccount(&account, &error)) ADD_FAILURE() << "test account: " << error;
  });
  return account;
}

// The account is set up here, so its ids are known before Start hands over the first folder.
SshdPeer::SshdPeer() : dir_("bvk-sshd"), account_(&EnsureTestAccount()) {}

SshdPeer::~SshdPeer() { Stop(); }

void SshdPeer::Stop() { process_.Stop(); }

bool SshdPeer::Start(const SshdOptions& options) {
  // A second Start reuses the same folder, config path and log path, so the earlier server has to
  // end first.
  Stop();
  if (dir_.path().empty()) {
    ADD_FAILURE() << "sshd peer: no temporary folder";
    return false;
  }
  mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
  root_ = dir_.Path("root");
  // On a repeated Start the folder exists already: mkdir fails and the files in it stay.
  mkdir(root_.c_str(), 0755);
  GiveToAccount(root_);
  hostKeyTypes_ = options.hostKeys;
  if (hostKeyTypes_.empty()) {
    ADD_FAILURE() << "sshd peer: no host key type chosen";
    return false;
  }
  // Keys of an earlier Start must go, or hostKey would prefer them to the shared ones. New keys
  // are made before the port loop, so each attempt presents the same ones.
  freshKeys_.clear();
  if (options.freshHostKeys) {
    for (PeerKeyType type : hostKeyTypes_) {
      PeerKey key;
      std::string error;
      if (!MakeKey(type, dir_.path(), std::string("host_") + KeyTypeName(type), &key, &error)) {
        ADD_FAILURE() << "sshd peer: " << error;
        return false;
      }
      freshKeys_.push_back(key);
    }
  }
  // The port is chosen before sshd binds it, so another process can take it in between. StartOnce
  // has already reported any other failure.
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    bool portTaken = false;
    if (StartOnce(options, &portTaken)) return true;
    if (!portTaken) return false;
  }
  ADD_FAILURE() << "sshd peer: no free port after " << kPortAttempts << " attempts";
  return false;
}

// Needs port_, root_, hostKeyTypes_ and freshKeys_ to be set. Writes authorized_keys as well as
// the config, and is called again for each port.
bool SshdPeer::WriteConfig(const SshdOptions& options) {
  // The readiness line is logged at INFO.
  bool quiet =
      options.logLevel == "QUIET" || options.logLevel == "FATAL" || options.logLevel == "ERROR";
  std::vector<std::string> lines = options.extraConfig;
  // QUIET, FATAL and ERROR become INFO here, or StartOnce would wait for a line that is never
  // logged; a LogLevel in extraConfig bypasses this. StrictModes no keeps sshd from judging the
  // owner and mode of the key file's folders.
  std::vector<std::string> own = {
      "ListenAddress 127.0.0.1:" + std::to_string(port_),
      "PidFile none",
      "LogLevel " + (quiet ? std::string("INFO") : options.logLevel),
      "UsePAM no",
      "UseDNS no",
      "StrictModes no",
      "PermitRootLogin yes",
      "PrintMotd no",
      "PrintLastLog no",
      "LoginGraceTime 60",
      "MaxAuthTries 20",
      "MaxStartups 100",
      "MaxSessions 20",
      "KbdInteractiveAuthentication no",
      "PermitEmptyPasswords no",
      "AuthorizedKeysFile " + dir_.Path("authorized_keys"),
      std::string("PasswordAuthentication ") + (options.passwordLogin ? "yes" : "no"),
      std::string("PubkeyAuthentication ") + (options.publicKeyLogin ? "yes" : "no"),
  };
  if (!options.stockAlgorithms) {
    // The plus sign adds to sshd's built-in list, while the other three lines replace theirs.
    own.insert(own.end(),
               {"PubkeyAcceptedAlgorithms +ssh-rsa,ssh-dss", "KexAlgorithms " + options.kex,
                "Ciphers " + options.ciphers, "MACs " + options.macs});
  }
  // sshd keeps the first value of most keywords but the last of some (MaxStartups): a keyword
  // the caller gives is left out of the fixture's own lines.
  const auto keyword = [](const std::string& line) {
    // Keywords are case-insensitive in sshd_config, hence the lower case: an extra "maxstartups 5"
    // removes "MaxStartups 100". The word ends at the first space, so extra lines need one after
    // the keyword.
    std::string word = line.substr(0, line.find(' '));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
  };
  for (const std::string& line : own) {
    bool given =
        std::any_of(options.extraConfig.begin(), options.extraConfig.end(),
                    [&](const std::string& extra) { return keyword(extra) == keyword(line); });
    if (!given) lines.push_back(line);
  }
  std::string hostKeyAlgorithms;
  // One RSA key can sign under three algorithm names, so it expands to all of them: Rsa then Dss
  // gives "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss".
  for (PeerKeyType type : hostKeyTypes_) {
    lines.push_back("HostKey " + hostKey(type).privatePath);
    if (!hostKeyAlgorithms.empty()) hostKeyAlgorithms += ",";
    hostKeyAlgorithms +=
        type == PeerKeyType::Rsa ? "rsa-sha2-512,rsa-sha2-256,ssh-rsa" : KeyTypeName(type);
  }
  if (!options.hostKeyAlgorithms.empty()) hostKeyAlgorithms = options.hostKeyAlgorithms;
  if (!options.stockAlgorithms) lines.push_back("HostKeyAlgorithms " + hostKeyAlgorithms);
  if (!options.rekeyLimit.empty()) lines.push_back("RekeyLimit " + options.rekeyLimit);
  std::string server = options.externalSftpServer ? kExternalSftpServer : "internal-sftp";
  lines.push_back("Subsystem sftp " + server + " -d " + root_);

  std::string authorized = SharedClientKey(PeerKeyType::Rsa).publicLine + "\n" +
                           SharedClientKey(PeerKeyType::Dss).publicLine + "\n";
  configPath_ = dir_.Path("sshd_config");
  // The mode has to let others read authorized_keys, because sshd opens it with the rights of the
  // user who logs in.
  return WriteWholeFile(dir_.Path("authorized_keys"), authorized, 0644) &&
         WriteWholeFile(configPath_, Join(lines), 0644);
}

// Sets *portTaken, without recording a test failure, only when the log shows the address in use.
// Each other false return has recorded one.
bool SshdPeer::StartOnce(const SshdOptions& options, bool* portTaken) {
  port_ = FreeLoopbackPort();
  if (port_ <= 0 || !WriteConfig(options)) {
    ADD_FAILURE() << "sshd peer: cannot prepare " << dir_.path();
    return false;
  }
  std::string error;
  std::string logPath = dir_.Path("sshd.log");
  // With -D sshd does not detach, so the spawned process stays the listener that Running and
  // SignalSessions look at. With -e it logs to standard error, which is read back through logPath.
  std::vector<std::string> command = {kSshd, "-D", "-e", "-f", configPath_};
  if (!options.otherRoot.empty()) command = InTrixieRoot(options.otherRoot, command);
  if (!process_.Spawn(command, logPath, {}, &error)) {
    ADD_FAILURE() << "sshd peer: " << error;
    return false;
  }
  // sshd writes this line once its socket listens; polling the log avoids a probe
  // connection and tells our server apart from anyone else who took the port meanwhile.
  std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
  auto deadline = Clock::now() + kListenTimeout;
  while (Clock::now() < deadline) {
    std::string text;
    ReadWholeFile(logPath, &text);
    // The full stop that ends the expected text matters: without it, port 4002 would also match a
    // line about port 40022.
    if (text.find(ready) != std::string::npos) return true;
    if (!process_.Running()) {
      if (text.find("Address already in use") != std::string::npos) {
        *portTaken = true;
        return false;
      }
      ADD_FAILURE() << "sshd peer ended at start; config " << configPath_ << "; log:\n" << text;
      return false;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  ADD_FAILURE() << "sshd peer did not listen within " << kListenTimeout.count() << " ms; log:\n"
                << log();
  process_.Stop();
  return false;
}

namespace {

// Direct children of a process, from /proc (Linux 3.5 and later).
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::string text;
  std::vector<pid_t> children;
  std::string path =
      "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  // A process that has ended meanwhile has no such file and counts as childless.
  if (!ReadWholeFile(path, &text)) return children;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    // The list is separated by spaces, so "812 815 " gives 812 and 815; empty pieces are skipped
    // because stol throws on them.
    if (end > at) children.push_back(static_cast<pid_t>(std::stol(text.substr(at, end - at))));
    at = end + 1;
  }
  return children;
}

}  // namespace

int SshdPeer::EndSessions() { return SignalSessions(SIGTERM); }

int SshdPeer::SignalSessions(int signal) {
  // Without a running listener there is no tree to walk, and its old process id may belong to
  // someone else.
  if (!process_.Running()) return 0;
  // The listener's children are the per-connection monitors; their children run the
  // sessions. Collect the whole tree first, then signal it.
  std::vector<pid_t> tree = ChildrenOf(process_.pid());
  // The list grows while it is walked, level by level: children 10 and 11, then 12 below 10, give
  // 10, 11, 12. The index stays valid when push_back moves the storage, and no further entry is
  // expanded once 1000 are listed.
  for (size_t i = 0; i < tree.size() && tree.size() < 1000; ++i) {
    for (pid_t child : ChildrenOf(tree[i])) tree.push_back(child);
  }
  // Ending a parent first would give its children a new parent and hide them from the walk. The
  // listener itself is not in the list.
  for (pid_t pid : tree) kill(pid, signal);
  return static_cast<int>(tree.size());
}

const PeerKey& SshdPeer::hostKey(PeerKeyType type) const {
  // Fresh keys take precedence over the shared ones. A reference into freshKeys_ is good only
  // until the next Start clears them.
  for (const auto& key : freshKeys_) {
    if (key.type == type) return key;
  }
  return SharedHostKey(type);
}

std::string SshdPeer::fingerprint() const {
  return hostKeyTypes_.empty() ? std::string() : fingerprint(hostKeyTypes_.front());
}

std::string SshdPeer::fingerprint(PeerKeyType type) const { return hostKey(type).md5; }

std::string SshdPeer::WriteRootFile(const std::string& relative, std::string_view data) {
  std::string path = RootPath(relative);
  if (!WriteWholeFile(path, data, 0644)) ADD_FAILURE() << "cannot write " << path;
  // The test process creates the file, so it is handed over afterwards. The path is returned even
  // if a step failed; the failure is already recorded.
  GiveToAccount(path);
  return path;
}

std::string SshdPeer::MakeRootDir(const std::string& relative) {
  std::string path = RootPath(relative);
  std::error_code failure;
  // Missing parents are made too, but only the last folder changes owner: for "a/b" that is b.
  std::filesystem::create_directories(path, failure);
  if (failure) ADD_FAILURE() << "cannot make " << path << ": " << failure.message();
  GiveToAccount(path);
  return path;
}

std::string SshdPeer::ReadRootFile(const std::string& relative) const {
  std::string data;
  if (!ReadWholeFile(RootPath(relative), &data)) ADD_FAILURE() << "cannot read " << relative;
  return data;
}

void SshdPeer::GiveToAccount(const std::string& path) const {
  // lchown changes a symbolic link itself, not the file it points to.
  if (lchown(path.c_str(), account_->uid, account_->gid) != 0) {
    ADD_FAILURE() << "cannot give " << path << " to " << account_->name;
  }
}

}  // namespace bvk::test
