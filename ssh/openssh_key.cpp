#include "ssh/openssh_key.h"

#include <openssl/bn.h>

#include <array>
#include <string>

#include "base/base64.h"
#include "base/byte_buffer.h"
#include "base/openssl_types.h"
#include "ssh/bcrypt_pbkdf.h"
#include "ssh/key_file.h"

namespace bvk {

namespace {

constexpr std::string_view kArmourLabel = "OPENSSH PRIVATE KEY";
constexpr std::string_view kMagic("openssh-key-v1\0", 15);
constexpr std::string_view kCipherNone = "none";
constexpr std::string_view kKdfNone = "none";
constexpr std::string_view kKdfBcrypt = "bcrypt";
constexpr size_t kPlainBlockSize = 8;
constexpr size_t kGcmTagLength = 16;

// The ciphers ssh-keygen can protect a key with that this system reads.
struct KeyCipher {
  std::string_view sshName;
  const char* libraryName;  // null for aes256-gcm, which has its own path
  size_t keyLength;
  size_t ivLength;
  size_t blockSize;
  bool gcm;
};
constexpr std::array<KeyCipher, 7> kKeyCiphers = {{
    {"aes256-ctr", "AES-256-CTR", 32, 16, 16, false},
    {"aes192-ctr", "AES-192-CTR", 24, 16, 16, false},
    {"aes128-ctr", "AES-128-CTR", 16, 16, 16, false},
    {"aes256-cbc", "AES-256-CBC", 32, 16, 16, false},
    {"aes192-cbc", "AES-192-CBC", 24, 16, 16, false},
    {"aes128-cbc", "AES-128-CBC", 16, 16, 16, false},
    {"aes256-gcm@openssh.com", nullptr, 32, 12, 16, true},
}};

const KeyCipher* FindCipher(std::string_view name) {
  for (const KeyCipher& cipher : kKeyCiphers) {
    if (cipher.sshName == name) return &cipher;
  }
  return nullptr;
}

bool ReadNumbers(ByteBuffer& reader, BnPtr* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    values[i].reset(BN_secure_new());
    if (values[i] == nullptr || reader.GetMpint(values[i].get()) == 0) return false;
  }
  return true;
}

// One key of the private section, by its type name.
LibraryKey ReadPrivateKey(ByteBuffer& reader) {
  std::string_view type;
  if (!reader.GetStringView(type)) return nullptr;
  if (type == "ssh-rsa") {
    BnPtr v[6];  // n, e, d, q^-1 mod p, p, q
    if (!ReadNumbers(reader, v, 6)) return nullptr;
    return MakeRsaKey(v[0].get(), v[1].get(), v[2].get(), v[4].get(), v[5].get(), v[3].get());
  }
  if (type == "ssh-dss") {
    BnPtr v[5];  // p, q, g, y, x
    if (!ReadNumbers(reader, v, 5)) return nullptr;
    return MakeDssKey(v[0].get(), v[1].get(), v[2].get(), v[3].get(), v[4].get());
  }
  if (type == "ssh-ed25519") {
    // The public key, then the seed followed by the public key again.
    std::string_view publicKey;
    std::string_view secret;
    if (!reader.GetStringView(publicKey) || !reader.GetStringView(secret) || secret.size() != 64 ||
        secret.substr(32) != publicKey) {
      return nullptr;
    }
    return MakeEd25519Key(secret.substr(0, 32));
  }
  if (type.starts_with("ecdsa-sha2-")) {
    std::string_view curve;
    std::string_view point;
    BnPtr value;
    if (!reader.GetStringView(curve) || type.substr(11) != curve || !reader.GetStringView(point) ||
        !ReadNumbers(reader, &value, 1)) {
      return nullptr;
    }
    return MakeEcdsaKey(curve, point, value.get());
  }
  return nullptr;
}

// The private section: two equal check numbers (a wrong pass phrase makes them differ), the key
// with its comment, and padding 1, 2, 3, ... up to the cipher's block size.
std::unique_ptr<HostKey> ReadPrivateSection(std::string_view section, std::string_view publicBlob,
                                            size_t blockSize) {
  if (section.size() % blockSize != 0) return nullptr;
  ByteBuffer reader;
  reader.Append(section);
  if (reader.Length() != section.size() || reader.Length() < 8) {
    reader.Wipe();
    return nullptr;
  }
  uint32_t check1 = reader.GetUint32();
  uint32_t check2 = reader.GetUint32();
  LibraryKey key;
  std::string_view comment;
  if (check1 == check2) key = ReadPrivateKey(reader);
  bool ok = key != nullptr && reader.GetStringView(comment) && reader.Length() < blockSize;
  for (uint8_t expected = 1; ok && reader.Length() > 0; ++expected) {
    ok = reader.GetByte() == expected;
  }
  reader.Wipe();
  if (!ok) return nullptr;
  // The key must be the one the file names in its public part.
  return UserKeyMatching(std::move(key), publicBlob);
}

}  // namespace

bool LooksLikeOpenSshKey(std::string_view text) {
  std::string_view body;
  return ArmouredBody(text, kArmourLabel, body);
}

std::unique_ptr<HostKey> ReadOpenSshKey(std::string_view text, std::string_view passphrase) {
  std::string_view body;
  SecretBytes bytes;
  if (!ArmouredBody(text, kArmourLabel, body) || !Base64Decode(body, bytes.str())) return nullptr;
  return ReadOpenSshKeyBytes(bytes.view(), passphrase);
}

std::unique_ptr<HostKey> ReadOpenSshKeyBytes(std::string_view bytes, std::string_view passphrase) {
  if (!bytes.starts_with(kMagic) || bytes.size() > ByteBuffer::kMaxAppend) return nullptr;
  ByteBuffer reader;
  reader.Append(bytes.substr(kMagic.size()));
  std::string_view cipherName;
  std::string_view kdfName;
  std::string_view kdfOptions;
  std::string_view publicBlob;
  std::string_view sealed;
  if (!reader.GetStringView(cipherName) || !reader.GetStringView(kdfName) ||
      !reader.GetStringView(kdfOptions) || reader.Length() < 4 ||
      reader.GetUint32() != kOpenSshMaxKeys || !reader.GetStringView(publicBlob) ||
      !reader.GetStringView(sealed)) {
    return nullptr;
  }

  if (cipherName == kCipherNone) {
    if (kdfName != kKdfNone || reader.Length() != 0) return nullptr;
    return ReadPrivateSection(sealed, publicBlob, kPlainBlockSize);
  }

  const KeyCipher* cipher = FindCipher(cipherName);
  if (cipher == nullptr || kdfName != kKdfBcrypt || passphrase.empty()) return nullptr;
  std::string_view tag;
  if (cipher->gcm) {
    // The authentication tag follows the encrypted section, outside its length.
    if (reader.Length() != kGcmTagLength) return nullptr;
    tag = reader.View();
  } else if (reader.Length() != 0) {
    return nullptr;
  }
  ByteBuffer options;
  options.Append(kdfOptions);
  std::string_view salt;
  if (!options.GetStringView(salt) || options.Length() != 4) return nullptr;
  uint32_t rounds = options.GetUint32();

  SecretBytes derived(cipher->keyLength + cipher->ivLength);
  if (!BcryptPbkdf(passphrase, salt, rounds, derived.data(), derived.size())) return nullptr;
  std::string_view key = derived.view().substr(0, cipher->keyLength);
  std::string_view iv = derived.view().substr(cipher->keyLength);
  SecretBytes section;
  bool decrypted = cipher->gcm ? DecryptAes256Gcm(key, iv, sealed, tag, section)
                               : DecryptNoPadding(cipher->libraryName, key, iv, sealed, section);
  if (!decrypted) return nullptr;
  return ReadPrivateSection(section.view(), publicBlob, cipher->blockSize);
}

}  // namespace bvk
