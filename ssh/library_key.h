// Library keys made from their parameters: the one place that turns named numbers and octet
// strings into an EVP_PKEY.
#pragma once

#include <openssl/param_build.h>

#include <string_view>

#include "base/openssl_types.h"

namespace bvk {

// A key of `keyType` ("RSA", "DSA", "EC", ...) from what `builder` holds: the key pair when
// `withPrivate`, else the public half. Null when the library refuses the parameters.
PkeyPtr KeyFromParams(const char* keyType, OSSL_PARAM_BLD* builder, bool withPrivate);

// The public key of a point on the named curve (`group` as the library names it, for example
// "prime256v1"), in the encoding of SEC 1 §2.3.3. The library decodes the point; whether it is
// on the curve is for the caller to check where it matters.
PkeyPtr EcPublicKey(const char* group, std::string_view point);

}  // namespace bvk
