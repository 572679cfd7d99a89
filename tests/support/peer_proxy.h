// Real proxies on 127.0.0.1 for the tests, each a private process with its own folder, config
// and free port, stopped by its process id: dante (SOCKS4 without authentication, SOCKS5 with
// a user name and password checked by PAM against a password file of its own), microsocks,
// OpenSSH's dynamic forwarding (ssh -D: SOCKS4, SOCKS4a, SOCKS5), tinyproxy (HTTP CONNECT,
// Basic), squid (HTTP CONNECT with Basic or NTLM) and socat as a plain relay.
//
//   ProxyPeer proxy;
//   ASSERT_TRUE(proxy.Start({.kind = ProxyKind::Microsocks, .login = "u", .password = "p"}));
//   ... connect through 127.0.0.1:proxy.port() ...
#pragma once

#include <string>
#include <vector>

#include "tests/support/peer_process.h"

namespace bvk::test {

enum class ProxyKind {
  DanteSocks,     // SOCKS4 and SOCKS5 without authentication
  DantePassword,  // SOCKS5 with user name and password (PAM, pam_pwdfile)
  Microsocks,     // SOCKS5; with a login set, only with user name and password
  SshDynamic,     // ssh -D to `sshdPort` as `sshLogin` with `sshKey`
  Tinyproxy,      // HTTP CONNECT; Basic credentials when a login is set
  SquidBasic,     // HTTP CONNECT with Basic credentials (basic_ncsa_auth)
  SquidNtlm,      // HTTP CONNECT with NTLM (ntlm_fake_auth: any credentials pass)
  SocatRelay,     // every connection forwarded to `targetPort`
};

struct ProxyPeerOptions {
  ProxyKind kind = ProxyKind::DanteSocks;
  std::string login{};
  std::string password{};
  int targetPort = 0;  // SocatRelay: where to; SshDynamic: the sshd
  std::string sshLogin{};
  std::string sshKey{};  // private key file for ssh -D
};

class ProxyPeer {
 public:
  ProxyPeer() : dir_("bvk-proxy") {}
  ~ProxyPeer() { Stop(); }
  ProxyPeer(const ProxyPeer&) = delete;
  ProxyPeer& operator=(const ProxyPeer&) = delete;

  // Reports its failures (with the proxy's log) as test failures and returns false.
  bool Start(const ProxyPeerOptions& options);
  void Stop();
  int port() const { return port_; }
  std::string log() const;

 private:
  bool StartDante(const ProxyPeerOptions& options, const std::string& port);
  bool StartSshDynamic(const ProxyPeerOptions& options, const std::string& port);
  bool StartSquid(const ProxyPeerOptions& options, const std::string& port);
  // Starts the proxy and waits (at most `waitSeconds`) until it takes connections.
  bool Launch(const std::vector<std::string>& argv, int waitSeconds);
  bool WriteConfig(const std::string& name, const std::string& text);

  PeerTempDir dir_;
  PeerProcess process_;
  int port_ = -1;
  std::string pamService_;  // /etc/pam.d entry made for dante, removed at Stop
  std::string extraLog_;    // a log file the proxy writes besides its stderr
};

}  // namespace bvk::test

namespace bvk::test {

// tests/peers/scripted_proxy.py with a script of steps given as JSON (see the script).
class ScriptedProxy {
 public:
  ScriptedProxy() : dir_("bvk-scripted-proxy") {}
  ~ScriptedProxy() { process_.Stop(); }
  ScriptedProxy(const ScriptedProxy&) = delete;
  ScriptedProxy& operator=(const ScriptedProxy&) = delete;

  bool Start(const std::string& stepsJson, int upstreamPort = 0);
  int port() const { return port_; }
  std::vector<std::string> events() const;
  std::string log() const { return process_.StderrTail(); }

 private:
  PeerTempDir dir_;
  PeerProcess process_;
  int port_ = -1;
};

}  // namespace bvk::test
