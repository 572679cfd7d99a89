// Texts and variants as the command-line host hands them to the component: UTF-8 on the
// command line and in files, automation strings (UTF-16) at the interface.
#pragma once

#include <string>
#include <string_view>

#include "bvk/automation.h"

namespace bvksftp {

// UTF-8 to UTF-16. A byte that is not part of valid UTF-8 becomes U+DC80 + byte, the form the
// component itself uses, so such names survive the way to the server and back byte for byte.
std::u16string Utf8ToUtf16(std::string_view text);
// The way back; U+DC80..U+DCFF become their single bytes again.
std::string Utf16ToUtf8(std::u16string_view text);
std::string BstrToUtf8(BSTR text);

// A name as it may be written to the terminal: characters the locale cannot print (control
// characters such as ESC and BEL, bytes that are not valid in its character set) as \ooo, each
// byte in octal, so that a name chosen by a server cannot drive the terminal.
std::string PrintableName(std::string_view text);

// An automation string owned by the host; null stands for the empty text.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8);
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return text_; }
  // The place for an [out] string; frees what was there.
  BSTR* Out();
  std::string Utf8() const { return BstrToUtf8(text_); }

 private:
  BSTR text_ = nullptr;
};

// A variant owned by the host, cleared when it goes.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      VariantClear(&value_);
      value_ = other.value_;
      VariantInit(&other.value_);
    }
    return *this;
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  static Variant Missing();  // an optional argument left out
  static Variant Text(std::string_view utf8);
  static Variant Bytes(std::string_view bytes);  // a one-dimensional array of VT_UI1
  // Overwrites the bytes of a VT_UI1 array with zeros (for key material).
  void WipeBytes();

  // By value, as the early-bound methods take their VARIANT arguments; the variant keeps
  // owning what it holds.
  const VARIANT& operator*() const { return value_; }

 private:
  VARIANT value_;
};

}  // namespace bvksftp
