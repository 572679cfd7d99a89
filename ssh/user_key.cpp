/*
 * Turns the stored bytes of a private key into a HostKey that holds its private half. LoadUserKey
 * recognises the format and passes the bytes to the matching reader. The length-prefixed number
 * form and PEM text both become a library key first, and UserKeyFromLibrary then checks that its
 * halves agree before AdoptInto wraps it in the class for its type. The Make functions build such
 * library keys from bare numbers, a seed or a curve point, and do not check the halves themselves.
 * Failure at any stage comes back as a null pointer with no reason attached.
 */
#include "ssh/user_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <array>
#include <cstring>

#include "base/byte_buffer.h"
#include "base/crypto_context.h"
#include "base/openssl_types.h"
#include "ssh/library_key.h"
#include "ssh/openssh_key.h"
#include "ssh/ppk_key.h"

namespace bvk {

namespace {

constexpr size_t kRsaComponents = 8;  // n, e, d, p, q, d mod (p - 1), d mod (q - 1), q^-1 mod p
constexpr size_t kDssComponents = 5;  // p, q, g, y, x
constexpr size_t kEd25519SeedLength = 32;

// The curves of RFC 5656 §10.1: the wire's name and the library's.
struct Curve {
  std::string_view sshName;
  // Zero-terminated, because MakeEcdsaKey passes it to the library with length 0, which makes the
  // library measure it.
  const char* libraryName;
};
constexpr std::array<Curve, 3> kCurves = {{
    {"nistp256", "P-256"},
    {"nistp384", "P-384"},
    {"nistp521", "P-521"},
}};

// The library reports a curve by its NIST name or by its SEC name.
const Curve* CurveOfLibraryName(std::string_view name) {
  // Aliases are first rewritten to the NIST spelling, so the table needs one row per curve:
  // "prime256v1" becomes "P-256" and yields the "nistp256" row. A name outside the table gives
  // null.
  if (name == "prime256v1" || name == "secp256r1") name = "P-256";
  if (name == "secp384r1") name = "P-384";
  if (name == "secp521r1") name = "P-521";
  for (const Curve& curve : kCurves) {
    if (name == curve.libraryName) return &curve;
  }
  return nullptr;
}

// An RSA key's halves belong together when its numbers agree: n = p·q, d·e = 1 modulo p - 1
// and q - 1, the CRT exponents are d modulo p - 1 and q - 1, and the coefficient inverts q
// modulo p. The library's pairwise check also tests both primes for primality, which costs
// tens of milliseconds of every log-in with a 3072-bit key; a damaged number fails these
// relations just as well.
bool RsaHalvesMatch(const EVP_PKEY* key) {
  // The order here must match the unpacking of v below. A small key that passes: p = 11, q = 5, n
  // = 55, e = 3, d = 27, exponents 27 mod 10 = 7 and 27 mod 4 = 3, coefficient 9, since 9·5 = 45
  // leaves 1 modulo 11.
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                         OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                         OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  std::array<BnPtr, 8> v;
  for (size_t i = 0; i < v.size(); ++i) {
    // Has to start as null: the library then allocates the number, and v[i] takes ownership of it.
    // A key lacking one of the eight numbers, such as a public-only key, fails here.
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, names[i], &value) != 1) return false;
    v[i].reset(value);
  }
  const BIGNUM *n = v[0].get(), *e = v[1].get(), *d = v[2].get(), *p = v[3].get(), *q = v[4].get(),
               *dp = v[5].get(), *dq = v[6].get(), *qInv = v[7].get();
  BnCtxPtr scratch(BN_CTX_secure_new());
  BnPtr product(BN_secure_new()), pMinus1(BN_secure_new()), qMinus1(BN_secure_new()),
      rest(BN_secure_new());
  if (scratch == nullptr || product == nullptr || pMinus1 == nullptr || qMinus1 == nullptr ||
      rest == nullptr || BN_is_zero(p) || BN_is_zero(q) || !BN_is_odd(e) || BN_is_one(e)) {
    return false;
  }
  BN_CTX* c = scratch.get();
  const auto equals = [&](const BIGNUM* a, const BIGNUM* b) { return BN_cmp(a, b) == 0; };
  // Both this helper and productMod write into the one number `rest` and return a pointer to it,
  // so a result must be compared before the next call overwrites it. Null means the arithmetic
  // failed.
  const auto residue = [&](const BIGNUM* a, const BIGNUM* m) {
    return BN_mod(rest.get(), a, m, c) == 1 ? rest.get() : nullptr;
  };
  const auto productMod = [&](const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
    return BN_mod_mul(rest.get(), a, b, m, c) == 1 ? rest.get() : nullptr;
  };
  if (BN_mul(product.get(), p, q, c) != 1 || !equals(product.get(), n)) return false;
  // A prime given as 1 would make the modulus zero in the divisions below, so it is refused before
  // them.
  if (BN_sub(pMinus1.get(), p, BN_value_one()) != 1 ||
      BN_sub(qMinus1.get(), q, BN_value_one()) != 1 || BN_is_zero(pMinus1.get()) ||
      BN_is_zero(qMinus1.get())) {
    return false;
  }
  const BIGNUM* r = residue(d, pMinus1.get());
  if (r == nullptr || !equals(r, dp)) return false;
  r = residue(d, qMinus1.get());
  if (r == nullptr || !equals(r, dq)) return false;
  // Working modulo p - 1 and q - 1 separately accepts d whether it was derived from (p - 1)(q - 1)
  // or from their least common multiple. In the small key above, 27·3 = 81 leaves 1 modulo both 10
  // and 4.
  r = productMod(d, e, pMinus1.get());
  if (r == nullptr || !BN_is_one(r)) return false;
  r = productMod(d, e, qMinus1.get());
  if (r == nullptr || !BN_is_one(r)) return false;
  r = productMod(qInv, q, p);
  return r != nullptr && BN_is_one(r);
}

// The check that the public half belongs to the private half: the library's own, except for
// RSA (see above).
bool HalvesMatch(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA")) return RsaHalvesMatch(key);
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(CryptoContext(), key, nullptr));
  return context != nullptr && EVP_PKEY_pairwise_check(context.get()) == 1;
}

// The key object of a type's name, empty, for the library key to be adopted into.
std::unique_ptr<HostKey> AdoptInto(EVP_PKEY* key) {
  // The caller has given up ownership of `key`. Nothing here frees it after an Adopt call,
  // successful or not, so Adopt has to take it over in both cases.
  if (EVP_PKEY_is_a(key, "RSA")) {
    auto rsa = std::make_unique<RsaHostKey>();
    if (rsa->Adopt(key)) return rsa;
    return nullptr;
  }
  if (EVP_PKEY_is_a(key, "DSA")) {
    auto dss = std::make_unique<DssHostKey>();
    if (dss->Adopt(key)) return dss;
    return nullptr;
  }
  if (EVP_PKEY_is_a(key, "ED25519")) {
    auto ed25519 = std::make_unique<Ed25519HostKey>();
    if (ed25519->Adopt(key)) return ed25519;
    return nullptr;
  }
  // Stays empty for a key that is not EC or whose group name cannot be read. `curve` is then null
  // and the key counts as unsupported.
  char group[64] = {};
  const Curve* curve = nullptr;
  if (EVP_PKEY_is_a(key, "EC") &&
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     nullptr) == 1) {
    curve = CurveOfLibraryName(group);
  }
  if (curve != nullptr) {
    // Gives the full SSH key type, for example "ecdsa-sha2-nistp256" for the library's P-256.
    auto ecdsa = std::make_unique<EcdsaHostKey>("ecdsa-sha2-" + std::string(curve->sshName));
    if (ecdsa->Adopt(key)) return ecdsa;
    return nullptr;
  }
  // No class took the key, so it is released here; the caller no longer holds it.
  EVP_PKEY_free(key);
  return nullptr;
}

// A null number fails the whole push, which is how the Make functions refuse components they do
// not test themselves. The builder keeps pointers to the numbers rather than copies, so they must
// stay alive until the key has been built.
bool PushNumbers(OSSL_PARAM_BLD* builder,
                 std::initializer_list<std::pair<const char*, const BIGNUM*>> numbers) {
  for (const auto& [name, value] : numbers) {
    if (value == nullptr || OSSL_PARAM_BLD_push_BN(builder, name, value) != 1) return false;
  }
  return true;
}

// Owns the numbers read from a key. The array starts as all nulls, so the destructor is correct
// after a partial read too, and it wipes each value before freeing it.
template <size_t N>
struct Numbers {
  std::array<BIGNUM*, N> values{};
  ~Numbers() {
    for (BIGNUM* value : values) BN_clear_free(value);
  }
  // Reads N mpints; a component of zero makes no key.
  bool Read(ByteBuffer& reader) {
    for (BIGNUM*& value : values) {
      // Stored in the array before it is filled, so that the destructor frees it when the read
      // fails.
      value = BN_secure_new();
      if (value == nullptr || reader.GetMpint(value) == 0) return false;
    }
    return true;
  }
};

// Expects the reader just past the type string. The numbers follow in the order given beside
// kRsaComponents and kDssComponents, and any other type gives null.
std::unique_ptr<HostKey> LoadOwnForm(std::string_view type, ByteBuffer& reader) {
  if (type == "ssh-rsa") {
    Numbers<kRsaComponents> n;
    if (!n.Read(reader)) return nullptr;
    const auto& v = n.values;
    // The stored order ends with the two exponents and then the coefficient, while MakeRsaKey
    // takes the coefficient first, hence v[7] before v[5] and v[6].
    return UserKeyFromLibrary(MakeRsaKey(v[0], v[1], v[2], v[3], v[4], v[7], v[5], v[6]));
  }
  if (type == "ssh-dss") {
    Numbers<kDssComponents> n;
    if (!n.Read(reader)) return nullptr;
    const auto& v = n.values;
    return UserKeyFromLibrary(MakeDssKey(v[0], v[1], v[2], v[3], v[4]));
  }
  return nullptr;
}

// Hands the pass phrase to the library's PEM reader. An empty one is no answer, so an
// encrypted key without a pass phrase fails instead of prompting on a terminal.
int GivePassPhrase(char* buffer, int size, int, void* passphrase) {
  const auto* text = static_cast<const std::string_view*>(passphrase);
  // A phrase longer than the library's buffer is refused whole, since a shortened one would only
  // derive a wrong key. The returned length marks the end; no zero byte is added.
  if (text->empty() || size <= 0 || text->size() > static_cast<size_t>(size)) return 0;
  std::memcpy(buffer, text->data(), text->size());
  return static_cast<int>(text->size());
}

std::unique_ptr<HostKey> LoadPem(std::string_view text, std::string_view passphrase) {
  // The BIO reads `text` in place without copying it, so the text must outlive the BIO.
  BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (source == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey_ex(source, nullptr, GivePassPhrase, &passphrase,
                                             CryptoContext(), nullptr);
  BIO_free(source);
  return UserKeyFromLibrary(LibraryKey(key));
}

}  // namespace

// Takes ownership of the key. On a mismatch the smart pointer frees it; otherwise release() hands
// the raw pointer to AdoptInto. A null key is accepted and gives null, so callers can pass on a
// failed build unchecked.
std::unique_ptr<HostKey> UserKeyFromLibrary(LibraryKey key) {
  if (key == nullptr || !HalvesMatch(key.get())) return nullptr;
  return AdoptInto(key.release());
}

// For callers that hold a separate copy of the public key: the blob of the loaded key must equal
// it byte for byte, otherwise the key is dropped.
std::unique_ptr<HostKey> UserKeyMatching(LibraryKey key, std::string_view publicBlob) {
  std::unique_ptr<HostKey> userKey = UserKeyFromLibrary(std::move(key));
  if (userKey == nullptr || userKey->PublicBlob() != publicBlob) return nullptr;
  return userKey;
}

LibraryKey MakeRsaKey(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p,
                      const BIGNUM* q, const BIGNUM* qInverseModP, const BIGNUM* dModP1,
                      const BIGNUM* dModQ1) {
  // Bounds the modulus before any arithmetic is spent on it. A missing e or coefficient is caught
  // later, by PushNumbers.
  if (n == nullptr || BN_num_bits(n) > RsaHostKey::kMaxModulusBits || p == nullptr ||
      q == nullptr || d == nullptr) {
    return nullptr;
  }
  BnPtr computedP1;
  BnPtr computedQ1;
  // If either exponent is missing, both are recomputed, and one that was supplied is ignored. With
  // d = 27, p = 11 and q = 5 this gives 27 mod 10 = 7 and 27 mod 4 = 3.
  if (dModP1 == nullptr || dModQ1 == nullptr) {
    BN_CTX* scratch = BN_CTX_secure_new();
    BnPtr pMinus1(BN_dup(p));
    BnPtr qMinus1(BN_dup(q));
    computedP1.reset(BN_secure_new());
    computedQ1.reset(BN_secure_new());
    // The order of the chain matters: allocations are tested before use, and p - 1 and q - 1 are
    // tested for zero before they serve as divisors.
    bool ok = scratch != nullptr && pMinus1 != nullptr && qMinus1 != nullptr &&
              computedP1 != nullptr && computedQ1 != nullptr &&
              BN_sub_word(pMinus1.get(), 1) == 1 && BN_sub_word(qMinus1.get(), 1) == 1 &&
              !BN_is_zero(pMinus1.get()) && !BN_is_zero(qMinus1.get()) &&
              BN_mod(computedP1.get(), d, pMinus1.get(), scratch) == 1 &&
              BN_mod(computedQ1.get(), d, qMinus1.get(), scratch) == 1;
    BN_CTX_free(scratch);
    if (!ok) return nullptr;
    // These now point into computedP1 and computedQ1, which are declared outside this block so
    // that they last until the key is built.
    dModP1 = computedP1.get();
    dModQ1 = computedQ1.get();
  }
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (builder == nullptr ||
      !PushNumbers(builder.get(), {{OSSL_PKEY_PARAM_RSA_N, n},
                                   {OSSL_PKEY_PARAM_RSA_E, e},
                                   {OSSL_PKEY_PARAM_RSA_D, d},
                                   {OSSL_PKEY_PARAM_RSA_FACTOR1, p},
                                   {OSSL_PKEY_PARAM_RSA_FACTOR2, q},
                                   {OSSL_PKEY_PARAM_RSA_EXPONENT1, dModP1},
                                   {OSSL_PKEY_PARAM_RSA_EXPONENT2, dModQ1},
                                   {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qInverseModP}})) {
    return nullptr;
  }
  return KeyFromParams("RSA", builder.get(), true);
}

LibraryKey MakeDssKey(const BIGNUM* p, const BIGNUM* q, const BIGNUM* g, const BIGNUM* y,
                      const BIGNUM* x) {
  // Only p is tested here, for presence and size; PushNumbers refuses the others when null.
  if (p == nullptr || BN_num_bits(p) > DssHostKey::kMaxPrimeBits) return nullptr;
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (builder == nullptr || !PushNumbers(builder.get(), {{OSSL_PKEY_PARAM_FFC_P, p},
                                                         {OSSL_PKEY_PARAM_FFC_Q, q},
                                                         {OSSL_PKEY_PARAM_FFC_G, g},
                                                         {OSSL_PKEY_PARAM_PUB_KEY, y},
                                                         {OSSL_PKEY_PARAM_PRIV_KEY, x}})) {
    return nullptr;
  }
  return KeyFromParams("DSA", builder.get(), true);
}

LibraryKey MakeEd25519Key(std::string_view seed) {
  // The library derives the public half from the seed, so no public key is asked for.
  if (seed.size() != kEd25519SeedLength) return nullptr;
  return LibraryKey(EVP_PKEY_new_raw_private_key_ex(
      CryptoContext(), "ED25519", nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
      seed.size()));
}

// `curveName` is the SSH name, such as "nistp384", which the table maps to the library's "P-384".
// `point` is the encoded public point and goes to the library as it stands.
LibraryKey MakeEcdsaKey(std::string_view curveName, std::string_view point,
                        const BIGNUM* privateValue) {
  const Curve* curve = nullptr;
  for (const Curve& known : kCurves) {
    if (known.sshName == curveName) curve = &known;
  }
  if (curve == nullptr || point.empty() || privateValue == nullptr) return nullptr;
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (builder == nullptr ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve->libraryName,
                                      0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size()) != 1 ||
      !PushNumbers(builder.get(), {{OSSL_PKEY_PARAM_PRIV_KEY, privateValue}})) {
    return nullptr;
  }
  return KeyFromParams("EC", builder.get(), true);
}

std::unique_ptr<HostKey> LoadUserKey(std::string_view privateKey, std::string_view passphrase) {
  if (privateKey.empty() || privateKey.size() > ByteBuffer::kMaxAppend) return nullptr;
  ByteBuffer reader;
  reader.Append(privateKey);
  std::string type;
  // Binary keys open with a length-prefixed type name. Text fails this read: the first four bytes
  // of "-----BEGIN", taken as a length, mean 757,935,405 bytes, far more than follow. Once a
  // string has been read the choice is final, so an unknown type gives null without trying the
  // text formats.
  if (reader.GetString(type)) return LoadOwnForm(type, reader);
  if (LooksLikeOpenSshKey(privateKey)) return ReadOpenSshKey(privateKey, passphrase);
  if (LooksLikePpkKey(privateKey)) return ReadPpkKey(privateKey, passphrase);
  // PEM comes last because it has no test of its own; whatever the library cannot parse ends as
  // null.
  return LoadPem(privateKey, passphrase);
}

}  // namespace bvk
