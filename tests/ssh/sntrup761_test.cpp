#include "ssh/sntrup761.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ssh/hex.h"

namespace bvk {
namespace {

std::string Key(const uint8_t* bytes) {
  return testing::ToHex(bytes, kSntrup761SharedSecretLength);
}

// The known-answer check of this code is the exchange with real servers (OpenSSH and tinysshd
// in the integration tests): they encapsulate to our public key and must arrive at our key.
// Here: both directions of our own code agree, and every change of a ciphertext is rejected.
TEST(Sntrup761Test, EncapsulationAndDecapsulationAgree) {
  for (int round = 0; round < 3; ++round) {
    std::string publicKey, secretKey, ciphertext;
    ASSERT_TRUE(Sntrup761KeyGen(publicKey, secretKey));
    ASSERT_EQ(publicKey.size(), kSntrup761PublicKeyLength);
    ASSERT_EQ(secretKey.size(), kSntrup761SecretKeyLength);
    uint8_t sent[32], received[32];
    ASSERT_TRUE(Sntrup761Encapsulate(publicKey, ciphertext, sent));
    ASSERT_EQ(ciphertext.size(), kSntrup761CiphertextLength);
    ASSERT_TRUE(Sntrup761Decapsulate(secretKey, ciphertext, received));
    EXPECT_EQ(Key(received), Key(sent));
  }
}

TEST(Sntrup761Test, ChangedCiphertextsYieldTheRejectionKey) {
  std::string publicKey, secretKey, ciphertext;
  ASSERT_TRUE(Sntrup761KeyGen(publicKey, secretKey));
  uint8_t sent[32];
  ASSERT_TRUE(Sntrup761Encapsulate(publicKey, ciphertext, sent));
  // A byte of the rounded part, its last (partly used) byte, and the confirmation hash.
  for (size_t at : {size_t{0}, size_t{500}, size_t{1006}, size_t{1007}, size_t{1038}}) {
    std::string changed = ciphertext;
    changed[at] ^= 0x01;
    uint8_t first[32], second[32];
    ASSERT_TRUE(Sntrup761Decapsulate(secretKey, changed, first)) << at;
    ASSERT_TRUE(Sntrup761Decapsulate(secretKey, changed, second)) << at;
    EXPECT_NE(Key(first), Key(sent)) << at;
    EXPECT_EQ(Key(first), Key(second)) << at;  // implicit rejection is deterministic
  }
  uint8_t out[32];
  EXPECT_FALSE(Sntrup761Decapsulate(secretKey, ciphertext.substr(1), out));
  EXPECT_FALSE(Sntrup761Decapsulate(secretKey.substr(1), ciphertext, out));
  std::string none;
  EXPECT_FALSE(Sntrup761Encapsulate(publicKey.substr(1), none, out));
}

// The same random bytes give the same keys: key generation consumes the source in a fixed way.
TEST(Sntrup761Test, KeyGenerationIsAFunctionOfItsRandomness) {
  auto counter = [](uint8_t seed) {
    return [seed, state = uint32_t{seed}](uint8_t* out, size_t length) mutable {
      for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(state >> 16);
      }
      return true;
    };
  };
  std::string pk1, sk1, pk2, sk2, pk3, sk3;
  ASSERT_TRUE(Sntrup761KeyGen(pk1, sk1, counter(1)));
  ASSERT_TRUE(Sntrup761KeyGen(pk2, sk2, counter(1)));
  ASSERT_TRUE(Sntrup761KeyGen(pk3, sk3, counter(2)));
  EXPECT_EQ(pk1, pk2);
  EXPECT_EQ(sk1, sk2);
  EXPECT_NE(pk1, pk3);
  auto failing = [](uint8_t*, size_t) { return false; };
  EXPECT_FALSE(Sntrup761KeyGen(pk1, sk1, failing));
}

}  // namespace
}  // namespace bvk
