// The private sshd fixture, checked with the OpenSSH client: the legacy algorithms are really
// negotiated, both user keys and the password log in, the fingerprint is the one the client
// sees, files go through its sftp subsystem unchanged, and its options take effect.
#include "tests/support/peer_sshd.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <thread>

#include "tests/support/case_names.h"
#include "tests/support/peer_openssh.h"

namespace bvk::test {
namespace {

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(generator() & 0xff);
  return data;
}

struct LoginCase {
  const char* name;
  PeerKeyType hostKey;
  const char* cipher;
  const char* mac;
  bool byKey;
  PeerKeyType userKey;
};
using ::bvk::test::PrintTo;

class SshdLogin : public testing::TestWithParam<LoginCase> {};

// Each case: the server has only the one host key; the client offers only group1, the one
// cipher and MAC; the -v output shows what was negotiated and which key the server showed.
TEST_P(SshdLogin, NegotiatesLegacyAlgorithmsAndLogsIn) {
  const LoginCase& c = GetParam();
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start({.hostKeys = {c.hostKey}}));
  OpenSshLogin login{.port = sshd.port(), .user = sshd.login()};
  if (c.byKey) {
    login.keyPath = sshd.clientKey(c.userKey).privatePath;
  } else {
    login.password = sshd.password();
  }
  login.hostKeyAlgorithms = KeyTypeName(c.hostKey);
  login.ciphers = c.cipher;
  login.macs = c.mac;
  CommandResult run = RunSftpBatch(login, "pwd\n");
  ASSERT_TRUE(run.ok()) << run.Describe() << "\nsshd log:\n" << sshd.log();
  EXPECT_NE(run.output.find("kex: algorithm: diffie-hellman-group1-sha1"), std::string::npos);
  EXPECT_NE(
      run.output.find(std::string("kex: server->client cipher: ") + c.cipher + " MAC: " + c.mac),
      std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(std::string("Server host key: ") + KeyTypeName(c.hostKey) +
                            " MD5:" + sshd.fingerprint()),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(c.byKey ? "Authenticated to 127.0.0.1" : "Authenticated to"),
            std::string::npos);
  EXPECT_NE(run.output.find(c.byKey ? "using \"publickey\"" : "using \"password\""),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Remote working directory: " + sshd.root()), std::string::npos)
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SshdLogin,
    testing::Values(LoginCase{"RsaHost3desMd5RsaKey", PeerKeyType::Rsa, "3des-cbc", "hmac-md5",
                              true, PeerKeyType::Rsa},
                    LoginCase{"DssHostAes256Sha1DsaKey", PeerKeyType::Dss, "aes256-cbc",
                              "hmac-sha1", true, PeerKeyType::Dss},
                    LoginCase{"RsaHostAes192Sha1Password", PeerKeyType::Rsa, "aes192-cbc",
                              "hmac-sha1", false, PeerKeyType::Rsa},
                    LoginCase{"DssHostAes128Md5Password", PeerKeyType::Dss, "aes128-cbc",
                              "hmac-md5", false, PeerKeyType::Rsa}),
    [](const testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

// Options that must make the server refuse: a wrong password, a cipher it was not given, a
// login method it was told to switch off, directly or by an extra config line.
TEST(SshdPeerOptions, RefusesWhatItWasNotGiven) {
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start({.ciphers = "3des-cbc", .passwordLogin = false}));
  struct Refusal {
    const char* what;
    OpenSshLogin login;
    const char* clientSays;
  } refusals[] = {
      {"cipher not offered",
       {.port = sshd.port(),
        .user = sshd.login(),
        .keyPath = sshd.clientKey(PeerKeyType::Rsa).privatePath,
        .ciphers = "aes128-cbc"},
       "no matching cipher found"},
      {"password login off",
       {.port = sshd.port(),
        .user = sshd.login(),
        .password = sshd.password(),
        .ciphers = "3des-cbc"},
       "Permission denied"},
  };
  for (const auto& refusal : refusals) {
    CommandResult run = RunSsh(refusal.login);
    EXPECT_FALSE(run.ok()) << refusal.what;
    EXPECT_NE(run.output.find(refusal.clientSays), std::string::npos)
        << refusal.what << ": " << run.output;
  }

  SshdPeer withPassword;
  ASSERT_TRUE(withPassword.Start());
  OpenSshLogin wrong{.port = withPassword.port(),
                     .user = withPassword.login(),
                     .password = withPassword.password() + "x"};
  CommandResult run = RunSsh(wrong);
  EXPECT_FALSE(run.ok());
  EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;

  // Extra lines win over the fixture's own (sshd keeps a keyword's first value).
  SshdPeer overridden;
  ASSERT_TRUE(overridden.Start({.extraConfig = {"PasswordAuthentication no"}}));
  OpenSshLogin right{
      .port = overridden.port(), .user = overridden.login(), .password = overridden.password()};
  run = RunSsh(right);
  EXPECT_FALSE(run.ok());
  EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;
}

// Upload and download through both sftp servers, byte for byte, with a server-started second
// key exchange on the way (RekeyLimit).
TEST(SshdPeerSftp, RoundTripsThroughInternalAndExternalServer) {
  for (bool external : {false, true}) {
    SCOPED_TRACE(external ? "sftp-server" : "internal-sftp");
    SshdPeer sshd;
    ASSERT_TRUE(sshd.Start({.externalSftpServer = external, .rekeyLimit = "32K"}));
    std::string data = RandomBytes(300000, external ? 2 : 1);
    PeerTempDir local("bvk-check");
    ASSERT_TRUE(WriteWholeFile(local.Path("up.bin"), data));
    sshd.WriteRootFile("served.bin", data);
    // One request in flight for the external server, the client's default for the other.
    OpenSshLogin login{.port = sshd.port(),
                       .user = sshd.login(),
                       .keyPath = sshd.clientKey(PeerKeyType::Rsa).privatePath};
    if (external) login.sftpFlags = {"-R", "1", "-B", "32768"};
    CommandResult run =
        RunSftpBatch(login, "put " + local.Path("up.bin") + " up.bin\nget served.bin " +
                                local.Path("down.bin") + "\n");
    ASSERT_TRUE(run.ok()) << run.Describe() << "\nsshd log:\n" << sshd.log();
    EXPECT_EQ(sshd.ReadRootFile("up.bin"), data);
    std::string down;
    ASSERT_TRUE(ReadWholeFile(local.Path("down.bin"), &down));
    EXPECT_EQ(down, data);
    // The client logs each key exchange it takes part in; the second one was the server's.
    size_t first = run.output.find("SSH2_MSG_KEXINIT received");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(run.output.find("SSH2_MSG_KEXINIT received", first + 1), std::string::npos)
        << "no second key exchange\n"
        << run.output;
  }
}

// Waits (bounded) until `done` holds.
template <typename Condition>
bool Eventually(Condition done, int milliseconds = 10000) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The server ends an open session while it keeps listening for new ones.
TEST(SshdPeerSessions, EndSessionsClosesOpenConnections) {
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  OpenSshLogin login{.port = sshd.port(),
                     .user = sshd.login(),
                     .keyPath = sshd.clientKey(PeerKeyType::Rsa).privatePath};
  OpenSshSession session;
  ASSERT_TRUE(session.Start(login, "sleep 60"));
  ASSERT_TRUE(Eventually([&] { return sshd.log().find("Starting session") != std::string::npos; }))
      << sshd.log() << session.output();
  EXPECT_GT(sshd.EndSessions(), 0);
  EXPECT_TRUE(Eventually([&] { return !session.process().Running(); })) << session.output();
  EXPECT_TRUE(sshd.running());
  EXPECT_TRUE(RunSsh(login).ok()) << "a new session after the others ended";
}

}  // namespace
}  // namespace bvk::test
