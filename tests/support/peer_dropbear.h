// A private Dropbear server on 127.0.0.1 for the tests: its own folder, host keys made with
// dropbearkey, a free port, password login as the test account, and OpenSSH's sftp-server
// as the command of every session (Dropbear's own sftp path is not where Debian puts it).
//
//   DropbearPeer dropbear;
//   ASSERT_TRUE(dropbear.Start({.hostKeys = {{"ecdsa", 384}}}));
//   ... connect to dropbear.port() as dropbear.login() with dropbear.password() ...
//
// Start reports its own failures (with the server's log) as test failures and returns false.
// The destructor stops the server by its process id and removes its folder.
#pragma once

#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/peer_sshd.h"

namespace bvk::test {

struct DropbearHostKey {
  std::string type = "ed25519";  // dropbearkey -t: rsa, ecdsa, ed25519
  int bits = 0;                  // dropbearkey -s; 0: its default
};

struct DropbearOptions {
  std::vector<DropbearHostKey> hostKeys = {DropbearHostKey{}};
};

class DropbearPeer {
 public:
  DropbearPeer();
  ~DropbearPeer();
  DropbearPeer(const DropbearPeer&) = delete;
  DropbearPeer& operator=(const DropbearPeer&) = delete;

  bool Start(const DropbearOptions& options = {});
  void Stop() { process_.Stop(); }

  int port() const { return port_; }
  const std::string& login() const { return account_->name; }
  const std::string& password() const { return account_->password; }
  // A folder the test account owns, for the files the tests move.
  const std::string& root() const { return root_; }
  std::string RootPath(const std::string& relative) const { return root_ + "/" + relative; }
  std::string log() const { return process_.StderrTail(); }

 private:
  PeerTempDir dir_;
  const TestAccount* account_;
  PeerProcess process_;
  int port_ = -1;
  std::string root_;
};

}  // namespace bvk::test
