// UTF-8 <-> UTF-16 for the ANSI code page of this platform, and WideText.
//
// A byte that does not start or continue a well-formed UTF-8 sequence is carried as the lone
// surrogate U+DC80 + byte, and such a unit converts back to exactly that byte. Lone surrogates
// that are not escapes have no UTF-8 form and become U+FFFD.
#include "platform/text.h"

#include <string.h>

#include <algorithm>

namespace bvk {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80..U+DCFF carry the bytes 0x80..0xFF
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at `at` (RFC 3629 §4 grammar: no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0 when the lead byte starts none.
size_t WellFormedLength(std::string_view bytes, size_t at, char32_t* code) {
  const auto b0 = static_cast<unsigned char>(bytes[at]);
  const size_t left = bytes.size() - at;
  auto byteAt = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  if (b0 < 0x80) {
    *code = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || !IsContinuation(byteAt(1))) return 0;
    *code = (char32_t(b0 & 0x1F) << 6) | (byteAt(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char b1 = byteAt(1);
    const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;   // overlong below U+0800
    const unsigned char high = b0 == 0xED ? 0x9F : 0xBF;  // surrogates U+D800..U+DFFF
    if (b1 < low || b1 > high || !IsContinuation(byteAt(2))) return 0;
    *code = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (byteAt(2) & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char b1 = byteAt(1);
    const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;   // overlong below U+10000
    const unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;  // above U+10FFFF
    if (b1 < low || b1 > high || !IsContinuation(byteAt(2)) || !IsContinuation(byteAt(3))) return 0;
    *code = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) |
            (char32_t(byteAt(2) & 0x3F) << 6) | (byteAt(3) & 0x3F);
    return 4;
  }
  return 0;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void Wipe(void* data, size_t size) {
  if (size != 0) explicit_bzero(data, size);
}

}  // namespace

std::u16string AnsiToWide(std::string_view ansi) {
  std::u16string wide;
  wide.reserve(ansi.size());
  size_t at = 0;
  while (at < ansi.size()) {
    char32_t code = 0;
    const size_t length = WellFormedLength(ansi, at, &code);
    if (length == 0) {
      wide += static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(ansi[at]));
      ++at;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (code >> 10));
      wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<char16_t>(code);
    }
    at += length;
  }
  return wide;
}

std::string WideToAnsi(std::u16string_view wide) {
  std::string ansi;
  // At most three bytes per unit, so the buffer never moves and leaves no stray copies.
  ansi.reserve(wide.size() * 3);
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t unit = wide[i];
    if (IsHighSurrogate(unit) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
      const char32_t code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      AppendUtf8(ansi, code);
      ++i;
    } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
      ansi += static_cast<char>(unit - kEscapeBase);
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(ansi, kReplacement);
    } else {
      AppendUtf8(ansi, unit);
    }
  }
  return ansi;
}

std::string WideToAnsi(BSTR text) { return WideToAnsi(BstrView(text)); }

BSTR AllocBstrFromAnsi(std::string_view ansi) {
  const std::u16string wide = AnsiToWide(ansi);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::u16string_view BstrView(BSTR text) {
  if (text == nullptr) return {};
  return std::u16string_view(text, SysStringLen(text));
}

// ---------------------------------------------------------------------------------------------
// WideText
// ---------------------------------------------------------------------------------------------

WideText::~WideText() { Clear(); }

void WideText::Set(BSTR text) { Set(BstrView(text)); }

void WideText::Set(std::u16string_view text) {
  // `text` may point into our own buffer; copy before wiping.
  std::u16string copy(text);
  Clear();
  text_.swap(copy);
}

void WideText::SetAnsi(std::string_view ansi) {
  std::u16string wide = AnsiToWide(ansi);
  Clear();
  text_.swap(wide);
}

void WideText::Append(std::u16string_view more) {
  const size_t needed = text_.size() + more.size();
  if (needed > text_.capacity()) {
    std::u16string grown;
    grown.reserve(std::max(needed, 2 * text_.capacity()));
    grown.append(text_);
    Wipe(text_.data(), text_.size() * sizeof(char16_t));
    text_.swap(grown);
  }
  text_.append(more);
}

void WideText::Clear() {
  Wipe(text_.data(), text_.size() * sizeof(char16_t));
  text_.clear();
  Wipe(ansi_.data(), ansi_.size());
  ansi_.clear();
}

BSTR WideText::Copy() const {
  return SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
}

const std::string& WideText::Ansi() const {
  std::string fresh = WideToAnsi(std::u16string_view(text_));
  Wipe(ansi_.data(), ansi_.size());
  ansi_.swap(fresh);
  return ansi_;
}

}  // namespace bvk
