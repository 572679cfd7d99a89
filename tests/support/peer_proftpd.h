// A private ProFTPD with mod_sftp on 127.0.0.1 for the tests: its own folder, configuration,
// RSA host key, free port and user file; one account (the uid and gid of the process's test
// account, so that files it writes belong to it) whose home is the peer's root folder.
//
//   ProftpdPeer proftpd;
//   ASSERT_TRUE(proftpd.Start());
//   ... connect to proftpd.host():proftpd.port() as proftpd.login() / proftpd.password() ...
//
// Start reports its own failures (with the server's log) as test failures and returns false;
// it returns false without a failure when ProFTPD or its mod_sftp is not installed (the test
// skips then). The destructor stops the server by its process id and removes its folder.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/peer_keys.h"
#include "tests/support/peer_process.h"

namespace bvk::test {

class ProftpdPeer {
 public:
  ProftpdPeer();
  ~ProftpdPeer();
  ProftpdPeer(const ProftpdPeer&) = delete;
  ProftpdPeer& operator=(const ProftpdPeer&) = delete;

  // True when /usr/sbin/proftpd and its mod_sftp are there.
  static bool Installed();
  bool Start();
  void Stop() { process_.Stop(); }

  const char* host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  const std::string& login() const { return login_; }
  const std::string& password() const { return password_; }
  // Its account logs in by password only; the key is there for hosts that ask for one.
  const PeerKey& clientKey(PeerKeyType type) const { return SharedClientKey(type); }
  const std::string& root() const { return root_; }
  std::string RootPath(const std::string& relative) const { return root_ + "/" + relative; }
  // A file in the root folder, owned by the account.
  std::string WriteRootFile(const std::string& relative, std::string_view data);
  std::string log() const;

 private:
  PeerTempDir dir_;
  PeerProcess process_;
  int port_ = -1;
  std::string login_ = "bvkproftpd";
  std::string password_ = "bvk-proftpd-secret";
  std::string root_;
};

}  // namespace bvk::test
