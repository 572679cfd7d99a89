// Public-key logins to the private sshd with key files that ssh-keygen, openssl and puttygen
// write in the test itself, given as PrivateKey text with KeyPassphrase; and the keys that cannot
// be used (wrong or missing pass phrase, damaged) ending the attempt with 30042 without any
// password attempt, even where the password would have been accepted.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/integration/client.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_key_files.h"

namespace bvk::test {
namespace {

// Expected twice on a refused key: as the error description a blocking connect leaves behind, and
// as the only text of the Connected event in both modes.
constexpr char kImportFailed[] = "Failed to import private key.";

// The sshd of these tests, with every key the test made in its authorized_keys.
SshdPeer* KeySshd() { return Sshd(PeerKeyType::Rsa); }

// Created on first use and shared by the key-making tests of this program. As a function-local
// static it lasts until the program exits, so key files stay in place between cases.
PeerTempDir& KeyFolder() {
  static PeerTempDir folder("bvk-keylogin");
  return folder;
}

// Appends instead of rewriting, so keys that earlier cases authorized on the same server stay
// valid. The newline matters because authorized_keys holds one key per line: without it, the next
// key would run into this one. Returns false if the file could not be opened.
bool Authorize(SshdPeer& sshd, const std::string& publicLine) {
  std::ofstream out(sshd.folder() + "/authorized_keys", std::ios::app);
  out << publicLine << "\n";
  return static_cast<bool>(out);
}

// Must run before the connect, which is when the key is needed. A failed ASSERT leaves only this
// helper: the calling test is marked as failed but still goes on to its next line.
void SetKey(Client& client, const std::string& text, const std::string& passphrase) {
  Text key(AnsiToWide(text));
  ASSERT_EQ(client.com->put_PrivateKey(*key), S_OK);
  // The pass phrase is set through the second interface, so it has to be queried for. A successful
  // QueryInterface hands over a reference that Release gives back below; the setter is checked
  // with EXPECT, not ASSERT, so that a failure there still reaches the Release.
  IbvkSFTPCom2* second = nullptr;
  ASSERT_EQ(client.com->QueryInterface(IID_IbvkSFTPCom2, reinterpret_cast<void**>(&second)), S_OK);
  Text pass(AnsiToWide(passphrase));
  EXPECT_EQ(second->put_KeyPassphrase(pass.Bstr()), S_OK);
  second->Release();
}

class KeyLogin : public ::testing::TestWithParam<KeyFileRecipe> {};

TEST_P(KeyLogin, LogsInWithTheFile) {
  SshdPeer* sshd = KeySshd();
  ASSERT_NE(sshd, nullptr);
  KeyFile file;
  std::string error;
  ASSERT_TRUE(MakeKeyFile(GetParam(), KeyFolder().path(), &file, &error)) << error;
  // The public line exists only once MakeKeyFile has filled in the file, and it must be in place
  // before the connect. sshd reads authorized_keys at each login attempt, so the running server
  // needs no restart.
  ASSERT_TRUE(Authorize(*sshd, file.publicLine));
  Client client;
  client.Apply({.login = sshd->login(), .authentication = authPubkey});
  SetKey(client, file.text, file.passphrase);
  // authPubkey permits no other method: a login is the key's.
  ASSERT_EQ(client.ConnectBlocking(sshd->port()), S_OK) << sshd->log();
  EXPECT_EQ(client.com.State(), Connected);
  // A request answered after the login shows that the SFTP session works, not just that the key
  // was accepted.
  client.SendRealPath();
  EXPECT_TRUE(client.AwaitReplies(1));
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

// One file of each form and tool; every form is read in the unit tests as well.
INSTANTIATE_TEST_SUITE_P(
    Files, KeyLogin,
    ::testing::Values(KeyFileRecipe{"KeygenRsaCtr", KeyTool::SshKeygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::OpenSsh, true},
                      KeyFileRecipe{"KeygenRsaGcm", KeyTool::SshKeygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::OpenSshGcm, true},
                      KeyFileRecipe{"KeygenDsa", KeyTool::SshKeygen, KeyAlgorithm::Dsa,
                                    KeyFileForm::OpenSsh, false},
                      KeyFileRecipe{"KeygenRsaPemAes128", KeyTool::SshKeygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::Pem, true},
                      KeyFileRecipe{"OpensslRsaPkcs8", KeyTool::Openssl, KeyAlgorithm::Rsa,
                                    KeyFileForm::Pkcs8, true},
                      KeyFileRecipe{"OpensslRsaPemDes3", KeyTool::Openssl, KeyAlgorithm::Rsa,
                                    KeyFileForm::PemDes3, true},
                      KeyFileRecipe{"PuttygenRsaPpk3Argon2", KeyTool::Puttygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::Ppk3, true},
                      KeyFileRecipe{"PuttygenRsaPpk2Aes", KeyTool::Puttygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::Ppk2, true},
                      KeyFileRecipe{"KeygenEd25519Ctr", KeyTool::SshKeygen, KeyAlgorithm::Ed25519,
                                    KeyFileForm::OpenSsh, true},
                      KeyFileRecipe{"KeygenEcdsa256", KeyTool::SshKeygen, KeyAlgorithm::Ecdsa256,
                                    KeyFileForm::OpenSsh, false},
                      KeyFileRecipe{"OpensslEd25519Pkcs8", KeyTool::Openssl, KeyAlgorithm::Ed25519,
                                    KeyFileForm::Pkcs8, true},
                      KeyFileRecipe{"OpensslEcdsa384PemDes3", KeyTool::Openssl,
                                    KeyAlgorithm::Ecdsa384, KeyFileForm::PemDes3, true},
                      KeyFileRecipe{"PuttygenEd25519Ppk3Argon2", KeyTool::Puttygen,
                                    KeyAlgorithm::Ed25519, KeyFileForm::Ppk3, true},
                      KeyFileRecipe{"PuttygenEcdsa521Ppk2", KeyTool::Puttygen,
                                    KeyAlgorithm::Ecdsa521, KeyFileForm::Ppk2, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A server with OpenSSH's default algorithms takes RSA user keys only with rsa-sha2-256 or
// rsa-sha2-512, which it lists in server-sig-algs; Ed25519 and ECDSA keys as they are.
class StockServerKeyLogin : public ::testing::TestWithParam<KeyFileRecipe> {};

TEST_P(StockServerKeyLogin, LogsInWithTheFile) {
  // Both statics are initialized once and then shared by the cases of this suite, so one server
  // collects all their keys. If Start fails, the stored false makes each later case in the same
  // run stop at the ASSERT without another try.
  static SshdPeer stock;
  static bool started = stock.Start({.stockAlgorithms = true});
  ASSERT_TRUE(started);
  KeyFile file;
  std::string error;
  ASSERT_TRUE(MakeKeyFile(GetParam(), KeyFolder().path(), &file, &error)) << error;
  ASSERT_TRUE(Authorize(stock, file.publicLine));
  Client client;
  client.Apply({.login = stock.login(), .authentication = authPubkey});
  SetKey(client, file.text, file.passphrase);
  ASSERT_EQ(client.ConnectBlocking(stock.port()), S_OK) << stock.log();
  client.SendRealPath();
  EXPECT_TRUE(client.AwaitReplies(1));
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StockServerKeyLogin,
    ::testing::Values(KeyFileRecipe{"StockKeygenRsa", KeyTool::SshKeygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::OpenSsh, false},
                      KeyFileRecipe{"StockPuttygenRsaPpk3", KeyTool::Puttygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::Ppk3, true},
                      KeyFileRecipe{"StockKeygenEd25519Ctr", KeyTool::SshKeygen,
                                    KeyAlgorithm::Ed25519, KeyFileForm::OpenSsh, true},
                      KeyFileRecipe{"StockKeygenEcdsa521Gcm", KeyTool::SshKeygen,
                                    KeyAlgorithm::Ecdsa521, KeyFileForm::OpenSshGcm, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One way to make the key unusable. A damaged case carries the right pass phrase, so the damage
// alone must cause the refusal; authBoth leaves the password open as a way in, which the client
// must not take.
struct UnusableCase {
  const char* name;
  std::string passphrase;
  bool damage;
  AuthenticationsEnum authentication;
};
using ::bvk::test::PrintTo;

class UnusableKey : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableKey, EndsWith30042AndNoPasswordAttempt) {
  const UnusableCase& c = GetParam();
  SshdPeer* sshd = KeySshd();
  ASSERT_NE(sshd, nullptr);
  // Generated once and reused by the cases, which vary only the pass phrase or a copy of the text.
  // The lambda uses EXPECT because ASSERT returns without a value and would not compile in a
  // function that returns a KeyFile.
  static KeyFile file = [] {
    KeyFile made;
    std::string error;
    EXPECT_TRUE(MakeKeyFile(
        {"UnusableRsaCtr", KeyTool::SshKeygen, KeyAlgorithm::Rsa, KeyFileForm::OpenSsh, true},
        KeyFolder().path(), &made, &error))
        << error;
    return made;
  }();
  // A failed generation is reported only in the case that ran the lambda; this stops the later
  // cases too if the text was left empty.
  ASSERT_FALSE(file.text.empty());
  // The server knows the key, so a refusal cannot come from a missing authorization. Each case
  // appends the same line again, and sshd accepts repeats.
  ASSERT_TRUE(Authorize(*sshd, file.publicLine));
  std::string text = file.text;
  // Replaces the middle character, index 500 of 1000 for instance: an 'A' becomes 'B', anything
  // else becomes 'A'. The text therefore always changes while its length stays the same. The edit
  // is made on a copy, since the static file serves the other cases.
  if (c.damage) text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';

  // Each mode gets its own Client, so the events, state and last error checked below cannot be
  // left over from the other mode.
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    Client client;
    // The right password: a fall-back to it would log in.
    client.Apply(
        {.login = sshd->login(), .password = sshd->password(), .authentication = c.authentication});
    SetKey(client, text, c.passphrase);
    if (blocking) {
      // The blocking call reports the failure as a status built from the error code, with the
      // description set beside it.
      EXPECT_EQ(client.ConnectBlocking(sshd->port()), ErrorStatus(kErrorKeyImport));
      EXPECT_EQ(TakeErrorDescription(), kImportFailed);
    } else {
      // The non-blocking call returns the bare error code already from the connect call itself.
      EXPECT_EQ(client.ConnectNonBlocking(sshd->port()), kErrorKeyImport);
    }
    // Comparing the whole vector also rules out any further text in the event.
    EXPECT_EQ(client.Last(DISPID_EVENT_Connected).texts, (std::vector<std::string>{kImportFailed}));
    EXPECT_EQ(client.com.State(), Disconnected);
    EXPECT_EQ(client.com.LastError(), kErrorKeyImport);
    // sshd logs every password it was given ("Accepted password" or "Failed password").
    EXPECT_EQ(sshd->log().find("password for"), std::string::npos) << sshd->log();
  }
}

// The two authPubkey cases cover a wrong and an empty pass phrase with no other method allowed.
// The two authBoth cases are the ones where a fall-back to the correct password could turn the
// failure into a login.
INSTANTIATE_TEST_SUITE_P(
    Keys, UnusableKey,
    ::testing::Values(UnusableCase{"WrongPassPhrase", "correct horse 43", false, authPubkey},
                      UnusableCase{"NoPassPhrase", "", false, authPubkey},
                      UnusableCase{"WrongPassPhraseUnderBoth", "wrong", false, authBoth},
                      UnusableCase{"DamagedUnderBoth", kKeyFilePassphrase, true, authBoth}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
