// The user's private key for public-key authentication, read from the bytes of the PrivateKey
// property in one of two forms:
//   - the own form: string "ssh-rsa" then mpints n, e, d, p, q, d mod (p - 1), d mod (q - 1),
//     q^-1 mod p; or string "ssh-dss" then mpints p, q, g, y, x;
//   - PEM text as the library reads it without a pass phrase: "RSA PRIVATE KEY",
//     "DSA PRIVATE KEY", or an unencrypted PKCS#8 "PRIVATE KEY" holding either type.
// PEM text never starts with a readable SSH string: its first four characters give a length far
// above the string limit.
#pragma once

#include <memory>
#include <string_view>

#include "component/error_numbers.h"
#include "ssh/host_key.h"

namespace bvk {

// The key held by the bytes, with its private half; null when they hold no RSA or DSA key this
// system can read (an encrypted PEM key among them).
std::unique_ptr<HostKey> LoadUserKey(std::string_view privateKey);

}  // namespace bvk
