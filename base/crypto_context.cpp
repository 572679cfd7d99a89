/*
 * Builds one private OpenSSL library context with its two providers on first use and hands out the
 * same pointer afterwards.
 */
#include "base/crypto_context.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace bvk {

namespace {

struct OwnContext {
  OSSL_LIB_CTX* context = nullptr;
  OSSL_PROVIDER* defaultProvider = nullptr;
  OSSL_PROVIDER* legacyProvider = nullptr;

  OwnContext() {
    context = OSSL_LIB_CTX_new();
    if (context == nullptr) return;
    defaultProvider = OSSL_PROVIDER_load(context, "default");
    legacyProvider = OSSL_PROVIDER_load(context, "legacy");
    // Both providers or nothing: a partial load is undone, and CryptoContext then returns null on
    // every later call, as the static is built only once.
    if (defaultProvider == nullptr || legacyProvider == nullptr) {
      Release();
    }
  }
  ~OwnContext() { Release(); }

  // Providers are unloaded before the context they were loaded into; clearing the pointers lets
  // the destructor call this again after a failed load.
  void Release() {
    if (legacyProvider != nullptr) OSSL_PROVIDER_unload(legacyProvider);
    if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
    if (context != nullptr) OSSL_LIB_CTX_free(context);
    legacyProvider = defaultProvider = nullptr;
    context = nullptr;
  }
};

}  // namespace

OSSL_LIB_CTX* CryptoContext() {
  static OwnContext own;  // thread-safe initialisation
  return own.context;
}

}  // namespace bvk
