/*
 * Reads, checks and makes the public-key blobs and signatures of SSH, with OpenSSL doing the
 * arithmetic. CreateHostKey picks a class by algorithm name and returns it without a key;
 * ReadPublic then loads a peer's public key, or Adopt takes over a library key with its private
 * half, before Verify or Sign can work. The base class owns the EVP_PKEY and runs the digest
 * signatures, while the RSA and DSS classes keep their public numbers beside it and convert
 * between the wire form of a signature and the library's. Loading starts by releasing the old key,
 * so a failed load leaves the object empty.
 */
#include "ssh/host_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <utility>

#include "base/base64.h"
#include "base/crypto_context.h"
#include "base/openssl_types.h"
#include "ssh/library_key.h"

namespace bvk {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The pointer borrows the view's memory and is good only as long as that memory is.
const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Reads string type, then `count` mpints, and requires the blob to end there. Zero is not a
// valid value for any public-key component, so an empty mpint fails the read.
bool ReadBlob(std::string_view blob, std::string_view type, BnPtr* values, size_t count) {
  ByteBuffer reader;
  reader.Append(blob);
  // A shorter length means the buffer did not take the whole blob, which must not pass for a
  // complete key.
  if (reader.Length() != blob.size()) return false;
  std::string_view name;
  if (!reader.GetStringView(name) || name != type) return false;
  for (size_t i = 0; i < count; ++i) {
    values[i].reset(BN_new());
    if (values[i] == nullptr || reader.GetMpint(values[i].get()) == 0) return false;
  }
  return reader.Length() == 0;
}

// A signature blob: string type, string signature, and nothing after it.
bool ReadSignatureBlob(std::string_view blob, std::string_view type, std::string& signature) {
  ByteBuffer reader;
  reader.Append(blob);
  if (reader.Length() != blob.size()) return false;
  std::string_view name;
  if (!reader.GetStringView(name) || name != type) return false;
  if (!reader.GetString(signature)) return false;
  return reader.Length() == 0;
}

// Builds the form that ReadSignatureBlob takes apart.
std::string SignatureBlob(std::string_view type, std::string_view signature) {
  ByteBuffer out;
  out.PutString(type);
  out.PutString(signature);
  return std::string(out.View());
}

bool GetBn(EVP_PKEY* key, const char* name, BIGNUM*& value) {
  // The library allocates a new number only when it is given null, and the caller then owns it.
  // Null also lets the failure paths in Adopt free a value that was never read.
  value = nullptr;
  return EVP_PKEY_get_bn_param(key, name, &value) == 1;
}

}  // namespace

// MD5 in lower-case hex with colons between the bytes: 16 bytes give 32 digits and 15 colons, 47
// characters. Empty when the library context offers no MD5 or the digest fails.
std::string Fingerprint(std::string_view blob) {
  EVP_MD* md5 = EVP_MD_fetch(CryptoContext(), "MD5", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = md5 != nullptr && EVP_Digest(blob.data(), blob.size(), digest, &length, md5, nullptr);
  EVP_MD_free(md5);
  if (!ok) return {};
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i != 0) text += ':';
    // High half first: 0xA5 gives index 10, 'a', then index 5, '5'.
    text += kHexDigits[digest[i] >> 4];
    text += kHexDigits[digest[i] & 0x0F];
  }
  return text;
}

// ---- HostKey -------------------------------------------------------------------------------

HostKey::~HostKey() { ReleaseKey(); }

// Clearing the pointer makes a second call harmless, which is needed because the subclass
// destructors release the key before the base destructor does so again.
void HostKey::ReleaseKey() {
  EVP_PKEY_free(key_);
  key_ = nullptr;
  hasPrivate_ = false;
}

// These defaults refuse: a key class that does not override them accepts no signature, reads no
// blob and signs nothing.
int HostKey::Verify(std::string_view, std::string_view, bool) const { return 0; }
bool HostKey::ReadPublic(std::string_view) { return false; }
bool HostKey::Sign(std::string_view, uint32_t, std::string&) const { return false; }

std::string HostKey::PublicBlob() const {
  if (key_ == nullptr) return {};
  ByteBuffer out;
  out.PutString(name_);
  // The order of PublicComponents() is the order on the wire, so changing it in a subclass would
  // change the blob.
  for (const BIGNUM* value : PublicComponents()) out.PutMpint(value);
  return std::string(out.View());
}

// Compares public numbers only, so a key with its private half equals the same key read from a
// blob. Two objects without keys are not equal.
bool HostKey::Equals(const HostKey& other) const {
  if (name_ != other.name_ || key_ == nullptr || other.key_ == nullptr) return false;
  auto mine = PublicComponents();
  auto theirs = other.PublicComponents();
  if (mine.size() != theirs.size()) return false;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (BN_cmp(mine[i], theirs[i]) != 0) return false;
  }
  return true;
}

bool HostKey::BuildKey(const char* keyType,
                       const std::vector<std::pair<const char*, const BIGNUM*>>& params,
                       bool withPrivate) {
  // The old key goes first, so after a failure the object has none. The numbers in params stay the
  // caller's and must live until KeyFromParams has returned.
  ReleaseKey();
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (builder == nullptr) return false;
  for (const auto& [name, value] : params) {
    if (OSSL_PARAM_BLD_push_BN(builder.get(), name, value) != 1) return false;
  }
  key_ = KeyFromParams(keyType, builder.get(), withPrivate).release();
  hasPrivate_ = key_ != nullptr && withPrivate;
  return key_ != nullptr;
}

std::string Sha256Fingerprint(std::string_view blob) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  MdPtr sha256(EVP_MD_fetch(CryptoContext(), "SHA2-256", nullptr));
  if (sha256 == nullptr ||
      EVP_Digest(blob.data(), blob.size(), digest, &length, sha256.get(), nullptr) != 1) {
    return {};
  }
  // 32 digest bytes encode to 44 characters, one of them padding; without it and with the prefix
  // the text has 50, the form OpenSSH prints.
  std::string encoded = Base64Encode({reinterpret_cast<const char*>(digest), length});
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return "SHA256:" + encoded;
}

bool HostKey::VerifyDigestSignature(std::string_view librarySignature, std::string_view data,
                                    const char* digest) const {
  MdCtxPtr context(EVP_MD_CTX_new());
  if (context == nullptr || key_ == nullptr) return false;
  if (EVP_DigestVerifyInit_ex(context.get(), nullptr, digest, CryptoContext(), nullptr, key_,
                              nullptr) != 1) {
    return false;
  }
  // The library answers 0 for a mismatch and may answer a negative number for an error; the
  // comparison with 1 turns both into false.
  return EVP_DigestVerify(context.get(), Bytes(librarySignature), librarySignature.size(),
                          Bytes(data), data.size()) == 1;
}

bool HostKey::SignDigest(std::string_view data, std::string& librarySignature,
                         const char* digest) const {
  MdCtxPtr context(EVP_MD_CTX_new());
  if (context == nullptr || key_ == nullptr || !hasPrivate_) return false;
  size_t length = 0;
  if (EVP_DigestSignInit_ex(context.get(), nullptr, digest, CryptoContext(), nullptr, key_,
                            nullptr) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, Bytes(data), data.size()) != 1) {
    return false;
  }
  // The first call gave only an upper bound. A DSA signature is DER of varying length: with a
  // 160-bit q the bound is 48 bytes and the result is often 46, so the string is cut to the real
  // length afterwards.
  librarySignature.assign(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(librarySignature.data()),
                     &length, Bytes(data), data.size()) != 1) {
    return false;
  }
  librarySignature.resize(length);
  return true;
}

std::unique_ptr<HostKey> CreateHostKey(std::string_view name) {
  if (name == "ssh-rsa" || name == "rsa-sha2-256" || name == "rsa-sha2-512") {
    auto key = std::make_unique<RsaHostKey>();
    // One class serves the three RSA names; they differ in digest and signature name, not in the
    // key.
    key->SetSignatureAlgorithm(name);
    return key;
  }
  if (name == "ssh-dss") return std::make_unique<DssHostKey>();
  if (name == "ssh-ed25519") return std::make_unique<Ed25519HostKey>();
  if (name == "ecdsa-sha2-nistp256" || name == "ecdsa-sha2-nistp384" ||
      name == "ecdsa-sha2-nistp521") {
    return std::make_unique<EcdsaHostKey>(name);
  }
  return nullptr;
}

// Asks the factory itself, so the answer cannot drift from what CreateHostKey supports.
bool HostKeyAlgorithmKnown(std::string_view name) { return CreateHostKey(name) != nullptr; }

// The three RSA algorithms share one blob type. For other names the result is the caller's own
// view and lives no longer than it.
std::string_view HostKeyBlobType(std::string_view algorithm) {
  if (algorithm == "rsa-sha2-256" || algorithm == "rsa-sha2-512") return "ssh-rsa";
  return algorithm;
}

// Leaves the key alone, and an unknown name keeps the earlier choice. Verify accepts only
// signatures that carry the name set here, so a peer cannot switch to another digest.
bool RsaHostKey::SetSignatureAlgorithm(std::string_view name) {
  if (name == "ssh-rsa") {
    signatureDigest_ = "SHA1";
  } else if (name == "rsa-sha2-256") {
    signatureDigest_ = "SHA2-256";
  } else if (name == "rsa-sha2-512") {
    signatureDigest_ = "SHA2-512";
  } else {
    return false;
  }
  signatureName_ = name;
  return true;
}

// ---- RsaHostKey ----------------------------------------------------------------------------

RsaHostKey::~RsaHostKey() { Release(); }

void RsaHostKey::Release() {
  ReleaseKey();
  BN_free(e_);
  BN_free(n_);
  e_ = n_ = nullptr;
}

// e before n, as in the ssh-rsa blob.
std::vector<const BIGNUM*> RsaHostKey::PublicComponents() const { return {e_, n_}; }

// Takes ownership of both numbers and frees the ones held before.
bool RsaHostKey::SetPublic(BIGNUM* e, BIGNUM* n) {
  BN_free(e_);
  BN_free(n_);
  e_ = e;
  n_ = n;
  return true;
}

bool RsaHostKey::ReadPublic(std::string_view blob) {
  Release();
  BnPtr values[2];  // e, n
  if (!ReadBlob(blob, name_, values, 2)) return false;
  // Bounds the modulus before the library builds a key from it. The lower bound is applied in
  // Verify, so a short key can be read but verifies nothing.
  if (BN_num_bits(values[1].get()) > kMaxModulusBits) return false;
  if (!BuildKey(
          "RSA",
          {{OSSL_PKEY_PARAM_RSA_N, values[1].get()}, {OSSL_PKEY_PARAM_RSA_E, values[0].get()}},
          false)) {
    return false;
  }
  // Ownership moves to the object only now; on the earlier returns the smart pointers free the
  // numbers.
  return SetPublic(values[0].release(), values[1].release());
}

// Owns `key` from the call on, whether it succeeds or not: a refused key is freed here, and the
// caller must not free it again.
bool RsaHostKey::Adopt(EVP_PKEY* key) {
  Release();
  BIGNUM* e = nullptr;
  BIGNUM* n = nullptr;
  BIGNUM* d = nullptr;
  bool ok = key != nullptr && EVP_PKEY_is_a(key, "RSA") && GetBn(key, OSSL_PKEY_PARAM_RSA_E, e) &&
            GetBn(key, OSSL_PKEY_PARAM_RSA_N, n) && GetBn(key, OSSL_PKEY_PARAM_RSA_D, d) &&
            BN_num_bits(n) <= kMaxModulusBits;
  // The private exponent was fetched only to prove that the key has one, and the copy is wiped at
  // once.
  BN_clear_free(d);
  if (!ok) {
    BN_free(e);
    BN_free(n);
    EVP_PKEY_free(key);
    return false;
  }
  key_ = key;
  hasPrivate_ = true;
  return SetPublic(e, n);
}

// 1 for a good signature, 0 for a wrong one, -1 when it could not be judged: no key, a modulus
// that is too short, or a malformed signature blob.
int RsaHostKey::Verify(std::string_view signature, std::string_view data, bool) const {
  if (key_ == nullptr || BN_num_bits(n_) < kMinModulusBits) return -1;
  std::string s;
  if (!ReadSignatureBlob(signature, signatureName_, s)) return -1;
  // Some signers drop leading zero bytes; the library wants the modulus length exactly.
  size_t modulusBytes = static_cast<size_t>(BN_num_bytes(n_));
  // Also keeps the subtraction below from wrapping round. With a 2048-bit modulus a 255-byte
  // signature gets one zero byte in front, and one of 257 bytes is refused.
  if (s.size() > modulusBytes) return 0;
  s.insert(0, modulusBytes - s.size(), '\0');
  return VerifyDigestSignature(s, data, signatureDigest_) ? 1 : 0;
}

bool RsaHostKey::Sign(std::string_view data, uint32_t, std::string& signature) const {
  std::string s;
  // Fails without a key, so n_ is known to be set when it is measured below.
  if (!SignDigest(data, s, signatureDigest_)) return false;
  size_t modulusBytes = static_cast<size_t>(BN_num_bytes(n_));
  if (s.size() > modulusBytes) return false;
  s.insert(0, modulusBytes - s.size(), '\0');
  signature = SignatureBlob(signatureName_, s);
  return true;
}

// ---- DssHostKey ----------------------------------------------------------------------------

DssHostKey::~DssHostKey() { Release(); }

void DssHostKey::Release() {
  ReleaseKey();
  for (BIGNUM** value : {&p_, &q_, &g_, &y_}) {
    BN_free(*value);
    *value = nullptr;
  }
}

std::vector<const BIGNUM*> DssHostKey::PublicComponents() const { return {p_, q_, g_, y_}; }

// Unlike the RSA version this does not free the numbers held before: call Release() first, as
// ReadPublic and Adopt do.
bool DssHostKey::SetPublic(BIGNUM* p, BIGNUM* q, BIGNUM* g, BIGNUM* y) {
  p_ = p;
  q_ = q;
  g_ = g;
  y_ = y;
  return p_ != nullptr && q_ != nullptr && g_ != nullptr && y_ != nullptr;
}

bool DssHostKey::ReadPublic(std::string_view blob) {
  Release();
  BnPtr values[4];  // p, q, g, y
  if (!ReadBlob(blob, name_, values, 4)) return false;
  // The limit applies to p, the first and largest of the four.
  if (BN_num_bits(values[0].get()) > kMaxPrimeBits) return false;
  if (!BuildKey("DSA",
                {{OSSL_PKEY_PARAM_FFC_P, values[0].get()},
                 {OSSL_PKEY_PARAM_FFC_Q, values[1].get()},
                 {OSSL_PKEY_PARAM_FFC_G, values[2].get()},
                 {OSSL_PKEY_PARAM_PUB_KEY, values[3].get()}},
                false)) {
    return false;
  }
  return SetPublic(values[0].release(), values[1].release(), values[2].release(),
                   values[3].release());
}

bool DssHostKey::Adopt(EVP_PKEY* key) {
  Release();
  // Starting from nulls lets the failure path free all entries, however far the reads got.
  BIGNUM* values[5] = {};  // p, q, g, y, x
  bool ok =
      key != nullptr && EVP_PKEY_is_a(key, "DSA") && GetBn(key, OSSL_PKEY_PARAM_FFC_P, values[0]) &&
      GetBn(key, OSSL_PKEY_PARAM_FFC_Q, values[1]) &&
      GetBn(key, OSSL_PKEY_PARAM_FFC_G, values[2]) &&
      GetBn(key, OSSL_PKEY_PARAM_PUB_KEY, values[3]) &&
      GetBn(key, OSSL_PKEY_PARAM_PRIV_KEY, values[4]) && BN_num_bits(values[0]) <= kMaxPrimeBits;
  // x only proves that the private half is there; the copy is wiped.
  BN_clear_free(values[4]);
  if (!ok) {
    for (int i = 0; i < 4; ++i) BN_free(values[i]);
    EVP_PKEY_free(key);
    return false;
  }
  key_ = key;
  hasPrivate_ = true;
  return SetPublic(values[0], values[1], values[2], values[3]);
}

// With `raw` the signature is the bare r and s, otherwise a blob with the type name in front.
// Either way it must come to exactly 40 bytes, 20 for each number, and is then rewritten as DER,
// the form the library verifies. Results are as for RSA.
int DssHostKey::Verify(std::string_view signature, std::string_view data, bool raw) const {
  if (key_ == nullptr) return -1;
  std::string bare;
  if (raw) {
    bare.assign(signature);
  } else if (!ReadSignatureBlob(signature, name_, bare)) {
    return -1;
  }
  if (bare.size() != 2 * kSignatureHalf) return -1;
  DSA_SIG* sig = DSA_SIG_new();
  BIGNUM* r = BN_bin2bn(Bytes(bare), kSignatureHalf, nullptr);
  BIGNUM* s = BN_bin2bn(Bytes(bare) + kSignatureHalf, kSignatureHalf, nullptr);
  // On success sig owns r and s, so freeing sig later is enough; on failure all three are still
  // separate and each is freed.
  if (sig == nullptr || r == nullptr || s == nullptr || DSA_SIG_set0(sig, r, s) != 1) {
    DSA_SIG_free(sig);
    BN_free(r);
    BN_free(s);
    return -1;
  }
  // A null pointer makes the library allocate the output, hence the OPENSSL_free after the check.
  unsigned char* der = nullptr;
  int derLength = i2d_DSA_SIG(sig, &der);
  DSA_SIG_free(sig);
  if (derLength <= 0) return -1;
  bool valid = VerifyDigestSignature(
      std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(derLength)), data);
  OPENSSL_free(der);
  return valid ? 1 : 0;
}

bool DssHostKey::Sign(std::string_view data, uint32_t flags, std::string& signature) const {
  std::string der;
  if (!SignDigest(data, der)) return false;
  const unsigned char* cursor = Bytes(der);
  DSA_SIG* sig = d2i_DSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  if (sig == nullptr) return false;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s are borrowed from sig and must be copied out before it is freed.
  DSA_SIG_get0(sig, &r, &s);
  unsigned char bare[2 * kSignatureHalf];
  // r and s right-aligned in 20 bytes each; a longer value does not fit the wire form.
  bool fits = BN_num_bytes(r) <= static_cast<int>(kSignatureHalf) &&
              BN_num_bytes(s) <= static_cast<int>(kSignatureHalf) &&
              BN_bn2binpad(r, bare, kSignatureHalf) == kSignatureHalf &&
              BN_bn2binpad(s, bare + kSignatureHalf, kSignatureHalf) == kSignatureHalf;
  DSA_SIG_free(sig);
  if (!fits) return false;
  std::string_view bareView(reinterpret_cast<const char*>(bare), sizeof bare);
  // The raw form is 40 bytes; the blob is 55: 4+7 for the type name and 4+40 for the signature.
  signature = (flags & kSignRawDss) != 0 ? std::string(bareView) : SignatureBlob(name_, bareView);
  return true;
}

}  // namespace bvk
