// Variants: who owns strings, arrays and interface references through init, clear and copy.
#include <gtest/gtest.h>

#include "bvk/automation.h"
#include "counted_object.h"
#include "platform/text.h"

namespace {

using bvk::BstrView;
using bvk::test::CountedObject;

// Returns a VARIANT that owns a newly allocated BSTR, so each result must go through VariantClear
// once.
VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// Adds the reference that the returned VARIANT owns, because VariantClear will release one. The
// pointer goes in through punkVal even for VT_DISPATCH: the members of the union share their
// storage, and vt alone decides how it is read.
VARIANT Object(CountedObject* object, VARTYPE vt = VT_UNKNOWN) {
  object->AddRef();
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.punkVal = object;
  return v;
}

TEST(VariantOwnership, CopyAndClearBalanceInterfaceReferences) {
  CountedObject object;
  for (VARTYPE vt : {VARTYPE(VT_UNKNOWN), VARTYPE(VT_DISPATCH)}) {
    VARIANT original = Object(&object, vt);
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &original), S_OK);
    // One reference belongs to the local object itself, one to original through Object(), and one
    // to the copy: 1 + 1 + 1 = 3.
    EXPECT_EQ(object.references, 3u);
    EXPECT_EQ(copy.punkVal, original.punkVal);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&original), S_OK);
    EXPECT_EQ(object.references, 1u);
  }
}

TEST(VariantOwnership, CopyMakesItsOwnString) {
  VARIANT original = Text(u"remote/path");
  VARIANT copy = Text(u"replaced");  // the copy frees what the target held
  ASSERT_EQ(VariantCopy(&copy, &original), S_OK);
  ASSERT_EQ(copy.vt, VT_BSTR);
  // Different pointers show that the text was duplicated, so each VARIANT can free its own string.
  EXPECT_NE(copy.bstrVal, original.bstrVal);
  EXPECT_EQ(BstrView(copy.bstrVal), std::u16string_view(u"remote/path"));
  // Clearing the source first shows that the copy does not lean on the source's memory.
  VariantClear(&original);
  EXPECT_EQ(BstrView(copy.bstrVal), std::u16string_view(u"remote/path"));
  VariantClear(&copy);
}

TEST(VariantOwnership, NullStringStaysNull) {
  VARIANT original;
  VariantInit(&original);
  original.vt = VT_BSTR;
  original.bstrVal = nullptr;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &original), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  // A null BSTR counts as an empty string, yet the copy must keep the null and not allocate an
  // empty one. Nothing is allocated here, so nothing is cleared.
  EXPECT_EQ(copy.bstrVal, nullptr);
}

// With VT_BYREF the VARIANT holds only the address of the caller's variable. Copying duplicates
// that address, and clearing resets the VARIANT without freeing what it points to.
TEST(VariantOwnership, ReferencesAreNotOwned) {
  BSTR text = SysAllocString(u"held by the caller");
  CountedObject object;
  IUnknown* unknown = &object;
  VARIANT byText, byObject;
  VariantInit(&byText);
  VariantInit(&byObject);
  byText.vt = VT_BSTR | VT_BYREF;
  byText.pbstrVal = &text;
  byObject.vt = VT_UNKNOWN | VT_BYREF;
  byObject.ppunkVal = &unknown;

  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &byText), S_OK);
  EXPECT_EQ(copy.pbstrVal, &text);  // the same reference
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(VariantClear(&byText), S_OK);
  EXPECT_EQ(VariantCopy(&copy, &byObject), S_OK);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  // Still 1: neither the copy nor the clear touched the counter.
  EXPECT_EQ(object.references, 1u);
  // The string must outlive both clears, since the test still reads it and then frees it itself.
  EXPECT_EQ(BstrView(text), std::u16string_view(u"held by the caller"));
  SysFreeString(text);
}

TEST(VariantOwnership, CopyIndDereferencesIntoOwnedValues) {
  BSTR text = SysAllocString(u"2222");
  CountedObject object;
  IUnknown* unknown = &object;
  LONG number = -7;
  VARIANT inner = Text(u"inner");

  // Needs no VariantInit: vt and the matching pointer are set before each use. It owns nothing
  // until the in-place copy at the end.
  VARIANT ref;
  VARIANT copy;
  VariantInit(&copy);

  ref.vt = VT_BSTR | VT_BYREF;
  ref.pbstrVal = &text;
  ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, text);
  EXPECT_EQ(BstrView(copy.bstrVal), std::u16string_view(u"2222"));

  ref.vt = VT_UNKNOWN | VT_BYREF;
  ref.ppunkVal = &unknown;
  ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);  // frees the string copied before
  EXPECT_EQ(copy.vt, VT_UNKNOWN);
  // The copy now holds a counted reference of its own beside the object's first one.
  EXPECT_EQ(object.references, 2u);

  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &number;
  ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
  // Overwriting the copy with a number released the interface it held, so the count falls from 2
  // to 1.
  EXPECT_EQ(object.references, 1u);
  EXPECT_EQ(copy.vt, VT_I4);
  EXPECT_EQ(copy.lVal, -7);

  ref.vt = VT_VARIANT | VT_BYREF;
  ref.pvarVal = &inner;
  // The reference is followed to inner, and inner's string is duplicated, so the result is a plain
  // VT_BSTR.
  ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, inner.bstrVal);
  VariantClear(&copy);

  // In place: the reference itself becomes the value.
  ref.vt = VT_BSTR | VT_BYREF;
  ref.pbstrVal = &text;
  // Source and target are the same VARIANT, so the pointer must be read before it is overwritten.
  // Afterwards ref owns a duplicate, and text still has to be freed separately.
  ASSERT_EQ(VariantCopyInd(&ref, &ref), S_OK);
  EXPECT_EQ(ref.vt, VT_BSTR);
  EXPECT_NE(ref.bstrVal, text);
  VariantClear(&ref);

  VariantClear(&inner);
  SysFreeString(text);
}

TEST(VariantOwnership, ArraysAreCopiedDeeplyAndLockedArraysStay) {
  VARIANT original;
  VariantInit(&original);
  original.vt = VT_ARRAY | VT_BSTR;
  // Two elements with lower bound 0. Only the first is filled, which leaves a null string to copy
  // as well.
  original.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  BSTR element = SysAllocString(u"first");
  LONG index = 0;
  // The array stores its own copy of the string, so element is freed right after.
  ASSERT_EQ(SafeArrayPutElement(original.parray, &index, element), S_OK);
  SysFreeString(element);

  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &original), S_OK);
  EXPECT_NE(copy.parray, original.parray);
  BSTR* copied = nullptr;
  // Accessing the data locks the array, and this lock is what makes the VariantClear below fail
  // until SafeArrayUnaccessData.
  ASSERT_EQ(SafeArrayAccessData(copy.parray, reinterpret_cast<void**>(&copied)), S_OK);
  EXPECT_EQ(BstrView(copied[0]), std::u16string_view(u"first"));
  EXPECT_EQ(copied[1], nullptr);
  EXPECT_EQ(VariantClear(&copy), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(copy.vt, VT_ARRAY | VT_BSTR);  // untouched
  ASSERT_EQ(SafeArrayUnaccessData(copy.parray), S_OK);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(VariantClear(&original), S_OK);
}

TEST(VariantOwnership, UnknownTypesAreRefused) {
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  VARIANT copy;
  VariantInit(&copy);
  // The source type is checked by the copy too, not just by the clear.
  EXPECT_EQ(VariantCopy(&copy, &bad), DISP_E_BADVARTYPE);
  bad.vt = VT_VARIANT;  // only meaningful by reference or in arrays
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

}  // namespace
