// The post-quantum hybrid key exchanges against real servers that offer nothing else: OpenSSH
// 10's sshd from a Debian 13 root (mlkem768x25519-sha256 and sntrup761x25519-sha512) and
// tinysshd (sntrup761x25519-sha512@openssh.com), each under the modern-first policy with a
// 1 MiB upload and download; the server's rekeying runs the hybrid again under strict key
// exchange. Debian 12's sshd with sntrup761 under both names is in the interop matrix. Also
// the library's own ML-KEM (OpenSSL 3.5 of the same root) against this code's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/kex_hybrid.h"
#include "tests/sftp/sftp_session.h"
#include "tests/support/peer_tinysshd.h"
#include "tests/support/trixie_root.h"

namespace bvk::test {
namespace {

constexpr size_t kRoundTripBytes = 1u << 20;

std::string Text2(SftpComponent& component, HRESULT (SftpComponent::*getter)(BSTR*)) {
  BSTR value = nullptr;
  EXPECT_EQ((component.*getter)(&value), S_OK);
  return Take(value);
}

struct TrixieCase {
  const char* name;
  const char* kex;
  const char* rekeyLimit = "";
  int exchanges = 1;
};
void PrintTo(const TrixieCase& c, std::ostream* out) { *out << c.name; }

class TrixieSshd : public ::testing::TestWithParam<TrixieCase> {};

TEST_P(TrixieSshd, ServesFilesOverTheHybridAlone) {
  const TrixieCase& c = GetParam();
  std::string why;
  std::string root = TrixieRoot(&why);
  if (root.empty()) GTEST_SKIP() << why;
  SshdPeer sshd;
  SshdOptions options{.hostKeys = {PeerKeyType::Ed25519},
                      .stockAlgorithms = true,
                      .rekeyLimit = c.rekeyLimit,
                      .otherRoot = root,
                      .extraConfig = {std::string("KexAlgorithms ") + c.kex}};
  ASSERT_TRUE(sshd.Start(options));

  Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  ASSERT_EQ(client.com.Inside().put_AlgorithmPolicy(algPolicyModernFirst), S_OK);
  ASSERT_EQ(client.ConnectBlocking(sshd.port()), S_OK) << TakeErrorDescription() << sshd.log();
  SftpComponent& component = client.com.Inside();
  EXPECT_EQ(Text2(component, &SftpComponent::get_KexAlgorithm), c.kex);
  EXPECT_EQ(client.Last(DISPID_EVENT_CryptoInformation).texts.at(4),
            std::string("ssh-ed25519, ") + c.kex);

  std::string bytes = RandomBytes(kRoundTripBytes, 761);
  std::string source = LocalDir().Path(std::string(c.name) + "-up.bin");
  std::string back = LocalDir().Path(std::string(c.name) + "-down.bin");
  std::string remote = sshd.RootPath("pq.bin");
  WriteLocal(source, bytes);
  auto l = Path(source), r = Path(remote), b = Path(back);
  ASSERT_EQ(client.com->PutFile(**l, **r), S_OK) << sshd.log();
  EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(bytes));
  ASSERT_EQ(client.com->GetFile(**b, **r), S_OK) << sshd.log();
  EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(bytes));
  ASSERT_NE(client.Connection(), nullptr);
  EXPECT_GE(client.Connection()->Stats().completedKeyExchanges, c.exchanges);
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(OpenSsh10, TrixieSshd,
                         ::testing::Values(TrixieCase{"MlKem768X25519", "mlkem768x25519-sha256"},
                                           TrixieCase{"Sntrup761X25519", "sntrup761x25519-sha512"},
                                           TrixieCase{"MlKem768X25519Rekeying",
                                                      "mlkem768x25519-sha256", "256K", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// tinysshd offers sntrup761x25519-sha512@openssh.com as its only post-quantum exchange and
// logs in by Ed25519 key alone.
TEST(Tinysshd, ServesFilesOverSntrup761) {
  if (!TinysshdPeer::Available()) GTEST_SKIP() << "tinysshd or socat is not installed";
  TinysshdPeer tinysshd;
  ASSERT_TRUE(tinysshd.Start());
  Client client;
  client.Apply({.login = tinysshd.login(), .authentication = authPubkey});
  Text key(AnsiToWide(SharedClientKey(PeerKeyType::Ed25519).privatePem));
  ASSERT_EQ(client.com->put_PrivateKey(*key), S_OK);
  ASSERT_EQ(client.com.Inside().put_AlgorithmPolicy(algPolicyModernOnly), S_OK);
  ASSERT_EQ(client.ConnectBlocking(tinysshd.port()), S_OK)
      << TakeErrorDescription() << tinysshd.log();
  SftpComponent& component = client.com.Inside();
  EXPECT_EQ(Text2(component, &SftpComponent::get_KexAlgorithm),
            "sntrup761x25519-sha512@openssh.com");
  std::string bytes = RandomBytes(kRoundTripBytes, 4591);
  std::string source = LocalDir().Path("tinysshd-up.bin");
  std::string back = LocalDir().Path("tinysshd-down.bin");
  std::string remote = tinysshd.RootPath("pq.bin");
  WriteLocal(source, bytes);
  auto l = Path(source), r = Path(remote), b = Path(back);
  ASSERT_EQ(client.com->PutFile(**l, **r), S_OK) << tinysshd.log();
  EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(bytes));
  ASSERT_EQ(client.com->GetFile(**b, **r), S_OK) << tinysshd.log();
  EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(bytes));
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

// The ML-KEM tests of tests_ssh once more inside the root, where libcrypto is OpenSSL 3.5 and
// offers ML-KEM: key pairs then come from the library and must decapsulate what this code
// encapsulates.
TEST(TrixieLibrary, LibraryMlKemAgreesWithOurs) {
#if defined(__SANITIZE_ADDRESS__)
  // The test program of the sanitizer build needs this machine's sanitizer runtime, which the
  // Debian 13 root does not carry.
  GTEST_SKIP() << "the sanitizer build's program cannot run inside the Debian 13 root";
#endif
  std::string why;
  std::string root = TrixieRoot(&why);
  if (root.empty()) GTEST_SKIP() << why;
  std::string program = std::string(BVK_BINARY_DIR) + "/tests/tests_ssh";
  // The root has no libargon2; this machine's copy serves (nothing of it runs here).
  PeerTempDir libraries("bvk-trixie-lib");
  std::string argon2 = ReadLocal("/usr/lib/x86_64-linux-gnu/libargon2.so.1");
  if (argon2.empty()) GTEST_SKIP() << "no libargon2.so.1 on this machine to lend the root";
  WriteLocal(libraries.Path("libargon2.so.1"), argon2);
  CommandResult run = RunCommand(
      InTrixieRoot(root, {program, "--gtest_filter=MlKemKeyPairTest.*:MlKemKnownAnswerTest.Rej*"},
                   {BVK_BINARY_DIR, BVK_SOURCE_DIR}),
      milliseconds(120000), {},
      {"BVK_EXPECT_LIBRARY_MLKEM=1", "LD_LIBRARY_PATH=" + libraries.path()});
  EXPECT_TRUE(run.ok()) << run.error << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace bvk::test
