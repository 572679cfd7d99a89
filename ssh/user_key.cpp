#include "ssh/user_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>

#include "ssh/byte_buffer.h"
#include "ssh/crypto_context.h"

namespace bvk {

namespace {

constexpr size_t kRsaComponents = 8;  // n, e, d, p, q, d mod (p - 1), d mod (q - 1), q^-1 mod p
constexpr size_t kDssComponents = 5;  // p, q, g, y, x

template <size_t N>
struct Numbers {
  std::array<BIGNUM*, N> values{};
  ~Numbers() {
    for (BIGNUM* value : values) BN_clear_free(value);
  }
  // Reads N mpints; a component of zero makes no key.
  bool Read(ByteBuffer& reader) {
    for (BIGNUM*& value : values) {
      value = BN_secure_new();
      if (value == nullptr || reader.GetMpint(value) == 0) return false;
    }
    return true;
  }
};

std::unique_ptr<HostKey> LoadOwnForm(std::string_view type, ByteBuffer& reader) {
  if (type == "ssh-rsa") {
    Numbers<kRsaComponents> n;
    auto key = std::make_unique<RsaHostKey>();
    if (!n.Read(reader)) return nullptr;
    const auto& v = n.values;
    if (!key->SetPrivate(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7])) return nullptr;
    return key;
  }
  if (type == "ssh-dss") {
    Numbers<kDssComponents> n;
    auto key = std::make_unique<DssHostKey>();
    if (!n.Read(reader)) return nullptr;
    const auto& v = n.values;
    if (!key->SetPrivate(v[0], v[1], v[2], v[3], v[4])) return nullptr;
    return key;
  }
  return nullptr;
}

// Answers the library's pass-phrase question with no pass phrase, so an encrypted key fails
// instead of prompting on a terminal.
int NoPassPhrase(char*, int, int, void*) { return 0; }

std::unique_ptr<HostKey> LoadPem(std::string_view text) {
  BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (source == nullptr) return nullptr;
  EVP_PKEY* key =
      PEM_read_bio_PrivateKey_ex(source, nullptr, NoPassPhrase, nullptr, CryptoContext(), nullptr);
  BIO_free(source);
  if (key == nullptr) return nullptr;
  if (EVP_PKEY_is_a(key, "RSA")) {
    auto rsa = std::make_unique<RsaHostKey>();
    if (rsa->Adopt(key)) return rsa;
    return nullptr;
  }
  if (EVP_PKEY_is_a(key, "DSA")) {
    auto dss = std::make_unique<DssHostKey>();
    if (dss->Adopt(key)) return dss;
    return nullptr;
  }
  EVP_PKEY_free(key);
  return nullptr;
}

}  // namespace

std::unique_ptr<HostKey> LoadUserKey(std::string_view privateKey) {
  if (privateKey.empty() || privateKey.size() > ByteBuffer::kMaxAppend) return nullptr;
  ByteBuffer reader;
  reader.Append(privateKey);
  std::string type;
  if (reader.GetString(type)) return LoadOwnForm(type, reader);
  return LoadPem(privateKey);
}

}  // namespace bvk
