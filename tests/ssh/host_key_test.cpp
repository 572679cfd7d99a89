/*
 * Checks the key objects for RSA and DSS against OpenSSL and ssh-keygen. A peer key supplies
 * private PEM text and a public line; the private side is loaded with LoadUserKey from several
 * encodings, the public side with CreateHostKey followed by ReadPublic. What the objects sign is
 * verified by the library, and what the library signs is verified by the objects, so a mistake
 * made alike in signing and verifying still shows. Verify is expected to give 1 for a valid
 * signature, 0 for one that does not match and -1 for input it refuses.
 */
#include "ssh/host_key.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <string>

#include "ssh/user_key.h"
#include "tests/ssh/kex_test_tools.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_keys.h"
#include "tests/support/peer_process.h"

namespace bvk {
namespace {

using test::PeerKey;
using test::PeerKeyType;

// A failed command is recorded as a test failure, but the function still returns whatever was
// printed, so the caller carries on. The command gets 30 seconds.
std::string RunTool(const std::vector<std::string>& argv, const std::string& input = {}) {
  test::CommandResult result = test::RunCommand(argv, test::milliseconds(30000), input);
  EXPECT_TRUE(result.ok()) << result.Describe();
  return result.output;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The own form of a PEM key, written from the library's view of its components.
std::string OwnForm(const PeerKey& key) {
  PkeyPtr pkey = test::ReadPemKey(key.privatePem);
  EXPECT_NE(pkey, nullptr);
  if (pkey == nullptr) return {};
  ByteBuffer out;
  // The library's bytes are a bare big-endian magnitude. They go through a BIGNUM because an mpint
  // is signed: a number whose top bit is set needs a zero byte in front, which PutMpint takes care
  // of.
  auto putNumber = [&](const char* name) {
    std::string magnitude = test::BigNumParam(pkey.get(), name);
    BnPtr value(BN_bin2bn(reinterpret_cast<const unsigned char*>(magnitude.data()),
                                static_cast<int>(magnitude.size()), nullptr));
    out.PutMpint(value.get());
  };
  // The order of the numbers is the format: n comes before e here, while the public blobs built
  // further down put e before n. Then follow d, the two primes, their exponents and the
  // coefficient.
  if (key.type == PeerKeyType::Rsa) {
    out.PutString("ssh-rsa");
    for (const char* name :
         {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
          OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
          OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
      putNumber(name);
    }
  } else {
    out.PutString("ssh-dss");
    // Parameters p, q and g first, then the public number and the private one last.
    for (const char* name : {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G,
                             OSSL_PKEY_PARAM_PUB_KEY, OSSL_PKEY_PARAM_PRIV_KEY}) {
      putNumber(name);
    }
  }
  return std::string(out.View());
}

TEST(FingerprintTest, MatchesSshKeygen) {
  for (PeerKeyType type : {PeerKeyType::Rsa, PeerKeyType::Dss}) {
    const PeerKey& key = test::SharedHostKey(type);
    ASSERT_FALSE(key.md5.empty());
    std::string fingerprint = Fingerprint(test::BlobOfPublicLine(key.publicLine));
    EXPECT_EQ(fingerprint, key.md5);
    // The 16 bytes of an MD5 digest as two hex digits each make 32 characters, and the 15 colons
    // between them bring it to 47.
    EXPECT_EQ(fingerprint.size(), 47u);
  }
}

enum class Form { Pem, Pkcs8, Own };

struct FormCase {
  const char* label;
  PeerKeyType type;
  Form form;
};
using ::bvk::test::PrintTo;

// Runs one test body over each pairing of key type and encoding. KeyBytes derives each form from
// the same PEM key, so every form must lead to the same public blob and to equal key objects.
class UserKeyFormTest : public ::testing::TestWithParam<FormCase> {
 protected:
  std::string KeyBytes(const PeerKey& key) const {
    switch (GetParam().form) {
      case Form::Pem:
        return key.privatePem;
      case Form::Pkcs8:
        return RunTool({"openssl", "pkcs8", "-topk8", "-nocrypt"}, key.privatePem);
      case Form::Own:
        return OwnForm(key);
    }
    return {};
  }
};

TEST_P(UserKeyFormTest, SignsWhatTheLibraryVerifies) {
  const PeerKey& peerKey = test::SharedClientKey(GetParam().type);
  std::string bytes = KeyBytes(peerKey);
  // Makes sure that openssl really converted the key; the traditional form would load as well and
  // the case would then test nothing new.
  if (GetParam().form == Form::Pkcs8) {
    ASSERT_NE(bytes.find("BEGIN PRIVATE KEY"), std::string::npos);
  }
  std::unique_ptr<HostKey> key = LoadUserKey(bytes);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->HasPrivateKey());
  bool rsa = GetParam().type == PeerKeyType::Rsa;
  EXPECT_EQ(key->Name(), rsa ? "ssh-rsa" : "ssh-dss");
  EXPECT_EQ(key->PublicBlob(), test::BlobOfPublicLine(peerKey.publicLine));

  PkeyPtr library = test::ReadPemKey(peerKey.privatePem);
  // The length is given because the data begins with zero bytes, at which a plain C string would
  // end: 4 bytes plus 30 characters of text.
  const std::string data("\0\0\0\x14session identifier and request", 34);
  std::string signature;
  ASSERT_TRUE(key->Sign(data, 0, signature));
  ByteBuffer reader;
  reader.Append(signature);
  std::string name;
  std::string body;
  ASSERT_TRUE(reader.GetString(name));
  ASSERT_TRUE(reader.GetString(body));
  // The signature consists of exactly two strings, the type name and the body, with nothing after
  // them.
  EXPECT_EQ(reader.Length(), 0u);
  EXPECT_EQ(name, key->Name());
  if (rsa) {
    // An RSA signature is as long as the modulus, leading zeros included.
    EXPECT_EQ(body.size(), static_cast<size_t>(EVP_PKEY_get_size(library.get())));
    EXPECT_TRUE(test::LibraryVerify(library.get(), body, data));
  } else {
    // The body is r and s, 20 bytes each, without any framing. The library expects DER, hence the
    // conversion before it verifies.
    ASSERT_EQ(body.size(), 40u);
    EXPECT_TRUE(test::LibraryVerify(library.get(), test::BareDssToDer(body), data));
  }

  // The raw flag leaves RSA alone and makes DSS signatures the bare 40 bytes.
  std::string raw;
  ASSERT_TRUE(key->Sign(data, HostKey::kSignRawDss, raw));
  if (rsa) {
    EXPECT_EQ(raw.size(), signature.size());
  } else {
    ASSERT_EQ(raw.size(), 40u);
    EXPECT_TRUE(test::LibraryVerify(library.get(), test::BareDssToDer(raw), data));
  }

  // The same key read in its other forms is equal to this one; the other type's key is not.
  std::unique_ptr<HostKey> pem = LoadUserKey(peerKey.privatePem);
  ASSERT_NE(pem, nullptr);
  EXPECT_TRUE(key->Equals(*pem));
  std::unique_ptr<HostKey> other =
      LoadUserKey(test::SharedClientKey(rsa ? PeerKeyType::Dss : PeerKeyType::Rsa).privatePem);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(key->Equals(*other));
  // A key built from the public blob alone equals the full one, so Equals does not depend on the
  // private part. Signing with it must fail.
  std::unique_ptr<HostKey> publicOnly = CreateHostKey(key->Name());
  ASSERT_TRUE(publicOnly->ReadPublic(key->PublicBlob()));
  EXPECT_TRUE(publicOnly->Equals(*key));
  EXPECT_FALSE(publicOnly->Sign(data, 0, raw));
}

INSTANTIATE_TEST_SUITE_P(Forms, UserKeyFormTest,
                         ::testing::Values(FormCase{"RsaPem", PeerKeyType::Rsa, Form::Pem},
                                           FormCase{"DssPem", PeerKeyType::Dss, Form::Pem},
                                           FormCase{"RsaPkcs8", PeerKeyType::Rsa, Form::Pkcs8},
                                           FormCase{"DssPkcs8", PeerKeyType::Dss, Form::Pkcs8},
                                           FormCase{"RsaOwn", PeerKeyType::Rsa, Form::Own},
                                           FormCase{"DssOwn", PeerKeyType::Dss, Form::Own}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(UserKeyTest, BytesWithoutAUsableKey) {
  const PeerKey& rsa = test::SharedClientKey(PeerKeyType::Rsa);
  test::PeerTempDir folder("bvk-kex");
  std::string copy = folder.Path("key");
  // The temporary stream is closed at the end of this statement, so ssh-keygen finds the complete
  // file below.
  std::ofstream(copy) << rsa.privatePem;
  // ssh-keygen refuses a private key file that other users can read.
  chmod(copy.c_str(), 0600);
  RunTool({"ssh-keygen", "-q", "-p", "-P", "", "-N", "", "-f", copy});  // the newer file format
  std::string ownForm = OwnForm(rsa);
  // Well formed up to its type name, which the own form does not support, so it must be refused
  // for the type and not for broken framing.
  ByteBuffer unknownType;
  unknownType.PutString("ssh-ed25519");
  unknownType.PutString(std::string(32, 'k'));
  // Encrypted keys belong here because LoadUserKey is given no pass phrase. The shortened own form
  // loses 10 bytes of its last number, whose length prefix then reaches past the end.
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"Empty", ""},
      {"Garbage", "not a key at all"},
      {"EncryptedPem",
       RunTool({"openssl", "rsa", "-traditional", "-aes128", "-passout", "pass:secret"},
               rsa.privatePem)},
      {"EncryptedPkcs8",
       RunTool({"openssl", "pkcs8", "-topk8", "-passout", "pass:secret"}, rsa.privatePem)},
      {"UnknownOwnType", std::string(unknownType.View())},
      {"TruncatedOwnForm", ownForm.substr(0, ownForm.size() - 10)},
      {"PemCutShort", rsa.privatePem.substr(0, rsa.privatePem.size() / 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadUserKey(c.bytes), nullptr) << c.label;
  // An EC key in the traditional form is read too.
  std::unique_ptr<HostKey> ec =
      LoadUserKey(RunTool({"openssl", "ecparam", "-genkey", "-name", "prime256v1", "-noout"}));
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(ec->Name(), "ecdsa-sha2-nistp256");
  // The newer file format is read, as the same key.
  std::string newer = ReadFile(copy);
  EXPECT_NE(newer.find("OPENSSH PRIVATE KEY"), std::string::npos);
  std::unique_ptr<HostKey> key = LoadUserKey(newer);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->PublicBlob(), test::BlobOfPublicLine(rsa.publicLine));
}

// Signatures from the library itself, checked by the host-key objects.
class HostKeyVerifyTest : public ::testing::Test {
 protected:
  // Type and body are independent on purpose: the tests pair a genuine signature with the wrong
  // name to see it refused.
  static std::string SignatureBlob(std::string_view type, std::string_view body) {
    ByteBuffer out;
    out.PutString(type);
    out.PutString(body);
    return std::string(out.View());
  }
  // Builds an object that knows just the public key, as a client has it when it checks a server.
  static std::unique_ptr<HostKey> PublicKey(const PeerKey& key) {
    std::unique_ptr<HostKey> hostKey = CreateHostKey(test::KeyTypeName(key.type));
    EXPECT_TRUE(hostKey->ReadPublic(test::BlobOfPublicLine(key.publicLine)));
    return hostKey;
  }
  const std::string data_ = "exchange hash stand-in";
};

TEST_F(HostKeyVerifyTest, RsaSignatures) {
  const PeerKey& peerKey = test::SharedHostKey(PeerKeyType::Rsa);
  std::unique_ptr<HostKey> key = PublicKey(peerKey);
  PkeyPtr library = test::ReadPemKey(peerKey.privatePem);
  std::string s = test::LibrarySign(library.get(), data_);
  std::string tampered = s;
  tampered[10] ^= 1;
  // The label decides between 0 and -1: a blob with a wrong name, a trailing byte or no framing is
  // refused with -1. A body one byte too long still parses as a blob and counts as a signature
  // that does not match, 0.
  struct Case {
    const char* label;
    std::string signature;
    int result;
  } cases[] = {
      {"Valid", SignatureBlob("ssh-rsa", s), 1},
      {"Tampered", SignatureBlob("ssh-rsa", tampered), 0},
      {"OtherData", SignatureBlob("ssh-rsa", test::LibrarySign(library.get(), "other")), 0},
      {"WrongName", SignatureBlob("ssh-dss", s), -1},
      {"TrailingByte", SignatureBlob("ssh-rsa", s) + "x", -1},
      {"NoBlob", s, -1},
      {"LongerThanModulus", SignatureBlob("ssh-rsa", "\x01" + s), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key->Verify(c.signature, data_, false), c.result) << c.label;
}

TEST_F(HostKeyVerifyTest, RsaSignatureWithoutLeadingZero) {
  // Some signers drop a leading zero byte of s; such a signature is still valid.
  PkeyPtr library(EVP_RSA_gen(1024));
  ASSERT_NE(library, nullptr);
  std::unique_ptr<RsaHostKey> key = std::make_unique<RsaHostKey>();
  ByteBuffer blob;
  blob.PutString("ssh-rsa");
  for (const char* name : {OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_N}) {
    std::string magnitude = test::BigNumParam(library.get(), name);
    BnPtr value(BN_bin2bn(reinterpret_cast<const unsigned char*>(magnitude.data()),
                                static_cast<int>(magnitude.size()), nullptr));
    blob.PutMpint(value.get());
  }
  ASSERT_TRUE(key->ReadPublic(blob.View()));
  bool found = false;
  // RSA signing of this kind is deterministic, so the data has to change in each round. At least
  // one signature in 256 starts with a zero byte, which makes 20000 rounds ample.
  for (int i = 0; i < 20000 && !found; ++i) {
    std::string data = "data " + std::to_string(i);
    std::string s = test::LibrarySign(library.get(), data);
    if (s[0] != 0) continue;
    found = true;
    EXPECT_EQ(key->Verify(SignatureBlob("ssh-rsa", s.substr(1)), data, false), 1);
  }
  // Without this the test would pass even if no suitable signature had turned up and nothing had
  // been verified.
  EXPECT_TRUE(found);
}

TEST_F(HostKeyVerifyTest, SmallRsaModulusIsRefused) {
  PkeyPtr library(EVP_RSA_gen(512));
  ASSERT_NE(library, nullptr);
  ByteBuffer blob;
  blob.PutString("ssh-rsa");
  for (const char* name : {OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_N}) {
    std::string magnitude = test::BigNumParam(library.get(), name);
    BnPtr value(BN_bin2bn(reinterpret_cast<const unsigned char*>(magnitude.data()),
                                static_cast<int>(magnitude.size()), nullptr));
    blob.PutMpint(value.get());
  }
  RsaHostKey key;
  // A 512-bit key can still be read; the refusal comes from Verify, which answers -1 although the
  // signature is genuine.
  ASSERT_TRUE(key.ReadPublic(blob.View()));
  EXPECT_EQ(
      key.Verify(SignatureBlob("ssh-rsa", test::LibrarySign(library.get(), data_)), data_, false),
      -1);
}

TEST_F(HostKeyVerifyTest, DssSignatures) {
  const PeerKey& peerKey = test::SharedHostKey(PeerKeyType::Dss);
  std::unique_ptr<HostKey> key = PublicKey(peerKey);
  PkeyPtr library = test::ReadPemKey(peerKey.privatePem);
  std::string bare = test::DerToBareDss(test::LibrarySign(library.get(), data_));
  std::string tampered = bare;
  // Byte 30 lies in the second half of the 40 bytes, so the change hits s and leaves r intact.
  tampered[30] ^= 1;
  // The raw flag says which form to expect, and Verify does not guess: a bare signature without
  // the flag and a blob with it are both refused with -1, although the numbers inside are right.
  struct Case {
    const char* label;
    std::string signature;
    bool raw;
    int result;
  } cases[] = {
      {"Blob", SignatureBlob("ssh-dss", bare), false, 1},
      {"Bare", bare, true, 1},
      {"BareWithoutRawFlag", bare, false, -1},
      {"BlobWithRawFlag", SignatureBlob("ssh-dss", bare), true, -1},
      {"Tampered", SignatureBlob("ssh-dss", tampered), false, 0},
      {"ThirtyNineBytes", SignatureBlob("ssh-dss", bare.substr(1)), false, -1},
      {"WrongName", SignatureBlob("ssh-rsa", bare), false, -1},
      {"TrailingByte", SignatureBlob("ssh-dss", bare) + "x", false, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key->Verify(c.signature, data_, c.raw), c.result) << c.label;
}

// The type name inside the blob must match the object, and the blob must end exactly after its
// last number: one byte more or less makes it unreadable.
TEST(HostKeyBlobTest, ReadPublicIsStrict) {
  std::string rsaBlob = test::BlobOfPublicLine(test::SharedHostKey(PeerKeyType::Rsa).publicLine);
  std::string dssBlob = test::BlobOfPublicLine(test::SharedHostKey(PeerKeyType::Dss).publicLine);
  struct Case {
    const char* label;
    const char* type;
    std::string blob;
    bool readable;
  } cases[] = {
      {"Rsa", "ssh-rsa", rsaBlob, true},
      {"Dss", "ssh-dss", dssBlob, true},
      {"RsaAsDss", "ssh-dss", rsaBlob, false},
      {"DssAsRsa", "ssh-rsa", dssBlob, false},
      {"TrailingByte", "ssh-rsa", rsaBlob + "x", false},
      {"Truncated", "ssh-dss", dssBlob.substr(0, dssBlob.size() - 1), false},
      {"Empty", "ssh-rsa", "", false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<HostKey> key = CreateHostKey(c.type);
    EXPECT_EQ(key->ReadPublic(c.blob), c.readable) << c.label;
    if (c.readable) {
      // The blob must come back byte for byte, since fingerprints are computed over these bytes.
      EXPECT_EQ(key->PublicBlob(), c.blob) << c.label;
    }
  }
  // An unsupported type gives null rather than an object that fails later.
  EXPECT_EQ(CreateHostKey("x509v3-sign-rsa"), nullptr);
}

}  // namespace
}  // namespace bvk
