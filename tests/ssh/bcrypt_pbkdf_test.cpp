// The Blowfish core under bcrypt_pbkdf against the library's own Blowfish, and the arguments
// the derivation refuses. That the derivation itself is right shows where ssh-keygen's
// encrypted keys are read (user_key_test).
#include "ssh/bcrypt_pbkdf.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "base/crypto_context.h"

namespace bvk {
namespace {

// Blowfish's own key schedule is the salt-free expansion of the initial state.
TEST(EksBlowfishTest, PlainKeyScheduleMatchesTheLibrary) {
  EVP_CIPHER* blowfish = EVP_CIPHER_fetch(CryptoContext(), "BF-ECB", nullptr);
  ASSERT_NE(blowfish, nullptr) << "the legacy provider is loaded";
  // The lengths are 1, 16, 56 and 14 bytes, 56 being Blowfish's maximum. The last key starts with
  // a zero byte, so its length is given explicitly; otherwise the string would end up empty.
  for (std::string key : {std::string("k"), std::string("0123456789abcdef"),
                          std::string(56, '\xa5'), std::string("\0\x01\x02 odd length", 14)}) {
    SCOPED_TRACE(key.size());
    EksBlowfish state;
    state.Expand({}, key);
    // The two halves are the same eight bytes as plain below, read big-endian: 01 23 45 67 becomes
    // 0x01234567.
    uint32_t left = 0x01234567;
    uint32_t right = 0x89abcdef;
    state.Encrypt(left, right);

    const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    unsigned char expected[16];
    int length = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex2(context, blowfish, nullptr, nullptr, nullptr), 1);
    // Blowfish's key length is variable, so it must be set between choosing the cipher and handing
    // over the key. That is why the initialisation runs in two steps.
    ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(key.size())), 1);
    ASSERT_EQ(
        EVP_EncryptInit_ex2(context, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                            nullptr, nullptr),
        1);
    EVP_CIPHER_CTX_set_padding(context, 0);
    ASSERT_EQ(EVP_EncryptUpdate(context, expected, &length, plain, 8), 1);
    EVP_CIPHER_CTX_free(context);
    ASSERT_EQ(length, 8);
    uint32_t expectedLeft = (uint32_t{expected[0]} << 24) | (uint32_t{expected[1]} << 16) |
                            (uint32_t{expected[2]} << 8) | expected[3];
    uint32_t expectedRight = (uint32_t{expected[4]} << 24) | (uint32_t{expected[5]} << 16) |
                             (uint32_t{expected[6]} << 8) | expected[7];
    EXPECT_EQ(left, expectedLeft);
    EXPECT_EQ(right, expectedRight);
  }
  EVP_CIPHER_free(blowfish);
}

// Each row spoils one argument and leaves the others usable, so a refusal points to that argument.
TEST(BcryptPbkdfTest, RefusesWhatCannotBeDerived) {
  struct Case {
    const char* name;
    std::string passphrase;
    std::string salt;
    uint32_t rounds;
    size_t length;
  } cases[] = {
      {"NoPassPhrase", "", "salt", 16, 48},
      {"NoSalt", "secret", "", 16, 48},
      {"ZeroRounds", "secret", "salt", 0, 48},
      {"NoOutput", "secret", "salt", 16, 0},
      {"OutputTooLong", "secret", "salt", 1, kBcryptMaxOutput + 1},
      {"SaltTooLong", "secret", std::string(kBcryptMaxSalt + 1, 's'), 1, 32},
  };
  // One byte more than the limit, so that the OutputTooLong row passes a length the buffer really
  // has.
  unsigned char out[kBcryptMaxOutput + 1] = {};
  for (const Case& c : cases) {
    EXPECT_FALSE(BcryptPbkdf(c.passphrase, c.salt, c.rounds, out, c.length)) << c.name;
  }
  // Each byte of the output depends on the pass phrase, the salt and the rounds.
  unsigned char a[48], b[48], c[48], d[48];
  // The reference output; b, c and d each differ from it in exactly one input.
  ASSERT_TRUE(BcryptPbkdf("secret", "salt", 2, a, sizeof a));
  ASSERT_TRUE(BcryptPbkdf("secreT", "salt", 2, b, sizeof b));
  ASSERT_TRUE(BcryptPbkdf("secret", "salT", 2, c, sizeof c));
  ASSERT_TRUE(BcryptPbkdf("secret", "salt", 3, d, sizeof d));
  for (const unsigned char* other : {b, c, d}) {
    int same = 0;
    for (size_t i = 0; i < sizeof a; ++i) same += a[i] == other[i];
    // Two unrelated bytes agree once in 256 times, so 48 positions give about 0.2 matches on
    // average. Six or more would suggest that a stretch of the output ignores the changed input.
    EXPECT_LT(same, 6);
  }
}

}  // namespace
}  // namespace bvk
