// One-dimensional safe arrays: bounds, locks, element ownership.
#include <gtest/gtest.h>

#include "bvk/automation.h"
#include "counted_object.h"
#include "platform/text.h"

namespace {

using bvk::BstrView;
using bvk::test::CountedObject;

// Three elements from lower bound 5 give the upper bound 5 + 3 - 1 = 7. Dimensions are numbered
// from 1, so asking a vector for dimension 2 is a bad index.
TEST(SafeArray, VectorShapeAndBounds) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 5, 3);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 4u);
  LONG low = 0, high = 0;
  ASSERT_EQ(SafeArrayGetLBound(array, 1, &low), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(array, 1, &high), S_OK);
  EXPECT_EQ(low, 5);
  EXPECT_EQ(high, 7);
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &low), DISP_E_BADINDEX);
  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);

  LONG value = 42;
  // The nearest indexes outside the bounds, one on each side.
  for (LONG index : {4, 8}) EXPECT_EQ(SafeArrayPutElement(array, &index, &value), DISP_E_BADINDEX);
  LONG index = 7;
  ASSERT_EQ(SafeArrayPutElement(array, &index, &value), S_OK);
  LONG read = 0;
  ASSERT_EQ(SafeArrayGetElement(array, &index, &read), S_OK);
  EXPECT_EQ(read, 42);
  // Storage starts at the lower bound, so index 7 lies in slot 7 - 5 = 2.
  EXPECT_EQ(static_cast<LONG*>(array->pvData)[2], 42);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, EmptyVectorAndUnsupportedTypes) {
  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(empty, nullptr);
  LONG high = 0;
  ASSERT_EQ(SafeArrayGetUBound(empty, 1, &high), S_OK);
  // With no elements the upper bound is one below the lower: 0 + 0 - 1 = -1.
  EXPECT_EQ(high, -1);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_UI1 | VT_BYREF, 0, 1), nullptr);
  // At 8 bytes each this asks for 34,359,738,360 bytes. The size must not wrap to a smaller one
  // that could be allocated.
  EXPECT_EQ(SafeArrayCreateVector(VT_R8, 0, 0xFFFFFFFFu), nullptr);  // far too large
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, LocksCountAndBlockDestruction) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  // Access takes a lock of its own, so with the explicit lock below the count is 2.
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  ASSERT_EQ(SafeArrayLock(array), S_OK);
  EXPECT_EQ(array->cLocks, 2u);
  EXPECT_EQ(data, array->pvData);
  // A refused destroy leaves the array intact, so it can still be unlocked and used. Each lock
  // must be given back before destruction succeeds.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnlock(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);  // not locked any more
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, StringElementsAreCopiedInAndOut) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
  BSTR text = SysAllocString(u"first");
  LONG index = 0;
  // A string is passed as the BSTR itself, not its address as with the LONG above. The array
  // stores its own copy, so the caller still frees the original.
  ASSERT_EQ(SafeArrayPutElement(array, &index, text), S_OK);
  SysFreeString(text);
  BSTR replacement = SysAllocString(u"second");
  ASSERT_EQ(SafeArrayPutElement(array, &index, replacement), S_OK);  // frees "first"
  SysFreeString(replacement);
  BSTR out = nullptr;
  // Reading also makes a copy, which the caller has to free.
  ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
  EXPECT_EQ(BstrView(out), std::u16string_view(u"second"));
  SysFreeString(out);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  // Different pointers show that the copy has strings of its own; they are read again after the
  // source array is destroyed.
  EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], static_cast<BSTR*>(array->pvData)[0]);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  EXPECT_EQ(BstrView(static_cast<BSTR*>(copy->pvData)[0]), std::u16string_view(u"second"));
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArray, InterfaceElementsHoldReferences) {
  CountedObject object;
  for (VARTYPE vt : {VARTYPE(VT_UNKNOWN), VARTYPE(VT_DISPATCH)}) {
    SAFEARRAY* array = SafeArrayCreateVector(vt, 0, 2);
    LONG index = 1;
    // The count starts at 1. Storing makes it 2, reading 3, releasing the result 2, copying the
    // array 3, and destroying both arrays brings it back to 1. Slot 0 stays null throughout, so
    // copying and destroying must cope with empty elements.
    ASSERT_EQ(SafeArrayPutElement(array, &index, static_cast<IUnknown*>(&object)), S_OK);
    EXPECT_EQ(object.references, 2u);
    IUnknown* out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
    EXPECT_EQ(object.references, 3u);
    out->Release();
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
    EXPECT_EQ(object.references, 3u);
    SafeArrayDestroy(copy);
    SafeArrayDestroy(array);
    EXPECT_EQ(object.references, 1u);
  }
}

TEST(SafeArray, VariantElementsOwnTheirValues) {
  CountedObject object;
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_UNKNOWN;
  // Set without AddRef, so this variant holds no counted reference. That is why it can be
  // overwritten with a string below without a VariantClear first.
  value.punkVal = &object;
  LONG index = 0;
  ASSERT_EQ(SafeArrayPutElement(array, &index, &value), S_OK);
  EXPECT_EQ(object.references, 2u);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"text");
  ASSERT_EQ(SafeArrayPutElement(array, &index, &value), S_OK);  // releases the object
  EXPECT_EQ(object.references, 1u);
  VariantClear(&value);
  // Left uninitialised on purpose of the call: SafeArrayGetElement fills it without clearing what
  // was there. The result owns its string and needs VariantClear.
  VARIANT out;
  ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(BstrView(out.bstrVal), std::u16string_view(u"text"));
  VariantClear(&out);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

}  // namespace
