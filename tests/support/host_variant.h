// What a late-bound host does by hand: make argument variants, lay them out in reverse order
// for DISPPARAMS, and read texts back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bvk/automation.h"

namespace bvk::host {

VARIANT I2(SHORT value);
VARIANT I4(LONG value);
VARIANT UI1(BYTE value);
VARIANT R8(double value);
VARIANT Bool(bool value);
VARIANT Str(std::u16string_view text);  // owns a new BSTR
VARIANT Missing();                      // an optional argument left out
VARIANT ByRef(LONG* value);

// ASCII view of an automation text, for comparisons in tests.
std::string Text(BSTR text);
std::string Text(const char16_t* text);
std::string Text(const std::u16string& text);

// The arguments of one call, in natural order; owns the variants it is given.
class Call {
 public:
  Call() = default;
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Call& Arg(VARIANT value);
  Call& Named(DISPID position, VARIANT value);
  // The last argument given becomes the value of a property write (DISPID_PROPERTYPUT).
  Call& NamedPut();
  DISPPARAMS* Params();

 private:
  std::vector<VARIANT> positional_;
  std::vector<std::pair<DISPID, VARIANT>> named_;
  std::vector<VARIANT> layout_;
  std::vector<DISPID> names_;
  DISPPARAMS params_{};
};

}  // namespace bvk::host
