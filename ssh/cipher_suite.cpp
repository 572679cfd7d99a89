#include "ssh/cipher_suite.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstring>

#include "base/crypto_context.h"
#include "base/openssl_types.h"
#include "bvkSFTP.h"

namespace bvk {

namespace {

constexpr uint32_t kMaxIvLength = 16;

// RFC 4253 §6.3 and RFC 4344 algorithm names and the library primitive behind each. The
// rijndael names are the AES objects under another name; "user@example.com" is single DES
// reported as "des-cbc". Counter mode runs through the same object as CBC: the library keeps
// the counter between calls, and the SSH block size stays 16 for the padding.
struct CbcAlgorithm {
  std::string_view name;
  std::string_view reportedName;
  const char* primitive;
  uint32_t blockSize;
  uint32_t keyLength;
};

constexpr CbcAlgorithm kCbcAlgorithms[] = {
    {"3des-cbc", "3des-cbc", "DES-EDE3-CBC", 8, 24},
    {"blowfish-cbc", "blowfish-cbc", "BF-CBC", 8, 16},
    {"aes128-cbc", "aes128-cbc", "AES-128-CBC", 16, 16},
    {"aes192-cbc", "aes192-cbc", "AES-192-CBC", 16, 24},
    {"aes256-cbc", "aes256-cbc", "AES-256-CBC", 16, 32},
    {"rijndael128-cbc", "rijndael128-cbc", "AES-128-CBC", 16, 16},
    {"rijndael192-cbc", "rijndael192-cbc", "AES-192-CBC", 16, 24},
    {"rijndael256-cbc", "rijndael256-cbc", "AES-256-CBC", 16, 32},
    {"rijndael-cbc@lysator.liu.se", "rijndael-cbc@lysator.liu.se", "AES-256-CBC", 16, 32},
    {"des-cbc", "des-cbc", "DES-CBC", 8, 8},
    {"user@example.com", "des-cbc", "DES-CBC", 8, 8},
    {"cast128-cbc", "cast128-cbc", "CAST5-CBC", 8, 16},
    {"aes128-ctr", "aes128-ctr", "AES-128-CTR", 16, 16},
    {"aes192-ctr", "aes192-ctr", "AES-192-CTR", 16, 24},
    {"aes256-ctr", "aes256-ctr", "AES-256-CTR", 16, 32},
};

// The plaintext phase before the first NEWKEYS: bytes pass unchanged.
class NoneCipher final : public SshCipher {
 public:
  static constexpr uint32_t kBlockSize = 8;

  NoneCipher() : SshCipher("none", kBlockSize, 0, 0) {}
  bool SetKey(const uint8_t*) override { return true; }
  void SetIV(const uint8_t*) override {}
  bool Encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override {
    return Copy(destination, source, length);
  }
  bool Decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override {
    return Copy(destination, source, length);
  }

 private:
  static bool Copy(uint8_t* destination, const uint8_t* source, uint32_t length) {
    if (destination != source && length != 0) std::memmove(destination, source, length);
    return true;
  }
};

// A CBC (or counter-mode) block cipher of the library with padding off. Each direction of the object has its
// own context and therefore its own chaining value; one object serves one direction of the
// connection, the other context stays unused.
class CbcCipher final : public SshCipher {
 public:
  CbcCipher(const CbcAlgorithm& algorithm, EVP_CIPHER* primitive)
      : SshCipher(std::string(algorithm.reportedName), algorithm.blockSize, algorithm.keyLength,
                  algorithm.blockSize),
        primitive_(primitive) {}
  ~CbcCipher() override { OPENSSL_cleanse(iv_.data(), iv_.size()); }

  bool SetKey(const uint8_t* key) override {
    encryptor_ = MakeContext(key, 1);
    decryptor_ = MakeContext(key, 0);
    return encryptor_ != nullptr && decryptor_ != nullptr;
  }

  void SetIV(const uint8_t* iv) override {
    if (iv == nullptr) {
      iv_.fill(0);
    } else {
      std::memcpy(iv_.data(), iv, IvLength());
    }
    // Already keyed: restart both chains from the new IV, keeping the key schedules.
    if (encryptor_ && !LoadIv(encryptor_.get(), 1)) encryptor_.reset();
    if (decryptor_ && !LoadIv(decryptor_.get(), 0)) decryptor_.reset();
  }

  bool Encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override {
    return Run(encryptor_.get(), destination, source, length);
  }
  bool Decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override {
    return Run(decryptor_.get(), destination, source, length);
  }

 private:
  CipherCtxPtr MakeContext(const uint8_t* key, int encrypt) {
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context) return nullptr;
    if (EVP_CipherInit_ex2(context.get(), primitive_.get(), nullptr, nullptr, encrypt, nullptr) !=
        1) {
      return nullptr;
    }
    // Blowfish and CAST-128 take variable keys; the library's default may differ from ours.
    if (EVP_CIPHER_CTX_get_key_length(context.get()) != static_cast<int>(KeyLength()) &&
        EVP_CIPHER_CTX_set_key_length(context.get(), static_cast<int>(KeyLength())) != 1) {
      return nullptr;
    }
    // DES keys are used as derived: the library checks neither parity nor weak keys.
    if (EVP_CipherInit_ex2(context.get(), nullptr, key, iv_.data(), encrypt, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
      return nullptr;
    }
    return context;
  }

  bool LoadIv(EVP_CIPHER_CTX* context, int encrypt) {
    return EVP_CipherInit_ex2(context, nullptr, nullptr, iv_.data(), encrypt, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(context, 0) == 1;
  }

  bool Run(EVP_CIPHER_CTX* context, uint8_t* destination, const uint8_t* source, uint32_t length) {
    if (context == nullptr || length % BlockSize() != 0) return false;
    if (length == 0) return true;
    int produced = 0;
    return EVP_CipherUpdate(context, destination, &produced, source, static_cast<int>(length)) ==
               1 &&
           produced == static_cast<int>(length);
  }

  CipherPtr primitive_;
  std::array<uint8_t, kMaxIvLength> iv_{};
  CipherCtxPtr encryptor_;
  CipherCtxPtr decryptor_;
};

// No MAC: the plaintext phase, or a negotiated "none".
class NoMac final : public SshMac {
 public:
  NoMac() : SshMac("", 0, 0) {}
  bool SetKey(const uint8_t*) override { return true; }
  const uint8_t* Compute(uint32_t, const uint8_t*, uint32_t) override { return nullptr; }
};

// RFC 2104 HMAC through the library's MAC interface. The context holds the key from SetKey
// on; each Compute restarts it with that key instead of making a new one.
class HmacMac final : public SshMac {
 public:
  HmacMac(std::string name, const char* digest, uint32_t keyLength, uint32_t macLength,
          bool encryptThenMac, EVP_MAC* hmac)
      : SshMac(std::move(name), keyLength, macLength),
        digest_(digest),
        encryptThenMac_(encryptThenMac),
        hmac_(hmac) {}
  ~HmacMac() override { OPENSSL_cleanse(output_.data(), output_.size()); }

  bool EncryptThenMac() const override { return encryptThenMac_; }

  bool SetKey(const uint8_t* key) override {
    context_.reset();
    if (key == nullptr) return true;
    MacCtxPtr context(EVP_MAC_CTX_new(hmac_.get()));
    if (!context) return false;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(context.get(), key, KeyLength(), params) != 1) return false;
    context_ = std::move(context);
    return true;
  }

  const uint8_t* Compute(uint32_t sequenceNumber, const uint8_t* data, uint32_t length) override {
    if (!context_ || MacLength() > kMaxMacLength) return nullptr;
    const uint8_t sequence[4] = {
        static_cast<uint8_t>(sequenceNumber >> 24), static_cast<uint8_t>(sequenceNumber >> 16),
        static_cast<uint8_t>(sequenceNumber >> 8), static_cast<uint8_t>(sequenceNumber)};
    size_t produced = 0;
    if (EVP_MAC_init(context_.get(), nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(context_.get(), sequence, sizeof sequence) != 1 ||
        (length != 0 && EVP_MAC_update(context_.get(), data, length) != 1) ||
        EVP_MAC_final(context_.get(), output_.data(), &produced, output_.size()) != 1 ||
        produced < MacLength()) {
      return nullptr;
    }
    return output_.data();
  }

 private:
  const char* digest_;
  bool encryptThenMac_;
  MacPtr hmac_;
  MacCtxPtr context_;
  std::array<uint8_t, EVP_MAX_MD_SIZE> output_{};
};

struct HmacAlgorithm {
  std::string_view name;
  const char* digest;
  uint32_t keyLength;
  uint32_t macLength;
  bool encryptThenMac;
};

// RFC 4253 §6.4, RFC 6668, and the encrypt-then-MAC forms, which compute the same HMAC over
// the encrypted packet instead of the plain one.
constexpr HmacAlgorithm kHmacAlgorithms[] = {
    {"hmac-sha1", "SHA1", 20, 20, false},
    {"hmac-md5", "MD5", 16, 16, false},
    {"hmac-sha2-256", "SHA2-256", 32, 32, false},
    {"hmac-sha2-512", "SHA2-512", 64, 64, false},
    {"hmac-sha1-etm@openssh.com", "SHA1", 20, 20, true},
    {"hmac-sha2-256-etm@openssh.com", "SHA2-256", 32, 32, true},
    {"hmac-sha2-512-etm@openssh.com", "SHA2-512", 64, 64, true},
};

}  // namespace

bool SshMac::Verify(uint32_t sequenceNumber, const uint8_t* data, uint32_t length,
                    const uint8_t* expected) {
  const uint8_t* computed = Compute(sequenceNumber, data, length);
  return computed != nullptr && CRYPTO_memcmp(computed, expected, MacLength()) == 0;
}

std::unique_ptr<SshCipher> CreateCipher(std::string_view name) {
  if (name == "none") return std::make_unique<NoneCipher>();
  if (auto aead = CreateAeadCipher(name)) return aead;
  for (const CbcAlgorithm& algorithm : kCbcAlgorithms) {
    if (algorithm.name != name) continue;
    EVP_CIPHER* primitive = EVP_CIPHER_fetch(CryptoContext(), algorithm.primitive, nullptr);
    if (primitive == nullptr) return nullptr;
    return std::make_unique<CbcCipher>(algorithm, primitive);
  }
  return nullptr;
}

std::unique_ptr<SshMac> CreateMac(std::string_view name) {
  if (name == "none") return std::make_unique<NoMac>();
  for (const HmacAlgorithm& algorithm : kHmacAlgorithms) {
    if (algorithm.name != name) continue;
    EVP_MAC* hmac = EVP_MAC_fetch(CryptoContext(), OSSL_MAC_NAME_HMAC, nullptr);
    if (hmac == nullptr) return nullptr;
    return std::make_unique<HmacMac>(std::string(algorithm.name), algorithm.digest,
                                     algorithm.keyLength, algorithm.macLength,
                                     algorithm.encryptThenMac, hmac);
  }
  return nullptr;
}

bool CipherPermitted(std::string_view name, int encryption) {
  struct Permission {
    std::string_view name;
    int only;    // the one specific value besides encAny
    int family;  // encAES for the AES names, else the same as `only`
  };
  static constexpr Permission kPermissions[] = {
      {"aes192-cbc", encAES192, encAES},
      {"3des-cbc", enc3DES, enc3DES},
      {"blowfish-cbc", encBLOWFISH, encBLOWFISH},
      {"aes128-cbc", encAES128, encAES},
      {"aes256-cbc", encAES256, encAES},
      {"rijndael128-cbc", encAES128, encAES},
      {"rijndael192-cbc", encAES192, encAES},
      {"rijndael256-cbc", encAES256, encAES},
      {"rijndael-cbc@lysator.liu.se", encAES256, encAES},
      {"des-cbc", encDES, encDES},
      {"user@example.com", encDES, encDES},
      {"cast128-cbc", encCAST128, encCAST128},
      // The modern modes of each family: AES ones for the AES values, ChaCha20 for encAny.
      {"aes128-gcm@openssh.com", encAES128, encAES},
      {"aes256-gcm@openssh.com", encAES256, encAES},
      {"chacha20-poly1305@openssh.com", encAny, encAny},
      {"aes128-ctr", encAES128, encAES},
      {"aes192-ctr", encAES192, encAES},
      {"aes256-ctr", encAES256, encAES},
  };
  for (const Permission& permission : kPermissions) {
    if (permission.name == name) {
      return encryption == encAny || encryption == permission.only ||
             encryption == permission.family;
    }
  }
  return false;
}

}  // namespace bvk
