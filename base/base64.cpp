// Base64: encoding through libcrypto, decoding by hand because libcrypto's block decoder
// accepts what RFC 4648 §3.5 asks a decoder to reject (non-zero pad bits, stray padding).
#include "base/base64.h"

#include <openssl/evp.h>

#include <cstdint>

namespace bvk {
namespace {

constexpr size_t kGroupBytes = 3;
constexpr size_t kGroupChars = 4;

int AlphabetValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

bool Base64Encode(std::string_view bytes, size_t outputSize, std::string& text) {
  text.clear();
  size_t length = (bytes.size() + kGroupBytes - 1) / kGroupBytes * kGroupChars;
  if (length + 1 > outputSize) return false;
  text.resize(length + 1);
  // EVP_EncodeBlock writes the characters and a terminating zero, with no line breaks.
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  text.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return written >= 0 && static_cast<size_t>(written) == length;
}

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  Base64Encode(bytes, (bytes.size() + kGroupBytes - 1) / kGroupBytes * kGroupChars + 1, text);
  return text;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  // Room for every byte at once: decoded keys leave no copies behind in storage given back.
  bytes.reserve(text.size() / kGroupChars * kGroupBytes + kGroupBytes);
  uint32_t group = 0;  // the bits of the group so far, six per character
  int count = 0;       // characters of the current group
  int padding = 0;     // "=" seen
  for (char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      // Padding completes a group of two or three characters, and nothing else may follow.
      if (padding == 0 && count < 2) return false;
      if (padding > 0 && (count + padding) >= static_cast<int>(kGroupChars)) return false;
      ++padding;
      continue;
    }
    if (padding > 0) return false;
    int value = AlphabetValue(c);
    if (value < 0) return false;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == static_cast<int>(kGroupChars)) {
      bytes.push_back(static_cast<char>(group >> 16));
      bytes.push_back(static_cast<char>(group >> 8));
      bytes.push_back(static_cast<char>(group));
      group = 0;
      count = 0;
    }
  }
  if (padding == 0) return count == 0;
  if (count + padding != static_cast<int>(kGroupChars)) return false;
  if (count == 2) {
    if ((group & 0x0F) != 0) return false;
    bytes.push_back(static_cast<char>(group >> 4));
  } else {
    if ((group & 0x03) != 0) return false;
    bytes.push_back(static_cast<char>(group >> 10));
    bytes.push_back(static_cast<char>(group >> 2));
  }
  return true;
}

}  // namespace bvk
