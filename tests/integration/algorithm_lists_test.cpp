// The host's own algorithm lists (CipherList, MacList, KexList, HostKeyList) against a private
// OpenSSH sshd with its stock algorithms, which offers more than one name in every slot: each
// list is what the component offers, so its first name the server has is chosen even where
// the server, the Encryption family or the AlgorithmPolicy would choose another. The names the
// component reports back, strict key exchange still agreed, and a file moved both ways.
#include <gtest/gtest.h>

#include <string>

#include "ssh/kex_hybrid.h"
#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"

namespace bvk::test {
namespace {

struct ListCase {
  const char* name;
  // The lists the host sets; empty ones stay at the default.
  const char16_t* ciphers = u"";
  const char16_t* macs = u"";
  const char16_t* kex = u"";
  const char16_t* hostKeys = u"";
  EncryptionsEnum encryption = encAny;
  AlgorithmPolicyEnum policy = algPolicyModernFirst;
  // The server's RekeyLimit: its later KEXINITs are answered from the same lists.
  const char* rekeyLimit = "";
  // What the component must report; empty fields are not checked.
  const char* cipher = "";
  const char* mac = "";
  const char* kexName = "";
  const char* hostKey = "";
};
using ::bvk::test::PrintTo;

std::string Read(SftpComponent& component, HRESULT (SftpComponent::*getter)(BSTR*)) {
  BSTR value = nullptr;
  EXPECT_EQ((component.*getter)(&value), S_OK);
  return Take(value);
}

class AlgorithmLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(AlgorithmLists, TheListsFirstNameTheServerHasIsChosen) {
  const ListCase& c = GetParam();
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start({.hostKeys = {PeerKeyType::Ed25519, PeerKeyType::Rsa},
                          .stockAlgorithms = true,
                          .rekeyLimit = c.rekeyLimit}));
  Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password(), .encryption = c.encryption});
  SftpComponent& component = client.com.Inside();
  ASSERT_EQ(component.put_AlgorithmPolicy(c.policy), S_OK);
  Text ciphers(c.ciphers), macs(c.macs), kex(c.kex), hostKeys(c.hostKeys);
  ASSERT_EQ(component.put_CipherList(ciphers.Bstr()), S_OK);
  ASSERT_EQ(component.put_MacList(macs.Bstr()), S_OK);
  ASSERT_EQ(component.put_KexList(kex.Bstr()), S_OK);
  ASSERT_EQ(component.put_HostKeyList(hostKeys.Bstr()), S_OK);
  ASSERT_EQ(client.ConnectBlocking(sshd.port()), S_OK) << TakeErrorDescription() << sshd.log();

  const auto& crypto = client.Last(DISPID_EVENT_CryptoInformation).texts;
  if (*c.cipher != '\0') {
    EXPECT_EQ(crypto.at(2), c.cipher);  // server to client
    EXPECT_EQ(crypto.at(3), c.cipher);  // client to server
  }
  if (*c.mac != '\0') {
    EXPECT_EQ(Read(component, &SftpComponent::get_MacCS), c.mac);
    EXPECT_EQ(Read(component, &SftpComponent::get_MacSC), c.mac);
  }
  if (*c.kexName != '\0') {
    EXPECT_EQ(Read(component, &SftpComponent::get_KexAlgorithm), c.kexName);
  }
  if (*c.hostKey != '\0') {
    EXPECT_EQ(Read(component, &SftpComponent::get_HostKeyAlgorithm), c.hostKey);
    // The event names a hybrid post-quantum exchange beside the host key.
    std::string kex = Read(component, &SftpComponent::get_KexAlgorithm);
    EXPECT_EQ(crypto.at(4), HybridKexKnown(kex) ? c.hostKey + (", " + kex) : c.hostKey);
  }
  // The markers still close the kex list: the stock server agrees to strict key exchange.
  ASSERT_NE(client.Connection(), nullptr);
  EXPECT_TRUE(client.Connection()->Codec()->StrictKex());

  const std::string bytes = RandomBytes(200000, 31);
  const std::string source = LocalDir().Path(std::string(c.name) + "-up.bin");
  const std::string back = LocalDir().Path(std::string(c.name) + "-down.bin");
  const std::string remote = sshd.RootPath("lists.bin");
  WriteLocal(source, bytes);
  auto l = Path(source), r = Path(remote), b = Path(back);
  ASSERT_EQ(client.com->PutFile(**l, **r), S_OK) << sshd.log();
  EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(bytes));
  ASSERT_EQ(client.com->GetFile(**b, **r), S_OK) << sshd.log();
  EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(bytes));
  if (*c.rekeyLimit != '\0') {
    ASSERT_NE(client.Connection(), nullptr);
    EXPECT_GE(client.Connection()->Stats().completedKeyExchanges, 3);
    EXPECT_EQ(Read(component, &SftpComponent::get_KexAlgorithm), c.kexName);
  }
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

// The stock server's own order puts chacha20-poly1305 and curve25519 first, and the client's
// policy (modern first) would take aes128-gcm, hmac-sha2-256-etm, curve25519 and ssh-ed25519.
INSTANTIATE_TEST_SUITE_P(
    Lists, AlgorithmLists,
    ::testing::Values(
        ListCase{.name = "CipherCtrOverGcm", .ciphers = u"aes128-ctr", .cipher = "aes128-ctr"},
        ListCase{.name = "CipherOrderIsTheHosts",
                 .ciphers = u"aes256-ctr,aes128-gcm@openssh.com",
                 .cipher = "aes256-ctr"},
        // The list holds even where Encryption alone would offer only 3DES.
        ListCase{.name = "CipherOutsideTheFamily",
                 .ciphers = u"aes192-ctr",
                 .encryption = enc3DES,
                 .cipher = "aes192-ctr"},
        ListCase{.name = "Mac",
                 .ciphers = u"aes128-ctr",
                 .macs = u"hmac-sha2-512",
                 .mac = "hmac-sha2-512"},
        ListCase{.name = "MacBeyondModernOnly",
                 .ciphers = u"aes256-ctr",
                 .macs = u"hmac-sha1",
                 .policy = algPolicyModernOnly,
                 .mac = "hmac-sha1"},
        // An AEAD cipher authenticates its packets itself, whatever MacList says.
        ListCase{.name = "MacWithAeadCipher",
                 .ciphers = u"aes256-gcm@openssh.com",
                 .macs = u"hmac-sha2-512",
                 .cipher = "aes256-gcm@openssh.com",
                 .mac = "<implicit>"},
        ListCase{.name = "Kex", .kex = u"ecdh-sha2-nistp256", .kexName = "ecdh-sha2-nistp256"},
        ListCase{.name = "KexOrderIsTheHosts",
                 .kex = u"diffie-hellman-group16-sha512,curve25519-sha256",
                 .kexName = "diffie-hellman-group16-sha512"},
        ListCase{
            .name = "HostKeyRsaSha256", .hostKeys = u"rsa-sha2-256", .hostKey = "rsa-sha2-256"},
        // A name the server has no key for is passed over.
        ListCase{.name = "HostKeyFirstTheServerHas",
                 .hostKeys = u"ecdsa-sha2-nistp256,rsa-sha2-512,ssh-ed25519",
                 .hostKey = "rsa-sha2-512"},
        ListCase{.name = "AllFour",
                 .ciphers = u"aes128-ctr",
                 .macs = u"hmac-sha2-256-etm@openssh.com",
                 .kex = u"ecdh-sha2-nistp384",
                 .hostKeys = u"rsa-sha2-256",
                 .cipher = "aes128-ctr",
                 .mac = "hmac-sha2-256-etm@openssh.com",
                 .kexName = "ecdh-sha2-nistp384",
                 .hostKey = "rsa-sha2-256"},
        ListCase{.name = "AllFourThroughRekeys",
                 .ciphers = u"aes256-ctr,aes128-ctr",
                 .macs = u"hmac-sha2-512",
                 .kex = u"diffie-hellman-group14-sha256",
                 .hostKeys = u"rsa-sha2-512",
                 .rekeyLimit = "64K",
                 .cipher = "aes256-ctr",
                 .mac = "hmac-sha2-512",
                 .kexName = "diffie-hellman-group14-sha256",
                 .hostKey = "rsa-sha2-512"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
