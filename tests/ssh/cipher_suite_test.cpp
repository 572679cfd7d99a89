// Cipher and MAC objects against published test vectors, and the properties the packet codec
// relies on: chaining across calls, in-place operation, aliases, keying order.
#include "ssh/cipher_suite.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>

#include "base/crypto_context.h"
#include "bvkSFTP.h"
#include "tests/ssh/hex.h"

namespace bvk {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::FromText;
using testing::ToHex;

// NIST SP 800-38A F.2 plaintext, shared by the AES vectors.
constexpr std::string_view kNistPlaintext =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
constexpr std::string_view kNistIv = "000102030405060708090a0b0c0d0e0f";
constexpr std::string_view kNistAes256Key =
    "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
constexpr std::string_view kNistAes256Cipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b";

// Turns an ECB vector into a CBC one: with a zero IV, feeding P[i] xor C[i-1] makes CBC
// produce exactly the ECB ciphertext blocks, so the published ECB answer checks the chaining.
Bytes ChainedPlaintext(const Bytes& plain, const Bytes& ecbCipher, size_t block) {
  // With 8-byte blocks, byte 8 is xored with ciphertext byte 0, byte 9 with byte 1, and so on. CBC
  // xors the same ciphertext in again, which cancels it, so the block cipher sees the original
  // plaintext block. The first block stays as it is because the zero IV adds nothing.
  Bytes chained = plain;
  for (size_t i = block; i < chained.size(); ++i) chained[i] ^= ecbCipher[i - block];
  return chained;
}

// One known answer for CreateCipher(name). No padding is involved, so plain and cipher have the
// same length, a whole number of blocks.
struct CipherVector {
  const char* name;
  Bytes key;
  Bytes iv;
  Bytes plain;
  Bytes cipher;
};

// Names that stand for the same algorithm share one set of bytes, so an alias wired to another key
// size or cipher fails against the published answer. Vectors published for ECB go through
// ChainedPlaintext with a zero IV; the others are used as they are.
std::vector<CipherVector> CipherVectors() {
  const Bytes nistPlain = FromHex(kNistPlaintext);
  const Bytes nistIv = FromHex(kNistIv);
  const Bytes aes256Key = FromHex(kNistAes256Key);
  const Bytes aes256Cipher = FromHex(kNistAes256Cipher);
  const Bytes aes128Key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes aes128Cipher = FromHex(
      "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");
  const Bytes aes192Key = FromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
  const Bytes aes192Cipher = FromHex(
      "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
      "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd");
  // NIST SP 800-67 Triple-DES example (its plaintext carries the well-known "qufck").
  const Bytes tdesKey = FromHex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");
  const Bytes tdesPlain = FromText("The qufck brown fox jump");
  const Bytes tdesCipher = FromHex("A826FD8CE53B855F CCE21C8112256FE6 68D5C05DD9B6B900");
  // FIPS 81 DES CBC example.
  const Bytes desKey = FromHex("0123456789abcdef");
  const Bytes desIv = FromHex("1234567890abcdef");
  const Bytes desPlain = FromText("Now is the time for all ");
  const Bytes desCipher = FromHex("e5c7cdde872bf27c 43e934008c389c0f 683788499a7c05f6");
  // Blowfish CBC example of the reference implementation's test set.
  const Bytes bfKey = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const Bytes bfIv = FromHex("FEDCBA9876543210");
  const Bytes bfPlain = FromHex("37363534333231204E6F77206973207468652074696D6520666F722000000000");
  const Bytes bfCipher =
      FromHex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  // RFC 2144 B.1 CAST-128 with a 128-bit key, one block repeated through the chain.
  const Bytes castKey = FromHex("0123456712345678234567893456789A");
  const Bytes castBlock = FromHex("0123456789ABCDEF");
  const Bytes castEcb = FromHex("238B4FE5847E44B2");
  // The 8-byte block is doubled to 16 bytes so that there is a chain to test. After
  // ChainedPlaintext, the second block is castBlock xor castEcb, and both blocks must encrypt to
  // castEcb.
  Bytes castPlain = castBlock;
  castPlain.insert(castPlain.end(), castBlock.begin(), castBlock.end());
  Bytes castCipher = castEcb;
  castCipher.insert(castCipher.end(), castEcb.begin(), castEcb.end());
  const Bytes zeroIv8(8, 0);

  return {
      {"aes128-cbc", aes128Key, nistIv, nistPlain, aes128Cipher},
      {"rijndael128-cbc", aes128Key, nistIv, nistPlain, aes128Cipher},
      {"aes192-cbc", aes192Key, nistIv, nistPlain, aes192Cipher},
      {"rijndael192-cbc", aes192Key, nistIv, nistPlain, aes192Cipher},
      {"aes256-cbc", aes256Key, nistIv, nistPlain, aes256Cipher},
      {"rijndael256-cbc", aes256Key, nistIv, nistPlain, aes256Cipher},
      {"rijndael-cbc@lysator.liu.se", aes256Key, nistIv, nistPlain, aes256Cipher},
      {"3des-cbc", tdesKey, zeroIv8, ChainedPlaintext(tdesPlain, tdesCipher, 8), tdesCipher},
      {"des-cbc", desKey, desIv, desPlain, desCipher},
      {"user@example.com", desKey, desIv, desPlain, desCipher},
      {"blowfish-cbc", bfKey, bfIv, bfPlain, bfCipher},
      {"cast128-cbc", castKey, zeroIv8, ChainedPlaintext(castPlain, castCipher, 8), castCipher},
  };
}

// Creates a cipher and gives it key and IV in the chosen order. Returns null when the name is
// unknown or the key is refused, which callers must check. SetKey and SetIV receive bare pointers,
// so the vector has to supply as many bytes as the cipher reads.
std::unique_ptr<SshCipher> Keyed(const CipherVector& v, bool ivFirst) {
  auto cipher = CreateCipher(v.name);
  if (!cipher) return nullptr;
  if (ivFirst) cipher->SetIV(v.iv.data());
  if (!cipher->SetKey(v.key.data())) return nullptr;
  // An IV set after the key must take effect just as one set before it; callers may use either
  // order.
  if (!ivFirst) cipher->SetIV(v.iv.data());
  return cipher;
}

TEST(CipherSuite, PublishedVectorsEncryptAndDecrypt) {
  for (const CipherVector& v : CipherVectors()) {
    for (bool ivFirst : {true, false}) {
      SCOPED_TRACE(std::string(v.name) + (ivFirst ? " iv first" : " key first"));
      // Two objects are needed because each carries its own chain: after encrypting, the
      // encryptor's state is no longer at the IV.
      auto encryptor = Keyed(v, ivFirst);
      auto decryptor = Keyed(v, ivFirst);
      ASSERT_TRUE(encryptor && decryptor);
      // SetKey is told no length, so this checks that the vector's key has exactly the size the
      // cipher claims to read.
      ASSERT_EQ(encryptor->KeyLength(), v.key.size());
      Bytes out(v.plain.size());
      ASSERT_TRUE(encryptor->Encrypt(out.data(), v.plain.data(), out.size()));
      EXPECT_EQ(ToHex(out), ToHex(v.cipher));
      Bytes back(out.size());
      ASSERT_TRUE(decryptor->Decrypt(back.data(), out.data(), back.size()));
      EXPECT_EQ(ToHex(back), ToHex(v.plain));
    }
  }
}

// The codec decrypts a packet's first block, later the rest, and later the next packet, all
// in place: the chain must run on across calls exactly as over one concatenated call.
TEST(CipherSuite, ChainingContinuesAcrossCallsInPlace) {
  for (const CipherVector& v : CipherVectors()) {
    SCOPED_TRACE(v.name);
    auto encryptor = Keyed(v, true);
    auto decryptor = Keyed(v, true);
    ASSERT_TRUE(encryptor && decryptor);
    const uint32_t block = encryptor->BlockSize();
    Bytes data = v.plain;
    // One call per block, in place: for the 64-byte AES vectors, four calls at 0, 16, 32 and 48.
    // The result must equal what the published vector gives for a single run.
    for (size_t at = 0; at < data.size(); at += block) {
      ASSERT_TRUE(encryptor->Encrypt(data.data() + at, data.data() + at, block));
    }
    EXPECT_EQ(ToHex(data), ToHex(v.cipher));
    // Decrypt as one block, then everything else in one call.
    ASSERT_TRUE(decryptor->Decrypt(data.data(), data.data(), block));
    // For AES this is the remaining 48 bytes. Its first block can be recovered only if the object
    // kept the ciphertext of the block before, which the in-place call above has already
    // overwritten.
    ASSERT_TRUE(decryptor->Decrypt(data.data() + block, data.data() + block,
                                   static_cast<uint32_t>(data.size()) - block));
    EXPECT_EQ(ToHex(data), ToHex(v.plain));
  }
}

TEST(CipherSuite, AesAliasesEncryptIdentically) {
  const Bytes key = FromHex(kNistAes256Key);
  const Bytes iv = FromHex(kNistIv);
  const Bytes plain = FromHex(kNistPlaintext);
  std::vector<std::string> results;
  for (const char* name : {"aes256-cbc", "rijndael256-cbc", "rijndael-cbc@lysator.liu.se"}) {
    auto cipher = CreateCipher(name);
    ASSERT_TRUE(cipher) << name;
    // These aliases report the name they were asked for, not a common one. NamesAndSizes has a
    // case where the reported name differs.
    EXPECT_EQ(cipher->Name(), name);
    cipher->SetIV(iv.data());
    ASSERT_TRUE(cipher->SetKey(key.data()));
    // Two packets' worth through one object: the second continues the first one's chain.
    Bytes out(plain.size());
    ASSERT_TRUE(cipher->Encrypt(out.data(), plain.data(), 32));
    ASSERT_TRUE(cipher->Encrypt(out.data() + 32, plain.data() + 32, 32));
    results.push_back(ToHex(out));
  }
  // The constant contains spaces; the trip through FromHex and ToHex brings it to the same
  // spelling as the results.
  EXPECT_EQ(results[0], ToHex(FromHex(kNistAes256Cipher)));
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

TEST(CipherSuite, NamesAndSizes) {
  struct Row {
    const char* name;
    const char* reported;
    uint32_t block;
    uint32_t key;
  };
  const Row rows[] = {
      {"none", "none", 8, 0},
      {"3des-cbc", "3des-cbc", 8, 24},
      {"blowfish-cbc", "blowfish-cbc", 8, 16},
      {"aes128-cbc", "aes128-cbc", 16, 16},
      {"aes192-cbc", "aes192-cbc", 16, 24},
      {"aes256-cbc", "aes256-cbc", 16, 32},
      {"rijndael128-cbc", "rijndael128-cbc", 16, 16},
      {"rijndael192-cbc", "rijndael192-cbc", 16, 24},
      {"rijndael256-cbc", "rijndael256-cbc", 16, 32},
      {"rijndael-cbc@lysator.liu.se", "rijndael-cbc@lysator.liu.se", 16, 32},
      {"des-cbc", "des-cbc", 8, 8},
      {"user@example.com", "des-cbc", 8, 8},
      {"cast128-cbc", "cast128-cbc", 8, 16},
      {"aes128-ctr", "aes128-ctr", 16, 16},
      {"aes192-ctr", "aes192-ctr", 16, 24},
      {"aes256-ctr", "aes256-ctr", 16, 32},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto cipher = CreateCipher(row.name);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->Name(), row.reported);
    EXPECT_EQ(cipher->BlockSize(), row.block);
    EXPECT_EQ(cipher->KeyLength(), row.key);
    // No tag means that integrity has to come from a separate MAC, unlike the AEAD ciphers below.
    EXPECT_EQ(cipher->TagLength(), 0u);
  }
  // The AEAD ciphers: padding unit, key material and tag.
  struct AeadRow {
    const char* name;
    // For chacha20-poly1305 the 64 key bytes are two 32-byte keys, and the IV length is zero
    // because the packet sequence number serves as the nonce. Its block of 8 is just the unit that
    // packets are padded to.
    uint32_t block, key, iv;
  };
  for (const AeadRow& row : {AeadRow{"aes128-gcm@openssh.com", 16, 16, 12},
                             AeadRow{"aes256-gcm@openssh.com", 16, 32, 12},
                             AeadRow{"chacha20-poly1305@openssh.com", 8, 64, 0}}) {
    SCOPED_TRACE(row.name);
    auto cipher = CreateCipher(row.name);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->Name(), row.name);
    EXPECT_EQ(cipher->BlockSize(), row.block);
    EXPECT_EQ(cipher->KeyLength(), row.key);
    EXPECT_EQ(cipher->IvLength(), row.iv);
    EXPECT_EQ(cipher->TagLength(), 16u);
  }
  // Names are matched exactly: another case, a trailing space, an added suffix, a shortened name
  // or the name of a MAC gives null rather than a near match.
  for (const char* unknown : {"", "AES128-CBC", "aes128-cbc ", "aes128-ctr-x", "aes128", "arcfour",
                              "aes192-gcm@openssh.com", "hmac-sha1"}) {
    EXPECT_EQ(CreateCipher(unknown), nullptr) << '"' << unknown << '"';
  }
}

// This cipher works without SetKey, in contrast to the keyed ones, which refuse until they have a
// key. Both separate buffers and in-place use are covered.
TEST(CipherSuite, NoneCipherCopies) {
  auto cipher = CreateCipher("none");
  ASSERT_TRUE(cipher);
  const Bytes plain = FromText("abcdefgh12345678");
  Bytes out(plain.size());
  EXPECT_TRUE(cipher->Encrypt(out.data(), plain.data(), out.size()));
  EXPECT_EQ(out, plain);
  EXPECT_TRUE(cipher->Decrypt(out.data(), out.data(), out.size()));
  EXPECT_EQ(out, plain);
}

TEST(CipherSuite, RefusesUnkeyedUseAndPartialBlocks) {
  auto cipher = CreateCipher("aes128-cbc");
  ASSERT_TRUE(cipher);
  Bytes data(32, 0x5a);
  // A full block is used here, so the missing key is the sole reason for the refusal.
  EXPECT_FALSE(cipher->Encrypt(data.data(), data.data(), 16));
  EXPECT_FALSE(cipher->Decrypt(data.data(), data.data(), 16));
  const Bytes key(16, 1);
  ASSERT_TRUE(cipher->SetKey(key.data()));
  // With the key set, 15 and 17 fail because they are no multiple of the 16-byte block. Zero is a
  // multiple and succeeds without doing anything, and 32 is two blocks.
  EXPECT_FALSE(cipher->Encrypt(data.data(), data.data(), 15));
  EXPECT_FALSE(cipher->Decrypt(data.data(), data.data(), 17));
  EXPECT_TRUE(cipher->Encrypt(data.data(), data.data(), 0));
  EXPECT_TRUE(cipher->Encrypt(data.data(), data.data(), 32));
}

// A null IV is all zeros, and a new IV restarts the chain while the key stays.
TEST(CipherSuite, SetIvRestartsTheChain) {
  const Bytes key = FromHex(kNistAes256Key);
  const Bytes plain = FromHex(kNistPlaintext);
  const Bytes zeros(16, 0);
  auto withZeroIv = CreateCipher("aes256-cbc");
  auto withNullIv = CreateCipher("aes256-cbc");
  ASSERT_TRUE(withZeroIv && withNullIv);
  withZeroIv->SetIV(zeros.data());
  withNullIv->SetIV(nullptr);
  ASSERT_TRUE(withZeroIv->SetKey(key.data()));
  ASSERT_TRUE(withNullIv->SetKey(key.data()));
  Bytes a(16), b(16);
  ASSERT_TRUE(withZeroIv->Encrypt(a.data(), plain.data(), 16));
  ASSERT_TRUE(withNullIv->Encrypt(b.data(), plain.data(), 16));
  EXPECT_EQ(a, b);

  const Bytes iv = FromHex(kNistIv);
  // The object has already encrypted one block. The published ciphertext can come out only if that
  // block's chain is dropped and the key set earlier is still in force.
  withZeroIv->SetIV(iv.data());
  Bytes out(plain.size());
  ASSERT_TRUE(withZeroIv->Encrypt(out.data(), plain.data(), out.size()));
  EXPECT_EQ(ToHex(out), ToHex(FromHex(kNistAes256Cipher)));
}

// Checks the whole table, refusals included: a value missing from a row must be refused. "none"
// and the unknown twofish256-ctr have empty rows, so not even encAny lets them through, and
// chacha20-poly1305 passes under encAny alone.
TEST(CipherSuite, EncryptionPropertyPermitsCiphers) {
  // Per cipher, the Encryption values (0..9) that permit it.
  struct Row {
    const char* name;
    std::vector<int> permitted;
  };
  const Row rows[] = {
      {"aes192-cbc", {encAny, encAES, encAES192}},
      {"3des-cbc", {encAny, enc3DES}},
      {"blowfish-cbc", {encAny, encBLOWFISH}},
      {"aes128-cbc", {encAny, encAES, encAES128}},
      {"aes256-cbc", {encAny, encAES, encAES256}},
      {"rijndael128-cbc", {encAny, encAES, encAES128}},
      {"rijndael192-cbc", {encAny, encAES, encAES192}},
      {"rijndael256-cbc", {encAny, encAES, encAES256}},
      {"rijndael-cbc@lysator.liu.se", {encAny, encAES, encAES256}},
      {"des-cbc", {encAny, encDES}},
      {"user@example.com", {encAny, encDES}},
      {"cast128-cbc", {encAny, encCAST128}},
      {"none", {}},
      {"aes128-gcm@openssh.com", {encAny, encAES, encAES128}},
      {"aes256-gcm@openssh.com", {encAny, encAES, encAES256}},
      {"chacha20-poly1305@openssh.com", {encAny}},
      {"aes128-ctr", {encAny, encAES, encAES128}},
      {"aes192-ctr", {encAny, encAES, encAES192}},
      {"aes256-ctr", {encAny, encAES, encAES256}},
      {"twofish256-ctr", {}},
  };
  for (const Row& row : rows) {
    // -1 lies below the valid values and must permit nothing, not even for ciphers that encAny
    // accepts.
    for (int value = -1; value <= 9; ++value) {
      bool expected =
          std::find(row.permitted.begin(), row.permitted.end(), value) != row.permitted.end();
      EXPECT_EQ(CipherPermitted(row.name, value), expected) << row.name << " with " << value;
    }
  }
}

// RFC 2202 vectors. Compute puts the sequence number in front of the data, so each vector's
// first four bytes travel as the sequence number: this also checks its big-endian order.
struct MacVector {
  // The message is the complete text of the vector; the test splits it into sequence number and
  // data. The digest is the full-length MAC in hex.
  const char* name;
  Bytes key;
  Bytes message;
  const char* digest;
};

std::vector<MacVector> MacVectors() {
  return {
      {"hmac-sha1", Bytes(20, 0x0b), FromText("Hi There"),
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"hmac-sha1", Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"hmac-sha1", Bytes(20, 0x0c), FromText("Test With Truncation"),
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {"hmac-md5", Bytes(16, 0x0b), FromText("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {"hmac-md5", Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
      {"hmac-md5", Bytes(16, 0x0c), FromText("Test With Truncation"),
       "56461ef2342edc00f9bab995690efd4c"},
  };
}

// Reads the first four bytes big-endian: "Hi There" begins 48 69 20 54 and gives 0x48692054. The
// input must have at least four bytes, as no length is checked.
uint32_t LeadingUint32(const Bytes& bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

TEST(CipherSuite, HmacPublishedVectors) {
  for (const MacVector& v : MacVectors()) {
    SCOPED_TRACE(std::string(v.name) + " " + v.digest);
    auto mac = CreateMac(v.name);
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->Name(), v.name);
    EXPECT_EQ(mac->KeyLength(), v.key.size());
    EXPECT_FALSE(mac->EncryptThenMac());
    ASSERT_TRUE(mac->SetKey(v.key.data()));
    const uint32_t sequence = LeadingUint32(v.message);
    const uint8_t* rest = v.message.data() + 4;
    // For "Hi There" this leaves the four bytes "here"; with the sequence number in front, the MAC
    // sees the whole message again.
    const auto restLength = static_cast<uint32_t>(v.message.size() - 4);
    // Twice: the second computation restarts from the key, not from the first one's state.
    for (int round = 0; round < 2; ++round) {
      const uint8_t* out = mac->Compute(sequence, rest, restLength);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(ToHex(out, mac->MacLength()), v.digest);
    }
    Bytes expected = FromHex(v.digest);
    EXPECT_TRUE(mac->Verify(sequence, rest, restLength, expected.data()));
    // The flipped bit is in the last byte, so a comparison that stops short of the end of the
    // digest would be noticed.
    expected.back() ^= 1;
    EXPECT_FALSE(mac->Verify(sequence, rest, restLength, expected.data()));
    // The digest is right but the sequence number is one too high. Verification must fail, since
    // this is what ties a MAC to its packet's position in the stream.
    EXPECT_FALSE(mac->Verify(sequence + 1, rest, restLength, FromHex(v.digest).data()));
  }
}

// "none" is a real object with an empty name and zero lengths, not a null pointer. The -etm@
// variants have the same sizes as their plain counterparts and differ in EncryptThenMac.
TEST(CipherSuite, MacLengthsAndNone) {
  struct Row {
    const char* name;
    const char* reported;
    uint32_t key;
    uint32_t mac;
  };
  for (const Row& row :
       {Row{"hmac-sha1", "hmac-sha1", 20, 20}, Row{"hmac-md5", "hmac-md5", 16, 16},
        Row{"none", "", 0, 0}, Row{"hmac-sha2-256", "hmac-sha2-256", 32, 32},
        Row{"hmac-sha2-512", "hmac-sha2-512", 64, 64},
        Row{"hmac-sha1-etm@openssh.com", "hmac-sha1-etm@openssh.com", 20, 20},
        Row{"hmac-sha2-256-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", 32, 32},
        Row{"hmac-sha2-512-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", 64, 64}}) {
    auto mac = CreateMac(row.name);
    ASSERT_TRUE(mac) << row.name;
    EXPECT_EQ(mac->Name(), row.reported);
    EXPECT_EQ(mac->KeyLength(), row.key);
    EXPECT_EQ(mac->MacLength(), row.mac);
    EXPECT_EQ(mac->EncryptThenMac(), std::string_view(row.name).find("-etm@") != std::string::npos)
        << row.name;
  }
  // The empty string is refused even though it is what the "none" object reports as its name, so
  // Name() cannot always be fed back into CreateMac.
  for (const char* unknown :
       {"", "hmac-sha1-96", "HMAC-SHA1", "hmac-sha2-384", "hmac-sha1 ", "umac-64@openssh.com"}) {
    EXPECT_EQ(CreateMac(unknown), nullptr) << '"' << unknown << '"';
  }
  const uint8_t data[8] = {};
  // "none" has no digest to return, so a null result from Compute does not by itself mean that a
  // key is missing.
  EXPECT_EQ(CreateMac("none")->Compute(0, data, sizeof data), nullptr);
}

// Follows one object through its states: no key, keyed, and key released again by SetKey(nullptr).
// Compute returns null in the first and the last.
TEST(CipherSuite, MacWithoutKeyComputesNothing) {
  auto mac = CreateMac("hmac-sha1");
  ASSERT_TRUE(mac);
  const uint8_t data[8] = {};
  EXPECT_EQ(mac->Compute(0, data, sizeof data), nullptr);
  const Bytes key(20, 7);
  ASSERT_TRUE(mac->SetKey(key.data()));
  EXPECT_NE(mac->Compute(0, data, sizeof data), nullptr);
  ASSERT_TRUE(mac->SetKey(nullptr));  // releases the key
  EXPECT_EQ(mac->Compute(0, data, sizeof data), nullptr);
  // Without a key, Verify has to answer before it looks at the digest: the array passed here has 8
  // bytes, fewer than the 20 of an hmac-sha1 digest.
  EXPECT_FALSE(mac->Verify(0, data, sizeof data, data));
}

// Legacy servers key hmac-sha1 with 16 bytes: whatever follows them in the derived key plays
// no part, and the MAC stays 20 bytes long.
TEST(CipherSuite, LegacyHmacSha1UsesSixteenKeyBytes) {
  Bytes keyA(20, 0x0b);
  Bytes keyB = keyA;
  // Bytes 16 and 19 are the first and the last of the four beyond the sixteen that count, so keyA
  // and keyB agree in the part that matters.
  keyB[16] = keyB[19] = 0xee;
  auto legacyA = CreateMac("hmac-sha1");
  auto legacyB = CreateMac("hmac-sha1");
  auto full = CreateMac("hmac-sha1");
  // The shorter length is set before SetKey, which receives only a pointer and cannot tell how
  // many bytes to use.
  legacyA->SetKeyLength(16);
  legacyB->SetKeyLength(16);
  ASSERT_TRUE(legacyA->SetKey(keyA.data()) && legacyB->SetKey(keyB.data()) &&
              full->SetKey(keyA.data()));
  const Bytes message = FromText("Hi There");
  // The message has eight bytes: four travel as the sequence number and four as data.
  const std::string a = ToHex(legacyA->Compute(LeadingUint32(message), message.data() + 4, 4), 20);
  const std::string b = ToHex(legacyB->Compute(LeadingUint32(message), message.data() + 4, 4), 20);
  EXPECT_EQ(legacyA->MacLength(), 20u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, "b617318655057264e28bc0b6fb378c8ef146be00");  // the 20-byte key's answer
  // The control: an object left at its default length still uses all 20 bytes and gives the
  // published digest.
  EXPECT_EQ(ToHex(full->Compute(LeadingUint32(message), message.data() + 4, 4), 20),
            "b617318655057264e28bc0b6fb378c8ef146be00");
}

}  // namespace
}  // namespace bvk

namespace bvk {
namespace {

// Blowfish, CAST-128 and single DES come from the legacy provider of the component's own
// library context; the host process's default context stays as its configuration made it
// (Debian's loads no legacy provider), so the component changes nothing for the host's own
// use of the library.
TEST(CipherSuite, LegacyCiphersComeFromTheOwnContextOnly) {
  for (const char* name : {"blowfish-cbc", "cast128-cbc", "des-cbc", "3des-cbc"}) {
    SCOPED_TRACE(name);
    auto cipher = CreateCipher(name);
    ASSERT_TRUE(cipher);
    // 32 bytes cover the longest key needed here, the 24 bytes of 3des-cbc. The same bytes also
    // serve as the IV, of which 8 are used.
    const Bytes key(32, 0x42);
    cipher->SetIV(key.data());
    ASSERT_TRUE(cipher->SetKey(key.data()));
    Bytes block(8, 0x17);
    EXPECT_TRUE(cipher->Encrypt(block.data(), block.data(), 8));
    // The block was encrypted in place, so a changed content shows that the cipher really ran and
    // did not merely report success.
    EXPECT_NE(block, Bytes(8, 0x17));
  }
  // A null context means the default one in OpenSSL, so with a null here the next check would ask
  // the host's context instead of the component's own.
  ASSERT_NE(CryptoContext(), nullptr);
  EXPECT_TRUE(OSSL_PROVIDER_available(CryptoContext(), "legacy"));
  EXPECT_FALSE(OSSL_PROVIDER_available(nullptr, "legacy"));
  // A failed fetch returns null, the expected result here. EVP_CIPHER_free accepts null, so no
  // branch is needed.
  EVP_CIPHER* hostBlowfish = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
  EXPECT_EQ(hostBlowfish, nullptr);
  EVP_CIPHER_free(hostBlowfish);
  // The host's default context still works as before.
  EVP_CIPHER* hostAes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EXPECT_NE(hostAes, nullptr);
  EVP_CIPHER_free(hostAes);
}

}  // namespace
}  // namespace bvk
