/*
 * Starts a private Dropbear server and waits until it answers. Start ends any earlier run,
 * prepares the folder and the host keys once, then goes through ports, spawning the server and
 * probing it until its greeting arrives. A failed key or spawn ends Start at once, while a server
 * that does not get ready is stopped and tried on another port.
 */
#include "tests/support/peer_dropbear.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/peer_tcp.h"

namespace bvk::test {
namespace {

constexpr const char* kDropbear = "/usr/sbin/dropbear";
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";
constexpr milliseconds kKeygenTimeout(60000);
constexpr milliseconds kReadyTimeout(10000);
// A port found free can be taken before the server binds it, so one try is not enough.
constexpr int kPortAttempts = 5;

}  // namespace

DropbearPeer::DropbearPeer() : dir_("bvk-dropbear"), account_(&EnsureTestAccount()) {}

DropbearPeer::~DropbearPeer() { Stop(); }

bool DropbearPeer::Start(const DropbearOptions& options) {
  Stop();
  root_ = dir_.Path("root");
  // On a second Start the folder is already there, so the result is not checked; a folder that
  // could not be made shows up in lchown.
  mkdir(root_.c_str(), 0755);
  if (lchown(root_.c_str(), account_->uid, account_->gid) != 0) {
    ADD_FAILURE() << "dropbear peer: cannot give " << root_ << " to " << account_->name;
    return false;
  }
  std::vector<std::string> keyArguments;
  for (const DropbearHostKey& hostKey : options.hostKeys) {
    // The size is part of the name so that two sizes of one type do not collide: ecdsa with 384
    // gives host_ecdsa384, ed25519 with 0 gives host_ed255190.
    std::string key = dir_.Path("host_" + hostKey.type + std::to_string(hostKey.bits));
    std::vector<std::string> keygen = {"dropbearkey", "-t", hostKey.type, "-f", key};
    if (hostKey.bits != 0) keygen.insert(keygen.end(), {"-s", std::to_string(hostKey.bits)});
    unlink(key.c_str());
    CommandResult made = RunCommand(keygen, kKeygenTimeout);
    if (!made.ok()) {
      ADD_FAILURE() << "dropbearkey: " << made.Describe();
      return false;
    }
    keyArguments.insert(keyArguments.end(), {"-r", key});
  }
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    port_ = FreeLoopbackPort();
    std::string error;
    // -F: stay in front, -E: log to stderr, -s/-g off so passwords work, -c: sftp-server for
    // every session, whatever it asks for.
    std::vector<std::string> argv = {kDropbear, "-F", "-E",
                                     "-m",      "-p", "127.0.0.1:" + std::to_string(port_)};
    argv.insert(argv.end(), keyArguments.begin(), keyArguments.end());
    argv.insert(argv.end(),
                {"-P", dir_.Path("dropbear.pid"), "-c", std::string(kSftpServer) + " -d " + root_});
    if (!process_.Spawn(argv, dir_.Path("dropbear.log"), {}, &error)) {
      ADD_FAILURE() << "dropbear peer: " << error;
      return false;
    }
    // Ready once it greets a connection with its identification line.
    auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    // A server that exits, for example because its port was taken, ends the wait before the
    // deadline.
    while (std::chrono::steady_clock::now() < deadline && process_.Running()) {
      LoopbackClient probe;
      std::string line;
      // The prefix keeps some other server on this port from passing for ours.
      if (probe.Connect(port_, milliseconds(500)) && probe.ReadLine(&line, milliseconds(2000)) &&
          line.rfind("SSH-2.0-dropbear", 0) == 0) {
        return true;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    process_.Stop();
  }
  ADD_FAILURE() << "dropbear peer did not start: " << log();
  return false;
}

}  // namespace bvk::test
