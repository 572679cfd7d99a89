#include "ssh/ml_kem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/ssh/hex.h"

namespace bvk {
namespace {

using testing::FromHex;

std::string Text(const testing::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string Hex(std::string_view bytes) {
  return testing::ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
const uint8_t* Raw(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

std::string DataPath(const std::string& name) {
  return std::string(BVK_SOURCE_DIR) + "/tests/ssh/data/ml_kem/" + name;
}

// "name = hex" lines of a test-vector file.
std::map<std::string, std::string> ReadVectors(const std::string& name) {
  std::ifstream file(DataPath(name));
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(file, line)) {
    size_t equals = line.find(" = ");
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = Text(FromHex(line.substr(equals + 3)));
    }
  }
  return values;
}

constexpr MlKemParameterSet kAllSets[] = {MlKemParameterSet::k512, MlKemParameterSet::k768,
                                          MlKemParameterSet::k1024};

// ---- Rounding ------------------------------------------------------------------------------

// Compress_d against the exact rational rounding for every input and every d the sets use:
// the division by q is done by a multiplication, which must be exact over the whole range.
TEST(MlKemRoundingTest, CompressAndDecompressAreExactRoundings) {
  constexpr uint32_t q = 3329;
  for (int d : {1, 4, 5, 10, 11}) {
    for (uint32_t x = 0; x < q; ++x) {
      uint32_t expected = ((x << (d + 1)) + q) / (2 * q) % (1u << d);
      ASSERT_EQ(MlKemCompress(static_cast<uint16_t>(x), d), expected) << "d " << d << " x " << x;
    }
    for (uint32_t y = 0; y < (1u << d); ++y) {
      uint32_t expected = (2 * q * y + (1u << d)) / (2u << d);
      ASSERT_EQ(MlKemDecompress(static_cast<uint16_t>(y), d), expected) << "d " << d;
    }
  }
}

// ---- The accumulated pq-crystals run -------------------------------------------------------

// C2SP/CCTV's accumulated vectors: d, z, m and a random ciphertext drawn from SHAKE128 of the
// empty string; ek, dk, c, K and the rejection key of the random ciphertext absorbed by a
// second SHAKE128, whose 32-byte output over 10,000 cases is published for each set.
TEST(MlKemKnownAnswerTest, TenThousandAccumulatedCasesHashToThePublishedValue) {
  struct Case {
    MlKemParameterSet set;
    const char* hash;
  } cases[] = {
      {MlKemParameterSet::k512, "705dcffc87f4e67e35a09dcaa31772e86f3341bd3ccf1e78a5fef99ae6a35a13"},
      {MlKemParameterSet::k768, "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1"},
      {MlKemParameterSet::k1024,
       "e3bf82b013307b2e9d47dde791ff6dfc82e694e6382404abdb948b908b75bad5"},
  };
  constexpr int kCases = 10000;
  for (const Case& c : cases) {
    MlKemSizes sizes = MlKemSizesOf(c.set);
    size_t perCase = 3 * 32 + sizes.ciphertext;
    std::string stream(perCase * kCases, '\0');
    EVP_MD_CTX* draw = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex2(draw, EVP_shake128(), nullptr), 1);
    ASSERT_EQ(
        EVP_DigestFinalXOF(draw, reinterpret_cast<unsigned char*>(stream.data()), stream.size()),
        1);
    EVP_MD_CTX_free(draw);
    EXPECT_EQ(Hex(stream.substr(0, 16)), "7f9c2ba4e88f827d616045507605853e");

    EVP_MD_CTX* absorb = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex2(absorb, EVP_shake128(), nullptr), 1);
    for (int i = 0; i < kCases; ++i) {
      const uint8_t* at = Raw(stream) + i * perCase;
      std::string ek, dk, ct;
      uint8_t key[32], decapsulated[32], rejected[32];
      ASSERT_TRUE(MlKemKeyGen(c.set, at, at + 32, ek, dk)) << i;
      ASSERT_TRUE(MlKemEncapsulate(c.set, ek, at + 64, ct, key)) << i;
      ASSERT_TRUE(MlKemDecapsulate(c.set, dk, ct, decapsulated)) << i;
      ASSERT_EQ(Hex({reinterpret_cast<char*>(decapsulated), 32}),
                Hex({reinterpret_cast<char*>(key), 32}))
          << i;
      std::string random(reinterpret_cast<const char*>(at + 96), sizes.ciphertext);
      ASSERT_TRUE(MlKemDecapsulate(c.set, dk, random, rejected)) << i;
      EVP_DigestUpdate(absorb, ek.data(), ek.size());
      EVP_DigestUpdate(absorb, dk.data(), dk.size());
      EVP_DigestUpdate(absorb, ct.data(), ct.size());
      EVP_DigestUpdate(absorb, key, 32);
      EVP_DigestUpdate(absorb, rejected, 32);
    }
    unsigned char digest[32];
    ASSERT_EQ(EVP_DigestFinalXOF(absorb, digest, sizeof digest), 1);
    EVP_MD_CTX_free(absorb);
    EXPECT_EQ(testing::ToHex(digest, 32), c.hash) << MlKemName(c.set);
  }
}

// ---- Single vectors ------------------------------------------------------------------------

// A seed d whose matrix needs far more SHAKE128 output than usual (C2SP/CCTV "unlucky").
TEST(MlKemKnownAnswerTest, UnluckySeedNeedsALongerSampleStream) {
  auto v = ReadVectors("unlucky-768.txt");
  ASSERT_EQ(v["d"].size(), 32u);
  std::string ek, dk, ct;
  ASSERT_TRUE(MlKemKeyGen(MlKemParameterSet::k768, Raw(v["d"]), Raw(v["z"]), ek, dk));
  EXPECT_EQ(Hex(ek), Hex(v["ek"]));
  EXPECT_EQ(Hex(dk), Hex(v["dk"]));
  uint8_t key[32];
  ASSERT_TRUE(MlKemEncapsulate(MlKemParameterSet::k768, ek, Raw(v["m"]), ct, key));
  EXPECT_EQ(Hex(ct), Hex(v["c"]));
  EXPECT_EQ(Hex({reinterpret_cast<char*>(key), 32}), Hex(v["K"]));
}

// A ciphertext that differs from the re-encryption only after a zero byte: a comparison that
// stopped at the zero would accept it (C2SP/CCTV "strcmp").
TEST(MlKemKnownAnswerTest, RejectionComparesTheWholeCiphertext) {
  auto v = ReadVectors("strcmp-768.txt");
  uint8_t key[32];
  ASSERT_TRUE(MlKemDecapsulate(MlKemParameterSet::k768, v["dk"], v["c"], key));
  EXPECT_EQ(Hex({reinterpret_cast<char*>(key), 32}), Hex(v["K"]));
}

// Every encapsulation key of C2SP/CCTV's modulus set has one coefficient of q or more.
TEST(MlKemKnownAnswerTest, EncapsulationKeysWithAnUnreducedCoefficientAreRefused) {
  gzFile file = gzopen(DataPath("modulus-768.txt.gz").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string text;
  char chunk[65536];
  for (int n; (n = gzread(file, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  gzclose(file);
  std::istringstream lines(text);
  std::string line;
  int refused = 0;
  uint8_t m[32] = {1};
  while (std::getline(lines, line)) {
    std::string ek = Text(FromHex(line));
    ASSERT_EQ(ek.size(), MlKemSizesOf(MlKemParameterSet::k768).encapsulationKey);
    std::string ct;
    uint8_t key[32];
    EXPECT_FALSE(MlKemEncapsulationKeyValid(MlKemParameterSet::k768, ek));
    EXPECT_FALSE(MlKemEncapsulate(MlKemParameterSet::k768, ek, m, ct, key));
    ++refused;
  }
  EXPECT_GT(refused, 700);
}

// ---- Key pairs and input checks ------------------------------------------------------------

TEST(MlKemKeyPairTest, DecapsulationMatchesEncapsulationAndRejectsChanges) {
  // Set where the loaded library is known to offer ML-KEM (OpenSSL 3.5 and later): then the
  // default key pairs must come from it.
  if (const char* expect = std::getenv("BVK_EXPECT_LIBRARY_MLKEM"); expect != nullptr) {
    EXPECT_TRUE(MlKemKeyPair::LibraryOffersMlKem());
  }
  for (MlKemParameterSet set : kAllSets) {
    for (bool ownOnly : {true, false}) {
      auto pair = MlKemKeyPair::Generate(set, ownOnly);
      ASSERT_NE(pair, nullptr);
      EXPECT_EQ(pair->FromLibrary(), !ownOnly && MlKemKeyPair::LibraryOffersMlKem());
      MlKemSizes sizes = MlKemSizesOf(set);
      ASSERT_EQ(pair->EncapsulationKey().size(), sizes.encapsulationKey);
      uint8_t m[32] = {9, 8, 7};
      std::string ct;
      uint8_t key[32], back[32], tampered[32];
      ASSERT_TRUE(MlKemEncapsulate(set, pair->EncapsulationKey(), m, ct, key));
      ASSERT_EQ(ct.size(), sizes.ciphertext);
      ASSERT_TRUE(pair->Decapsulate(ct, back));
      EXPECT_EQ(Hex({reinterpret_cast<char*>(back), 32}), Hex({reinterpret_cast<char*>(key), 32}));
      ct[ct.size() / 2] ^= 1;
      ASSERT_TRUE(pair->Decapsulate(ct, tampered));
      EXPECT_NE(Hex({reinterpret_cast<char*>(tampered), 32}),
                Hex({reinterpret_cast<char*>(key), 32}));
      EXPECT_FALSE(pair->Decapsulate(ct.substr(1), back));
      EXPECT_FALSE(pair->Decapsulate(ct + "x", back));
    }
  }
}

TEST(MlKemKeyPairTest, InputsOfTheWrongShapeAreRefused) {
  uint8_t seed[32] = {};
  std::string ek, dk, ct;
  uint8_t key[32];
  ASSERT_TRUE(MlKemKeyGen(MlKemParameterSet::k768, seed, seed, ek, dk));
  ASSERT_TRUE(MlKemEncapsulate(MlKemParameterSet::k768, ek, seed, ct, key));
  std::string damagedDk = dk;
  damagedDk[1152 + 10] ^= 4;  // inside the copy of ek, so H(ek) no longer matches
  struct Case {
    const char* label;
    bool result;
  } cases[] = {
      {"short ek", MlKemEncapsulate(MlKemParameterSet::k768, ek.substr(1), seed, ct, key)},
      {"ek of another set", MlKemEncapsulate(MlKemParameterSet::k512, ek, seed, ct, key)},
      {"short dk", MlKemDecapsulate(MlKemParameterSet::k768, dk.substr(1), ct, key)},
      {"damaged dk", MlKemDecapsulate(MlKemParameterSet::k768, damagedDk, ct, key)},
      {"empty ciphertext", MlKemDecapsulate(MlKemParameterSet::k768, dk, "", key)},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.result) << c.label;
}

}  // namespace
}  // namespace bvk
