// The OpenSSH private key file ("-----BEGIN OPENSSH PRIVATE KEY-----", what ssh-keygen writes
// by default): the magic "openssh-key-v1", the cipher and key-derivation names, the public key
// and the private section, plain or encrypted with a key derived by bcrypt_pbkdf from the pass
// phrase (aes256-ctr by default, aes256-gcm@openssh.com, and the other AES CTR and CBC modes).
// Functions over bytes; they do no I/O.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "ssh/user_key.h"

namespace bvk {

// The file holds one key; a count above this is refused before anything else is read.
constexpr uint32_t kOpenSshMaxKeys = 1;

// True when the text carries the armour of this file form.
bool LooksLikeOpenSshKey(std::string_view text);

// The key in the file text; null when it is damaged, encrypted with a cipher or derivation
// this system does not have, or encrypted and `passphrase` is empty or wrong.
std::unique_ptr<HostKey> ReadOpenSshKey(std::string_view text, std::string_view passphrase);

// The same for the decoded bytes inside the armour.
std::unique_ptr<HostKey> ReadOpenSshKeyBytes(std::string_view bytes, std::string_view passphrase);

}  // namespace bvk
