// A private OpenSSH sshd on 127.0.0.1 for the tests: its own folder, config, host keys and free
// port; the legacy algorithms this component speaks enabled beside the current ones; the sftp
// subsystem starting in a folder the test account owns; public-key and password login.
//
//   SshdPeer sshd;
//   ASSERT_TRUE(sshd.Start({.hostKeys = {PeerKeyType::Dss}, .ciphers = "3des-cbc"}));
//   ... connect to sshd.host():sshd.port() as sshd.login() with sshd.password() or
//   sshd.clientKey(PeerKeyType::Rsa).privatePem; compare HostFingerprint with
//   sshd.fingerprint(); put files with sshd.WriteRootFile("a.bin", bytes) ...
//
// Start reports its own failures (with the server's log) as test failures and returns false.
// The destructor stops the server by its process id and removes its folder.
#pragma once

#include <string>
#include <vector>

#include "tests/support/peer_keys.h"
#include "tests/support/peer_process.h"

namespace bvk::test {

// The local account the tests log in as. It is made (useradd, chpasswd) on first use, under a
// file lock so that concurrent test processes agree; tests run as root.
struct TestAccount {
  std::string name{};
  std::string password{};
  unsigned uid = 0;
  unsigned gid = 0;
};
const TestAccount& EnsureTestAccount();

// Algorithm lists as sshd_config writes them. The component's legacy names come first; the
// current ones after them keep the server realistic and let later additions be tested.
inline constexpr const char* kSshdDefaultKex =
    "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group14-sha256,"
    "curve25519-sha256";
inline constexpr const char* kSshdDefaultCiphers =
    "aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc,aes128-ctr,aes192-ctr,aes256-ctr,"
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com";
inline constexpr const char* kSshdDefaultMacs =
    "hmac-sha1,hmac-md5,hmac-sha2-256,hmac-sha2-512,hmac-sha1-etm@openssh.com,"
    "hmac-sha2-256-etm@openssh.com";

struct SshdOptions {
  // Host keys the server has, in this order; HostKeyAlgorithms follows from them unless
  // hostKeyAlgorithms is set.
  std::vector<PeerKeyType> hostKeys = {PeerKeyType::Rsa, PeerKeyType::Dss};
  bool freshHostKeys = false;  // new keys in the server's folder instead of the shared ones
  std::string kex = kSshdDefaultKex;
  std::string hostKeyAlgorithms{};  // empty: "rsa-sha2-512,rsa-sha2-256,ssh-rsa" / "ssh-dss"
  std::string ciphers = kSshdDefaultCiphers;
  std::string macs = kSshdDefaultMacs;
  // The server's own algorithm defaults, as a stock installation has them: no KexAlgorithms,
  // Ciphers, MACs, HostKeyAlgorithms or PubkeyAcceptedAlgorithms lines (the four fields above
  // are then unused).
  bool stockAlgorithms = false;
  bool externalSftpServer = false;  // /usr/lib/openssh/sftp-server instead of internal-sftp
  bool passwordLogin = true;
  bool publicKeyLogin = true;
  std::string rekeyLimit{};  // RekeyLimit value, e.g. "16K" for a server-started second exchange
  std::string logLevel = "VERBOSE";  // INFO or more: readiness is read from the log
  // A root folder (TrixieRoot) whose sshd runs instead of this machine's, chrooted in a
  // private mount namespace; empty: /usr/sbin/sshd of this machine.
  std::string otherRoot{};
  // Further sshd_config lines (no Match blocks). They come first, and sshd keeps the first
  // value of a keyword, so they override the fixture's own settings.
  std::vector<std::string> extraConfig{};
};

class SshdPeer {
 public:
  SshdPeer();
  ~SshdPeer();
  SshdPeer(const SshdPeer&) = delete;
  SshdPeer& operator=(const SshdPeer&) = delete;

  bool Start(const SshdOptions& options = {});
  void Stop();
  bool running() { return process_.Running(); }
  // Ends every open session from the server side: the processes sshd started for its
  // connections get SIGTERM, so their TCP connections close while the server keeps
  // listening. Returns how many processes were signalled.
  int EndSessions();
  // The same with any signal: SIGKILL for a server that dies, SIGSTOP and SIGCONT for one that
  // freezes and comes back.
  int SignalSessions(int signal);

  const char* host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  const std::string& login() const { return account_->name; }
  const std::string& password() const { return account_->password; }
  // MD5 fingerprint of the host key of that type ("aa:bb:..", no "MD5:"); of the first host
  // key when no type is given.
  std::string fingerprint() const;
  std::string fingerprint(PeerKeyType type) const;
  const PeerKey& hostKey(PeerKeyType type) const;
  // User keys that authorized_keys accepts (PEM files and their text).
  const PeerKey& clientKey(PeerKeyType type) const { return SharedClientKey(type); }

  // The folder the sftp subsystem starts in (its "." and RealPath result), owned by the test
  // account, and helpers for tests that place or inspect files there. Relative names are
  // below root(); the files belong to the test account so the server can change them.
  const std::string& root() const { return root_; }
  std::string RootPath(const std::string& relative) const { return root_ + "/" + relative; }
  std::string WriteRootFile(const std::string& relative, std::string_view data);
  std::string MakeRootDir(const std::string& relative);
  std::string ReadRootFile(const std::string& relative) const;
  void GiveToAccount(const std::string& path) const;

  const std::string& folder() const { return dir_.path(); }
  const std::string& configPath() const { return configPath_; }
  std::string log() const { return process_.StderrTail(); }  // sshd -e output

 private:
  bool StartOnce(const SshdOptions& options, bool* portTaken);
  bool WriteConfig(const SshdOptions& options);

  PeerTempDir dir_;
  const TestAccount* account_;
  PeerProcess process_;
  int port_ = -1;
  std::string root_;
  std::string configPath_;
  std::vector<PeerKeyType> hostKeyTypes_;
  std::vector<PeerKey> freshKeys_;
};

}  // namespace bvk::test
