// Wiping secrets held in strings: passwords, pass phrases, private key texts, answers.
#pragma once

#include <openssl/crypto.h>

#include <string>

namespace bvk {

// Overwrites a secret's characters, the unused tail of its storage included (a string that
// shrank keeps the old bytes there), and empties it.
template <typename Char>
void WipeSecret(std::basic_string<Char>& secret) {
  secret.resize(secret.capacity());
  OPENSSL_cleanse(secret.data(), secret.size() * sizeof(Char));
  secret.clear();
}

}  // namespace bvk
