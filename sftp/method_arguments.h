// The optional VARIANT arguments of the SFTP methods: a path given as a string (or a reference
// to one, or a variant holding one) replaces the current value; anything else leaves it.
#pragma once

#include <cstdint>
#include <optional>

#include "bvk/automation.h"
#include "platform/text.h"

namespace bvk {

// The variant a by-reference variant points to; the argument itself otherwise.
const VARIANT& Dereferenced(const VARIANT& argument);

// Sets `target` from a string argument; whether it did.
bool TakeTextArgument(const VARIANT& argument, WideText& target);

// The argument as a 32-bit integer when it converts to one (a missing argument does not).
std::optional<LONG> IntegerArgument(const VARIANT& argument);

// The argument as a DATE when it is one (or a reference to one).
std::optional<DATE> DateArgument(const VARIANT& argument);

// RemotePosHi × 2^32 + RemotePosLo, the low half unsigned.
inline uint64_t RemoteOffset(LONG low, LONG high) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
}

}  // namespace bvk
