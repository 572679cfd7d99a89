// PuTTY's private key files (.ppk), versions 2 and 3: "Key: value" lines with the public and
// private blobs in base64 and a MAC over both. Version 2 derives the AES-256-CBC key from the
// pass phrase with SHA-1 and checks HMAC-SHA-1; version 3 derives cipher key, IV and MAC key
// with Argon2 (through libargon2) and checks HMAC-SHA-256. Functions over bytes; no I/O.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "ssh/user_key.h"

namespace bvk {

// Limits on what a file may ask of the key derivation and the reader.
constexpr uint32_t kPpkMaxArgon2MemoryKiB = 1u << 20;  // 1 GiB
constexpr uint32_t kPpkMaxArgon2Parallelism = 64;
constexpr uint32_t kPpkMaxLines = 4096;

// True when the text starts like a .ppk file.
bool LooksLikePpkKey(std::string_view text);

// The key in the file; null when it is damaged, its MAC does not match, it uses a form this
// system does not read, or it is encrypted and `passphrase` is empty or wrong.
std::unique_ptr<HostKey> ReadPpkKey(std::string_view text, std::string_view passphrase);

}  // namespace bvk
