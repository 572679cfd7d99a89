/*
 * Converts between UTF-8 and UTF-16 and wraps automation strings and variants for calls to the
 * component. Utf8ToUtf16 takes one sequence at a time from DecodeOne and gives a byte that fits no
 * valid sequence a unit in U+DC80..U+DCFF; Utf16ToUtf8 turns those units back into bytes, so both
 * must agree on that range. Bstr and Variant::Text build on Utf8ToUtf16, while Variant::Bytes
 * copies its data unchanged. PrintableName stands apart: it goes by the process locale, and its
 * result is for display only.
 */
#include "tools/host_text.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

namespace bvksftp {
namespace {

constexpr char16_t kRawByteBase = 0xDC80;  // U+DC80 + byte stands for a byte that is not UTF-8

// Length of the valid UTF-8 sequence at the start of `text`, and its code point; 0 when the
// first byte does not start one (overlong forms and surrogates included).
size_t DecodeOne(std::string_view text, char32_t* point) {
  // The cast keeps bytes from 0x80 up positive where char is signed. The text must not be empty,
  // as byte 0 is read at once.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    *point = lead;
    return 1;
  }
  size_t length = 0;
  char32_t value = 0;
  // The smallest value allowed for the length: C0 80 would decode to 0, below 0x80, and is refused
  // as overlong.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *point = value;
  return length;
}

void AppendUtf8(char32_t point, std::string* out) {
  if (point < 0x80) {
    out->push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (point >> 6)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t point = 0;
    size_t used = DecodeOne(text, &point);
    if (used == 0) {
      // Byte 0xE9 becomes 0xDC80 + 0xE9 - 0x80 = 0xDCE9. Only this byte is consumed, so decoding
      // resumes at the next one.
      out.push_back(
          static_cast<char16_t>(kRawByteBase + static_cast<unsigned char>(text[0]) - 0x80));
      used = 1;
    } else if (point >= 0x10000) {
      point -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(point));
    }
    text.remove_prefix(used);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= kRawByteBase && unit <= kRawByteBase + 0x7F) {
      out.push_back(static_cast<char>(unit - kRawByteBase + 0x80));
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00), &out);
      // Skips the low half, which could otherwise pass for a raw byte: U+1F480 is D83D DC80.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(0xFFFD, &out);  // a lone surrogate has no UTF-8 form
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

std::string BstrToUtf8(BSTR text) {
  if (text == nullptr) return {};
  return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

Bstr::Bstr(std::string_view utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  text_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Set to null after freeing, so a call that writes nothing leaves the empty text and not a
// dangling pointer.
BSTR* Bstr::Out() {
  SysFreeString(text_);
  text_ = nullptr;
  return &text_;
}

Variant Variant::Missing() {
  Variant v;
  v.value_.vt = VT_ERROR;
  v.value_.scode = DISP_E_PARAMNOTFOUND_SCODE;
  return v;
}

Variant Variant::Text(std::string_view utf8) {
  Variant v;
  const std::u16string wide = Utf8ToUtf16(utf8);
  v.value_.vt = VT_BSTR;
  v.value_.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return v;
}

Variant Variant::Bytes(std::string_view bytes) {
  Variant v;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (array == nullptr) return v;
  void* data = nullptr;
  if (SafeArrayAccessData(array, &data) == S_OK) {
    // An empty view may have a null data(), which memcpy does not allow even for zero bytes.
    if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
  }
  v.value_.vt = VT_ARRAY | VT_UI1;
  v.value_.parray = array;
  return v;
}

void Variant::WipeBytes() {
  if (value_.vt != (VT_ARRAY | VT_UI1) || value_.parray == nullptr) return;
  void* data = nullptr;
  if (SafeArrayAccessData(value_.parray, &data) != S_OK) return;
  // Unlike a plain memset, explicit_bzero is not optimized away. With one-byte elements the
  // element count is the byte count.
  explicit_bzero(data, value_.parray->rgsabound[0].cElements);
  SafeArrayUnaccessData(value_.parray);
}

}  // namespace bvksftp

namespace bvksftp {

std::string PrintableName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  mbstate_t state{};
  size_t i = 0;
  while (i < text.size()) {
    wchar_t wide = 0;
    const size_t length = mbrtowc(&wide, text.data() + i, text.size() - i, &state);
    // 0 means a null character, -1 an invalid sequence, -2 one cut off by the end of the text.
    if (length == 0 || length == size_t(-1) || length == size_t(-2) || !iswprint(wint_t(wide))) {
      char octal[8];
      snprintf(octal, sizeof octal, "\\%03o", unsigned(static_cast<unsigned char>(text[i])));
      out += octal;
      // The state is unspecified after an error. Only one byte is escaped per round; the rest of
      // an unprintable character then fails on its own, so in UTF-8 U+0085 comes out as \302\205.
      state = mbstate_t{};
      ++i;
      continue;
    }
    out.append(text.data() + i, length);
    i += length;
  }
  return out;
}

}  // namespace bvksftp
