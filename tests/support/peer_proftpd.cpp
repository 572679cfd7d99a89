#include "tests/support/peer_proftpd.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/peer_keys.h"
#include "tests/support/peer_sshd.h"

namespace bvk::test {

namespace {
constexpr const char* kProftpd = "/usr/sbin/proftpd";
constexpr const char* kModSftp = "/usr/lib/proftpd/mod_sftp.so";
constexpr milliseconds kStartTimeout(15000);
}  // namespace

ProftpdPeer::ProftpdPeer() : dir_("bvk-proftpd") {}

ProftpdPeer::~ProftpdPeer() { Stop(); }

bool ProftpdPeer::Installed() { return access(kProftpd, X_OK) == 0 && access(kModSftp, R_OK) == 0; }

std::string ProftpdPeer::log() const {
  return FileTail(dir_.Path("sftp.log"), 4000) + FileTail(dir_.Path("stderr"), 4000);
}

std::string ProftpdPeer::WriteRootFile(const std::string& relative, std::string_view data) {
  std::string path = RootPath(relative);
  if (!WriteWholeFile(path, data, 0644)) ADD_FAILURE() << "cannot write " << path;
  const TestAccount& account = EnsureTestAccount();
  if (chown(path.c_str(), account.uid, account.gid) != 0) ADD_FAILURE() << "cannot chown " << path;
  return path;
}

bool ProftpdPeer::Start() {
  if (!Installed()) return false;
  const TestAccount& account = EnsureTestAccount();
  root_ = dir_.Path("root");
  mkdir(root_.c_str(), 0755);
  if (chown(root_.c_str(), account.uid, account.gid) != 0) {
    ADD_FAILURE() << "proftpd peer: cannot chown " << root_;
    return false;
  }
  // The mod_sftp host key: an RSA key in PEM form, readable by root alone.
  const PeerKey& key = SharedHostKey(PeerKeyType::Rsa);
  std::string keyPath = dir_.Path("host_rsa");
  WriteWholeFile(keyPath, key.privatePem, 0600);
  // A SHA-512 crypt entry; home is the root folder, the shell is not checked.
  std::string salt = "$6$bvkproftpd$";
  const char* hash = crypt(password_.c_str(), salt.c_str());
  if (hash == nullptr) {
    ADD_FAILURE() << "proftpd peer: crypt failed";
    return false;
  }
  std::string uid = std::to_string(account.uid), gid = std::to_string(account.gid);
  WriteWholeFile(dir_.Path("passwd"),
                 login_ + ":" + hash + ":" + uid + ":" + gid + "::" + root_ + ":/bin/sh\n", 0600);
  WriteWholeFile(dir_.Path("group"), login_ + ":x:" + gid + ":\n", 0600);

  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreeLoopbackPort();
    std::string config =
        "ServerType standalone\n"
        "DefaultAddress 127.0.0.1\n"
        "SocketBindTight on\n"
        "Port " +
        std::to_string(port_) +
        "\n"
        "User root\nGroup root\n"
        "PidFile " +
        dir_.Path("proftpd.pid") +
        "\n"
        "ScoreboardFile " +
        dir_.Path("scoreboard") +
        "\n"
        "DelayTable none\nWtmpLog off\nUseReverseDNS off\nTransferLog none\n"
        "AuthUserFile " +
        dir_.Path("passwd") +
        "\n"
        "AuthGroupFile " +
        dir_.Path("group") +
        "\n"
        "AuthOrder mod_auth_file.c\n"
        "RequireValidShell off\n"
        "LoadModule mod_sftp.c\n"
        "<IfModule mod_sftp.c>\n"
        "  SFTPEngine on\n"
        "  SFTPHostKey " +
        keyPath +
        "\n"
        "  SFTPLog " +
        dir_.Path("sftp.log") +
        "\n"
        "  SFTPAuthMethods password\n"
        "</IfModule>\n";
    std::string configPath = dir_.Path("proftpd.conf");
    WriteWholeFile(configPath, config, 0600);
    std::string stderrPath = dir_.Path("stderr");
    std::string error;
    if (!process_.Spawn({kProftpd, "-n", "-c", configPath}, stderrPath, {}, &error)) {
      ADD_FAILURE() << "proftpd peer: " << error;
      return false;
    }
    // ProFTPD logs its start once it listens.
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text;
      ReadWholeFile(stderrPath, &text);
      if (text.find("standalone mode STARTUP") != std::string::npos) return true;
      if (!process_.Running()) {
        if (text.find("Address already in use") != std::string::npos) break;  // another port
        ADD_FAILURE() << "proftpd peer ended at start:\n" << text;
        return false;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    process_.Stop();
  }
  ADD_FAILURE() << "proftpd peer did not start:\n" << log();
  return false;
}

}  // namespace bvk::test
