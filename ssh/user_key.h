// The user's private key for public-key authentication, read from the bytes of the PrivateKey
// property. Accepted forms:
//   - the own form: string "ssh-rsa" then mpints n, e, d, p, q, d mod (p - 1), d mod (q - 1),
//     q^-1 mod p; or string "ssh-dss" then mpints p, q, g, y, x;
//   - the OpenSSH private key file ("OPENSSH PRIVATE KEY"), plain or encrypted with
//     bcrypt_pbkdf (openssh_key.h);
//   - PuTTY's .ppk files, versions 2 and 3 (ppk_key.h);
//   - PEM text as the library reads it: "RSA PRIVATE KEY", "DSA PRIVATE KEY", "EC PRIVATE KEY"
//     (encrypted ones with a DEK-Info header), and PKCS#8 "PRIVATE KEY" or "ENCRYPTED PRIVATE
//     KEY".
// PEM text never starts with a readable SSH string: its first four characters give a length far
// above the string limit.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string_view>

#include "base/error_numbers.h"
#include "base/openssl_types.h"
#include "ssh/host_key.h"

namespace bvk {

using LibraryKey = PkeyPtr;

// The key object for a library key with its private half, of a type this system signs with;
// null when the key is of another type or its public half does not belong to its private half
// (a damaged key), so nothing is signed that the server cannot verify.
std::unique_ptr<HostKey> UserKeyFromLibrary(LibraryKey key);

// Library keys from their components, for the readers of key files; null when the numbers do
// not make a key. `dModP1` and `dModQ1` may be null: they are computed then.
LibraryKey MakeRsaKey(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p,
                      const BIGNUM* q, const BIGNUM* qInverseModP, const BIGNUM* dModP1 = nullptr,
                      const BIGNUM* dModQ1 = nullptr);
LibraryKey MakeDssKey(const BIGNUM* p, const BIGNUM* q, const BIGNUM* g, const BIGNUM* y,
                      const BIGNUM* x);
// `seed` is the 32-byte private key.
LibraryKey MakeEd25519Key(std::string_view seed);
// `curve` is "nistp256", "nistp384" or "nistp521"; `point` the public point as SEC1 octets.
LibraryKey MakeEcdsaKey(std::string_view curve, std::string_view point, const BIGNUM* privateValue);

// The key object for a key file's private part whose file also names its public blob: null
// unless the two agree.
std::unique_ptr<HostKey> UserKeyMatching(LibraryKey key, std::string_view publicBlob);

// The key held by the bytes of the PrivateKey property, decrypted with `passphrase` when it is
// encrypted; null when they hold no key this system can read (an encrypted one with a wrong or
// missing pass phrase among them).
std::unique_ptr<HostKey> LoadUserKey(std::string_view privateKey, std::string_view passphrase = {});

}  // namespace bvk
