/*
 * Runs the client's half of the modular and elliptic-curve Diffie-Hellman exchanges on OpenSSL.
 * CreateKexMethod turns a negotiated name into an object that serves one exchange: Start makes the
 * ephemeral key, ReadServerValue stores the peer's value, and Finish checks it, derives the secret
 * and extends the hash input. The order matters, because Finish works on what the earlier calls
 * left in the object. The group exchange has no key at Start and makes one in HandleIntermediate,
 * once the server's group has arrived.
 */
#include "ssh/kex_methods.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <algorithm>
#include <vector>

#include "base/crypto_context.h"
#include "base/openssl_types.h"
#include "base/secret_wipe.h"
#include "ssh/kex_hybrid.h"
#include "ssh/library_key.h"

namespace bvk {

namespace {

// An mpint as RFC 4251 §5 defines it: `negative` tells a value with its sign bit set, since
// no value here may be negative.
bool ReadMpint(ByteBuffer& reader, BIGNUM* value, bool& negative) {
  std::string_view bytes;
  if (!reader.GetStringView(bytes)) return false;
  // BN_bin2bn reads an unsigned magnitude, so the sign has to be noted here or it is lost: 80
  // becomes 128 with `negative` set, 00 80 a plain 128. An empty string gives zero, which the
  // callers' range checks refuse.
  negative = !bytes.empty() && (static_cast<uint8_t>(bytes[0]) & 0x80) != 0;
  return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size()), value) != nullptr;
}

// ---- Diffie-Hellman over a fixed group -----------------------------------------------------

// Private exponents: twice the strength the group gives, as RFC 8268 asks, and never more
// than the group.
int ExponentBitsFor(int primeBits) {
  // Group 14 (2048 bits) gets a 512-bit exponent, group 18 (8192 bits) gets 1024. A prime that
  // failed to load counts as 0 bits and takes the first case, without effect, since
  // GenerateKeyPair refuses a null p.
  if (primeBits <= 1024) return 896;
  if (primeBits <= 2048) return 512;
  if (primeBits <= 4096) return 768;
  return 1024;
}

// A sign bit or a value out of range does not fail ReadServerValue. Finish refuses it, so
// KeyExchange reports a signature mismatch for such a value and invalid data for a field it could
// not read.
class FixedGroupKex final : public KexMethod {
 public:
  FixedGroupKex(std::string_view name, const char* hash, BIGNUM* (*prime)(BIGNUM*))
      : KexMethod(name, hash) {
    BIGNUM* p = prime(nullptr);
    BIGNUM* g = BN_new();
    if (g != nullptr) BN_set_word(g, 2);
    int bits = p != nullptr ? BN_num_bits(p) : 0;
    group_ = std::make_unique<DhGroup>(p, g, ExponentBitsFor(bits));
  }

  bool Start(ByteBuffer& message) override {
    if (!group_->GenerateCheckedKeyPair()) return false;
    message.PutByte(SSH_MSG_KEXDH_INIT);
    message.PutMpint(group_->PublicValue());
    return true;
  }

  bool ReadServerValue(ByteBuffer& reader) override {
    f_.reset(BN_new());
    return f_ != nullptr && ReadMpint(reader, f_.get(), negative_);
  }

  bool Finish(ByteBuffer& hashInput, ByteBuffer& encodedSecret) override {
    // The value is checked before it is used, and the hash input is extended last, so a refused
    // value leaves both output buffers as they were.
    if (negative_ || !group_->PublicValueValid(f_.get()) ||
        !group_->EncodedSharedSecret(f_.get(), encodedSecret)) {
      return false;
    }
    hashInput.PutMpint(group_->PublicValue());
    hashInput.PutMpint(f_.get());
    return true;
  }

 private:
  std::unique_ptr<DhGroup> group_;
  BnPtr f_;
  bool negative_ = false;
};

// ---- Diffie-Hellman group exchange ---------------------------------------------------------

// RFC 4419 §3 with the group size of RFC 8270: the preferred size follows the cipher's
// strength; the server's group must lie within [kGexMinBits, kGexMaxBits].
class GroupExchangeKex final : public KexMethod {
 public:
  GroupExchangeKex(std::string_view name, uint32_t preferredBits)
      : KexMethod(name, "SHA2-256"), preferred_(preferredBits) {}

  bool Start(ByteBuffer& message) override {
    message.PutByte(SSH_MSG_KEX_DH_GEX_REQUEST);
    message.PutUint32(kGexMinBits);
    message.PutUint32(preferred_);
    message.PutUint32(kGexMaxBits);
    return true;
  }

  // group_ doubles as the state: while it is null the next message goes to HandleIntermediate, and
  // once it is set the reply is due.
  bool ExpectsIntermediate() const override { return group_ == nullptr; }
  uint8_t ReplyNumber() const override { return SSH_MSG_KEX_DH_GEX_REPLY; }

  HandlerResult HandleIntermediate(uint8_t number, std::string_view payload,
                                   ByteBuffer& answer) override {
    if (number != SSH_MSG_KEX_DH_GEX_GROUP || group_ != nullptr) return kErrorInvalidData;
    ByteBuffer reader;
    reader.Append(payload);
    BnPtr p(BN_new());
    BnPtr g(BN_new());
    bool negativeP = false;
    bool negativeG = false;
    if (p == nullptr || g == nullptr || reader.Length() != payload.size() ||
        !ReadMpint(reader, p.get(), negativeP) || !ReadMpint(reader, g.get(), negativeG)) {
      return kErrorInvalidData;
    }
    // A group outside the asked bounds, an even modulus or a generator outside 2 .. p - 2
    // is refused; primality is the server's to keep (a full test of an 8192-bit prime costs
    // seconds).
    int bits = BN_num_bits(p.get());
    // A generator of 1 would make every e equal 1, and p - 1 would yield just 1 or p - 1, so both
    // ends are excluded.
    BnPtr pMinusOne(BN_dup(p.get()));
    if (negativeP || negativeG || bits < static_cast<int>(kGexMinBits) ||
        bits > static_cast<int>(kGexMaxBits) || !BN_is_odd(p.get()) || pMinusOne == nullptr ||
        !BN_sub_word(pMinusOne.get(), 1) || BN_cmp(g.get(), BN_value_one()) <= 0 ||
        BN_cmp(g.get(), pMinusOne.get()) >= 0) {
      return kErrorInvalidData;
    }
    hashP_.reset(BN_dup(p.get()));
    hashG_.reset(BN_dup(g.get()));
    if (hashP_ == nullptr || hashG_ == nullptr) return kErrorInvalidData;
    // The exponent follows the group that was sent, not the preferred size: a 3072-bit p gives 768
    // bits even if 7680 were asked for. The release() calls hand p and g to the group, hence the
    // copies above for Finish.
    group_ = std::make_unique<DhGroup>(p.release(), g.release(), ExponentBitsFor(bits));
    if (!group_->GenerateCheckedKeyPair()) return kErrorInvalidData;
    answer.PutByte(SSH_MSG_KEX_DH_GEX_INIT);
    answer.PutMpint(group_->PublicValue());
    return kHandlerContinue;
  }

  bool ReadServerValue(ByteBuffer& reader) override {
    f_.reset(BN_new());
    return group_ != nullptr && f_ != nullptr && ReadMpint(reader, f_.get(), negative_);
  }

  bool Finish(ByteBuffer& hashInput, ByteBuffer& encodedSecret) override {
    if (group_ == nullptr || negative_ || !group_->PublicValueValid(f_.get()) ||
        !group_->EncodedSharedSecret(f_.get(), encodedSecret)) {
      return false;
    }
    // The server hashes the request it received, so these three numbers must equal those Start
    // sent; a change in one place alone breaks the signature check.
    hashInput.PutUint32(kGexMinBits);
    hashInput.PutUint32(preferred_);
    hashInput.PutUint32(kGexMaxBits);
    hashInput.PutMpint(hashP_.get());
    hashInput.PutMpint(hashG_.get());
    hashInput.PutMpint(group_->PublicValue());
    hashInput.PutMpint(f_.get());
    return true;
  }

 private:
  uint32_t preferred_;
  std::unique_ptr<DhGroup> group_;
  BnPtr hashP_;
  BnPtr hashG_;
  BnPtr f_;
  bool negative_ = false;
};

// ---- Elliptic-curve Diffie-Hellman ---------------------------------------------------------

// X25519 (group null) or an ECDH curve: Q_C and Q_S are strings, K the shared secret taken
// as an unsigned big-endian number.
class EcdhKex final : public KexMethod {
 public:
  EcdhKex(std::string_view name, const char* hash, const char* group)
      : KexMethod(name, hash), key_(group) {}
  ~EcdhKex() override { OPENSSL_cleanse(serverValue_.data(), serverValue_.size()); }

  bool Start(ByteBuffer& message) override {
    if (!key_.Generate()) return false;
    message.PutByte(SSH_MSG_KEXDH_INIT);
    message.PutString(key_.PublicValue());
    return true;
  }

  bool ReadServerValue(ByteBuffer& reader) override { return reader.GetString(serverValue_); }

  bool Finish(ByteBuffer& hashInput, ByteBuffer& encodedSecret) override {
    std::string secret;
    if (!key_.Derive(serverValue_, secret)) return false;
    // RFC 5656 §4 and RFC 8731 §3.1: the secret enters as an mpint of its big-endian bytes.
    BnPtr number(BN_secure_new());
    bool ok =
        number != nullptr && BN_bin2bn(reinterpret_cast<const unsigned char*>(secret.data()),
                                       static_cast<int>(secret.size()), number.get()) != nullptr;
    WipeSecret(secret);
    if (!ok) return false;
    // The mpint form drops leading zero bytes and puts 00 before a set top bit: a secret starting
    // 00 05 is encoded from 05, one starting 9A gains a 00.
    encodedSecret.PutMpint(number.get());
    hashInput.PutString(key_.PublicValue());
    hashInput.PutString(serverValue_);
    return true;
  }

 private:
  EcdhKeyPair key_;
  std::string serverValue_;
};

// `prime` is a library getter: called with null it allocates a new BIGNUM, which the method's
// DhGroup then frees. `hash` must outlive the method, since KexMethod keeps the pointer and not a
// copy.
struct FixedGroup {
  std::string_view name;
  const char* hash;
  BIGNUM* (*prime)(BIGNUM*);
};

// RFC 2409 §6.2 (group 1) and RFC 3526 (groups 14, 16, 18), as the library holds them.
constexpr FixedGroup kFixedGroups[] = {
    {"diffie-hellman-group1-sha1", "SHA1", BN_get_rfc2409_prime_1024},
    {"diffie-hellman-group14-sha1", "SHA1", BN_get_rfc3526_prime_2048},
    {"diffie-hellman-group14-sha256", "SHA2-256", BN_get_rfc3526_prime_2048},
    {"diffie-hellman-group16-sha512", "SHA2-512", BN_get_rfc3526_prime_4096},
    {"diffie-hellman-group18-sha512", "SHA2-512", BN_get_rfc3526_prime_8192},
};

struct EcdhCurve {
  std::string_view name;
  const char* hash;
  const char* group;  // null: X25519
};

constexpr EcdhCurve kEcdhCurves[] = {
    {"curve25519-sha256", "SHA2-256", nullptr},
    {"curve25519-sha256@libssh.org", "SHA2-256", nullptr},
    {"ecdh-sha2-nistp256", "SHA2-256", "P-256"},
    {"ecdh-sha2-nistp384", "SHA2-384", "P-384"},
    {"ecdh-sha2-nistp521", "SHA2-512", "P-521"},
};

constexpr std::string_view kGroupExchange = "diffie-hellman-group-exchange-sha256";

// RFC 8270 §3 and NIST SP 800-57: the modulus that matches a symmetric strength.
uint32_t GroupBitsFor(uint32_t cipherKeyBits) {
  // A 128-bit key asks for 3072 bits and a 192-bit one for 7680; a 256-bit key falls through to
  // 8192, the upper bound sent in the same request.
  if (cipherKeyBits <= 112) return 2048;
  if (cipherKeyBits <= 128) return 3072;
  if (cipherKeyBits <= 192) return 7680;
  return kGexMaxBits;
}

}  // namespace

// ---- DhGroup -------------------------------------------------------------------------------

DhGroup::DhGroup(BIGNUM* p, BIGNUM* g, int exponentBits)
    : p_(p),
      g_(g),
      pMinusOne_(BN_new()),
      bnContext_(BN_CTX_new_ex(CryptoContext())),
      exponentBits_(exponentBits) {
  if (p_ != nullptr && pMinusOne_ != nullptr) {
    BN_copy(pMinusOne_, p_);
    BN_sub_word(pMinusOne_, 1);
  }
}

DhGroup::~DhGroup() {
  // The exponent is secret, so its memory is cleared as it is freed. These calls accept null,
  // which covers a group that has no key yet.
  BN_clear_free(x_);
  BN_free(e_);
  BN_free(pMinusOne_);
  BN_free(g_);
  BN_free(p_);
  BN_CTX_free(bnContext_);
}

bool DhGroup::GenerateKeyPair() {
  if (p_ == nullptr || g_ == nullptr || bnContext_ == nullptr) return false;
  if (x_ == nullptr) x_ = BN_secure_new();
  if (e_ == nullptr) e_ = BN_new();
  if (x_ == nullptr || e_ == nullptr) return false;
  // With the top bit forced, 512 bits give an x between 2^511 and 2^512 - 1, so no draw comes out
  // short.
  if (BN_priv_rand_ex(x_, exponentBits_, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, 0, bnContext_) != 1) {
    return false;
  }
  // The flag must be on x before it is used: it sends BN_mod_exp down its constant-time path, here
  // and in SharedSecret.
  BN_set_flags(x_, BN_FLG_CONSTTIME);
  return BN_mod_exp(e_, g_, x_, p_, bnContext_) == 1;
}

bool DhGroup::GenerateCheckedKeyPair() {
  bool generated = false;
  for (int draw = 0; draw < kMaxExponentDraws; ++draw) {
    generated = GenerateKeyPair();
    // The result tells whether the library worked, not whether e passed; a library failure ends
    // the loop at once.
    if (!generated || PublicValueValid(e_)) break;
  }
  return generated;
}

bool DhGroup::SharedSecret(const BIGNUM* peerPublic, BIGNUM* shared) const {
  // A non-null x implies that p and g were present, since GenerateKeyPair tests them before
  // allocating it. The peer's value is not checked here; the Finish methods call PublicValueValid
  // first.
  if (x_ == nullptr || bnContext_ == nullptr) return false;
  return BN_mod_exp(shared, peerPublic, x_, p_, bnContext_) == 1;
}

bool DhGroup::EncodedSharedSecret(const BIGNUM* peerPublic, ByteBuffer& encoded) const {
  BnPtr shared(BN_secure_new());
  if (shared == nullptr || !SharedSecret(peerPublic, shared.get())) return false;
  encoded.PutMpint(shared.get());
  return true;
}

bool DhGroup::PublicValueValid(const BIGNUM* value) const {
  if (p_ == nullptr || value == nullptr || BN_is_negative(value) ||
      BN_cmp(value, pMinusOne_) >= 0) {
    return false;
  }
  // Counting to two set bits also enforces the lower bound: 0 has none, 1, 2 and 4 have one, and 3
  // is the smallest value to pass. With p = 23, 21 passes and 22 is refused as p - 1.
  int bits = BN_num_bits(value);
  int setBits = 0;
  for (int i = 0; i < bits && setBits < 2; ++i) setBits += BN_is_bit_set(value, i);
  return setBits >= 2;
}

// ---- EcdhKeyPair ---------------------------------------------------------------------------

size_t EcdhKeyPair::PublicValueLength() const {
  // RFC 7748 keys; uncompressed points 04 || x || y (SEC 1 §2.3.3).
  std::string_view group = group_ == nullptr ? "" : group_;
  // One format byte and two coordinates: 1 + 2 * 32 = 65, 1 + 2 * 48 = 97, and 1 + 2 * 66 = 133,
  // as 521 bits take 66 bytes.
  if (group == "P-256") return 65;
  if (group == "P-384") return 97;
  if (group == "P-521") return 133;
  return 32;
}

bool EcdhKeyPair::Generate() {
  // X25519 is a key type of its own in the library; the NIST curves share the type EC and take the
  // curve as a parameter, which can be set once keygen_init has run.
  PkeyCtxPtr context(
      EVP_PKEY_CTX_new_from_name(CryptoContext(), group_ == nullptr ? "X25519" : "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (context == nullptr || EVP_PKEY_keygen_init(context.get()) != 1 ||
      (group_ != nullptr && EVP_PKEY_CTX_set_group_name(context.get(), group_) != 1) ||
      EVP_PKEY_keygen(context.get(), &key) != 1) {
    return false;
  }
  key_.reset(key);
  unsigned char* encoded = nullptr;
  size_t length = EVP_PKEY_get1_encoded_public_key(key_.get(), &encoded);
  if (length == 0 || encoded == nullptr) return false;
  publicValue_.assign(reinterpret_cast<const char*>(encoded), length);
  OPENSSL_free(encoded);
  return true;
}

PkeyPtr EcdhKeyPair::PeerKey(std::string_view peerValue) const {
  if (group_ == nullptr) {
    if (peerValue.size() != PublicValueLength()) return nullptr;
    return PkeyPtr(EVP_PKEY_new_raw_public_key_ex(
        CryptoContext(), "X25519", nullptr,
        reinterpret_cast<const unsigned char*>(peerValue.data()), peerValue.size()));
  }
  return EcPublicKey(group_, peerValue);
}

bool EcdhKeyPair::Derive(std::string_view peerValue, std::string& secret) const {
  PkeyPtr peer = PeerKey(peerValue);
  if (peer == nullptr || key_ == nullptr) return false;
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(CryptoContext(), key_.get(), nullptr));
  size_t length = 0;
  // The argument 1 has the library validate the peer's key. The derive call with a null buffer
  // just asks for the length; the one below writes the secret.
  if (context == nullptr || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(context.get(), peer.get(), 1) != 1 ||
      EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length == 0) {
    return false;
  }
  secret.assign(length, '\0');
  bool ok = EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()),
                            &length) == 1 &&
            length == secret.size();
  // RFC 7748 §6.1: an all-zero X25519 result means a small-order point from the server.
  unsigned char any = 0;
  // Each byte is read whatever the others hold: a single 01 among zeros makes `any` 1 and passes,
  // 32 zeros leave it 0. The test applies to the NIST curves too.
  for (char c : secret) any |= static_cast<unsigned char>(c);
  if (!ok || any == 0) {
    WipeSecret(secret);
    return false;
  }
  return true;
}

// ---- Factory -------------------------------------------------------------------------------

std::unique_ptr<KexMethod> CreateKexMethod(std::string_view name, uint32_t cipherKeyBits) {
  // A name that matches neither table nor the group exchange goes to the hybrid factory, which
  // returns null if it does not know it either.
  for (const FixedGroup& group : kFixedGroups) {
    if (group.name == name) return std::make_unique<FixedGroupKex>(name, group.hash, group.prime);
  }
  for (const EcdhCurve& curve : kEcdhCurves) {
    if (curve.name == name) return std::make_unique<EcdhKex>(name, curve.hash, curve.group);
  }
  if (name == kGroupExchange) {
    return std::make_unique<GroupExchangeKex>(name, GroupBitsFor(cipherKeyBits));
  }
  return CreateHybridKexMethod(name);
}

bool KexMethodKnown(std::string_view name) {
  // This covers the same names as CreateKexMethod without building anything. Keep the two in step,
  // or a name could be reported as known and still yield null.
  return std::any_of(std::begin(kFixedGroups), std::end(kFixedGroups),
                     [&](const FixedGroup& g) { return g.name == name; }) ||
         std::any_of(std::begin(kEcdhCurves), std::end(kEcdhCurves),
                     [&](const EcdhCurve& c) { return c.name == name; }) ||
         name == kGroupExchange || HybridKexKnown(name);
}

std::string Digest(const char* hash, std::string_view bytes) {
  // A name the library cannot supply gives a null md and so an empty result, which callers must
  // test for. The stack copy is wiped because DeriveKey uses digests as key material.
  EVP_MD* md = EVP_MD_fetch(CryptoContext(), hash, nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = md != nullptr && EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
  EVP_MD_free(md);
  if (!ok) return {};
  std::string out(reinterpret_cast<const char*>(digest), length);
  OPENSSL_cleanse(digest, sizeof digest);
  return out;
}

}  // namespace bvk
