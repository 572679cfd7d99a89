// NTLM version 1 (MS-NLMP) as HTTP proxies speak it: the negotiate message that opens the
// exchange, the server challenge read from the proxy's challenge message, and the
// authenticate message that answers it with the LM and NT responses. Nothing here keeps state
// or touches a socket; the hashes and responses are computed through libcrypto (MD4 and single
// DES from the component's own library context).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace bvk {

using NtlmHash = std::array<uint8_t, 16>;
using NtlmResponse = std::array<uint8_t, 24>;

struct NtlmChallenge {
  std::array<uint8_t, 8> serverChallenge{};
  bool unicode = false;  // NEGOTIATE_UNICODE: the authenticate message carries UTF-16LE strings
};

// Every message starts with this signature, "NTLMSSP" and a zero byte.
inline constexpr std::string_view kNtlmSignature{"NTLMSSP\0", 8};
// The challenge message must reach past its server challenge.
constexpr size_t kNtlmMinChallengeLength = 32;

// Base64 of the 32-byte negotiate message (no domain, no workstation).
std::string NtlmNegotiate();

// Decodes the Base64 challenge message; false when it does not decode or is too short to hold
// the flags and the server challenge.
bool NtlmReadChallenge(std::string_view base64, NtlmChallenge& challenge);

// Base64 of the authenticate message; empty when the cryptography is not available. The
// password is the text as the host gave it; the strings go out as UTF-16LE when the challenge
// selected Unicode, otherwise as ANSI bytes with the workstation name upper-cased.
std::string NtlmAuthenticate(std::u16string_view domain, std::u16string_view workstation,
                             std::u16string_view user, std::u16string_view password,
                             const NtlmChallenge& challenge);

// The building blocks, false when libcrypto cannot run them.
// LM hash: the ANSI password upper-cased, cut or padded to 14 bytes, as two DES keys.
bool NtlmLmHash(std::string_view ansiPassword, NtlmHash& hash);
// NT hash: MD4 of the password's UTF-16LE form.
bool NtlmNtHash(std::u16string_view password, NtlmHash& hash);
// The 24-byte response of a hash to the server challenge.
bool NtlmResponseOf(const NtlmHash& hash, const std::array<uint8_t, 8>& serverChallenge,
                    NtlmResponse& response);

}  // namespace bvk
