// A private tinysshd on 127.0.0.1 for the tests: its own key folder (tinysshd-makekey), a free
// port on which socat starts one tinysshd per connection (tinysshd serves a connection on its
// standard input and output), OpenSSH's sftp-server as its sftp subsystem, and public-key
// login as the test account with the shared Ed25519 client key, which Start adds to the
// account's ~/.ssh/authorized_keys (tinysshd reads no other file). tinysshd offers only
// sntrup761x25519-sha512@openssh.com, curve25519-sha256, ssh-ed25519 and chacha20-poly1305.
//
//   TinysshdPeer tinysshd;
//   if (!TinysshdPeer::Available()) GTEST_SKIP() << "no tinysshd";
//   ASSERT_TRUE(tinysshd.Start());
#pragma once

#include <string>

#include "tests/support/peer_process.h"
#include "tests/support/peer_sshd.h"

namespace bvk::test {

class TinysshdPeer {
 public:
  TinysshdPeer();
  ~TinysshdPeer() { process_.Stop(); }
  TinysshdPeer(const TinysshdPeer&) = delete;
  TinysshdPeer& operator=(const TinysshdPeer&) = delete;

  // tinysshd and socat are installed.
  static bool Available();
  bool Start();

  int port() const { return port_; }
  const std::string& login() const { return account_->name; }
  // A folder the test account owns, for the files the tests move (absolute remote paths).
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
