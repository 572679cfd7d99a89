// The server's own transfer limits: the limits@openssh.com extension a server may name in its
// VERSION, the request that asks for them and its answer.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/byte_buffer.h"

namespace bvk {

inline constexpr std::string_view kLimitsExtension = "limits@openssh.com";
// What every server takes in one READ or WRITE.
inline constexpr uint32_t kSafeRequestLength = 32768;

// What a server answers to the limits request; 0 stands for "no limit given".
struct SftpLimits {
  uint64_t maxPacketLength = 0;
  uint64_t maxReadLength = 0;
  uint64_t maxWriteLength = 0;
  uint64_t maxOpenHandles = 0;
};

// True when the VERSION body (after its type byte: uint32 version, then name and data string
// pairs) names the extension `name`. A pair cut off ends the search.
bool VersionNamesExtension(std::string_view versionBody, std::string_view name);

// The EXTENDED_REPLY body (after its type byte) of the limits request: its id and the limits.
// False when a field is missing.
bool DecodeLimitsReply(ByteBuffer& body, uint32_t& id, SftpLimits& out);

// The length of a READ or WRITE within `limit` (0: none) and within `wanted`; a server limit
// of a few bytes is taken for a fault, and 32 KiB, which every server takes, used instead.
uint32_t LengthWithinLimit(uint32_t wanted, uint64_t limit);

}  // namespace bvk
