// Hexadecimal test data for the transport tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bvk::testing {

using Bytes = std::vector<uint8_t>;

// Decodes hexadecimal digits; blanks between groups are ignored.
inline Bytes FromHex(std::string_view hex) {
  // Whatever is not a digit or a lower-case letter is taken as A to F, so the input must hold only
  // hexadecimal digits and blanks.
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
  };
  Bytes out;
  // Negative while a pair's first digit is awaited. For "a5" it becomes 10, then 10 << 4 | 5 gives
  // 165. A last digit without a partner adds no byte.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    if (high < 0) {
      high = nibble(c);
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | nibble(c)));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(const uint8_t* data, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    // High half first, in lower case.
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

inline Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace bvk::testing
