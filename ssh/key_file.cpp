/*
 * Cuts the body out of an armoured key file, decrypts protected key bytes through OpenSSL's EVP
 * interface and compares byte strings. Both decryptors test sizes before they touch the caller's
 * buffer, and cut it to the plaintext's length at the end. When a cipher step fails they wipe it,
 * so half-decrypted key material does not outlive a false result.
 */
#include "ssh/key_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "base/crypto_context.h"
#include "base/openssl_types.h"
#include "base/secret_wipe.h"

namespace bvk {

namespace {

constexpr size_t kGcmTagLength = 16;

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

void SecretBytes::Wipe() {
  WipeSecret(bytes_);
}

// `body` is a view into `text`, so it is valid no longer than that buffer, and it keeps its line
// breaks.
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

bool DecryptNoPadding(const char* cipherName, std::string_view key, std::string_view iv,
                      std::string_view in, SecretBytes& out) {
  CipherPtr cipher(EVP_CIPHER_fetch(CryptoContext(), cipherName, nullptr));
  CipherCtxPtr context(EVP_CIPHER_CTX_new());
  if (cipher == nullptr || context == nullptr) return false;
  int block = EVP_CIPHER_get_block_size(cipher.get());
  // OpenSSL takes key and IV as bare pointers and reads as many bytes as the cipher wants, so a
  // short one would be read past its end. The block test refuses 20 bytes for a 16-byte block,
  // while a stream mode such as CTR reports 1 and takes any length.
  if (static_cast<size_t>(EVP_CIPHER_get_key_length(cipher.get())) != key.size() ||
      static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher.get())) != iv.size() || block <= 0 ||
      in.size() % static_cast<size_t>(block) != 0 || in.size() > INT32_MAX) {
    return false;
  }
  out.str().assign(in.size() + static_cast<size_t>(block), '\0');
  int written = 0;
  int last = 0;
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
  CipherPtr cipher(EVP_CIPHER_fetch(CryptoContext(), "AES-256-GCM", nullptr));
  CipherCtxPtr context(EVP_CIPHER_CTX_new());
  if (cipher == nullptr || context == nullptr || key.size() != 32 || tag.size() != kGcmTagLength ||
      iv.empty() || in.size() > INT32_MAX) {
    return false;
  }
  out.str().assign(in.size() + 16, '\0');
  std::string tagCopy(tag);
  int written = 0;
  int last = 0;
  size_t ivLength = iv.size();
  // GCM assumes a 12-byte IV unless told otherwise, so the first init sets the length before the
  // second one reads the IV.
  OSSL_PARAM ivParams[] = {
      OSSL_PARAM_construct_size_t("ivlen", &ivLength),
      OSSL_PARAM_construct_end(),
  };
  bool ok = EVP_DecryptInit_ex2(context.get(), cipher.get(), nullptr, nullptr, ivParams) == 1 &&
            EVP_DecryptInit_ex2(context.get(), nullptr, Bytes(key), Bytes(iv), nullptr) == 1 &&
            EVP_DecryptUpdate(context.get(), out.data(), &written, Bytes(in),
                              static_cast<int>(in.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG,
                                static_cast<int>(kGcmTagLength), tagCopy.data()) == 1 &&
            EVP_DecryptFinal_ex(context.get(), out.data() + written, &last) == 1;
  // The tag is compared only in the final step; until then `out` holds unauthenticated plaintext,
  // which must not survive a mismatch.
  if (!ok) {
    out.Wipe();
    return false;
  }
  out.str().resize(static_cast<size_t>(written + last));
  return true;
}

// CRYPTO_memcmp takes a single length, so unequal sizes are turned away first.
bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace bvk
