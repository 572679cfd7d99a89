// The transport's ciphers and MACs: one object per direction, created by its SSH algorithm
// name, keyed once by the key exchange and then run over whole packets by the packet codec.
//
// A cipher or MAC object makes its library contexts when its key is set, never per packet.
// Everything it fetches comes from the component's own library context (CryptoContext()).
//
// The codec sees only these interfaces, so further algorithms (counter mode, AEAD ciphers that
// authenticate themselves, encrypt-then-MAC) are new subclasses reporting their properties
// through the queries below, not changes to the codec's callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace bvk {

// RFC 4253 §6.3: one direction's encryption. Encrypt and Decrypt chain across calls, so the
// packets of one direction form one continuous stream for the whole session.
class SshCipher {
 public:
  virtual ~SshCipher() = default;
  SshCipher(const SshCipher&) = delete;
  SshCipher& operator=(const SshCipher&) = delete;

  // The SSH algorithm name reported to the host (an alias reports its own name).
  const std::string& Name() const { return name_; }
  // Bytes per cipher block; also the codec's padding unit.
  uint32_t BlockSize() const { return blockSize_; }
  // Bytes of key material SetKey takes.
  uint32_t KeyLength() const { return keyLength_; }
  // Bytes of initialisation vector SetIV takes (the block size for CBC).
  uint32_t IvLength() const { return ivLength_; }
  // Bytes of authentication tag an AEAD cipher appends to each packet; 0 for plain ciphers,
  // whose packets a separate MAC protects.
  virtual uint32_t TagLength() const { return 0; }

  // AEAD ciphers only (TagLength() != 0). Each packet is sealed and opened whole, under its
  // sequence number; the 4-byte length field leads it and is either left in the clear (and
  // authenticated) or encrypted with a key of its own, as the algorithm says.
  //
  // Seal encrypts the `total` bytes of `source` (length field included) into `destination`
  // and writes the tag after them. False when the library fails.
  virtual bool Seal(uint32_t /*sequenceNumber*/, const uint8_t* /*source*/,
                    uint8_t* /*destination*/, uint32_t /*total*/) {
    return false;
  }
  // The plain packet length from the first four received bytes, before the rest has arrived.
  virtual bool PeekLength(uint32_t /*sequenceNumber*/, const uint8_t* /*first*/,
                          uint32_t& /*length*/) {
    return false;
  }
  // Checks the tag that follows the `total` received bytes of `source` and decrypts them into
  // `destination` (the length field as plain text too). False for a wrong tag: nothing
  // decrypted may then be used.
  virtual bool Open(uint32_t /*sequenceNumber*/, const uint8_t* /*source*/,
                    uint8_t* /*destination*/, uint32_t /*total*/) {
    return false;
  }

  // Takes the first KeyLength() bytes of `key` (the caller supplies at least that many) and
  // builds the library contexts, loaded with the IV set so far. False when the library refuses.
  virtual bool SetKey(const uint8_t* key) = 0;
  // Takes the first IvLength() bytes of `iv`; null sets the IV to zeros. May come before or
  // after SetKey; the contexts pick it up either way.
  virtual void SetIV(const uint8_t* iv) = 0;
  // Transforms `length` bytes, a multiple of BlockSize(); `destination` may equal `source`.
  // False when the object is not keyed, the length is not whole blocks or the library fails.
  virtual bool Encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) = 0;
  virtual bool Decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) = 0;

 protected:
  SshCipher(std::string name, uint32_t blockSize, uint32_t keyLength, uint32_t ivLength)
      : name_(std::move(name)), blockSize_(blockSize), keyLength_(keyLength), ivLength_(ivLength) {}

 private:
  std::string name_;
  uint32_t blockSize_;
  uint32_t keyLength_;
  uint32_t ivLength_;
};

// RFC 4253 §6.4: one direction's message authentication code.
class SshMac {
 public:
  static constexpr uint32_t kMaxMacLength = 64;  // longest output Compute hands out

  virtual ~SshMac() = default;
  SshMac(const SshMac&) = delete;
  SshMac& operator=(const SshMac&) = delete;

  // "hmac-sha1", "hmac-sha2-256-etm@openssh.com" and so on, or empty for no MAC.
  const std::string& Name() const { return name_; }
  // Bytes of key material SetKey takes.
  uint32_t KeyLength() const { return keyLength_; }
  // Legacy servers key hmac-sha1 with 16 bytes; set before SetKey.
  void SetKeyLength(uint32_t length) { keyLength_ = length; }
  // Bytes appended to (or expected after) each packet; 0 means no MAC.
  uint32_t MacLength() const { return macLength_; }
  // Whether the MAC covers the encrypted packet (with the length left in the clear) rather
  // than the plaintext: the *-etm@openssh.com MACs.
  virtual bool EncryptThenMac() const { return false; }

  // Releases the previous key; with bytes, keys the object with the first KeyLength() of them
  // and builds its library context. False when the library refuses.
  virtual bool SetKey(const uint8_t* key) = 0;
  // MAC over the 4-byte big-endian sequence number followed by `length` bytes of `data`: a
  // pointer to MacLength() bytes, valid until the next call; null without a key.
  virtual const uint8_t* Compute(uint32_t sequenceNumber, const uint8_t* data, uint32_t length) = 0;
  // Compares Compute(...) with `expected` (MacLength() bytes) in constant time.
  bool Verify(uint32_t sequenceNumber, const uint8_t* data, uint32_t length,
              const uint8_t* expected);

 protected:
  SshMac(std::string name, uint32_t keyLength, uint32_t macLength)
      : name_(std::move(name)), keyLength_(keyLength), macLength_(macLength) {}

 private:
  std::string name_;
  uint32_t keyLength_;
  uint32_t macLength_;
};

// A new unkeyed cipher for an SSH algorithm name, or null for a name this system does not
// speak. "none" is the plaintext phase's copying cipher (block size 8).
std::unique_ptr<SshCipher> CreateCipher(std::string_view name);

// The AEAD ciphers (aead_cipher.cpp): aes128-gcm@openssh.com, aes256-gcm@openssh.com and
// chacha20-poly1305@openssh.com; null for another name.
std::unique_ptr<SshCipher> CreateAeadCipher(std::string_view name);

// A new unkeyed MAC: "hmac-sha1", "hmac-md5", "hmac-sha2-256", "hmac-sha2-512", their
// encrypt-then-MAC forms "...-etm@openssh.com", or the empty MAC for "none"; null otherwise.
std::unique_ptr<SshMac> CreateMac(std::string_view name);

// Whether the Encryption property value (EncryptionsEnum) permits negotiating `name`. Values
// outside the enumeration permit nothing; "none" is never permitted.
bool CipherPermitted(std::string_view name, int encryption);

}  // namespace bvk
