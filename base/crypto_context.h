// The component's own OpenSSL library context, with the default and legacy providers loaded
// (Blowfish, CAST-128, single DES and MD4 live in the legacy provider). The host process's
// global OpenSSL state is left alone: every fetch of a cipher, digest or MAC names this context.
#pragma once

#include <openssl/types.h>

namespace bvk {

// Created on first use, once per process; null only when OpenSSL could not load a provider.
OSSL_LIB_CTX* CryptoContext();

}  // namespace bvk
