// VariantChangeType: the conversion table between the scalar kinds, text and numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "bvk/automation.h"
#include "counted_object.h"
#include "platform/text.h"
#include "tests/support/case_names.h"

namespace {

using bvk::test::CountedObject;

// "KIND:value", so a case reads as its expected result.
std::string Describe(const VARIANT& v) {
  // Large enough for the longest case: a five-character prefix and a double with 17 digits, sign
  // and exponent take about 30 characters.
  char real[64];
  // The kind is part of the string, so a right number stored under the wrong type still fails the
  // comparison.
  switch (v.vt) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_NULL:
      return "NULL";
    case VT_I1:
      return "I1:" + std::to_string(v.cVal);
    case VT_I2:
      return "I2:" + std::to_string(v.iVal);
    case VT_I4:
      return "I4:" + std::to_string(v.lVal);
    case VT_INT:
      return "INT:" + std::to_string(v.intVal);
    case VT_I8:
      return "I8:" + std::to_string(v.llVal);
    case VT_UI1:
      return "UI1:" + std::to_string(v.bVal);
    case VT_UI2:
      return "UI2:" + std::to_string(v.uiVal);
    case VT_UI4:
      return "UI4:" + std::to_string(v.ulVal);
    case VT_UINT:
      return "UINT:" + std::to_string(v.uintVal);
    case VT_UI8:
      return "UI8:" + std::to_string(v.ullVal);
    case VT_BOOL:
      // Prints the raw value, so a true stored as 1 instead of VARIANT_TRUE (-1) shows up as a
      // difference.
      return "BOOL:" + std::to_string(v.boolVal);
    case VT_R4:
      // Nine significant digits tell any two floats apart, and 17 do the same for doubles, so an
      // inexact result cannot hide behind rounding.
      snprintf(real, sizeof(real), "R4:%.9g", v.fltVal);
      return real;
    case VT_R8:
      snprintf(real, sizeof(real), "R8:%.17g", v.dblVal);
      return real;
    case VT_DATE:
      snprintf(real, sizeof(real), "DATE:%.17g", v.date);
      return real;
    case VT_BSTR:
      // A null string prints like an empty one, because WideToAnsi treats null as empty.
      return "BSTR:" + bvk::WideToAnsi(v.bstrVal);
    case VT_DISPATCH:
      // Tells only null from non-null, since an address would differ between runs.
      return v.pdispVal == nullptr ? "DISPATCH:null" : "DISPATCH:object";
    default:
      // Kinds without a case of their own, such as VT_UNKNOWN and arrays, show only their type
      // number. Tests that produce them look at the fields directly.
      return "vt " + std::to_string(v.vt);
  }
}

// The type is set before fill runs, and fill must write the union member that belongs to it. The
// variant is returned as a plain value, so whatever it owns passes to the caller, who has to clear
// it.
VARIANT Make(VARTYPE vt, std::function<void(VARIANT&)> fill) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  fill(v);
  return v;
}
// Allocates a new string on each call. The caller owns it and releases it with VariantClear.
VARIANT Str(const char16_t* text) {
  return Make(VT_BSTR, [=](VARIANT& v) { v.bstrVal = SysAllocString(text); });
}
VARIANT I4(LONG x) {
  return Make(VT_I4, [=](VARIANT& v) { v.lVal = x; });
}
VARIANT I8(LONGLONG x) {
  return Make(VT_I8, [=](VARIANT& v) { v.llVal = x; });
}
VARIANT UI4(ULONG x) {
  return Make(VT_UI4, [=](VARIANT& v) { v.ulVal = x; });
}
VARIANT UI8(ULONGLONG x) {
  return Make(VT_UI8, [=](VARIANT& v) { v.ullVal = x; });
}
// Conversions to integers round halves to the even neighbour. That decides the limits in the
// table: 32767.5 goes to 32768 and overflows a short, while -32768.5 goes to -32768 and still
// fits.
VARIANT R8(double x) {
  return Make(VT_R8, [=](VARIANT& v) { v.dblVal = x; });
}
// As text a float gets fewer digits than a double: 0.1f must give 0.1, although its stored value
// is nearer to 0.100000001.
VARIANT R4(float x) {
  return Make(VT_R4, [=](VARIANT& v) { v.fltVal = x; });
}
// A date counts days from 30 December 1899, with the time of day as the fraction. 25569.5 is
// therefore noon on 1 January 1970, and 36526.25 is six in the morning on 1 January 2000. A value
// of 0.25 has no whole days and prints as a time alone.
VARIANT Date(double x) {
  return Make(VT_DATE, [=](VARIANT& v) { v.date = x; });
}
// VARIANT_TRUE is -1 with all bits set. This is why true becomes -1 as a number and 255 as an
// unsigned byte, although the integer -1 is refused for that same byte type.
VARIANT Bool(bool x) {
  return Make(VT_BOOL, [=](VARIANT& v) { v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; });
}
// Empty means no value yet and converts to zero, false or an empty string. Null below is refused
// for numbers and text, and converts only to itself in the table.
VARIANT Empty() {
  return Make(VT_EMPTY, [](VARIANT&) {});
}
VARIANT Null() {
  return Make(VT_NULL, [](VARIANT&) {});
}
// An error variant with this code is how Automation marks an optional argument that was left out.
// It must not pass for zero.
VARIANT Missing() {
  return Make(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND_SCODE; });
}

// One row of the table. The name also becomes part of the test's name, so it has to be unique and
// may use only letters, digits and underscores.
struct Conversion {
  const char* name;
  // A function rather than a ready variant: a copied row would share one string pointer, whereas
  // here each run builds its own source and frees it.
  std::function<VARIANT()> source;
  VARTYPE target;
  USHORT flags;
  HRESULT result;
  const char* expected;  // Describe() of the converted value, when it succeeds
};
using ::bvk::test::PrintTo;

class ChangeType : public testing::TestWithParam<Conversion> {};

// The target starts out holding a string, which tests both outcomes: success has to replace it,
// and failure has to leave it as it was.
TEST_P(ChangeType, ConvertsOrRefuses) {
  const Conversion& c = GetParam();
  VARIANT source = c.source();
  VARIANT target = Str(u"previous");
  // Locale 1033 is US English. Naming it fixes how "1,000" and "1/2/2000" are read, whatever the
  // machine's own settings are.
  const HRESULT hr = VariantChangeTypeEx(&target, &source, 1033, c.flags, c.target);
  EXPECT_EQ(hr, c.result) << Describe(target);
  // The branch follows the expected result, not the returned one, so a conversion that wrongly
  // succeeds is also checked for having touched the target.
  if (SUCCEEDED(c.result))
    EXPECT_EQ(Describe(target), c.expected);
  else
    EXPECT_EQ(Describe(target), "BSTR:previous");  // a failed conversion leaves the target
  VariantClear(&target);
  VariantClear(&source);
}

// At namespace scope the captureless lambdas in the table can use it. NaN compares false with any
// limit, so a range check written as "too small or too large" would let it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Refusals come in two kinds: text or a type that has no such meaning gives DISP_E_TYPEMISMATCH, a
// value outside the target's range gives DISP_E_OVERFLOW. A real too small to represent is no
// error and becomes 0. The size is judged on the whole number, not on the exponent's sign: 1 with
// 400 zeros and e-1 is 1e399 and overflows, while 0. with 400 zeros, then 1e5, is 1e-396 and gives
// 0. The 64-bit limits are read exactly, which a detour through double could not do.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangeType,
    testing::Values(
        // text to numbers
        Conversion{"port_text", [] { return Str(u"2222"); }, VT_I4, 0, S_OK, "I4:2222"},
        Conversion{"spaces_and_sign", [] { return Str(u"  -17 "); }, VT_I2, 0, S_OK, "I2:-17"},
        Conversion{"plus_sign", [] { return Str(u"+5"); }, VT_UI1, 0, S_OK, "UI1:5"},
        Conversion{"thousands", [] { return Str(u"1,000"); }, VT_I4, 0, S_OK, "I4:1000"},
        Conversion{"half_to_even_down", [] { return Str(u"2.5"); }, VT_I4, 0, S_OK, "I4:2"},
        Conversion{"half_to_even_up", [] { return Str(u"3.5"); }, VT_I4, 0, S_OK, "I4:4"},
        Conversion{"exponent", [] { return Str(u"1e3"); }, VT_I4, 0, S_OK, "I4:1000"},
        Conversion{"text_too_big_for_short", [] { return Str(u"40000"); }, VT_I2, 0,
                   DISP_E_OVERFLOW, ""},
        Conversion{"negative_text_unsigned", [] { return Str(u"-1"); }, VT_UI4, 0, DISP_E_OVERFLOW,
                   ""},
        Conversion{"largest_i8_exact", [] { return Str(u"9223372036854775807"); }, VT_I8, 0, S_OK,
                   "I8:9223372036854775807"},
        Conversion{"smallest_i8_exact", [] { return Str(u"-9223372036854775808"); }, VT_I8, 0, S_OK,
                   "I8:-9223372036854775808"},
        Conversion{"past_i8", [] { return Str(u"9223372036854775808"); }, VT_I8, 0, DISP_E_OVERFLOW,
                   ""},
        Conversion{"largest_ui8_exact", [] { return Str(u"18446744073709551615"); }, VT_UI8, 0,
                   S_OK, "UI8:18446744073709551615"},
        Conversion{"letters", [] { return Str(u"abc"); }, VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        Conversion{"empty_text", [] { return Str(u""); }, VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        Conversion{"trailing_garbage", [] { return Str(u"12abc"); }, VT_I4, 0, DISP_E_TYPEMISMATCH,
                   ""},
        Conversion{"lone_sign", [] { return Str(u"-"); }, VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        Conversion{"bare_exponent", [] { return Str(u"1e"); }, VT_R8, 0, DISP_E_TYPEMISMATCH, ""},
        Conversion{"text_real", [] { return Str(u"1.5"); }, VT_R8, 0, S_OK, "R8:1.5"},
        Conversion{"text_real_huge", [] { return Str(u"1e400"); }, VT_R8, 0, DISP_E_OVERFLOW, ""},
        Conversion{"text_real_huge_despite_negative_exponent",
                   [] { return Str((u"1" + std::u16string(400, u'0') + u"e-1").c_str()); }, VT_R8,
                   0, DISP_E_OVERFLOW, ""},
        Conversion{"text_real_tiny", [] { return Str(u"1e-400"); }, VT_R8, 0, S_OK, "R8:0"},
        Conversion{"text_real_tiny_despite_positive_exponent",
                   [] { return Str((u"0." + std::u16string(400, u'0') + u"1e5").c_str()); }, VT_R8,
                   0, S_OK, "R8:0"},
        Conversion{"text_to_float_overflow", [] { return Str(u"1e39"); }, VT_R4, 0, DISP_E_OVERFLOW,
                   ""},
        // text to booleans
        Conversion{"true_word", [] { return Str(u"True"); }, VT_BOOL, 0, S_OK, "BOOL:-1"},
        Conversion{"false_word", [] { return Str(u" FALSE "); }, VT_BOOL, 0, S_OK, "BOOL:0"},
        Conversion{"number_as_bool", [] { return Str(u"7"); }, VT_BOOL, 0, S_OK, "BOOL:-1"},
        Conversion{"zero_as_bool", [] { return Str(u"0"); }, VT_BOOL, 0, S_OK, "BOOL:0"},
        Conversion{"yes_is_no_bool", [] { return Str(u"yes"); }, VT_BOOL, 0, DISP_E_TYPEMISMATCH,
                   ""},
        // integers between widths
        Conversion{"i4_to_short_overflow", [] { return I4(70000); }, VT_I2, 0, DISP_E_OVERFLOW, ""},
        Conversion{"negative_to_byte", [] { return I4(-1); }, VT_UI1, 0, DISP_E_OVERFLOW, ""},
        Conversion{"largest_byte", [] { return I4(255); }, VT_UI1, 0, S_OK, "UI1:255"},
        Conversion{"smallest_i1", [] { return I4(-128); }, VT_I1, 0, S_OK, "I1:-128"},
        Conversion{"past_i1", [] { return I4(128); }, VT_I1, 0, DISP_E_OVERFLOW, ""},
        Conversion{"ui4_past_i4", [] { return UI4(4294967295u); }, VT_I4, 0, DISP_E_OVERFLOW, ""},
        Conversion{"ui4_into_i8", [] { return UI4(4294967295u); }, VT_I8, 0, S_OK, "I8:4294967295"},
        Conversion{"i8_past_i4", [] { return I8(1LL << 40); }, VT_I4, 0, DISP_E_OVERFLOW, ""},
        Conversion{"i8_into_int", [] { return I8(-5); }, VT_INT, 0, S_OK, "INT:-5"},
        Conversion{"ui8_past_i8", [] { return UI8(1ULL << 63); }, VT_I8, 0, DISP_E_OVERFLOW, ""},
        Conversion{"i4_into_uint", [] { return I4(7); }, VT_UINT, 0, S_OK, "UINT:7"},
        // reals to integers
        Conversion{"rounds_past_short", [] { return R8(32767.5); }, VT_I2, 0, DISP_E_OVERFLOW, ""},
        Conversion{"rounds_to_smallest_short", [] { return R8(-32768.5); }, VT_I2, 0, S_OK,
                   "I2:-32768"},
        Conversion{"nan_to_int", [] { return R8(kNaN); }, VT_I4, 0, DISP_E_OVERFLOW, ""},
        Conversion{"real_to_ui8", [] { return R8(1e19); }, VT_UI8, 0, S_OK,
                   "UI8:10000000000000000000"},
        Conversion{"real_past_ui8", [] { return R8(2e19); }, VT_UI8, 0, DISP_E_OVERFLOW, ""},
        Conversion{"real_past_float", [] { return R8(1e39); }, VT_R4, 0, DISP_E_OVERFLOW, ""},
        Conversion{"date_to_int", [] { return Date(2.75); }, VT_I4, 0, S_OK, "I4:3"},
        // booleans
        Conversion{"true_to_i4", [] { return Bool(true); }, VT_I4, 0, S_OK, "I4:-1"},
        Conversion{"true_to_byte", [] { return Bool(true); }, VT_UI1, 0, S_OK, "UI1:255"},
        Conversion{"true_to_real", [] { return Bool(true); }, VT_R8, 0, S_OK, "R8:-1"},
        Conversion{"true_to_text", [] { return Bool(true); }, VT_BSTR, 0, S_OK, "BSTR:-1"},
        Conversion{"true_to_word", [] { return Bool(true); }, VT_BSTR, VARIANT_ALPHABOOL, S_OK,
                   "BSTR:True"},
        Conversion{"false_to_word", [] { return Bool(false); }, VT_BSTR, VARIANT_ALPHABOOL, S_OK,
                   "BSTR:False"},
        Conversion{"number_to_bool", [] { return I4(2); }, VT_BOOL, 0, S_OK, "BOOL:-1"},
        Conversion{"fraction_to_bool", [] { return R8(0.25); }, VT_BOOL, 0, S_OK, "BOOL:-1"},
        // numbers to text
        Conversion{"negative_to_text", [] { return I4(-42); }, VT_BSTR, 0, S_OK, "BSTR:-42"},
        Conversion{"ui8_to_text", [] { return UI8(18446744073709551615ull); }, VT_BSTR, 0, S_OK,
                   "BSTR:18446744073709551615"},
        Conversion{"tenth_to_text", [] { return R8(0.1); }, VT_BSTR, 0, S_OK, "BSTR:0.1"},
        Conversion{"third_to_text", [] { return R8(1.0 / 3); }, VT_BSTR, 0, S_OK,
                   "BSTR:0.333333333333333"},
        Conversion{"large_real_to_text", [] { return R8(1e20); }, VT_BSTR, 0, S_OK, "BSTR:1E+20"},
        Conversion{"whole_real_to_text", [] { return R8(2222.0); }, VT_BSTR, 0, S_OK, "BSTR:2222"},
        Conversion{"float_to_text", [] { return R4(0.1f); }, VT_BSTR, 0, S_OK, "BSTR:0.1"},
        Conversion{"date_to_text", [] { return Date(25569.5); }, VT_BSTR, 0, S_OK,
                   "BSTR:1/1/1970 12:00:00 PM"},
        Conversion{"midnight_date_to_text", [] { return Date(36526.0); }, VT_BSTR, 0, S_OK,
                   "BSTR:1/1/2000"},
        Conversion{"time_only_to_text", [] { return Date(0.25); }, VT_BSTR, 0, S_OK,
                   "BSTR:6:00:00 AM"},
        // dates
        Conversion{"real_to_date", [] { return R8(2.0); }, VT_DATE, 0, S_OK, "DATE:2"},
        Conversion{"real_past_dates", [] { return R8(3e6); }, VT_DATE, 0, DISP_E_OVERFLOW, ""},
        Conversion{"iso_text_to_date", [] { return Str(u"2000-01-01 06:00:00"); }, VT_DATE, 0, S_OK,
                   "DATE:36526.25"},
        Conversion{"us_text_to_date", [] { return Str(u"1/2/2000 6:00 PM"); }, VT_DATE, 0, S_OK,
                   "DATE:36527.75"},
        Conversion{"no_such_day", [] { return Str(u"2023-02-29"); }, VT_DATE, 0,
                   DISP_E_TYPEMISMATCH, ""},
        Conversion{"date_to_real", [] { return Date(-1.25); }, VT_R8, 0, S_OK, "R8:-1.25"},
        // empty, null, missing
        Conversion{"empty_to_i4", [] { return Empty(); }, VT_I4, 0, S_OK, "I4:0"},
        Conversion{"empty_to_text", [] { return Empty(); }, VT_BSTR, 0, S_OK, "BSTR:"},
        Conversion{"empty_to_bool", [] { return Empty(); }, VT_BOOL, 0, S_OK, "BOOL:0"},
        Conversion{"null_to_i4", [] { return Null(); }, VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        Conversion{"null_to_text", [] { return Null(); }, VT_BSTR, 0, DISP_E_TYPEMISMATCH, ""},
        Conversion{"null_to_null", [] { return Null(); }, VT_NULL, 0, S_OK, "NULL"},
        Conversion{"missing_to_i4", [] { return Missing(); }, VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        Conversion{"empty_to_no_object", [] { return Empty(); }, VT_DISPATCH, 0, S_OK,
                   "DISPATCH:null"},
        Conversion{"number_to_object", [] { return I4(1); }, VT_UNKNOWN, 0, DISP_E_TYPEMISMATCH,
                   ""},
        Conversion{"to_empty", [] { return I4(9); }, VT_EMPTY, 0, S_OK, "EMPTY"},
        // references are converted as what they point at
        Conversion{"reference_to_i4",
                   [] {
                     // Static because the variant stores only a pointer, which is followed after
                     // this lambda has returned.
                     static LONG port = 2222;
                     return Make(VT_I4 | VT_BYREF, [](VARIANT& v) { v.plVal = &port; });
                   },
                   VT_BSTR, 0, S_OK, "BSTR:2222"},
        Conversion{"reference_to_text",
                   [] {
                     // Allocated once and kept until the process ends. Clearing a by-reference
                     // variant does not free what it points at, so the test's cleanup leaves this
                     // string alone.
                     static BSTR text = SysAllocString(u"2222");
                     return Make(VT_BSTR | VT_BYREF, [](VARIANT& v) { v.pbstrVal = &text; });
                   },
                   VT_I4, 0, S_OK, "I4:2222"},
        Conversion{"reference_to_variant",
                   [] {
                     // The reference leads to a whole variant, whose own type then decides the
                     // conversion. 17.5 lies halfway between 17 and 18 and goes to the even 18.
                     static VARIANT inner = R8(17.5);
                     return Make(VT_VARIANT | VT_BYREF, [](VARIANT& v) { v.pvarVal = &inner; });
                   },
                   VT_I2, 0, S_OK, "I2:18"}),
    [](const testing::TestParamInfo<Conversion>& info) { return info.param.name; });

// Source and target are the same variant, so the string must be read before it is released, and
// released only once the conversion has succeeded.
TEST(ChangeTypeInPlace, ReplacesTheSourceAndFreesItsString) {
  VARIANT v = Str(u"2222");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(Describe(v), "I4:2222");
  // Plain assignment is enough here, as the variant now holds an integer and owns nothing.
  v = Str(u"not a number");
  EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Describe(v), "BSTR:not a number");
  // The refused conversion left the string in place, so it still has to be freed.
  VariantClear(&v);
}

// In locale 1031, German, the period groups thousands and the comma marks decimals. Both
// directions are checked, reading and writing.
TEST(ChangeTypeLocale, GermanUsesCommaForDecimals) {
  VARIANT v = Str(u"1.234,5");
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeTypeEx(&out, &v, 1031, 0, VT_R8), S_OK);
  EXPECT_EQ(Describe(out), "R8:1234.5");
  // The string is freed before v is overwritten, because the assignment below would lose its
  // pointer.
  VariantClear(&v);
  v = R8(0.5);
  ASSERT_EQ(VariantChangeTypeEx(&out, &v, 1031, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Describe(out), "BSTR:0,5");
  VariantClear(&out);
}

TEST(ChangeTypeObjects, ObjectsConvertThroughTheirDefaultValue) {
  // Lives on the stack and its Release never deletes, so the count can still be read after the
  // variants have let go.
  CountedObject object;
  object.defaultValue = 2222;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = &object;
  // Pays for the pointer stored in v, which VariantClear will release later. The count is now 2.
  object.AddRef();
  VARIANT out;
  VariantInit(&out);
  // The object is asked for its default property, which answers with the integer 2222, and that
  // value is then converted to text.
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Describe(out), "BSTR:2222");
  VariantClear(&out);
  // This flag forbids asking for the default property, so the object has no number to offer.
  EXPECT_EQ(VariantChangeType(&out, &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(out.vt, VT_UNKNOWN);
  // One reference belongs to the test, one to v and one to out, so the converted pointer was
  // counted and not merely copied.
  EXPECT_EQ(object.references, 3u);
  VariantClear(&out);
  VariantClear(&v);
  EXPECT_EQ(object.references, 1u);

  // From here the object answers only for IUnknown, so its default property is out of reach.
  object.answersDispatch = false;
  VARIANT unknown;
  VariantInit(&unknown);
  unknown.vt = VT_UNKNOWN;
  // Borrowed without AddRef, so this variant must not be cleared: that would release the test's
  // own reference.
  unknown.punkVal = &object;
  EXPECT_EQ(VariantChangeType(&out, &unknown, 0, VT_I4), DISP_E_TYPEMISMATCH);
  // The object's own refusal comes through as E_NOINTERFACE and is not turned into a type
  // mismatch.
  EXPECT_EQ(VariantChangeType(&out, &unknown, 0, VT_DISPATCH), E_NOINTERFACE);
  // The two failed attempts must not leave a reference behind.
  EXPECT_EQ(object.references, 1u);
}

TEST(ChangeTypeArrays, BytesAndTextConvertIntoEachOther) {
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  // The length is in bytes, and three bytes are not a whole number of UTF-16 units. The string
  // serves as a byte container here, so the conversion must not round to full characters.
  text.bstrVal = SysAllocStringByteLen("\x01\x02\x03", 3);
  VARIANT bytes;
  VariantInit(&bytes);
  ASSERT_EQ(VariantChangeType(&bytes, &text, 0, VT_ARRAY | VT_UI1), S_OK);
  ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
  ASSERT_EQ(bytes.parray->rgsabound[0].cElements, 3u);
  EXPECT_EQ(static_cast<BYTE*>(bytes.parray->pvData)[2], 3);
  VARIANT back;
  VariantInit(&back);
  ASSERT_EQ(VariantChangeType(&back, &bytes, 0, VT_BSTR), S_OK);
  // Measured in bytes because a count of characters would drop the odd last byte and report 1.
  EXPECT_EQ(SysStringByteLen(back.bstrVal), 3u);
  // An array of bytes has no numeric value. The failure leaves the string in back, which is freed
  // next.
  EXPECT_EQ(VariantChangeType(&back, &bytes, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&back);
  VariantClear(&bytes);
  VariantClear(&text);
}

// DISP_E_BADVARTYPE rejects the requested type itself, even for a simple integer source.
// DISP_E_TYPEMISMATCH is kept for a valid target that the given source cannot fill, as with a
// number converted to an object.
TEST(ChangeTypeTargets, UnsupportedTargetsAreBadTypes) {
  VARIANT v = I4(1);
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4 | VT_BYREF), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, 0x0FFF), DISP_E_BADVARTYPE);
}

}  // namespace
