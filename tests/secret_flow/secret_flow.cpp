// The constant-time check of the post-quantum code: run under valgrind's memcheck, with every
// secret input marked undefined (the seeds and messages of ML-KEM, the random bytes of
// sntrup761, the secret parts of the decapsulation keys). Memcheck reports a conditional jump
// or a memory address that depends on an undefined value, so any branch or table index on a
// secret fails the run. Public outputs (keys, ciphertexts) are marked defined again before the
// program looks at them; the shared keys stay undefined to the end.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ssh/ml_kem.h"
#include "ssh/sntrup761.h"

namespace {

void Secret(const void* data, size_t length) { VALGRIND_MAKE_MEM_UNDEFINED(data, length); }
void Public(const void* data, size_t length) { VALGRIND_MAKE_MEM_DEFINED(data, length); }

bool CheckMlKem(bvk::MlKemParameterSet set) {
  bvk::MlKemSizes sizes = bvk::MlKemSizesOf(set);
  uint8_t d[32], z[32], m[32];
  for (int i = 0; i < 32; ++i) {
    d[i] = static_cast<uint8_t>(i * 7 + 1);
    z[i] = static_cast<uint8_t>(i * 11 + 3);
    m[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  Secret(d, 32);
  Secret(z, 32);
  Secret(m, 32);
  std::string ek, dk, ct;
  uint8_t key[32], back[32];
  bool made = bvk::MlKemKeyGen(set, d, z, ek, dk);
  Public(ek.data(), ek.size());
  // dk = s || ek || H(ek) || z: the copy of ek and its hash are public.
  size_t secretPart = sizes.decapsulationKey - sizes.encapsulationKey - 64;
  Public(dk.data() + secretPart, sizes.encapsulationKey + 32);
  bool encapsulated = bvk::MlKemEncapsulate(set, ek, m, ct, key);
  Public(ct.data(), ct.size());
  bool decapsulated = bvk::MlKemDecapsulate(set, dk, ct, back);
  ct[5] ^= 1;  // the implicit rejection's path
  bool rejected = false;
  bool again = bvk::MlKemDecapsulate(set, dk, ct, back, &rejected);
  Public(&rejected, sizeof rejected);
  return made && encapsulated && decapsulated && again && rejected;
}

bool CheckSntrup761() {
  uint32_t state = 761;
  auto random = [&](uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      out[i] = static_cast<uint8_t>(state >> 16);
    }
    Secret(out, length);
    return true;
  };
  std::string publicKey, secretKey, ciphertext;
  uint8_t key[32], back[32];
  bool made = bvk::Sntrup761KeyGen(publicKey, secretKey, random);
  Public(publicKey.data(), publicKey.size());
  // The secret key: f, 1/g, pk, rho, Hash(pk); pk and its hash are public.
  Public(secretKey.data() + 2 * 191, bvk::kSntrup761PublicKeyLength);
  Public(secretKey.data() + secretKey.size() - 32, 32);
  bool encapsulated = bvk::Sntrup761Encapsulate(publicKey, ciphertext, key, random);
  Public(ciphertext.data(), ciphertext.size());
  bool decapsulated = bvk::Sntrup761Decapsulate(secretKey, ciphertext, back);
  ciphertext[10] ^= 1;
  bool rejected = false;
  bool again = bvk::Sntrup761Decapsulate(secretKey, ciphertext, back, &rejected);
  Public(&rejected, sizeof rejected);
  return made && encapsulated && decapsulated && again && rejected;
}

}  // namespace

int main() {
  bool ok = CheckMlKem(bvk::MlKemParameterSet::k512) && CheckMlKem(bvk::MlKemParameterSet::k768) &&
            CheckMlKem(bvk::MlKemParameterSet::k1024) && CheckSntrup761();
  std::printf("%s\n", ok ? "secret flow checked" : "a post-quantum operation failed");
  return ok ? 0 : 1;
}
