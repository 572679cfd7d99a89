/*
 * Runs a tinysshd service behind socat for one test. Start makes the server keys, authorizes the
 * shared client key, prepares a folder owned by the test account, then spawns socat and polls
 * until the port accepts. Each failing step records a test failure and returns false. The
 * authorized key goes into the account's home rather than the peer's own folder, so it is shared
 * with other test processes.
 */
#include "tests/support/peer_tinysshd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/peer_keys.h"

namespace bvk::test {

namespace {

constexpr const char* kTinysshd = "/usr/sbin/tinysshd";
constexpr const char* kMakeKey = "/usr/sbin/tinysshd-makekey";
constexpr const char* kSocat = "/usr/bin/socat";
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";
constexpr milliseconds kListenTimeout = milliseconds(10000);

// Adds the line to the account's authorized_keys unless it is there; tests in other processes
// do the same at the same time, so under a lock.
bool Authorize(const TestAccount& account, const std::string& line) {
  passwd* entry = getpwnam(account.name.c_str());
  if (entry == nullptr || entry->pw_dir == nullptr) return false;
  std::string folder = std::string(entry->pw_dir) + "/.ssh";
  mkdir(folder.c_str(), 0700);
  if (chown(folder.c_str(), account.uid, account.gid) != 0) return false;
  std::string path = folder + "/authorized_keys";
  int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    return false;
  }
  std::string text;
  ReadWholeFile(path, &text);
  // Rewrites the whole file with the old text in front. Without the lock, two processes could read
  // the same text and the later write would lose the other's line.
  bool ok = text.find(line) != std::string::npos || WriteWholeFile(path, text + line + "\n", 0600);
  // Needed because a file created by root with mode 0600 could not be read by the account.
  ok = ok && chown(path.c_str(), account.uid, account.gid) == 0;
  close(lock);
  return ok;
}

}  // namespace

TinysshdPeer::TinysshdPeer() : dir_("bvk-tinysshd"), account_(&EnsureTestAccount()) {}

bool TinysshdPeer::Available() {
  // Start also runs the key tool and names the sftp server as subsystem, so all four programs have
  // to be present.
  return access(kTinysshd, X_OK) == 0 && access(kMakeKey, X_OK) == 0 && access(kSocat, X_OK) == 0 &&
         access(kSftpServer, X_OK) == 0;
}

bool TinysshdPeer::Start() {
  if (dir_.path().empty()) {
    ADD_FAILURE() << "tinysshd peer: no temporary folder";
    return false;
  }
  std::string keys = dir_.Path("keys");
  CommandResult made = RunCommand({kMakeKey, keys});
  if (!made.ok()) {
    ADD_FAILURE() << "tinysshd peer: " << made.Describe();
    return false;
  }
  if (!Authorize(*account_, SharedClientKey(PeerKeyType::Ed25519).publicLine)) {
    ADD_FAILURE() << "tinysshd peer: cannot authorize the client key for " << account_->name;
    return false;
  }
  root_ = dir_.Path("root");
  mkdir(root_.c_str(), 0755);
  if (chown(root_.c_str(), account_->uid, account_->gid) != 0) {
    ADD_FAILURE() << "tinysshd peer: cannot give " << root_ << " to " << account_->name;
    return false;
  }
  port_ = FreeLoopbackPort();
  std::string listen = "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork";
  // socat splits this text at spaces without a shell, so none of the paths may contain one.
  std::string serve = std::string("EXEC:") + kTinysshd + " -v -x sftp=" + kSftpServer + " " + keys;
  std::string error;
  if (!process_.Spawn({kSocat, listen, serve}, dir_.Path("tinysshd.log"), {}, &error)) {
    ADD_FAILURE() << "tinysshd peer: " << error;
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + kListenTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // If socat has exited, waiting on is pointless; the failure below shows its log.
    if (!process_.Running()) break;
    if (LoopbackPortAccepts(port_)) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  ADD_FAILURE() << "tinysshd peer did not listen on " << port_ << "; log:\n" << log();
  process_.Stop();
  return false;
}

}  // namespace bvk::test
