/*
 * Turns the text of a PuTTY private key file, version 2 or 3, into a HostKey, decrypting it with
 * the pass phrase where needed. LineReader walks the text once and never goes back, so fields must
 * be asked for in file order. ReadPpkKey gathers the header, derivation settings and both blobs,
 * derives the cipher and MAC keys in the way of the file's version, decrypts, and verifies the
 * MAC. Only then does BuildKey parse the private numbers and match them to the public blob.
 * Failures along the way come back as null, without a reason.
 */
#include "ssh/ppk_key.h"

#include <argon2.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <string>

#include "base/base64.h"
#include "base/byte_buffer.h"
#include "base/crypto_context.h"
#include "base/openssl_types.h"
#include "base/secret_wipe.h"
#include "ssh/key_file.h"

namespace bvk {

namespace {

constexpr std::string_view kHeaderPrefix = "PuTTY-User-Key-File-";
constexpr std::string_view kEncryptionNone = "none";
constexpr std::string_view kEncryptionAes = "aes256-cbc";
constexpr size_t kAesKeyLength = 32;
constexpr size_t kAesBlockSize = 16;
constexpr size_t kV3MacKeyLength = 32;
// Version 2 keys the MAC with SHA-1 of this text followed by the pass phrase.
constexpr std::string_view kV2MacKeyText = "putty-private-key-file-mac-key";

// Reads the file line by line; a line end is "\n" with an optional "\r" before it.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // The returned view points into the caller's text, which must outlive it. A last line without
  // "\n" still counts, and a text that ends in "\n" gives no extra empty line.
  bool Next(std::string_view& line) {
    if (position_ >= text_.size()) return false;
    size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(position_, end - position_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    position_ = end + 1;
    return true;
  }

  // The value of the next line, which must be "<key>: value".
  bool Field(std::string_view key, std::string_view& value) {
    std::string_view line;
    // The prefix test must come first, as it keeps substr(key.size()) in range. A line cut short
    // after the key compares unequal to ": " and fails; "Comment: " with nothing after it gives an
    // empty value. The line is consumed even when the key does not match.
    if (!Next(line) || !line.starts_with(key) || line.substr(key.size()).substr(0, 2) != ": ") {
      return false;
    }
    value = line.substr(key.size() + 2);
    return true;
  }

  bool Number(std::string_view key, uint32_t& value) {
    std::string_view text;
    if (!Field(key, text) || text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must stop exactly at the end of the text, so "12x" fails; 4294967296 fails as out of
    // range for 32 bits.
    return error == std::errc() && end == text.data() + text.size();
  }

  // "<key>: N" and N lines of base64.
  bool Blob(std::string_view key, std::string& out) {
    uint32_t lines = 0;
    // The count comes from the file, so it is bounded before it drives the loop.
    if (!Number(key, lines) || lines > kPpkMaxLines) return false;
    std::string text;
    for (uint32_t i = 0; i < lines; ++i) {
      std::string_view line;
      if (!Next(line)) return false;
      text.append(line);
    }
    bool ok = Base64Decode(text, out);
    // The text may be an unencrypted private key in base64, so it is wiped whether or not it
    // decoded.
    WipeSecret(text);
    return ok;
  }

 private:
  std::string_view text_;
  size_t position_ = 0;
};

// Two digits make one byte: "0aff" gives 0x0a, 0xff. An empty text gives an empty result and
// succeeds. On failure `out` may hold the bytes decoded so far.
bool DecodeHex(std::string_view text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // For a pair such as "1g" from_chars succeeds after one digit, so the end position has to be
    // checked too.
    if (error != std::errc() || end != text.data() + i + 2) return false;
    out.push_back(static_cast<char>(value));
  }
  return true;
}

// The caller provides room for the whole digest at `out`, 20 bytes for SHA-1.
bool Digest(const char* name, std::string_view data, unsigned char* out) {
  EVP_MD* md = EVP_MD_fetch(CryptoContext(), name, nullptr);
  unsigned int length = 0;
  bool ok = md != nullptr && EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) == 1;
  EVP_MD_free(md);
  return ok;
}

bool Hmac(const char* digest, std::string_view key, std::string_view data, std::string& out) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t length = 0;
  // A zero-length key is valid for HMAC; the library wants a pointer all the same.
  static const unsigned char kNoKey[1] = {0};
  const unsigned char* keyBytes =
      key.empty() ? kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_Q_mac(CryptoContext(), "HMAC", nullptr, digest, nullptr, keyBytes, key.size(),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, sizeof mac,
                &length) == nullptr) {
    return false;
  }
  out.assign(reinterpret_cast<const char*>(mac), length);
  return true;
}

// The private blob's fields for the key type of the public blob.
std::unique_ptr<HostKey> BuildKey(std::string_view publicBlob, std::string_view privateBlob) {
  ByteBuffer pub;
  pub.Append(publicBlob);
  ByteBuffer priv;
  priv.Append(privateBlob);
  std::string_view type;
  // A length that differs from the source means that the buffer did not take the whole blob.
  if (pub.Length() != publicBlob.size() || priv.Length() != privateBlob.size() ||
      !pub.GetStringView(type)) {
    return nullptr;
  }
  auto number = [](ByteBuffer& reader, BnPtr& value) {
    value.reset(BN_secure_new());
    return value != nullptr && reader.GetMpint(value.get()) != 0;
  };
  LibraryKey key;
  if (type == "ssh-rsa") {
    BnPtr e, n, d, p, q, qInverse;
    // The && chain reads left to right and so fixes the order in which numbers are taken from each
    // blob; reordering it would assign them to the wrong variables.
    if (number(pub, e) && number(pub, n) && number(priv, d) && number(priv, p) && number(priv, q) &&
        number(priv, qInverse)) {
      key = MakeRsaKey(n.get(), e.get(), d.get(), p.get(), q.get(), qInverse.get());
    }
  } else if (type == "ssh-dss") {
    BnPtr p, q, g, y, x;
    if (number(pub, p) && number(pub, q) && number(pub, g) && number(pub, y) && number(priv, x)) {
      key = MakeDssKey(p.get(), q.get(), g.get(), y.get(), x.get());
    }
  } else if (type == "ssh-ed25519") {
    std::string_view publicKey;
    std::string_view seed;
    // The public key is read only to require its presence; the comparison with the public blob
    // comes at the end.
    if (pub.GetStringView(publicKey) && priv.GetStringView(seed)) {
      key = MakeEd25519Key(seed);
    }
  } else if (type.starts_with("ecdsa-sha2-")) {
    std::string_view curve;
    std::string_view point;
    BnPtr value;
    // Dropping the 11 characters of "ecdsa-sha2-" leaves the curve name, which the blob must
    // repeat: "ecdsa-sha2-nistp256" needs "nistp256".
    if (pub.GetStringView(curve) && type.substr(11) == curve && pub.GetStringView(point) &&
        number(priv, value)) {
      key = MakeEcdsaKey(curve, point, value.get());
    }
  }
  // The Ed25519 seed is a view into this buffer, so the wipe has to wait until the key is made.
  // Bytes left unread, such as cipher padding, are not an error.
  priv.Wipe();
  // The key must be the one the file names in its public part.
  return UserKeyMatching(std::move(key), publicBlob);
}

struct Argon2Settings {
  argon2_type flavour = Argon2_id;
  uint32_t memoryKiB = 0;
  uint32_t passes = 0;
  uint32_t parallelism = 0;
  std::string salt;
};

bool ReadArgon2Settings(LineReader& lines, Argon2Settings& settings) {
  std::string_view flavour;
  std::string_view salt;
  if (!lines.Field("Key-Derivation", flavour)) return false;
  if (flavour == "Argon2id") {
    settings.flavour = Argon2_id;
  } else if (flavour == "Argon2i") {
    settings.flavour = Argon2_i;
  } else if (flavour == "Argon2d") {
    settings.flavour = Argon2_d;
  } else {
    return false;
  }
  // Fields are read in file order, and memory and parallelism are capped before any derivation
  // runs. Too little memory or too short a salt is left for argon2_hash to refuse.
  return lines.Number("Argon2-Memory", settings.memoryKiB) &&
         settings.memoryKiB <= kPpkMaxArgon2MemoryKiB &&
         lines.Number("Argon2-Passes", settings.passes) && settings.passes > 0 &&
         lines.Number("Argon2-Parallelism", settings.parallelism) && settings.parallelism > 0 &&
         settings.parallelism <= kPpkMaxArgon2Parallelism && lines.Field("Argon2-Salt", salt) &&
         DecodeHex(salt, settings.salt);
}

// Cipher key, IV and MAC key of version 3: one Argon2 output cut in three.
bool DeriveV3(const Argon2Settings& settings, std::string_view passphrase, SecretBytes& out) {
  // 32 + 16 + 32 = 80 bytes. The size must be set first, because it is the output length passed to
  // Argon2, and another length would change all the bytes.
  out.str().assign(kAesKeyLength + kAesBlockSize + kV3MacKeyLength, '\0');
  return argon2_hash(settings.passes, settings.memoryKiB, settings.parallelism, passphrase.data(),
                     passphrase.size(), settings.salt.data(), settings.salt.size(), out.data(),
                     out.size(), nullptr, 0, settings.flavour, ARGON2_VERSION_13) == ARGON2_OK;
}

// Cipher key of version 2: SHA-1 of a counter and the pass phrase, twice, cut to 32 bytes.
bool DeriveV2(std::string_view passphrase, SecretBytes& key) {
  key.str().assign(40, '\0');
  for (uint32_t counter = 0; counter < 2; ++counter) {
    SecretBytes input;
    input.str().assign(4, '\0');
    // The counter is a four-byte big-endian number, 00 00 00 00 and then 00 00 00 01. The digests
    // land at offsets 0 and 20, and the resize drops the last 8 of the 40 bytes.
    input.str()[3] = static_cast<char>(counter);
    input.str().append(passphrase);
    if (!Digest("SHA1", input.view(), key.data() + 20 * counter)) return false;
  }
  key.str().resize(kAesKeyLength);
  return true;
}

}  // namespace

// Tests the prefix only; ReadPpkKey may still refuse the version that follows.
bool LooksLikePpkKey(std::string_view text) { return text.starts_with(kHeaderPrefix); }

std::unique_ptr<HostKey> ReadPpkKey(std::string_view text, std::string_view passphrase) {
  LineReader lines(text);
  std::string_view header;
  if (!lines.Next(header) || !header.starts_with(kHeaderPrefix)) return nullptr;
  header.remove_prefix(kHeaderPrefix.size());
  // The version and its ": " take three characters, so "3: ssh-ed25519" leaves "ssh-ed25519" as
  // the algorithm.
  int version = header.starts_with("2: ") ? 2 : header.starts_with("3: ") ? 3 : 0;
  if (version == 0) return nullptr;
  std::string_view algorithm = header.substr(3);
  std::string_view encryption;
  std::string_view comment;
  std::string publicBlob;
  if (!lines.Field("Encryption", encryption) || !lines.Field("Comment", comment) ||
      !lines.Blob("Public-Lines", publicBlob)) {
    return nullptr;
  }
  bool encrypted = encryption == kEncryptionAes;
  if (!encrypted && encryption != kEncryptionNone) return nullptr;
  if (encrypted && passphrase.empty()) return nullptr;
  Argon2Settings argon2;
  // The derivation lines are read only for an encrypted version 3 file, where they stand between
  // the public and private blobs.
  if (version == 3 && encrypted && !ReadArgon2Settings(lines, argon2)) return nullptr;
  SecretBytes sealed;
  std::string_view macText;
  std::string expectedMac;
  if (!lines.Blob("Private-Lines", sealed.str()) || !lines.Field("Private-MAC", macText) ||
      !DecodeHex(macText, expectedMac)) {
    return nullptr;
  }

  SecretBytes cipherKey;
  SecretBytes iv(kAesBlockSize);  // version 2 starts from a zero IV
  SecretBytes macKey;
  if (version == 3) {
    SecretBytes derived;
    // Without encryption the MAC key of version 3 stays empty, which Hmac accepts.
    if (encrypted) {
      if (!DeriveV3(argon2, passphrase, derived)) return nullptr;
      // Bytes 0 to 31 are the cipher key, 32 to 47 the IV, and 48 to 79 the MAC key.
      cipherKey.str() = derived.view().substr(0, kAesKeyLength);
      iv.str() = derived.view().substr(kAesKeyLength, kAesBlockSize);
      macKey.str() = derived.view().substr(kAesKeyLength + kAesBlockSize);
    }
  } else {
    SecretBytes macInput(kV2MacKeyText);
    if (encrypted) macInput.str().append(passphrase);
    macKey.str().assign(20, '\0');
    if (!Digest("SHA1", macInput.view(), macKey.data())) return nullptr;
    if (encrypted && !DeriveV2(passphrase, cipherKey)) return nullptr;
  }

  SecretBytes privateBlob;
  if (encrypted) {
    // CBC without padding works on whole 16-byte blocks only. Filler at the end stays in the
    // result, as the MAC needs it.
    if (sealed.size() % kAesBlockSize != 0 ||
        !DecryptNoPadding("AES-256-CBC", cipherKey.view(), iv.view(), sealed.view(), privateBlob)) {
      return nullptr;
    }
  } else {
    privateBlob.str() = sealed.view();
  }

  // The MAC covers the names, the comment and both blobs (the private one with its padding), so
  // a wrong pass phrase and a changed file both fail here.
  ByteBuffer macData;
  macData.PutString(algorithm);
  macData.PutString(encryption);
  macData.PutString(comment);
  macData.PutString(publicBlob);
  macData.PutString(privateBlob.view());
  std::string mac;
  bool macOk = macData.Length() > 0 &&
               Hmac(version == 3 ? "SHA256" : "SHA1", macKey.view(), macData.View(), mac) &&
               SameBytes(mac, expectedMac);
  // This buffer holds a copy of the decrypted private blob, so it is wiped before either outcome
  // returns.
  macData.Wipe();
  if (!macOk) return nullptr;
  std::unique_ptr<HostKey> key = BuildKey(publicBlob, privateBlob.view());
  // The header and the public blob each name the algorithm, and the two must agree.
  if (key == nullptr || key->Name() != algorithm) return nullptr;
  return key;
}

}  // namespace bvk
