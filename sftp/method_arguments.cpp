/*
 * Reads loosely typed automation arguments: each reader first strips one level of variant
 * reference, then tests the type tag, and a value it cannot use yields false or nullopt instead of
 * an error.
 */
#include "sftp/method_arguments.h"

namespace bvk {

const VARIANT& Dereferenced(const VARIANT& argument) {
  // The tag must match exactly, and only one level is followed; the result refers into the
  // caller's variant, so it must not outlive it.
  if (argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal != nullptr) {
    return *argument.pvarVal;
  }
  return argument;
}

bool TakeTextArgument(const VARIANT& argument, WideText& target) {
  const VARIANT& value = Dereferenced(argument);
  if (value.vt == VT_BSTR) {
    target.Set(value.bstrVal);
    return true;
  }
  if (value.vt == (VT_BYREF | VT_BSTR) && value.pbstrVal != nullptr) {
    target.Set(*value.pbstrVal);
    return true;
  }
  return false;
}

std::optional<LONG> IntegerArgument(const VARIANT& argument) {
  const VARIANT& value = Dereferenced(argument);
  if (value.vt == VT_ERROR) return std::nullopt;  // a missing argument
  if (value.vt == VT_I4) return value.lVal;
  VARIANT converted;
  // VariantChangeType clears its destination before writing, so the tag must be valid first.
  VariantInit(&converted);
  std::optional<LONG> result;
  // Converts other types, references included: the string "12" gives 12, an empty variant 0; text
  // that is no number or an overflow gives nullopt.
  if (SUCCEEDED(VariantChangeType(&converted, &value, 0, VT_I4))) {
    result = converted.lVal;
  }
  VariantClear(&converted);
  return result;
}

// Nothing is converted here: a number or a date written as text gives nullopt.
std::optional<DATE> DateArgument(const VARIANT& argument) {
  const VARIANT& value = Dereferenced(argument);
  if (value.vt == VT_DATE) return value.date;
  if (value.vt == (VT_BYREF | VT_DATE) && value.pdate != nullptr) return *value.pdate;
  return std::nullopt;
}

}  // namespace bvk
