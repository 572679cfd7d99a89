/*
 * Builds argument variants by hand and turns a Call into the DISPPARAMS that Invoke takes. Arg and
 * Named collect values in natural order, NamedPut relabels the last one, and Params lays them all
 * out again each time it is asked. The Call clears what it was given, so a variant handed to it
 * must not be cleared elsewhere.
 */
#include "tests/support/host_variant.h"

namespace bvk::host {

VARIANT I2(SHORT value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = value;
  return v;
}

VARIANT I4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT UI1(BYTE value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI1;
  v.bVal = value;
  return v;
}

VARIANT R8(double value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

VARIANT Bool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT Str(std::u16string_view text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

VARIANT Missing() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND_SCODE;
  return v;
}

VARIANT ByRef(LONG* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_I4;
  v.plVal = value;
  return v;
}

std::string Text(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    out += *text < 0x80 ? static_cast<char>(*text) : '?';
  }
  return out;
}

// Reads by the stored length, so zeros inside the text are kept; a null BSTR has length 0 and
// gives an empty string.
std::string Text(BSTR text) {
  std::string out;
  for (UINT i = 0; i < SysStringLen(text); ++i) {
    out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  }
  return out;
}

std::string Text(const std::u16string& text) { return Text(text.c_str()); }

// layout_ holds plain copies of these same variants, so clearing it too would free a BSTR twice.
Call::~Call() {
  for (VARIANT& v : positional_) VariantClear(&v);
  for (auto& [position, v] : named_) VariantClear(&v);
}

Call& Call::Arg(VARIANT value) {
  positional_.push_back(value);
  return *this;
}

Call& Call::Named(DISPID position, VARIANT value) {
  named_.emplace_back(position, value);
  return *this;
}

// Needs an Arg before it. Moving the variant out of positional_ leaves it with one owner.
Call& Call::NamedPut() {
  named_.emplace_back(DISPID_PROPERTYPUT, positional_.back());
  positional_.pop_back();
  return *this;
}

// Arg(a).Arg(b) gives b, a; with NamedPut the array is still b, a, but cNamedArgs is 1. The
// pointers hold until the next Params or the end of the Call.
DISPPARAMS* Call::Params() {
  // Named arguments first, then the positional ones, the last of them first.
  layout_.clear();
  names_.clear();
  for (auto& [position, v] : named_) {
    layout_.push_back(v);
    names_.push_back(position);
  }
  for (auto it = positional_.rbegin(); it != positional_.rend(); ++it) layout_.push_back(*it);
  params_.rgvarg = layout_.empty() ? nullptr : layout_.data();
  params_.rgdispidNamedArgs = names_.empty() ? nullptr : names_.data();
  params_.cArgs = static_cast<UINT>(layout_.size());
  params_.cNamedArgs = static_cast<UINT>(names_.size());
  return &params_;
}

}  // namespace bvk::host
