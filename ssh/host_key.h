// Host keys: ssh-rsa and ssh-dss of RFC 4253 §6.6 (RSA also with the SHA-2 signatures of
// RFC 8332), ecdsa-sha2-nistp256/384/521 (RFC 5656) and ssh-ed25519 (RFC 8709). The same
// classes check the server's signature over the exchange hash and, holding the user's private
// key, sign the public-key authentication request.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"

namespace bvk {

// The MD5 digest of a public-key blob as 16 lower-case hexadecimal pairs joined by ':'.
std::string Fingerprint(std::string_view blob);
// "SHA256:" and the unpadded Base64 of the blob's SHA-256 digest, as ssh-keygen -l prints it.
std::string Sha256Fingerprint(std::string_view blob);

class HostKey {
 public:
  // Sign() flag: an ssh-dss signature as the bare 40 bytes instead of a signature blob (the
  // compatibility flag compatRawDssSignature has the same value).
  static constexpr uint32_t kSignRawDss = 2;

  virtual ~HostKey();
  HostKey(const HostKey&) = delete;
  HostKey& operator=(const HostKey&) = delete;

  // 1 when `signature` is valid for `data`, 0 when it is not, -1 when it is malformed. With
  // `raw` an ssh-dss signature is taken as the bare 40 bytes.
  virtual int Verify(std::string_view signature, std::string_view data, bool raw) const;
  // The public key in wire form; empty when the object holds no key.
  virtual std::string PublicBlob() const;
  // Reads a public key in wire form (its type must be this object's); true on success.
  virtual bool ReadPublic(std::string_view blob);
  // The signature of `data` with the private key; false when there is none or signing fails.
  virtual bool Sign(std::string_view data, uint32_t flags, std::string& signature) const;
  // True when both hold keys of the same type with equal public components.
  virtual bool Equals(const HostKey& other) const;

  // "ssh-rsa" or "ssh-dss".
  const std::string& Name() const { return name_; }
  bool HasKey() const { return key_ != nullptr; }
  bool HasPrivateKey() const { return hasPrivate_; }

 protected:
  explicit HostKey(std::string_view name) : name_(name) {}

  // Builds the library key of `keyType` ("RSA" or "DSA") from named big-number parameters in
  // `params` (alternating names and values).
  bool BuildKey(const char* keyType,
                const std::vector<std::pair<const char*, const BIGNUM*>>& params, bool withPrivate);
  // The public components in blob order.
  virtual std::vector<const BIGNUM*> PublicComponents() const = 0;
  // With a null digest the key signs the data itself (Ed25519).
  bool VerifyDigestSignature(std::string_view librarySignature, std::string_view data,
                             const char* digest = "SHA1") const;
  bool SignDigest(std::string_view data, std::string& librarySignature,
                  const char* digest = "SHA1") const;
  // Frees the library key and the public components.
  void ReleaseKey();

  std::string name_;
  EVP_PKEY* key_ = nullptr;
  bool hasPrivate_ = false;
};

class RsaHostKey : public HostKey {
 public:
  // RFC 4253 leaves the size open; below this a signature proves little, and above it the
  // library refuses to compute.
  static constexpr int kMinModulusBits = 768;
  static constexpr int kMaxModulusBits = 16384;

  RsaHostKey() : HostKey("ssh-rsa") {}
  ~RsaHostKey() override;

  // The signature algorithm Sign writes and Verify expects: "ssh-rsa" (SHA-1, the default),
  // "rsa-sha2-256" or "rsa-sha2-512". False (and unchanged) for another name.
  bool SetSignatureAlgorithm(std::string_view name);
  const std::string& SignatureAlgorithm() const { return signatureName_; }

  int Verify(std::string_view signature, std::string_view data, bool raw) const override;
  bool ReadPublic(std::string_view blob) override;
  bool Sign(std::string_view data, uint32_t flags, std::string& signature) const override;

  // Takes a library key that is RSA; owns it from then on. False (and frees it) otherwise.
  bool Adopt(EVP_PKEY* key);

 protected:
  std::vector<const BIGNUM*> PublicComponents() const override;

 private:
  bool SetPublic(BIGNUM* e, BIGNUM* n);
  void Release();

  BIGNUM* e_ = nullptr;
  BIGNUM* n_ = nullptr;
  std::string signatureName_ = "ssh-rsa";
  const char* signatureDigest_ = "SHA1";
};

class DssHostKey : public HostKey {
 public:
  // ssh-dss signatures hold r and s in 20 bytes each, so q is a 160-bit prime; p is bounded
  // where the library bounds it.
  static constexpr uint32_t kSignatureHalf = 20;
  static constexpr int kMaxPrimeBits = 10000;

  DssHostKey() : HostKey("ssh-dss") {}
  ~DssHostKey() override;

  int Verify(std::string_view signature, std::string_view data, bool raw) const override;
  bool ReadPublic(std::string_view blob) override;
  bool Sign(std::string_view data, uint32_t flags, std::string& signature) const override;

  bool Adopt(EVP_PKEY* key);

 protected:
  std::vector<const BIGNUM*> PublicComponents() const override;

 private:
  bool SetPublic(BIGNUM* p, BIGNUM* q, BIGNUM* g, BIGNUM* y);
  void Release();

  BIGNUM* p_ = nullptr;
  BIGNUM* q_ = nullptr;
  BIGNUM* g_ = nullptr;
  BIGNUM* y_ = nullptr;
};

// ssh-ed25519: the 32-byte public key; signatures of the data itself (no digest first).
class Ed25519HostKey : public HostKey {
 public:
  static constexpr uint32_t kPublicLength = 32;
  static constexpr uint32_t kSignatureLength = 64;

  Ed25519HostKey() : HostKey("ssh-ed25519") {}

  int Verify(std::string_view signature, std::string_view data, bool raw) const override;
  std::string PublicBlob() const override;
  bool ReadPublic(std::string_view blob) override;
  bool Sign(std::string_view data, uint32_t flags, std::string& signature) const override;
  bool Equals(const HostKey& other) const override;
  // Takes a library key that is Ed25519 with its private half; owns it from then on. False
  // (and frees it) otherwise.
  bool Adopt(EVP_PKEY* key);

 protected:
  std::vector<const BIGNUM*> PublicComponents() const override { return {}; }

 private:
  std::string public_;
};

// ecdsa-sha2-nistp256/384/521: the curve's identifier and the uncompressed point; the
// signature holds r and s as mpints, over SHA-256, SHA-384 or SHA-512 of the data.
class EcdsaHostKey : public HostKey {
 public:
  // `name` is one of the three algorithm names (CreateHostKey checks it).
  explicit EcdsaHostKey(std::string_view name);

  int Verify(std::string_view signature, std::string_view data, bool raw) const override;
  std::string PublicBlob() const override;
  bool ReadPublic(std::string_view blob) override;
  bool Sign(std::string_view data, uint32_t flags, std::string& signature) const override;
  bool Equals(const HostKey& other) const override;
  // Takes a library EC key on this object's curve with its private half; owns it from then
  // on. False (and frees it) otherwise.
  bool Adopt(EVP_PKEY* key);

  // "nistp256" and so on, and the library's group name ("prime256v1").
  const char* CurveIdentifier() const { return curve_; }
  const char* GroupName() const { return group_; }

 protected:
  std::vector<const BIGNUM*> PublicComponents() const override { return {}; }

 private:
  const char* curve_ = "";
  const char* group_ = "";
  const char* digest_ = "";
  std::string point_;
};

// Whether `name` is a host-key algorithm this system can verify.
bool HostKeyAlgorithmKnown(std::string_view name);
// The key type of a host-key algorithm, as it leads the public-key blob: "ssh-rsa" for the
// rsa-sha2 names, the name itself otherwise.
std::string_view HostKeyBlobType(std::string_view algorithm);

// A new empty key object for a host-key algorithm name (ssh-rsa, rsa-sha2-256, rsa-sha2-512,
// ssh-dss, ssh-ed25519, ecdsa-sha2-nistp256/384/521); null for any other name. The rsa-sha2
// names give an RsaHostKey set to that signature algorithm.
std::unique_ptr<HostKey> CreateHostKey(std::string_view name);

}  // namespace bvk
