// The AEAD ciphers of the transport: AES-GCM as RFC 5647 uses it with the OpenSSH names
// (length in the clear as additional data, a 12-byte nonce whose last 8 bytes count packets),
// and chacha20-poly1305@openssh.com (two ChaCha20 keys: one encrypts the length alone, the
// other the rest of the packet, and a Poly1305 key drawn from its first block authenticates
// the whole encrypted packet; the sequence number is the nonce).
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstring>

#include "base/crypto_context.h"
#include "base/openssl_types.h"
#include "ssh/cipher_suite.h"

namespace bvk {

namespace {

// The big-endian packet length that starts a packet. `total` in Seal and Open counts these 4 bytes
// but not the 16-byte tag that follows the packet.
constexpr uint32_t kLengthField = 4;
constexpr uint32_t kTagLength = 16;

void StoreUint32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

uint32_t LoadUint32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// ---- AES-GCM -------------------------------------------------------------------------------

class GcmCipher final : public SshCipher {
 public:
  static constexpr uint32_t kNonceLength = 12;

  // Takes ownership of `primitive`, which MakeContext reads again each time a key is set.
  GcmCipher(std::string name, uint32_t keyLength, EVP_CIPHER* primitive)
      : SshCipher(std::move(name), 16, keyLength, kNonceLength), primitive_(primitive) {}
  ~GcmCipher() override { OPENSSL_cleanse(nonce_.data(), nonce_.size()); }

  uint32_t TagLength() const override { return kTagLength; }

  // Builds fresh contexts but leaves the nonce alone, so a new key needs its own SetIV call;
  // without one the count goes on from the last packet under the old key.
  bool SetKey(const uint8_t* key) override {
    encryptor_ = MakeContext(key, 1);
    decryptor_ = MakeContext(key, 0);
    return encryptor_ != nullptr && decryptor_ != nullptr;
  }
  void SetIV(const uint8_t* iv) override {
    if (iv == nullptr) {
      nonce_.fill(0);
    } else {
      std::memcpy(nonce_.data(), iv, kNonceLength);
    }
  }
  // Only whole packets pass through this cipher.
  bool Encrypt(uint8_t*, const uint8_t*, uint32_t) override { return false; }
  bool Decrypt(uint8_t*, const uint8_t*, uint32_t) override { return false; }

  // Encrypts one packet, in place or into another buffer, which needs total + 16 bytes. With total
  // = 36, bytes 0 to 3 stay readable, 4 to 35 are encrypted and the tag fills 36 to 51. The
  // sequence number is unused because the nonce does the counting.
  bool Seal(uint32_t, const uint8_t* source, uint8_t* destination, uint32_t total) override {
    EVP_CIPHER_CTX* context = encryptor_.get();
    if (context == nullptr || total < kLengthField) return false;
    int produced = 0;
    int body = static_cast<int>(total - kLengthField);
    // Null cipher and key arguments keep the key schedule and start a new message under the
    // current nonce. The update with a null output feeds the length as additional data and has to
    // precede the body. GCM's final step writes no bytes, so the tag can then take the place at
    // destination + total.
    bool ok = EVP_CipherInit_ex2(context, nullptr, nullptr, nonce_.data(), 1, nullptr) == 1 &&
              EVP_CipherUpdate(context, nullptr, &produced, source, kLengthField) == 1 &&
              EVP_CipherUpdate(context, destination + kLengthField, &produced,
                               source + kLengthField, body) == 1 &&
              produced == body &&
              EVP_CipherFinal_ex(context, destination + total, &produced) == 1 &&
              EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kTagLength,
                                  destination + total) == 1;
    if (!ok) return false;
    if (destination != source) std::memmove(destination, source, kLengthField);
    // A GCM nonce must not serve two packets under one key. Seal and Open advance the same
    // counter, so an instance has to stay with one direction or it falls out of step with the
    // peer.
    NextNonce();
    return true;
  }

  // The length is in the clear, but at this point it is not yet authenticated; Open covers the
  // same 4 bytes with the tag.
  bool PeekLength(uint32_t, const uint8_t* first, uint32_t& length) override {
    length = LoadUint32(first);
    return true;
  }

  bool Open(uint32_t, const uint8_t* source, uint8_t* destination, uint32_t total) override {
    EVP_CIPHER_CTX* context = decryptor_.get();
    if (context == nullptr || total < kLengthField) return false;
    std::array<uint8_t, kTagLength> tag;
    // The control call below takes a non-const pointer, so the tag is copied out of the const
    // source.
    std::memcpy(tag.data(), source + total, kTagLength);
    int produced = 0;
    int body = static_cast<int>(total - kLengthField);
    bool ok = EVP_CipherInit_ex2(context, nullptr, nullptr, nonce_.data(), 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kTagLength, tag.data()) == 1 &&
              EVP_CipherUpdate(context, nullptr, &produced, source, kLengthField) == 1 &&
              EVP_CipherUpdate(context, destination + kLengthField, &produced,
                               source + kLengthField, body) == 1 &&
              produced == body && EVP_CipherFinal_ex(context, destination + total, &produced) == 1;
    if (!ok) {
      // GCM writes the plaintext before the final step has checked the tag, so a packet that fails
      // must have its output wiped. The nonce stays where it was.
      OPENSSL_cleanse(destination + kLengthField, static_cast<size_t>(body));
      return false;
    }
    if (destination != source) std::memmove(destination, source, kLengthField);
    NextNonce();
    return true;
  }

 private:
  // Sets the cipher, then the nonce length, then the key, and leaves the nonce itself to each
  // packet. Null on a failure at any step, which SetKey reports as false.
  CipherCtxPtr MakeContext(const uint8_t* key, int encrypt) {
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex2(context.get(), primitive_.get(), nullptr, nullptr, encrypt, nullptr) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1 ||
        EVP_CipherInit_ex2(context.get(), nullptr, key, nullptr, encrypt, nullptr) != 1) {
      return nullptr;
    }
    return context;
  }

  // The invocation counter: the last 8 bytes of the nonce, big-endian, plus one per packet.
  void NextNonce() {
    // Carries leftwards while a byte wraps to 0: an ending of 00 FF becomes 01 00. Stopping at
    // index 4 keeps the first 4 bytes fixed, even when all 8 counter bytes wrap.
    for (int i = kNonceLength - 1; i >= 4; --i) {
      if (++nonce_[i] != 0) break;
    }
  }

  CipherPtr primitive_;
  std::array<uint8_t, kNonceLength> nonce_{};
  CipherCtxPtr encryptor_;
  CipherCtxPtr decryptor_;
};

// ---- ChaCha20-Poly1305 ---------------------------------------------------------------------

class ChaChaPolyCipher final : public SshCipher {
 public:
  static constexpr uint32_t kHalfKey = 32;
  static constexpr uint32_t kBlockSize = 8;  // the padding unit

  ChaChaPolyCipher(EVP_CIPHER* chacha, EVP_MAC* poly)
      : SshCipher("chacha20-poly1305@openssh.com", kBlockSize, 2 * kHalfKey, 0),
        chacha_(chacha),
        poly_(poly) {}

  uint32_t TagLength() const override { return kTagLength; }

  // The first half keys the packets, the second half the length fields.
  bool SetKey(const uint8_t* key) override {
    main_.reset(EVP_CIPHER_CTX_new());
    header_.reset(EVP_CIPHER_CTX_new());
    mac_.reset(EVP_MAC_CTX_new(poly_.get()));
    // Stays false when any step fails, and Seal, PeekLength and Open then refuse to work. Both
    // contexts are set to encrypt, which for a stream cipher also decrypts.
    keyed_ = main_ && header_ && mac_ &&
             EVP_CipherInit_ex2(main_.get(), chacha_.get(), key, nullptr, 1, nullptr) == 1 &&
             EVP_CipherInit_ex2(header_.get(), chacha_.get(), key + kHalfKey, nullptr, 1,
                                nullptr) == 1;
    return keyed_;
  }
  // There is no IV to set: Run builds one from the sequence number for each call.
  void SetIV(const uint8_t*) override {}
  bool Encrypt(uint8_t*, const uint8_t*, uint32_t) override { return false; }
  bool Decrypt(uint8_t*, const uint8_t*, uint32_t) override { return false; }

  bool Seal(uint32_t sequenceNumber, const uint8_t* source, uint8_t* destination,
            uint32_t total) override {
    if (!keyed_ || total < kLengthField) return false;
    uint8_t polyKey[kHalfKey];
    // The order matters: the tag covers the encrypted length and body, so both must be in
    // `destination` before Tag reads them. Block 0 of the main key yields the Poly1305 key and the
    // body starts at block 1, so no key stream is used twice.
    bool ok = Run(header_.get(), sequenceNumber, 0, destination, source, kLengthField) &&
              PolyKey(sequenceNumber, polyKey) &&
              Run(main_.get(), sequenceNumber, 1, destination + kLengthField,
                  source + kLengthField, total - kLengthField) &&
              Tag(polyKey, destination, total, destination + total);
    OPENSSL_cleanse(polyKey, sizeof polyKey);
    return ok;
  }

  // Decrypts the length alone with its own key, so a reader can learn the packet's size before the
  // rest has arrived. It changes no counter, and Open can repeat it for the same packet.
  bool PeekLength(uint32_t sequenceNumber, const uint8_t* first, uint32_t& length) override {
    uint8_t plain[kLengthField];
    if (!keyed_ || !Run(header_.get(), sequenceNumber, 0, plain, first, kLengthField)) {
      return false;
    }
    length = LoadUint32(plain);
    return true;
  }

  bool Open(uint32_t sequenceNumber, const uint8_t* source, uint8_t* destination,
            uint32_t total) override {
    if (!keyed_ || total < kLengthField) return false;
    uint8_t polyKey[kHalfKey];
    uint8_t expected[kTagLength];
    // Checks the tag over the encrypted packet before anything is decrypted, so a forged packet
    // leaves `destination` untouched. The comparison takes the same time wherever the first
    // difference lies.
    bool ok = PolyKey(sequenceNumber, polyKey) && Tag(polyKey, source, total, expected) &&
              CRYPTO_memcmp(expected, source + total, kTagLength) == 0;
    OPENSSL_cleanse(polyKey, sizeof polyKey);
    if (!ok) return false;
    // The length is read from `source` before anything is written, which lets the two buffers be
    // the same.
    uint32_t length = 0;
    if (!PeekLength(sequenceNumber, source, length)) return false;
    if (!Run(main_.get(), sequenceNumber, 1, destination + kLengthField, source + kLengthField,
             total - kLengthField)) {
      return false;
    }
    StoreUint32(destination, length);
    return true;
  }

 private:
  // ChaCha20 with a 64-bit block counter and the sequence number as 64-bit nonce: the
  // library's 16-byte IV holds the counter's low word, then its high word, then the nonce.
  static bool Run(EVP_CIPHER_CTX* context, uint32_t sequenceNumber, uint32_t counter,
                  uint8_t* destination, const uint8_t* source, uint32_t length) {
    // The counter goes in little-endian and the sequence number big-endian. Counter 1 with
    // sequence number 258 gives iv[0] = 1, iv[14] = 1, iv[15] = 2 and zeros elsewhere.
    uint8_t iv[16] = {};
    iv[0] = static_cast<uint8_t>(counter);
    iv[1] = static_cast<uint8_t>(counter >> 8);
    iv[2] = static_cast<uint8_t>(counter >> 16);
    iv[3] = static_cast<uint8_t>(counter >> 24);
    StoreUint32(iv + 12, sequenceNumber);  // the nonce's high word is 0
    int produced = 0;
    // Setting the IV restarts the key stream, so calls on one context do not depend on each other.
    // A packet with total = 4 has an empty body, which counts as success without an update.
    return EVP_CipherInit_ex2(context, nullptr, nullptr, iv, 1, nullptr) == 1 &&
           (length == 0 || (EVP_CipherUpdate(context, destination, &produced, source,
                                             static_cast<int>(length)) == 1 &&
                            produced == static_cast<int>(length)));
  }

  // Encrypting zeros yields the bare key stream; its first 32 bytes at counter 0 are this packet's
  // Poly1305 key.
  bool PolyKey(uint32_t sequenceNumber, uint8_t* key) {
    static const uint8_t kZeros[kHalfKey] = {};
    return Run(main_.get(), sequenceNumber, 0, key, kZeros, kHalfKey);
  }

  bool Tag(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* tag) {
    // A Poly1305 key may authenticate one message only, so the shared context is keyed anew for
    // each tag.
    size_t produced = 0;
    return EVP_MAC_init(mac_.get(), key, kHalfKey, nullptr) == 1 &&
           EVP_MAC_update(mac_.get(), data, length) == 1 &&
           EVP_MAC_final(mac_.get(), tag, &produced, kTagLength) == 1 && produced == kTagLength;
  }

  CipherPtr chacha_;
  MacPtr poly_;
  CipherCtxPtr main_;
  CipherCtxPtr header_;
  MacCtxPtr mac_;
  bool keyed_ = false;
};

}  // namespace

// Returns null for a name it does not know and when the library cannot supply the algorithm. The
// fetched objects pass to the cipher, which releases them.
std::unique_ptr<SshCipher> CreateAeadCipher(std::string_view name) {
  if (name == "aes128-gcm@openssh.com" || name == "aes256-gcm@openssh.com") {
    bool wide = name == "aes256-gcm@openssh.com";
    EVP_CIPHER* primitive =
        EVP_CIPHER_fetch(CryptoContext(), wide ? "AES-256-GCM" : "AES-128-GCM", nullptr);
    if (primitive == nullptr) return nullptr;
    return std::make_unique<GcmCipher>(std::string(name), wide ? 32 : 16, primitive);
  }
  if (name == "chacha20-poly1305@openssh.com") {
    EVP_CIPHER* chacha = EVP_CIPHER_fetch(CryptoContext(), "ChaCha20", nullptr);
    EVP_MAC* poly = EVP_MAC_fetch(CryptoContext(), "POLY1305", nullptr);
    // One fetch may have succeeded while the other failed; both are freed here, and freeing null
    // does nothing.
    if (chacha == nullptr || poly == nullptr) {
      EVP_CIPHER_free(chacha);
      EVP_MAC_free(poly);
      return nullptr;
    }
    return std::make_unique<ChaChaPolyCipher>(chacha, poly);
  }
  return nullptr;
}

}  // namespace bvk
