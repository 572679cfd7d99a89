/*
 * Builds an EVP_PKEY in two steps: the builder is turned into a parameter array, then a context
 * for the key type imports it. EcPublicKey fills a builder with a curve name and an encoded point
 * and hands it on for the public half only. A failed step gives a null pointer.
 */
#include "ssh/library_key.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "base/crypto_context.h"

namespace bvk {

PkeyPtr KeyFromParams(const char* keyType, OSSL_PARAM_BLD* builder, bool withPrivate) {
  if (builder == nullptr) return nullptr;
  // Freeing the parameters clears the secure part that holds private numbers.
  ParamPtr params(OSSL_PARAM_BLD_to_param(builder));
  if (params == nullptr) return nullptr;
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(CryptoContext(), keyType, nullptr));
  EVP_PKEY* key = nullptr;
  if (context == nullptr || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) != 1) {
    return nullptr;
  }
  // The import allocated the key; from here the returned pointer owns it.
  return PkeyPtr(key);
}

PkeyPtr EcPublicKey(const char* group, std::string_view point) {
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (builder == nullptr || point.empty() ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size()) != 1) {
    return nullptr;
  }
  return KeyFromParams("EC", builder.get(), false);
}

}  // namespace bvk
