// The modern names against the other servers: Dropbear (its own algorithm defaults, OpenSSH's
// sftp-server behind it) and AsyncSSH (each case narrowed to its names), each case a connect,
// the names the component reports, and a 1 MiB upload and download compared byte for byte.
// The long-standing names' path runs against both as well: a server that offers them gets
// them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_dropbear.h"
#include "tests/support/peer_scripted.h"

namespace bvk::test {
namespace {

constexpr size_t kRoundTripBytes = 1u << 20;

struct Expected {
  std::string kex{};
  std::string hostKey{};
  std::string cipher{};
  std::string mac{};
  std::string compression{};
};

struct Target {
  int port = 0;
  std::string login, password;
  std::string remotePath;  // as the client names the file
  std::string localPath;   // where that file lies on this machine
};

std::string Read2(SftpComponent& component, HRESULT (SftpComponent::*getter)(BSTR*)) {
  BSTR value = nullptr;
  EXPECT_EQ((component.*getter)(&value), S_OK);
  return Take(value);
}

// Connects with the policy, encryption and compression given, checks the names, and moves
// 1 MiB up and down.
void ConnectAndRoundTrip(const Target& target, AlgorithmPolicyEnum policy,
                         EncryptionsEnum encryption, SHORT compression, const Expected& expected,
                         const std::string& log) {
  Client client;
  client.Apply({.login = target.login,
                .password = target.password,
                .encryption = encryption,
                .compression = compression});
  ASSERT_EQ(client.com.Inside().put_AlgorithmPolicy(policy), S_OK);
  ASSERT_EQ(client.ConnectBlocking(target.port), S_OK) << TakeErrorDescription() << "\n" << log;
  SftpComponent& component = client.com.Inside();
  const auto& crypto = client.Last(DISPID_EVENT_CryptoInformation).texts;
  if (!expected.kex.empty()) {
    EXPECT_EQ(Read2(component, &SftpComponent::get_KexAlgorithm), expected.kex);
  }
  if (!expected.hostKey.empty()) {
    EXPECT_EQ(crypto.at(4), expected.hostKey);
  }
  if (!expected.cipher.empty()) {
    EXPECT_EQ(crypto.at(3), expected.cipher);
  }
  if (!expected.mac.empty()) {
    EXPECT_EQ(Read2(component, &SftpComponent::get_MacCS), expected.mac);
  }
  if (!expected.compression.empty()) {
    EXPECT_EQ(Read2(component, &SftpComponent::get_CompressionCS), expected.compression);
  }
  std::string bytes = RandomBytes(kRoundTripBytes, 4242);
  std::string source = LocalDir().Path("other-up.bin");
  std::string back = LocalDir().Path("other-down.bin");
  WriteLocal(source, bytes);
  auto l = Path(source), r = Path(target.remotePath), b = Path(back);
  ASSERT_EQ(client.com->PutFile(**l, **r), S_OK) << log;
  EXPECT_EQ(Sha256(ReadLocal(target.localPath)), Sha256(bytes));
  ASSERT_EQ(client.com->GetFile(**b, **r), S_OK) << log;
  EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(bytes));
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

// ---- Dropbear ------------------------------------------------------------------------------

struct DropbearCase {
  const char* name;
  DropbearOptions server{};
  AlgorithmPolicyEnum policy = algPolicyDefault;
  EncryptionsEnum encryption = encAny;
  Expected expected{};
};
using ::bvk::test::PrintTo;

class DropbearMatrix : public ::testing::TestWithParam<DropbearCase> {};

TEST_P(DropbearMatrix, ConnectsAndRoundTripsAMebibyte) {
  const DropbearCase& c = GetParam();
  DropbearPeer dropbear;
  ASSERT_TRUE(dropbear.Start(c.server));
  Target target{dropbear.port(), dropbear.login(), dropbear.password(),
                dropbear.RootPath("matrix.bin"), dropbear.RootPath("matrix.bin")};
  ConnectAndRoundTrip(target, c.policy, c.encryption, 0, c.expected, dropbear.log());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropbearMatrix,
    ::testing::Values(
        // Its defaults as they come. It lists ssh-rsa and rsa-sha2-256 whatever keys it holds,
        // and the default order takes ssh-rsa, so it gets an RSA key beside the Ed25519 one.
        DropbearCase{.name = "RsaAndEd25519Defaults",
                     .server = {.hostKeys = {{"rsa", 2048}, {"ed25519", 0}}},
                     .expected = {.kex = "curve25519-sha256",
                                  .hostKey = "ssh-rsa",
                                  .cipher = "chacha20-poly1305@openssh.com",
                                  .mac = "<implicit>"}},
        DropbearCase{.name = "Ed25519ModernFirst",
                     .policy = algPolicyModernFirst,
                     .expected = {.kex = "curve25519-sha256",
                                  .hostKey = "ssh-ed25519",
                                  .cipher = "chacha20-poly1305@openssh.com",
                                  .mac = "<implicit>"}},
        DropbearCase{.name = "EcdsaModernOnlyAes256",
                     .server = {.hostKeys = {{"ecdsa", 384}}},
                     .policy = algPolicyModernOnly,
                     .encryption = encAES256,
                     .expected = {.kex = "curve25519-sha256",
                                  .hostKey = "ecdsa-sha2-nistp384",
                                  .cipher = "aes256-ctr",
                                  .mac = "hmac-sha2-256"}},
        // An RSA key: the long-standing ssh-rsa and hmac-sha1 by default, SHA-2 when modern.
        DropbearCase{
            .name = "RsaLegacyNames",
            .server = {.hostKeys = {{"rsa", 2048}}},
            .encryption = encAES128,
            .expected = {.hostKey = "ssh-rsa", .cipher = "aes128-ctr", .mac = "hmac-sha1"}},
        DropbearCase{.name = "RsaModernFirst",
                     .server = {.hostKeys = {{"rsa", 2048}}},
                     .policy = algPolicyModernFirst,
                     .encryption = encAES128,
                     .expected = {.hostKey = "rsa-sha2-256",
                                  .cipher = "aes128-ctr",
                                  .mac = "hmac-sha2-256"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- AsyncSSH ------------------------------------------------------------------------------

struct AsyncSshCase {
  const char* name;
  AsyncSshOptions server{};
  SHORT compression = 0;
  AlgorithmPolicyEnum policy = algPolicyDefault;
  Expected expected{};
};

class AsyncSshMatrix : public ::testing::TestWithParam<AsyncSshCase> {};

TEST_P(AsyncSshMatrix, ConnectsAndRoundTripsAMebibyte) {
  const AsyncSshCase& c = GetParam();
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start(c.server));
  Target target{server.port(), server.login(), server.password(), "/matrix.bin",
                server.RootPath("matrix.bin")};
  ConnectAndRoundTrip(target, c.policy, encAny, c.compression, c.expected, server.log());
}

// AsyncSSH lists ssh-rsa beside the SHA-2 names for an RSA key, which the default order takes:
// the modern order shows the SHA-2 ones.
AsyncSshCase Modern(const char* name, std::vector<PeerKeyType> keys, const char* kex,
                    const char* hostKeyAlgorithm, const char* cipher, const char* mac) {
  return {.name = name,
          .server = {.hostKeys = std::move(keys),
                     .kex = {kex},
                     .hostKeyAlgorithms = {hostKeyAlgorithm},
                     .ciphers = {cipher},
                     .macs = {mac}},
          .policy = algPolicyModernFirst,
          .expected = {.kex = kex, .hostKey = hostKeyAlgorithm, .cipher = cipher}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsyncSshMatrix,
    ::testing::Values(
        Modern("Curve25519ChaCha", {PeerKeyType::Ed25519}, "curve25519-sha256", "ssh-ed25519",
               "chacha20-poly1305@openssh.com", "hmac-sha2-256"),
        Modern("EcdhP521Gcm", {PeerKeyType::Ecdsa521}, "ecdh-sha2-nistp521", "ecdsa-sha2-nistp521",
               "aes256-gcm@openssh.com", "hmac-sha2-256"),
        Modern("GroupExchangeRsaSha512", {PeerKeyType::Rsa}, "diffie-hellman-group-exchange-sha256",
               "rsa-sha2-512", "aes192-ctr", "hmac-sha2-512-etm@openssh.com"),
        Modern("Group16Ecdsa256", {PeerKeyType::Ecdsa256}, "diffie-hellman-group16-sha512",
               "ecdsa-sha2-nistp256", "aes128-ctr", "hmac-sha1-etm@openssh.com"),
        Modern("Group14Sha256Gcm", {PeerKeyType::Ed25519}, "diffie-hellman-group14-sha256",
               "ssh-ed25519", "aes128-gcm@openssh.com", "hmac-sha2-256"),
        AsyncSshCase{.name = "DelayedZlib",
                     .server = {.hostKeys = {PeerKeyType::Ed25519},
                                .kex = {"curve25519-sha256"},
                                .ciphers = {"aes128-ctr"},
                                .macs = {"hmac-sha2-256"},
                                .compression = {"zlib@openssh.com", "none"}},
                     .compression = 6,
                     .expected = {.mac = "hmac-sha2-256", .compression = "zlib@openssh.com"}},
        // The fixture's long-standing lists: exactly the old choice.
        AsyncSshCase{.name = "LegacyNames",
                     .expected = {.kex = "diffie-hellman-group1-sha1",
                                  .hostKey = "ssh-rsa",
                                  .cipher = "aes192-cbc",
                                  .mac = "hmac-sha1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
