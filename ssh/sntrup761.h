// sntrup761, Streamlined NTRU Prime with p = 761, q = 4591, w = 286: key generation,
// encapsulation and decapsulation with their encodings, in the form SSH peers exchange
// (sntrup761x25519-sha512). The rings are R/q = (Z/q)[x]/(x^p - x - 1) and R/3; hashes are SHA-512 through the
// cryptographic library.
//
// Nothing that depends on a secret chooses a branch or a table index: reductions modulo q and
// 3 are multiplications by reciprocals, the inversions in R/3 and R/q run a fixed number of
// division steps with swaps by masks, the weight-w vector is shuffled by a sorting network of
// compare-exchanges without branches, and the re-encryption check of decapsulation ends in a
// mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bvk {

constexpr size_t kSntrup761PublicKeyLength = 1158;
constexpr size_t kSntrup761SecretKeyLength = 1763;
constexpr size_t kSntrup761CiphertextLength = 1039;
constexpr size_t kSntrup761SharedSecretLength = 32;

// Fills the bytes with randomness; false when it cannot. The default draws from the library's
// private generator.
using RandomSource = std::function<bool(uint8_t*, size_t)>;
bool LibraryRandom(uint8_t* out, size_t length);

bool Sntrup761KeyGen(std::string& publicKey, std::string& secretKey,
                     const RandomSource& random = LibraryRandom);
// False for a public key of the wrong length or when the randomness or the library fails.
bool Sntrup761Encapsulate(std::string_view publicKey, std::string& ciphertext,
                          uint8_t* sharedSecret, const RandomSource& random = LibraryRandom);
// A ciphertext that does not decrypt to what it claims still yields a key (the implicit
// rejection's, from the secret key's random part); false only for wrong lengths or a library
// failure. `rejected`, when given, tells whether the rejection's key was chosen.
bool Sntrup761Decapsulate(std::string_view secretKey, std::string_view ciphertext,
                          uint8_t* sharedSecret, bool* rejected = nullptr);

}  // namespace bvk
