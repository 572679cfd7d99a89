// User certificates made by ssh-keygen -s against the private sshd with TrustedUserCAKeys: a
// key that authorized_keys does not list logs in with its certificate (Ed25519, ECDSA, and RSA
// offered as rsa-sha2-512-cert-v01@openssh.com), while an expired certificate, one for other
// principals and one of an authority the server does not trust are refused.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/integration/client.h"
#include "tests/support/peer_process.h"

namespace bvk::test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Authorities {
  PeerTempDir folder{"bvk-cert"};
  std::string trusted, untrusted;  // private key paths of the two authorities
};

Authorities& Cas() {
  static Authorities cas;
  static bool made = [] {
    cas.trusted = cas.folder.Path("ca");
    cas.untrusted = cas.folder.Path("other-ca");
    for (const std::string& path : {cas.trusted, cas.untrusted}) {
      CommandResult r = RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path});
      EXPECT_TRUE(r.ok()) << r.Describe();
    }
    return true;
  }();
  (void)made;
  return cas;
}

SshdPeer* CertificateSshd() {
  static SshdPeer sshd;
  static bool started = sshd.Start(
      {.stockAlgorithms = true, .extraConfig = {"TrustedUserCAKeys " + Cas().trusted + ".pub"}});
  return started ? &sshd : nullptr;
}

struct CertificateCase {
  const char* name;
  const char* keyType;
  const char* authority;  // "trusted" or "untrusted"
  const char* principal;  // empty: the test account
  const char* validity;   // ssh-keygen -V
  bool accepted;
};

const CertificateCase kCases[] = {
    {"Ed25519", "ed25519", "trusted", "", "-5m:+1h", true},
    {"Ecdsa", "ecdsa", "trusted", "", "-5m:+1h", true},
    {"RsaWithSha2", "rsa", "trusted", "", "-5m:+1h", true},
    {"Expired", "ed25519", "trusted", "", "20000101:20000102", false},
    {"OtherPrincipal", "ed25519", "trusted", "somebody-else", "-5m:+1h", false},
    {"UnknownAuthority", "ed25519", "untrusted", "", "-5m:+1h", false},
};

class CertificateLogin : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(CertificateLogin, TheServerDecidesByTheCertificate) {
  const CertificateCase& c = GetParam();
  SshdPeer* sshd = CertificateSshd();
  ASSERT_NE(sshd, nullptr);
  PeerTempDir folder("bvk-cert-user");
  const std::string key = folder.Path("id");
  ASSERT_TRUE(RunCommand({"ssh-keygen", "-q", "-t", c.keyType, "-N", "", "-f", key}).ok());
  const std::string principal = *c.principal != 0 ? c.principal : sshd->login();
  const std::string authority = std::string(c.authority) == "trusted" ? Cas().trusted : Cas().untrusted;
  CommandResult signed_ = RunCommand({"ssh-keygen", "-q", "-s", authority, "-I", "bvk-test", "-n",
                                      principal, "-V", c.validity, key + ".pub"});
  ASSERT_TRUE(signed_.ok()) << signed_.Describe();

  Client client;
  client.Apply({.login = sshd->login(), .authentication = authPubkey});
  Text privateKey(AnsiToWide(ReadAll(key)));
  ASSERT_EQ(client.com->put_PrivateKey(*privateKey), S_OK);
  IbvkSFTPCom2* second = nullptr;
  ASSERT_EQ(client.com->QueryInterface(IID_IbvkSFTPCom2, reinterpret_cast<void**>(&second)), S_OK);
  Text certificate(AnsiToWide(ReadAll(key + "-cert.pub")));
  EXPECT_EQ(second->put_Certificate(certificate.Bstr()), S_OK);
  second->Release();
  HRESULT connected = client.ConnectBlocking(sshd->port());
  if (c.accepted) {
    EXPECT_EQ(connected, S_OK) << TakeErrorDescription() << "\n" << sshd->log();
    EXPECT_NE(sshd->log().find("Accepted publickey"), std::string::npos);
    EXPECT_NE(sshd->log().find("CERT"), std::string::npos) << sshd->log();
  } else {
    // The certificate is refused, and the plain key after it: authorized_keys lacks it.
    EXPECT_EQ(connected, ErrorStatus(kErrorLoginRefused));
  }
}

INSTANTIATE_TEST_SUITE_P(Certificates, CertificateLogin, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A certificate text that is not one is refused by the property, which keeps its old value.
TEST(CertificateProperty, RefusesWhatIsNotACertificate) {
  Client client;
  IbvkSFTPCom2* second = nullptr;
  ASSERT_EQ(client.com->QueryInterface(IID_IbvkSFTPCom2, reinterpret_cast<void**>(&second)), S_OK);
  Text plainKey(u"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl");
  EXPECT_EQ(second->put_Certificate(plainKey.Bstr()), ErrorStatus(kErrorInvalidPropertyValue));
  EXPECT_NE(TakeErrorDescription().find("not an OpenSSH certificate"), std::string::npos);
  BSTR value = nullptr;
  EXPECT_EQ(second->get_Certificate(&value), S_OK);
  EXPECT_EQ(Take(value), "");
  second->Release();
}

}  // namespace
}  // namespace bvk::test
