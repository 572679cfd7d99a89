/*
 * Provides the steps for unpacking armoured, encrypted key text: cutting out the body, decoding
 * Base64, decrypting and comparing bytes. The functions share no state and do not call each other;
 * the output of one can serve as input to the next. Each reports failure by returning false.
 * Decrypted data goes into a SecretBytes, which both decrypting functions wipe when the cipher run
 * fails.
 */
#include "ssh/key_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "ssh/crypto_context.h"

namespace bvk {

namespace {

constexpr size_t kGcmTagLength = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* value) const { EVP_CIPHER_CTX_free(value); }
};
// EVP_CIPHER_fetch hands out a counted reference, which must be given back on every return path.
struct CipherFree {
  void operator()(EVP_CIPHER* value) const { EVP_CIPHER_free(value); }
};

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// '=' also gives -1, so DecodeBase64 has to deal with padding before it calls this.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// The erase comes first because clear() only resets the length and leaves the old bytes in memory.
void SecretBytes::Wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

// `body` points into `text` and is valid only as long as that is; it is left unchanged on failure.
// The end line is searched for after the begin line, and line breaks or header lines between them
// stay in the body.
bool ArmouredBody(std::string_view text, std::string_view label, std::string_view& body) {
  std::string begin = "-----BEGIN " + std::string(label) + "-----";
  std::string end = "-----END " + std::string(label) + "-----";
  size_t start = text.find(begin);
  if (start == std::string_view::npos) return false;
  start += begin.size();
  size_t stop = text.find(end, start);
  if (stop == std::string_view::npos) return false;
  body = text.substr(start, stop - start);
  return true;
}

bool DecodeBase64(std::string_view text, std::string& out) {
  out.clear();
  uint32_t group = 0;
  int count = 0;
  int padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding only completes the last group.
      if (count < 2) return false;
      ++padding;
      group <<= 6;
      ++count;
    } else {
      int value = Base64Value(c);
      // `padding` is never reset, so data after a '=' is refused even when the group was complete:
      // "TQ==TQ==" fails.
      if (value < 0 || padding != 0) return false;
      group = (group << 6) | static_cast<uint32_t>(value);
      ++count;
    }
    // Four characters make 24 bits, and each '=' drops one byte: "TWE=" gives 19, 22, 4, 0, which
    // is 0x4D6100, and only "Ma" is written.
    if (count == 4) {
      out.push_back(static_cast<char>(group >> 16));
      if (padding < 2) out.push_back(static_cast<char>(group >> 8));
      if (padding < 1) out.push_back(static_cast<char>(group));
      group = 0;
      count = 0;
    }
  }
  OPENSSL_cleanse(&group, sizeof group);
  // One to three leftover characters make the text invalid, though `out` keeps the groups decoded
  // so far. Empty text succeeds with empty output.
  return count == 0;
}

bool DecryptNoPadding(const char* cipherName, std::string_view key, std::string_view iv,
                      std::string_view in, SecretBytes& out) {
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
      EVP_CIPHER_fetch(CryptoContext(), cipherName, nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
  if (cipher == nullptr || context == nullptr) return false;
  int block = EVP_CIPHER_get_block_size(cipher.get());
  // `block <= 0` is tested before the modulo to rule out a division by zero. The size limit is
  // there because EVP_DecryptUpdate takes its length as an int.
  if (static_cast<size_t>(EVP_CIPHER_get_key_length(cipher.get())) != key.size() ||
      static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher.get())) != iv.size() || block <= 0 ||
      in.size() % static_cast<size_t>(block) != 0 || in.size() > INT32_MAX) {
    return false;
  }
  // One block more than the input, since EVP_DecryptUpdate may in general write up to that much
  // extra; the final resize cuts it back.
  out.str().assign(in.size() + static_cast<size_t>(block), '\0');
  int written = 0;
  int last = 0;
  // With padding switched off, the final step neither checks nor strips anything, so padding bytes
  // stay in `out` for the caller to handle.
  bool ok = EVP_DecryptInit_ex2(context.get(), cipher.get(), Bytes(key), Bytes(iv), nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
            EVP_DecryptUpdate(context.get(), out.data(), &written, Bytes(in),
                              static_cast<int>(in.size())) == 1 &&
            EVP_DecryptFinal_ex(context.get(), out.data() + written, &last) == 1;
  if (!ok) {
    out.Wipe();
    return false;
  }
  out.str().resize(static_cast<size_t>(written + last));
  return true;
}

bool DecryptAes256Gcm(std::string_view key, std::string_view iv, std::string_view in,
                      std::string_view tag, SecretBytes& out) {
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
      EVP_CIPHER_fetch(CryptoContext(), "AES-256-GCM", nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
  if (cipher == nullptr || context == nullptr || key.size() != 32 || tag.size() != kGcmTagLength ||
      iv.empty() || in.size() > INT32_MAX) {
    return false;
  }
  out.str().assign(in.size() + 16, '\0');
  // The ctrl call takes a non-const pointer, so it gets a copy of the tag.
  std::string tagCopy(tag);
  int written = 0;
  int last = 0;
  size_t ivLength = iv.size();
  OSSL_PARAM ivParams[] = {
      OSSL_PARAM_construct_size_t("ivlen", &ivLength),
      OSSL_PARAM_construct_end(),
  };
  // The first init selects the cipher and the IV length, the second loads key and IV; in one step
  // the IV would be read at the default 12 bytes. EVP_DecryptUpdate writes plaintext before
  // anything is authenticated, and only EVP_DecryptFinal_ex checks the tag, so the tag must be set
  // before it and `out` wiped if it fails.
  bool ok = EVP_DecryptInit_ex2(context.get(), cipher.get(), nullptr, nullptr, ivParams) == 1 &&
            EVP_DecryptInit_ex2(context.get(), nullptr, Bytes(key), Bytes(iv), nullptr) == 1 &&
            EVP_DecryptUpdate(context.get(), out.data(), &written, Bytes(in),
                              static_cast<int>(in.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG,
                                static_cast<int>(kGcmTagLength), tagCopy.data()) == 1 &&
            EVP_DecryptFinal_ex(context.get(), out.data() + written, &last) == 1;
  if (!ok) {
    out.Wipe();
    return false;
  }
  out.str().resize(static_cast<size_t>(written + last));
  return true;
}

// Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both. Its running time
// does not depend on where the contents differ.
bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace bvk
