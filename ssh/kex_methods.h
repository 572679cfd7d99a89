// The key-exchange methods, without I/O: each makes the client's ephemeral key, reads the
// server's public value from the reply, adds its part to the exchange hash and computes the
// shared secret K, handed on already encoded as the method puts it on the hash (an mpint, or a
// string for the hybrid methods). KeyExchange drives them; the host key, the signature and the key
// derivation are the same for all of them, apart from the hash.
//
//   diffie-hellman-group1-sha1, -group14-sha1, -group14-sha256, -group16-sha512,
//   -group18-sha512 (RFC 4253 §8, RFC 8268): KEXDH_INIT (30) with e, KEXDH_REPLY (31);
//   diffie-hellman-group-exchange-sha256 (RFC 4419): GEX_REQUEST (34), GEX_GROUP (31),
//   GEX_INIT (32), GEX_REPLY (33);
//   curve25519-sha256 (and its @libssh.org name, RFC 8731), ecdh-sha2-nistp256/384/521
//   (RFC 5656): KEX_ECDH_INIT (30) with Q_C, KEX_ECDH_REPLY (31).
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/byte_buffer.h"
#include "base/openssl_types.h"
#include "ssh/handler_result.h"
#include "ssh/ssh_messages.h"

namespace bvk {

// A Diffie-Hellman group (p, g) with the client's exponent x and public value e = g^x mod p.
class DhGroup {
 public:
  static constexpr int kMaxExponentDraws = 12;

  // Takes ownership of p and g (either may be null: the group is then unusable).
  DhGroup(BIGNUM* p, BIGNUM* g, int exponentBits);
  virtual ~DhGroup();
  DhGroup(const DhGroup&) = delete;
  DhGroup& operator=(const DhGroup&) = delete;

  const BIGNUM* Prime() const { return p_; }
  const BIGNUM* Generator() const { return g_; }
  // Draws x (exponentBits random bits, top bit set) and computes e; false when the library
  // fails.
  bool GenerateKeyPair();
  // GenerateKeyPair until e passes the public-value check, at most kMaxExponentDraws times;
  // the last draw is used as it is.
  bool GenerateCheckedKeyPair();
  const BIGNUM* PublicValue() const { return e_; }
  // K = f^x mod p into `shared`; false when the library fails.
  bool SharedSecret(const BIGNUM* peerPublic, BIGNUM* shared) const;
  // The same K appended to `encoded` as an mpint.
  bool EncodedSharedSecret(const BIGNUM* peerPublic, ByteBuffer& encoded) const;
  // RFC 4253 §8: a public value lies strictly between 1 and p - 1, and one with a single bit
  // set (0, or a power of two) is refused as well.
  bool PublicValueValid(const BIGNUM* value) const;

 private:
  BIGNUM* p_ = nullptr;
  BIGNUM* g_ = nullptr;
  BIGNUM* pMinusOne_ = nullptr;
  BIGNUM* x_ = nullptr;
  BIGNUM* e_ = nullptr;
  BN_CTX* bnContext_ = nullptr;
  int exponentBits_;
};

class KexMethod {
 public:
  virtual ~KexMethod() = default;
  KexMethod(const KexMethod&) = delete;
  KexMethod& operator=(const KexMethod&) = delete;

  const std::string& Name() const { return name_; }
  // The exchange hash and key derivation digest ("SHA1", "SHA2-256", ...).
  const char* HashName() const { return hash_; }

  // The client's first message (number and fields); false when the library fails.
  virtual bool Start(ByteBuffer& message) = 0;
  // The number of the message that carries the host key, the server's value and the
  // signature.
  virtual uint8_t ReplyNumber() const { return 31; }
  // A message of the method before the reply (the group exchange's GROUP): the client's next
  // message in `answer`. kHandlerContinue, or the error that ends the attempt.
  virtual HandlerResult HandleIntermediate(uint8_t /*number*/, std::string_view /*payload*/,
                                           ByteBuffer& /*answer*/) {
    return kErrorInvalidData;
  }
  // Whether the method expects a message of its own before the reply.
  virtual bool ExpectsIntermediate() const { return false; }
  // Reads the server's value from the reply (after the host key); false when it is missing.
  virtual bool ReadServerValue(ByteBuffer& reader) = 0;
  // Checks the server's value, appends the method's fields after K_S to the exchange-hash
  // input, and writes K into `encodedSecret` in the encoding the exchange hash and the key
  // derivation take it in: mpint K for Diffie-Hellman and ECDH (RFC 4253 §8, RFC 5656 §4),
  // string K for the hybrid methods. False when the value is not acceptable.
  virtual bool Finish(ByteBuffer& hashInput, ByteBuffer& encodedSecret) = 0;
  // Why Finish refused the server's value, when the method ends the attempt with 30011 and
  // this description rather than with a signature mismatch (the hybrid methods: a wrong
  // length, a ciphertext that does not decapsulate, an unusable ECDH key); empty otherwise.
  const std::string& Failure() const { return failure_; }

 protected:
  void SetFailure(std::string text) { failure_ = std::move(text); }

 protected:
  KexMethod(std::string_view name, const char* hash) : name_(name), hash_(hash) {}

 private:
  std::string name_;
  const char* hash_;
  std::string failure_;
};

// An ephemeral X25519 key (group null) or one on a NIST curve ("P-256", "P-384", "P-521"),
// for the ECDH methods and the ECDH half of the hybrid ones.
class EcdhKeyPair {
 public:
  explicit EcdhKeyPair(const char* group) : group_(group) {}

  bool Generate();
  // The public key as it goes on the wire: 32 bytes for X25519, an uncompressed point else.
  const std::string& PublicValue() const { return publicValue_; }
  // The length a peer's public value must have.
  size_t PublicValueLength() const;
  // The raw shared secret: X25519's 32 bytes, or the curve point's x coordinate at the field's
  // full length. False for a peer value that is no key of the group, or an all-zero X25519
  // result (RFC 7748 §6.1).
  bool Derive(std::string_view peerValue, std::string& secret) const;

 private:
  PkeyPtr PeerKey(std::string_view peerValue) const;

  const char* group_;
  PkeyPtr key_;
  std::string publicValue_;
};

// Bounds of the group the client asks for in a group exchange, in bits of p.
constexpr uint32_t kGexMinBits = 2048;
constexpr uint32_t kGexMaxBits = 8192;

// A new method for a key-exchange name; null for a name this system does not speak.
// `cipherKeyBits` (the longest negotiated cipher key) sets the group size a group exchange
// asks for.
std::unique_ptr<KexMethod> CreateKexMethod(std::string_view name, uint32_t cipherKeyBits);
bool KexMethodKnown(std::string_view name);

// The digest of `bytes` with the named hash; empty when the library fails.
std::string Digest(const char* hash, std::string_view bytes);

}  // namespace bvk
