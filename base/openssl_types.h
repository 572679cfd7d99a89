// Owning pointers to the cryptographic library's objects, one alias per kind, each releasing
// its object through the library's own free function. Big numbers are cleared as they are
// freed, since most of them are private values or shared secrets.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <memory>

namespace bvk {

template <auto Release>
struct OpenSslRelease {
  template <typename T>
  void operator()(T* value) const {
    Release(value);
  }
};

using BnPtr = std::unique_ptr<BIGNUM, OpenSslRelease<&BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OpenSslRelease<&BN_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslRelease<&EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslRelease<&EVP_PKEY_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, OpenSslRelease<&EVP_MD_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslRelease<&EVP_MD_CTX_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, OpenSslRelease<&EVP_CIPHER_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslRelease<&EVP_CIPHER_CTX_free>>;
using MacPtr = std::unique_ptr<EVP_MAC, OpenSslRelease<&EVP_MAC_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, OpenSslRelease<&EVP_MAC_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSslRelease<&OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, OpenSslRelease<&OSSL_PARAM_free>>;

}  // namespace bvk
