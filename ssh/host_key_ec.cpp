// The elliptic-curve host keys: ssh-ed25519 and ecdsa-sha2-nistp256/384/521.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <memory>

#include "base/crypto_context.h"
#include "base/openssl_types.h"
#include "ssh/host_key.h"
#include "ssh/library_key.h"

namespace bvk {

namespace {

// Ties one algorithm name to the three other names its key needs: the curve identifier written in
// the blob, the group name the library goes by, and the digest for signatures.
struct EcdsaCurve {
  std::string_view name;
  const char* curve;
  const char* group;
  const char* digest;
};

// For "ecdsa-sha2-nistp384" the blob carries "nistp384", the library is asked for "secp384r1" and
// signatures are made over SHA2-384.
constexpr EcdsaCurve kEcdsaCurves[] = {
    {"ecdsa-sha2-nistp256", "nistp256", "prime256v1", "SHA2-256"},
    {"ecdsa-sha2-nistp384", "nistp384", "secp384r1", "SHA2-384"},
    {"ecdsa-sha2-nistp521", "nistp521", "secp521r1", "SHA2-512"},
};

// The longest uncompressed point (P-521: 1 + 2 * 66 bytes).
constexpr size_t kMaxPointLength = 133;

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// One string of the wire form at the start of `rest`, which moves past it.
bool TakeString(std::string_view& rest, std::string_view& out) {
  if (rest.size() < 4) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(rest.data());
  uint32_t length = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  // Comparing with what is left after the prefix avoids a sum that could overflow; the size test
  // above keeps the subtraction from wrapping. The bytes 00 00 00 02 61 62 63 give "ab" and leave
  // "c" in `rest`.
  if (length > rest.size() - 4) return false;
  out = rest.substr(4, length);
  rest.remove_prefix(4 + static_cast<size_t>(length));
  return true;
}

// string type followed by the given strings, and nothing after them; the parts are views
// into `blob`.
bool ReadStrings(std::string_view blob, std::string_view type, std::string_view* parts,
                 size_t count) {
  std::string_view name;
  if (!TakeString(blob, name) || name != type) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!TakeString(blob, parts[i])) return false;
  }
  // Leftover bytes make the whole read fail although `parts` is filled by then, so callers look at
  // the parts only after a true result.
  return blob.empty();
}

std::string Blob(std::initializer_list<std::string_view> strings) {
  ByteBuffer out;
  for (std::string_view part : strings) out.PutString(part);
  return std::string(out.View());
}

}  // namespace

// ---- Ed25519HostKey ------------------------------------------------------------------------

std::string Ed25519HostKey::PublicBlob() const {
  if (key_ == nullptr) return {};
  return Blob({name_, public_});
}

// The old key goes first, so a blob that is refused leaves the object empty rather than holding
// its former key.
bool Ed25519HostKey::ReadPublic(std::string_view blob) {
  ReleaseKey();
  public_.clear();
  std::string_view point;
  // A blob that passes is 51 bytes long: 4 + 11 for the type and 4 + 32 for the point.
  if (!ReadStrings(blob, name_, &point, 1) || point.size() != kPublicLength) return false;
  key_ = EVP_PKEY_new_raw_public_key_ex(CryptoContext(), "ED25519", nullptr, Bytes(point),
                                        point.size());
  if (key_ == nullptr) return false;
  public_.assign(point);
  return true;
}

// The object keeps `key` on success and frees it on every failure, so the caller must not free it
// in either case.
bool Ed25519HostKey::Adopt(EVP_PKEY* key) {
  ReleaseKey();
  public_.clear();
  unsigned char point[kPublicLength];
  size_t length = sizeof point;
  if (key == nullptr || !EVP_PKEY_is_a(key, "ED25519") ||
      EVP_PKEY_get_raw_public_key(key, point, &length) != 1 || length != kPublicLength) {
    EVP_PKEY_free(key);
    return false;
  }
  key_ = key;
  hasPrivate_ = true;
  public_.assign(reinterpret_cast<const char*>(point), length);
  return true;
}

int Ed25519HostKey::Verify(std::string_view signature, std::string_view data, bool) const {
  if (key_ == nullptr) return -1;
  std::string_view bare;
  if (!ReadStrings(signature, name_, &bare, 1) || bare.size() != kSignatureLength) return -1;
  return VerifyDigestSignature(bare, data, nullptr) ? 1 : 0;
}

bool Ed25519HostKey::Sign(std::string_view data, uint32_t, std::string& signature) const {
  std::string bare;
  if (!SignDigest(data, bare, nullptr) || bare.size() != kSignatureLength) return false;
  signature = Blob({name_, bare});
  return true;
}

bool Ed25519HostKey::Equals(const HostKey& other) const {
  auto* same = dynamic_cast<const Ed25519HostKey*>(&other);
  // Two objects without keys are not equal. Whether a private half is present plays no part, so a
  // private key matches its own public key.
  return same != nullptr && key_ != nullptr && same->key_ != nullptr && public_ == same->public_;
}

// ---- EcdsaHostKey --------------------------------------------------------------------------

EcdsaHostKey::EcdsaHostKey(std::string_view name) : HostKey(name) {
  // An unlisted name leaves the three fields as empty strings; ReadPublic and Adopt test `group_`
  // for that and refuse.
  for (const EcdsaCurve& curve : kEcdsaCurves) {
    if (curve.name == name) {
      curve_ = curve.curve;
      group_ = curve.group;
      digest_ = curve.digest;
    }
  }
}

std::string EcdsaHostKey::PublicBlob() const {
  if (key_ == nullptr) return {};
  return Blob({name_, curve_, point_});
}

bool EcdsaHostKey::ReadPublic(std::string_view blob) {
  ReleaseKey();
  point_.clear();
  std::string_view parts[2];  // curve identifier, point
  // The blob names the curve twice, within the type and in a string of its own, and both must
  // agree with this object.
  if (*group_ == '\0' || !ReadStrings(blob, name_, parts, 2) || parts[0] != curve_ ||
      parts[1].empty() || parts[1].size() > kMaxPointLength) {
    return false;
  }
  // The library decodes the point and refuses one that is not on the curve.
  key_ = EcPublicKey(group_, parts[1]).release();
  if (key_ == nullptr) return false;
  // A point at infinity or off the curve: the library's public-key check says so.
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(CryptoContext(), key_, nullptr);
  bool ok = check != nullptr && EVP_PKEY_public_check(check) == 1;
  EVP_PKEY_CTX_free(check);
  // `key_` already holds the rejected key here, so it must be released or HasKey() would still
  // report one.
  if (!ok) {
    ReleaseKey();
    return false;
  }
  point_.assign(parts[1]);
  return true;
}

// The tests run in a fixed order: null first, then type and curve, and last the encoding, which
// allocates `point`. If an earlier test fails, `point` is still null and freeing it does nothing.
bool EcdsaHostKey::Adopt(EVP_PKEY* key) {
  ReleaseKey();
  point_.clear();
  char group[32] = {};
  unsigned char* point = nullptr;
  size_t pointLength = 0;
  bool ok = key != nullptr && *group_ != '\0' && EVP_PKEY_is_a(key, "EC") &&
            EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                           nullptr) == 1 &&
            std::string_view(group) == group_ &&
            (pointLength = EVP_PKEY_get1_encoded_public_key(key, &point)) != 0 &&
            pointLength <= kMaxPointLength;
  if (ok) point_.assign(reinterpret_cast<const char*>(point), pointLength);
  OPENSSL_free(point);
  if (!ok) {
    EVP_PKEY_free(key);
    return false;
  }
  key_ = key;
  hasPrivate_ = true;
  return true;
}

// SSH carries r and s as two mpints while the library verifies a DER structure, so the signature
// is taken apart and encoded again. Failures on the way there give -1; 0 is left for a well-formed
// signature that does not verify.
int EcdsaHostKey::Verify(std::string_view signature, std::string_view data, bool) const {
  if (key_ == nullptr) return -1;
  std::string_view inner;
  if (!ReadStrings(signature, name_, &inner, 1)) return -1;
  ByteBuffer reader;
  reader.Append(inner);
  BnPtr r(BN_new());
  BnPtr s(BN_new());
  if (r == nullptr || s == nullptr || reader.Length() != inner.size() ||
      reader.GetMpint(r.get()) == 0 || reader.GetMpint(s.get()) == 0 || reader.Length() != 0) {
    return -1;
  }
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (sig == nullptr || ECDSA_SIG_set0(sig, r.get(), s.get()) != 1) {
    ECDSA_SIG_free(sig);
    return -1;
  }
  // ECDSA_SIG_set0 has taken over both numbers, so the smart pointers must let go or they would be
  // freed twice. When it fails, the pointers still own them.
  r.release();
  s.release();
  unsigned char* der = nullptr;
  // With a null `der` the library allocates the buffer itself, hence the OPENSSL_free after the
  // verification.
  int derLength = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (derLength <= 0) return -1;
  bool valid = VerifyDigestSignature(
      std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(derLength)), data,
      digest_);
  OPENSSL_free(der);
  return valid ? 1 : 0;
}

bool EcdsaHostKey::Sign(std::string_view data, uint32_t, std::string& signature) const {
  std::string der;
  if (!SignDigest(data, der, digest_)) return false;
  const unsigned char* cursor = Bytes(der);
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  if (sig == nullptr) return false;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s are only borrowed from `sig`, which therefore has to live until both are written.
  ECDSA_SIG_get0(sig, &r, &s);
  ByteBuffer inner;
  inner.PutMpint(r);
  inner.PutMpint(s);
  ECDSA_SIG_free(sig);
  signature = Blob({name_, inner.View()});
  return true;
}

bool EcdsaHostKey::Equals(const HostKey& other) const {
  auto* same = dynamic_cast<const EcdsaHostKey*>(&other);
  // One class serves three curves, so the algorithm name is compared along with the point.
  return same != nullptr && key_ != nullptr && same->key_ != nullptr && name_ == same->name_ &&
         point_ == same->point_;
}

}  // namespace bvk
