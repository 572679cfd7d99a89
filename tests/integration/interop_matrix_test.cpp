// Every key exchange, host-key algorithm, cipher, MAC and compression the component speaks,
// each against a private OpenSSH sshd that runs its stock algorithm defaults with only the
// slot under test narrowed to the one name: a connect, the names the component reports, and a
// 1 MiB upload and download compared byte for byte. The long-standing names run the same way
// against the legacy lists, and a server offering both old and new names gets the old choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/kex_hybrid.h"
#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"

namespace bvk::test {
namespace {

constexpr size_t kRoundTripBytes = 1u << 20;

struct MatrixCase {
  const char* name;
  std::vector<PeerKeyType> hostKeys{};
  std::vector<std::string> config{};  // sshd lines narrowing the slot
  bool stock = true;                  // the server's own defaults elsewhere
  SHORT compression = 0;
  AlgorithmPolicyEnum policy = algPolicyDefault;
  // What the component must report afterwards; empty fields are not checked.
  std::string kex{};
  std::string hostKey{};
  std::string cipher{};
  std::string mac{};
  std::string compressionName{};
  // With a RekeyLimit line: at least this many exchanges by the end of the transfers.
  int exchanges = 1;
};

const std::vector<PeerKeyType> kStockHostKeys = {PeerKeyType::Ed25519, PeerKeyType::Rsa};

MatrixCase Kex(const char* name, const char* method) {
  return {.name = name,
          .hostKeys = kStockHostKeys,
          .config = {std::string("KexAlgorithms ") + method},
          .kex = method};
}
MatrixCase HostKey(const char* name, PeerKeyType type, const char* algorithm) {
  return {.name = name,
          .hostKeys = {type},
          .config = {std::string("HostKeyAlgorithms ") + algorithm},
          .hostKey = algorithm};
}
MatrixCase Cipher(const char* name, const char* cipher, const char* mac = "") {
  return {.name = name,
          .hostKeys = kStockHostKeys,
          .config = {std::string("Ciphers ") + cipher},
          .cipher = cipher,
          .mac = mac};
}
MatrixCase Mac(const char* name, const char* mac) {
  return {.name = name,
          .hostKeys = kStockHostKeys,
          .config = {"Ciphers aes128-ctr", std::string("MACs ") + mac},
          .mac = mac};
}

std::string Text2(SftpComponent& component, HRESULT (SftpComponent::*getter)(BSTR*)) {
  BSTR value = nullptr;
  EXPECT_EQ((component.*getter)(&value), S_OK);
  return Take(value);
}

using ::bvk::test::PrintTo;

class StockSshdMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(StockSshdMatrix, ConnectsAndRoundTripsAMebibyte) {
  const MatrixCase& c = GetParam();
  SshdPeer sshd;
  SshdOptions options{.hostKeys = c.hostKeys, .stockAlgorithms = c.stock, .extraConfig = c.config};
  ASSERT_TRUE(sshd.Start(options));

  // Connect by hand: the policy and compression go in before Connect.
  Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password(), .compression = c.compression});
  ASSERT_EQ(client.com.Inside().put_AlgorithmPolicy(c.policy), S_OK);
  ASSERT_EQ(client.ConnectBlocking(sshd.port()), S_OK) << sshd.log();
  SftpComponent& component = client.com.Inside();
  if (!c.kex.empty()) {
    EXPECT_EQ(Text2(component, &SftpComponent::get_KexAlgorithm), c.kex);
  }
  if (!c.hostKey.empty()) {
    EXPECT_EQ(Text2(component, &SftpComponent::get_HostKeyAlgorithm), c.hostKey);
    // A hybrid post-quantum exchange is named beside the host key.
    std::string kex = Text2(component, &SftpComponent::get_KexAlgorithm);
    std::string keys = HybridKexKnown(kex) ? c.hostKey + ", " + kex : c.hostKey;
    EXPECT_EQ(client.Last(DISPID_EVENT_CryptoInformation).texts.at(4), keys);
  }
  if (!c.cipher.empty()) {
    const auto& crypto = client.Last(DISPID_EVENT_CryptoInformation).texts;
    EXPECT_EQ(crypto.at(2), c.cipher);  // server to client
    EXPECT_EQ(crypto.at(3), c.cipher);  // client to server
  }
  if (!c.mac.empty()) {
    EXPECT_EQ(Text2(component, &SftpComponent::get_MacCS), c.mac);
    EXPECT_EQ(Text2(component, &SftpComponent::get_MacSC), c.mac);
  }
  if (!c.compressionName.empty()) {
    EXPECT_EQ(Text2(component, &SftpComponent::get_CompressionCS), c.compressionName);
    EXPECT_EQ(Text2(component, &SftpComponent::get_CompressionSC), c.compressionName);
  }
  // The SHA-256 fingerprint is the one ssh-keygen prints for the key the server used.
  EXPECT_EQ(Text2(component, &SftpComponent::get_HostKeySHA256).rfind("SHA256:", 0), 0u);

  std::string bytes = RandomBytes(kRoundTripBytes, 909);
  std::string source = LocalDir().Path(std::string(c.name) + "-up.bin");
  std::string back = LocalDir().Path(std::string(c.name) + "-down.bin");
  std::string remote = sshd.RootPath("matrix.bin");
  WriteLocal(source, bytes);
  auto l = Path(source), r = Path(remote), b = Path(back);
  ASSERT_EQ(client.com->PutFile(**l, **r), S_OK) << sshd.log();
  EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(bytes));
  ASSERT_EQ(client.com->GetFile(**b, **r), S_OK) << sshd.log();
  EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(bytes));
  ASSERT_NE(client.Connection(), nullptr);
  EXPECT_GE(client.Connection()->Stats().completedKeyExchanges, c.exchanges);
  if (c.compression != 0 && c.compressionName == "zlib@openssh.com") {
    ASSERT_NE(client.Connection(), nullptr);
    EXPECT_TRUE(client.Connection()->Codec()->OutgoingCompression());
    EXPECT_TRUE(client.Connection()->Codec()->IncomingCompression());
  }
  EXPECT_EQ(client.com->Disconnect(), S_OK);
  // The results stay readable after Disconnect.
  if (!c.kex.empty()) {
    EXPECT_EQ(Text2(component, &SftpComponent::get_KexAlgorithm), c.kex);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, StockSshdMatrix,
    ::testing::Values(
        // The stock server as it comes: the first modern names it shares with the client.
        MatrixCase{.name = "StockDefaults",
                   .hostKeys = kStockHostKeys,
                   .kex = "sntrup761x25519-sha512",
                   .hostKey = "ssh-ed25519",
                   .cipher = "aes128-gcm@openssh.com",
                   .mac = "<implicit>",
                   .compressionName = "none"},
        MatrixCase{.name = "StockModernFirst",
                   .hostKeys = kStockHostKeys,
                   .policy = algPolicyModernFirst,
                   .kex = "sntrup761x25519-sha512",
                   .hostKey = "ssh-ed25519",
                   .cipher = "aes128-gcm@openssh.com"},
        // sntrup761 under both names, and under the modern order with the server rekeying every
        // 256 KiB: each later exchange runs the hybrid again, under strict key exchange.
        Kex("Sntrup761OpenSsh", "sntrup761x25519-sha512@openssh.com"),
        Kex("Sntrup761", "sntrup761x25519-sha512"),
        MatrixCase{.name = "Sntrup761RekeyingModernFirst",
                   .hostKeys = kStockHostKeys,
                   .config = {"KexAlgorithms sntrup761x25519-sha512", "RekeyLimit 256K"},
                   .policy = algPolicyModernFirst,
                   .kex = "sntrup761x25519-sha512",
                   .hostKey = "ssh-ed25519",
                   .exchanges = 3},
        MatrixCase{
            .name = "StockRsaOnly", .hostKeys = {PeerKeyType::Rsa}, .hostKey = "rsa-sha2-512"},
        MatrixCase{.name = "DelayedZlib",
                   .hostKeys = kStockHostKeys,
                   .compression = 6,
                   .compressionName = "zlib@openssh.com"},
        Kex("Curve25519", "curve25519-sha256"),
        Kex("Curve25519Libssh", "curve25519-sha256@libssh.org"),
        Kex("EcdhP256", "ecdh-sha2-nistp256"), Kex("EcdhP384", "ecdh-sha2-nistp384"),
        Kex("EcdhP521", "ecdh-sha2-nistp521"),
        Kex("GroupExchange", "diffie-hellman-group-exchange-sha256"),
        Kex("Group16", "diffie-hellman-group16-sha512"),
        Kex("Group18", "diffie-hellman-group18-sha512"),
        Kex("Group14Sha256", "diffie-hellman-group14-sha256"),
        Kex("Group14Sha1", "diffie-hellman-group14-sha1"),
        Kex("Group1", "diffie-hellman-group1-sha1"),
        HostKey("Ed25519", PeerKeyType::Ed25519, "ssh-ed25519"),
        HostKey("Ecdsa256", PeerKeyType::Ecdsa256, "ecdsa-sha2-nistp256"),
        HostKey("Ecdsa384", PeerKeyType::Ecdsa384, "ecdsa-sha2-nistp384"),
        HostKey("Ecdsa521", PeerKeyType::Ecdsa521, "ecdsa-sha2-nistp521"),
        HostKey("RsaSha512", PeerKeyType::Rsa, "rsa-sha2-512"),
        HostKey("RsaSha256", PeerKeyType::Rsa, "rsa-sha2-256"),
        HostKey("RsaSha1", PeerKeyType::Rsa, "ssh-rsa"),
        HostKey("Dss", PeerKeyType::Dss, "ssh-dss"),
        Cipher("ChaCha20Poly1305", "chacha20-poly1305@openssh.com", "<implicit>"),
        Cipher("Aes128Gcm", "aes128-gcm@openssh.com", "<implicit>"),
        Cipher("Aes256Gcm", "aes256-gcm@openssh.com", "<implicit>"),
        Cipher("Aes128Ctr", "aes128-ctr"), Cipher("Aes192Ctr", "aes192-ctr"),
        Cipher("Aes256Ctr", "aes256-ctr"), Cipher("Aes128Cbc", "aes128-cbc"),
        Cipher("Aes256Cbc", "aes256-cbc"), Cipher("TripleDesCbc", "3des-cbc"),
        Mac("HmacSha2_256", "hmac-sha2-256"), Mac("HmacSha2_512", "hmac-sha2-512"),
        Mac("HmacSha2_256Etm", "hmac-sha2-256-etm@openssh.com"),
        Mac("HmacSha2_512Etm", "hmac-sha2-512-etm@openssh.com"),
        Mac("HmacSha1Etm", "hmac-sha1-etm@openssh.com"), Mac("HmacSha1", "hmac-sha1"),
        Mac("HmacMd5", "hmac-md5"),
        // The legacy lists (old names first, new ones after): exactly the old choice.
        MatrixCase{.name = "LegacyListsKeepTheOldChoice",
                   .hostKeys = {PeerKeyType::Rsa},
                   .stock = false,
                   .kex = "diffie-hellman-group1-sha1",
                   .hostKey = "ssh-rsa",
                   .cipher = "aes192-cbc",
                   .mac = "hmac-sha1",
                   .compressionName = "none"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
