// Private key files made by ssh-keygen, openssl and puttygen in the test itself, read with and
// without their pass phrase, damaged, and signing what the host-key side verifies.
#include "ssh/user_key.h"

#include <gtest/gtest.h>

#include <string>

#include "base/byte_buffer.h"
#include "tests/support/peer_key_files.h"
#include "tests/support/peer_process.h"

namespace bvk {
namespace {

using test::KeyAlgorithm;
using test::KeyFileForm;
using test::KeyFileRecipe;
using test::KeyTool;

std::string BlobOfLine(const std::string& line) {
  ByteBuffer unused;
  size_t space = line.find(' ');
  std::string text = line.substr(space + 1);
  std::string blob(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t padding = text.size() - text.find_last_not_of('=') - 1;
  blob.resize(static_cast<size_t>(n) - padding);
  return blob;
}

// One character of the file's encoded body changed: in the middle, where the private part
// (or, in .ppk, the blobs under the MAC) lies.
std::string Damaged(std::string text) {
  for (size_t i = text.size() / 2; i < text.size(); ++i) {
    char& c = text[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      c = c == 'A' ? 'B' : 'A';
      return text;
    }
  }
  ADD_FAILURE() << "nothing to damage";
  return text;
}

// The DER body of a PEM file, and the file again around a changed body.
std::string PemBody(const std::string& text) {
  size_t begin = text.find('\n', text.find("-----BEGIN")) + 1;
  size_t end = text.find("-----END");
  std::string base64;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] != '\n' && text[i] != '\r') base64 += text[i];
  }
  return BlobOfLine(" " + base64);
}

std::string WithPemBody(const std::string& text, const std::string& der) {
  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                          reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<int>(der.size()));
  base64.resize(static_cast<size_t>(n));
  std::string out = text.substr(0, text.find('\n', text.find("-----BEGIN")) + 1);
  for (size_t i = 0; i < base64.size(); i += 64) out += base64.substr(i, 64) + "\n";
  return out + text.substr(text.find("-----END"));
}

// PKCS#8 holds an Ed25519 key as its bare seed, with nothing to check it by, and its encryption
// has no MAC: a change in the seed, or in the cipher blocks before the last, reads as another
// key. What can be told is damaged is damaged here, the same place every time: a plain file's
// key type (the last byte of the Ed25519 OID 1.3.101.112), and in an encrypted one the cipher
// block before the last, so that the last byte of the padding becomes larger than a block,
// which the CBC padding check refuses whatever the rest decrypts to.
std::string DamagedEd25519Pkcs8(const std::string& text, bool encrypted) {
  std::string der = PemBody(text);
  if (encrypted) {
    // The encrypted data is the last field: its last two 16-byte blocks end the DER.
    if (der.size() < 32) {
      ADD_FAILURE() << "no cipher blocks";
      return text;
    }
    der[der.size() - 17] = static_cast<char>(der[der.size() - 17] ^ 0x20);
  } else {
    const std::string oid("\x06\x03\x2b\x65\x70", 5);
    size_t at = der.find(oid);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no Ed25519 OID";
      return text;
    }
    der[at + 4] = '\x7f';
  }
  return WithPemBody(text, der);
}

class KeyFileTest : public ::testing::TestWithParam<KeyFileRecipe> {
 protected:
  static test::PeerTempDir& Folder() {
    static test::PeerTempDir folder("bvk-keyfiles");
    return folder;
  }
};

TEST_P(KeyFileTest, ReadsWithItsPassPhraseOnly) {
  const KeyFileRecipe& recipe = GetParam();
  test::KeyFile file;
  std::string error;
  ASSERT_TRUE(test::MakeKeyFile(recipe, Folder().path(), &file, &error)) << error;
  std::string blob = BlobOfLine(file.publicLine);
  ASSERT_FALSE(blob.empty()) << file.publicLine;

  std::unique_ptr<HostKey> key = LoadUserKey(file.text, file.passphrase);
  ASSERT_NE(key, nullptr) << file.text.substr(0, 80);
  EXPECT_TRUE(key->HasPrivateKey());
  EXPECT_EQ(key->PublicBlob(), blob);
  EXPECT_EQ(key->Name(), file.publicLine.substr(0, file.publicLine.find(' ')));

  // What it signs verifies with the public key alone.
  const std::string data("\0\0\0\x20session identifier and request", 34);
  std::string signature;
  ASSERT_TRUE(key->Sign(data, 0, signature));
  std::unique_ptr<HostKey> publicOnly = CreateHostKey(key->Name());
  ASSERT_NE(publicOnly, nullptr);
  ASSERT_TRUE(publicOnly->ReadPublic(blob));
  EXPECT_EQ(publicOnly->Verify(signature, data, false), 1);
  EXPECT_EQ(publicOnly->Verify(signature, data + "x", false), 0);

  if (recipe.encrypted) {
    EXPECT_EQ(LoadUserKey(file.text, ""), nullptr) << "no pass phrase";
    EXPECT_EQ(LoadUserKey(file.text, "correct horse 43"), nullptr) << "wrong pass phrase";
  } else {
    // A pass phrase given for a plain key changes nothing.
    EXPECT_NE(LoadUserKey(file.text, "unneeded"), nullptr);
  }
  const bool bareSeed =
      recipe.algorithm == KeyAlgorithm::Ed25519 && recipe.form == KeyFileForm::Pkcs8;
  const std::string damaged =
      bareSeed ? DamagedEd25519Pkcs8(file.text, recipe.encrypted) : Damaged(file.text);
  ASSERT_NE(damaged, file.text);
  EXPECT_EQ(LoadUserKey(damaged, file.passphrase), nullptr) << "damaged";
  EXPECT_EQ(LoadUserKey(file.text.substr(0, file.text.size() / 2), file.passphrase), nullptr)
      << "cut short";
}

// Every form each tool writes for the key types it has, plain and encrypted.
INSTANTIATE_TEST_SUITE_P(
    Files, KeyFileTest,
    ::testing::Values(KeyFileRecipe{"KeygenRsa", KeyTool::SshKeygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::OpenSsh, false},
                      KeyFileRecipe{"KeygenRsaCtr", KeyTool::SshKeygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::OpenSsh, true},
                      KeyFileRecipe{"KeygenRsaGcm", KeyTool::SshKeygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::OpenSshGcm, true},
                      KeyFileRecipe{"KeygenDsaCtr", KeyTool::SshKeygen, KeyAlgorithm::Dsa,
                                    KeyFileForm::OpenSsh, true},
                      KeyFileRecipe{"KeygenRsaPemAes128", KeyTool::SshKeygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::Pem, true},
                      KeyFileRecipe{"KeygenRsaPkcs8", KeyTool::SshKeygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::Pkcs8, true},
                      KeyFileRecipe{"OpensslRsaPkcs8", KeyTool::Openssl, KeyAlgorithm::Rsa,
                                    KeyFileForm::Pkcs8, true},
                      KeyFileRecipe{"OpensslDsaPkcs8", KeyTool::Openssl, KeyAlgorithm::Dsa,
                                    KeyFileForm::Pkcs8, true},
                      KeyFileRecipe{"OpensslRsaPemAes256", KeyTool::Openssl, KeyAlgorithm::Rsa,
                                    KeyFileForm::Pem, true},
                      KeyFileRecipe{"OpensslRsaPemDes3", KeyTool::Openssl, KeyAlgorithm::Rsa,
                                    KeyFileForm::PemDes3, true},
                      KeyFileRecipe{"OpensslDsaPemDes3", KeyTool::Openssl, KeyAlgorithm::Dsa,
                                    KeyFileForm::PemDes3, true},
                      KeyFileRecipe{"PuttygenRsaPpk3", KeyTool::Puttygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::Ppk3, false},
                      KeyFileRecipe{"PuttygenRsaPpk3Argon2", KeyTool::Puttygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::Ppk3, true},
                      KeyFileRecipe{"PuttygenRsaPpk2", KeyTool::Puttygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::Ppk2, false},
                      KeyFileRecipe{"PuttygenRsaPpk2Aes", KeyTool::Puttygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::Ppk2, true},
                      KeyFileRecipe{"PuttygenDsaPpk3Argon2", KeyTool::Puttygen, KeyAlgorithm::Dsa,
                                    KeyFileForm::Ppk3, true},
                      KeyFileRecipe{"PuttygenRsaOpenSsh", KeyTool::Puttygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::OpenSsh, true},
                      KeyFileRecipe{"PuttygenRsaPemDes3", KeyTool::Puttygen, KeyAlgorithm::Rsa,
                                    KeyFileForm::Pem, true},
                      KeyFileRecipe{"KeygenEd25519", KeyTool::SshKeygen, KeyAlgorithm::Ed25519,
                                    KeyFileForm::OpenSsh, false},
                      KeyFileRecipe{"KeygenEd25519Ctr", KeyTool::SshKeygen, KeyAlgorithm::Ed25519,
                                    KeyFileForm::OpenSsh, true},
                      KeyFileRecipe{"KeygenEd25519Gcm", KeyTool::SshKeygen, KeyAlgorithm::Ed25519,
                                    KeyFileForm::OpenSshGcm, true},
                      KeyFileRecipe{"KeygenEcdsa256", KeyTool::SshKeygen, KeyAlgorithm::Ecdsa256,
                                    KeyFileForm::OpenSsh, false},
                      KeyFileRecipe{"KeygenEcdsa384Ctr", KeyTool::SshKeygen, KeyAlgorithm::Ecdsa384,
                                    KeyFileForm::OpenSsh, true},
                      KeyFileRecipe{"KeygenEcdsa521Gcm", KeyTool::SshKeygen, KeyAlgorithm::Ecdsa521,
                                    KeyFileForm::OpenSshGcm, true},
                      KeyFileRecipe{"KeygenEcdsa256PemAes128", KeyTool::SshKeygen,
                                    KeyAlgorithm::Ecdsa256, KeyFileForm::Pem, true},
                      KeyFileRecipe{"KeygenEcdsa384Pkcs8", KeyTool::SshKeygen,
                                    KeyAlgorithm::Ecdsa384, KeyFileForm::Pkcs8, true},
                      KeyFileRecipe{"OpensslEd25519Pkcs8", KeyTool::Openssl, KeyAlgorithm::Ed25519,
                                    KeyFileForm::Pkcs8, true},
                      KeyFileRecipe{"OpensslEd25519Pkcs8Plain", KeyTool::Openssl,
                                    KeyAlgorithm::Ed25519, KeyFileForm::Pkcs8, false},
                      KeyFileRecipe{"OpensslEcdsa521Pkcs8", KeyTool::Openssl,
                                    KeyAlgorithm::Ecdsa521, KeyFileForm::Pkcs8, true},
                      KeyFileRecipe{"OpensslEcdsa256PemAes256", KeyTool::Openssl,
                                    KeyAlgorithm::Ecdsa256, KeyFileForm::Pem, true},
                      KeyFileRecipe{"OpensslEcdsa384PemDes3", KeyTool::Openssl,
                                    KeyAlgorithm::Ecdsa384, KeyFileForm::PemDes3, true},
                      KeyFileRecipe{"PuttygenEd25519Ppk3", KeyTool::Puttygen, KeyAlgorithm::Ed25519,
                                    KeyFileForm::Ppk3, false},
                      KeyFileRecipe{"PuttygenEd25519Ppk3Argon2", KeyTool::Puttygen,
                                    KeyAlgorithm::Ed25519, KeyFileForm::Ppk3, true},
                      KeyFileRecipe{"PuttygenEd25519Ppk2Aes", KeyTool::Puttygen,
                                    KeyAlgorithm::Ed25519, KeyFileForm::Ppk2, true},
                      KeyFileRecipe{"PuttygenEcdsa256Ppk3Argon2", KeyTool::Puttygen,
                                    KeyAlgorithm::Ecdsa256, KeyFileForm::Ppk3, true},
                      KeyFileRecipe{"PuttygenEcdsa521Ppk2", KeyTool::Puttygen,
                                    KeyAlgorithm::Ecdsa521, KeyFileForm::Ppk2, false},
                      KeyFileRecipe{"PuttygenEd25519OpenSsh", KeyTool::Puttygen,
                                    KeyAlgorithm::Ed25519, KeyFileForm::OpenSsh, true},
                      KeyFileRecipe{"PuttygenEcdsa384PemDes3", KeyTool::Puttygen,
                                    KeyAlgorithm::Ecdsa384, KeyFileForm::Pem, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk
