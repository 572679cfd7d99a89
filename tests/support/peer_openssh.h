// The OpenSSH client programs (ssh, sftp) run against a test peer, with the legacy algorithms
// asked for explicitly, no user configuration, no known-hosts file and no agent. Passwords
// and keyboard-interactive answers come from a small SSH_ASKPASS script.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

namespace bvk::test {

struct OpenSshLogin {
  int port = 22;
  std::string user{};
  std::string keyPath{};   // public-key login with this private key file when not empty
  std::string password{};  // otherwise password / keyboard-interactive answered with this
  // Answers by prompt: a prompt containing first gets second (keyboard-interactive).
  std::vector<std::pair<std::string, std::string>> promptAnswers{};
  std::string kex = "diffie-hellman-group1-sha1";
  std::string hostKeyAlgorithms = "ssh-rsa,ssh-dss";
  std::string ciphers = "aes128-cbc";
  std::string macs = "hmac-sha1";
  std::string authentications{};            // PreferredAuthentications; empty: by key or password
  std::vector<std::string> extraOptions{};  // further "-o" values such as "RekeyLimit=4K"
  std::vector<std::string> sftpFlags{};     // sftp's own flags, e.g. {"-R", "1", "-B", "32768"}
  milliseconds timeout = milliseconds(30000);
};

// `ssh -v ... login true` (runs a command; the account's shell is /bin/sh).
CommandResult RunSsh(const OpenSshLogin& login, const std::string& command = "true");

// A `ssh -v ... command` that keeps running (e.g. "sleep 30") while the test acts on the
// open session, or with subsystem set `ssh -v -s ... command` whose stdin stays open and
// silent. Its -v output is in output(). Stopped with the object.
class OpenSshSession {
 public:
  OpenSshSession();
  ~OpenSshSession();
  bool Start(const OpenSshLogin& login, const std::string& command, bool subsystem = false);
  PeerProcess& process() { return process_; }
  std::string output() const;

 private:
  struct Files;
  std::unique_ptr<Files> files_;
  PeerProcess process_;
};

// `sftp -v -b - ...` with `batch` as its commands on stdin.
CommandResult RunSftpBatch(const OpenSshLogin& login, const std::string& batch);

// `ssh -s ... subsystem` without -v: `input` is sent on the channel as it is and the output
// holds the raw bytes the subsystem sent back (and ssh's error messages, if any).
CommandResult RunSshSubsystem(const OpenSshLogin& login, const std::string& subsystem,
                              const std::string& input);

}  // namespace bvk::test
