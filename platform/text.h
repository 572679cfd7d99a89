// Text conversions between automation strings (UTF-16) and the system ANSI code page, which is
// UTF-8 here. Bytes that are not valid UTF-8 become U+DC80 + byte and convert back to the same
// byte, so every name a server sends survives a round trip byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "bvk/automation.h"

namespace bvk {

std::u16string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);
std::string WideToAnsi(BSTR text);  // null reads as empty

// A new BSTR holding `ansi` converted; the caller frees it with SysFreeString.
BSTR AllocBstrFromAnsi(std::string_view ansi);
// The characters of a BSTR (null reads as empty).
std::u16string_view BstrView(BSTR text);

}  // namespace bvk

namespace bvk {

// One automation string (UTF-16, length-counted, may be absent; absent reads as empty) that
// hands out a narrow copy in the ANSI code page, made anew at each request from the whole
// string and owned by the WideText. The characters are wiped when replaced or destroyed, since
// WideText also holds passwords.
class WideText {
 public:
  WideText() = default;
  explicit WideText(BSTR text) { Set(text); }
  explicit WideText(std::u16string_view text) { Set(text); }
  ~WideText();
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;

  void Set(BSTR text);  // copies; null clears
  void Set(std::u16string_view text);
  void SetAnsi(std::string_view ansi);
  // Adds `more` (which must not lie in this text) at the end; the old buffer is wiped when the
  // text moves to a larger one.
  void Append(std::u16string_view more);
  void Clear();
  bool Empty() const { return text_.empty(); }
  std::u16string_view View() const { return text_; }
  // A new BSTR copy for the host (null for empty is not used: always a real string).
  BSTR Copy() const;
  // The ANSI form, valid until the next call on this object.
  const std::string& Ansi() const;

 private:
  std::u16string text_;
  mutable std::string ansi_;
};

}  // namespace bvk
