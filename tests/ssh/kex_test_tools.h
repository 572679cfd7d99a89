// What the key tests do with the library directly, independent of the code under test: read a
// PEM key, decode a public key line, sign and verify with SHA-1.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/openssl_types.h"

namespace bvk::test {

// The memory BIO reads straight from pem, which must stay alive until the parse is done. With no
// callback given, the last argument serves as the passphrase, so the library does not stop to
// prompt. A PEM that cannot be parsed gives a null pointer.
inline PkeyPtr ReadPemKey(const std::string& pem) {
  BIO* source = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(source, nullptr, nullptr, const_cast<char*>(""));
  BIO_free(source);
  return PkeyPtr(key);
}

// The library allocates the number because value starts as null, so it is freed here. The result
// is big-endian without leading zero bytes, and empty when the key has no such parameter.
inline std::string BigNumParam(EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return {};
  std::string bytes(static_cast<size_t>(BN_num_bytes(value)), '\0');
  BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_clear_free(value);
  return bytes;
}

// The blob of an "ssh-rsa AAAA... comment" line.
inline std::string BlobOfPublicLine(const std::string& line) {
  size_t start = line.find(' ') + 1;
  size_t end = line.find(' ', start);
  // A line without a trailing comment has no second space, so the text then runs to the end of the
  // line.
  std::string text = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::string blob(text.size(), '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return {};
  // EVP_DecodeBlock counts padding as decoded bytes. Eight characters ending in one '=' report 6
  // bytes, of which 5 are real, so the padding is taken off again.
  size_t padding = text.size() - text.find_last_not_of('=') - 1;
  blob.resize(static_cast<size_t>(length) - padding);
  return blob;
}

// SHA-1 signature in the library's own form (PKCS#1 for RSA, DER for DSA).
inline std::string LibrarySign(EVP_PKEY* key, std::string_view data) {
  // The first EVP_DigestSign call only asks for the largest possible size; the second writes the
  // signature and sets the real length. The second resize matters for DSA, whose DER form can be
  // shorter than that maximum. On failure the result is empty.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  std::string signature;
  if (EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, key) == 1 &&
      EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) == 1) {
    signature.resize(length);
    if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
      signature.resize(length);
    } else {
      signature.clear();
    }
  }
  EVP_MD_CTX_free(context);
  return signature;
}

// The library can return 0 for a mismatch and negative values for errors; comparing with 1 turns
// both into false.
inline bool LibraryVerify(EVP_PKEY* key, std::string_view signature, std::string_view data) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool valid =
      EVP_DigestVerifyInit(context, nullptr, EVP_sha1(), nullptr, key) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1;
  EVP_MD_CTX_free(context);
  return valid;
}

// DER (r, s) to the 40 bytes of an ssh-dss signature, and back.
inline std::string DerToBareDss(const std::string& der) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  DSA_SIG* sig = d2i_DSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  if (sig == nullptr) return {};
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  DSA_SIG_get0(sig, &r, &s);
  std::string bare(40, '\0');
  // Padding to 20 bytes keeps s at offset 20. An r of 19 bytes gets one leading zero; r and s
  // still belong to sig and are not freed separately.
  BN_bn2binpad(r, reinterpret_cast<unsigned char*>(bare.data()), 20);
  BN_bn2binpad(s, reinterpret_cast<unsigned char*>(bare.data()) + 20, 20);
  DSA_SIG_free(sig);
  return bare;
}

inline std::string BareDssToDer(const std::string& bare) {
  DSA_SIG* sig = DSA_SIG_new();
  // DSA_SIG_set0 takes ownership of both numbers, so freeing sig releases them too. The input must
  // hold at least 40 bytes.
  DSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(bare.data()), 20, nullptr),
               BN_bin2bn(reinterpret_cast<const unsigned char*>(bare.data()) + 20, 20, nullptr));
  unsigned char* der = nullptr;
  int length = i2d_DSA_SIG(sig, &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  DSA_SIG_free(sig);
  return out;
}

}  // namespace bvk::test
