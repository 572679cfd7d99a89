// The hybrid post-quantum key exchanges: a key-encapsulation mechanism and an elliptic-curve
// Diffie-Hellman exchange run side by side, so the keys hold as long as either half does.
//
//   mlkem768x25519-sha256, mlkem768nistp256-sha256, mlkem1024nistp384-sha384
//     (draft-ietf-sshm-mlkem-hybrid-kex): ML-KEM (FIPS 203) with X25519, P-256 or P-384;
//   sntrup761x25519-sha512 (RFC 9941) and its older name sntrup761x25519-sha512@openssh.com:
//     Streamlined NTRU Prime with X25519.
//
// The client sends KEX_HYBRID_INIT (30) with C_INIT = the KEM public key || its ECDH public
// key; the server answers KEX_HYBRID_REPLY (31) with K_S, S_REPLY = the KEM ciphertext || its
// ECDH public key, and the signature. K = HASH(K_PQ || K_ECDH) enters the exchange hash and the
// key derivation as a string; the ECDH secret enters raw (X25519's 32 bytes, or the point's
// x coordinate at its full length), not as an mpint.
#pragma once

#include <memory>
#include <string_view>

#include "ssh/kex_methods.h"

namespace bvk {

// Null for a name that is no hybrid method.
std::unique_ptr<KexMethod> CreateHybridKexMethod(std::string_view name);
bool HybridKexKnown(std::string_view name);

}  // namespace bvk
