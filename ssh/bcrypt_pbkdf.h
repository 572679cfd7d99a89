// bcrypt_pbkdf, the key derivation that protects OpenSSH private key files: SHA-512 of the pass
// phrase and of the salt with a block counter, fed through bcrypt's expensive Blowfish key
// schedule for each round, the rounds XORed together and the output bytes spread across the
// blocks. Debian offers no C library with it, and the library's Blowfish does not expose its key
// schedule, so the Blowfish core lives here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bvk {

// Blowfish with bcrypt's salted key schedule, as far as the key derivation needs it.
class EksBlowfish {
 public:
  static constexpr size_t kRounds = 16;
  static constexpr size_t kSubkeys = kRounds + 2;

  // The initial state: the fractional digits of pi.
  EksBlowfish();
  ~EksBlowfish();
  EksBlowfish(const EksBlowfish&) = delete;
  EksBlowfish& operator=(const EksBlowfish&) = delete;

  // Mixes `key` into the subkeys and re-encrypts the whole state, with the words of `salt`
  // XORed in along the way when it is not empty. Without a salt this is Blowfish's own key
  // schedule when run once on the initial state.
  void Expand(std::string_view salt, std::string_view key);
  void Encrypt(uint32_t& left, uint32_t& right) const;

 private:
  uint32_t Feistel(uint32_t x) const;

  uint32_t subkeys_[kSubkeys];
  uint32_t boxes_[4][256];
};

// Derives `length` bytes (at most 1024) into `out`. False when the pass phrase, the salt or
// `length` is empty, the salt is longer than kBcryptMaxSalt, or `rounds` is 0.
constexpr size_t kBcryptMaxOutput = 1024;
constexpr size_t kBcryptMaxSalt = 1024;
bool BcryptPbkdf(std::string_view passphrase, std::string_view salt, uint32_t rounds,
                 unsigned char* out, size_t length);

}  // namespace bvk
