// Small pieces shared by the readers of private key files: the text armour, base64, secrets
// that wipe themselves, and the symmetric ciphers that protect encrypted keys. All of them work
// on bytes in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bvk {

// A std::string for key material and pass-phrase derived bytes: wiped when it goes away.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size, '\0') {}
  explicit SecretBytes(std::string_view bytes) : bytes_(bytes) {}
  ~SecretBytes() { Wipe(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  void Wipe();
  std::string& str() { return bytes_; }
  std::string_view view() const { return bytes_; }
  unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
  size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

// The text between "-----BEGIN <label>-----" and "-----END <label>-----"; false when the
// armour is not there (text before the first line, such as a comment, is allowed).
bool ArmouredBody(std::string_view text, std::string_view label, std::string_view& body);

// Decrypts `in` with the library cipher `cipherName` (an EVP name such as "AES-256-CTR") into
// `out` without padding; false when the cipher is unknown, the key or IV sizes do not fit, or
// the length is not a whole number of blocks.
bool DecryptNoPadding(const char* cipherName, std::string_view key, std::string_view iv,
                      std::string_view in, SecretBytes& out);

// Decrypts `in` with AES-256-GCM, no additional data, checking the 16-byte `tag`; false when
// the tag does not match.
bool DecryptAes256Gcm(std::string_view key, std::string_view iv, std::string_view in,
                      std::string_view tag, SecretBytes& out);

// Compares two byte strings in time that depends only on their lengths.
bool SameBytes(std::string_view a, std::string_view b);

}  // namespace bvk
