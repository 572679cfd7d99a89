// ML-KEM (FIPS 203), the module-lattice key-encapsulation mechanism: key generation,
// encapsulation with the encapsulation-key modulus check, and decapsulation with implicit
// rejection, for ML-KEM-512, ML-KEM-768 and ML-KEM-1024. SHA3-256, SHA3-512, SHAKE128 and
// SHAKE256 come from the cryptographic library; the lattice arithmetic is our own.
//
// Nothing that depends on a secret (the seeds d and z, the message m, the secret vector s, the
// decrypted message, the shared key) chooses a branch or an index into a table: reductions are
// multiplications and shifts, the compression's division by q is a multiplication by its
// reciprocal, the ciphertext comparison and the rejection choice are masks. The only branches
// on data are the rejection sampling of the public matrix and the checks of public inputs.
//
// MlKemKeyPair is what a key exchange holds: a fresh key pair and its decapsulation. When the
// cryptographic library loaded at run time offers ML-KEM itself, the pair lives there;
// otherwise in this code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bvk {

enum class MlKemParameterSet { k512, k768, k1024 };

struct MlKemSizes {
  size_t encapsulationKey;
  size_t decapsulationKey;
  size_t ciphertext;
};

constexpr size_t kMlKemSeedLength = 32;          // d, z and m
constexpr size_t kMlKemSharedSecretLength = 32;  // K

MlKemSizes MlKemSizesOf(MlKemParameterSet set);
// "ML-KEM-768" and so on, as the library names the parameter sets.
const char* MlKemName(MlKemParameterSet set);

// The deterministic algorithms (ML-KEM.KeyGen_internal, Encaps_internal, Decaps_internal) with
// the input checks of FIPS 203 §7. Outputs are sized by MlKemSizesOf. Each returns false when
// an input fails its check (a wrong length, an encapsulation key with a coefficient of q or
// more, a decapsulation key whose hash of ek does not match) or when the library fails.
bool MlKemKeyGen(MlKemParameterSet set, const uint8_t* d, const uint8_t* z,
                 std::string& encapsulationKey, std::string& decapsulationKey);
bool MlKemEncapsulate(MlKemParameterSet set, std::string_view encapsulationKey, const uint8_t* m,
                      std::string& ciphertext, uint8_t* sharedSecret);
// A ciphertext that does not decapsulate still yields a key (the implicit rejection's); false
// only for inputs of the wrong length or a damaged decapsulation key. `rejected`, when given,
// tells whether the implicit rejection chose the key: a key exchange with a one-time key pair
// may end the attempt on it, since the server learns as much from the failed exchange anyway.
bool MlKemDecapsulate(MlKemParameterSet set, std::string_view decapsulationKey,
                      std::string_view ciphertext, uint8_t* sharedSecret, bool* rejected = nullptr);

// Compress_d and Decompress_d of FIPS 203 §4.2.1 (x below q; y below 2^d).
uint16_t MlKemCompress(uint16_t x, int d);
uint16_t MlKemDecompress(uint16_t y, int d);

// The encapsulation-key modulus check of FIPS 203 §7.2 alone.
bool MlKemEncapsulationKeyValid(MlKemParameterSet set, std::string_view encapsulationKey);

class MlKemKeyPair {
 public:
  virtual ~MlKemKeyPair() = default;
  // A new key pair from the library's random generator: the library's own ML-KEM when it has
  // one and `ownOnly` is false, else this code's. Null when the library fails.
  static std::unique_ptr<MlKemKeyPair> Generate(MlKemParameterSet set, bool ownOnly = false);
  // Whether the loaded library offers ML-KEM (OpenSSL 3.5 and later).
  static bool LibraryOffersMlKem();

  virtual const std::string& EncapsulationKey() const = 0;
  // K for a ciphertext of the right length; false for another length or a library failure.
  // `rejected` as for MlKemDecapsulate; the library's ML-KEM does not tell, and leaves it false.
  virtual bool Decapsulate(std::string_view ciphertext, uint8_t* sharedSecret,
                           bool* rejected = nullptr) = 0;
  // True when the library's ML-KEM serves this pair.
  virtual bool FromLibrary() const = 0;

 protected:
  MlKemKeyPair() = default;
};

}  // namespace bvk
