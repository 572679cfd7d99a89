// The automation runtime: strings, variants (initialise, clear, copy), one-dimensional safe
// arrays and the text form of identifiers. Type conversion is in variant_convert.cpp, dates in
// automation_date.cpp, error objects in error_info.cpp.
#include "bvk/automation.h"

#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <new>

#include "platform/automation_internal.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Strings: a 4-byte byte count, the characters, then a zero character. The BSTR points at the
// characters.
// ---------------------------------------------------------------------------------------------

constexpr size_t kBstrPrefix = sizeof(uint32_t);
constexpr size_t kBstrTerminator = sizeof(OLECHAR);
// In characters the limit is 0x7FFFFFF0 / 2 = 0x3FFFFFF8. Callers that count characters compare
// against that quotient before they multiply, so the byte count cannot wrap in a UINT.
constexpr UINT kBstrMaxBytes = 0x7FFFFFF0u;  // keeps every size computation far from overflow

// Steps back from the characters to the start of the malloc block, which is also the address that
// must be freed. The pointer must come from AllocateBytes and must not be null.
uint32_t* BstrHeader(BSTR text) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - kBstrPrefix);
}

// A string of `byteLength` bytes, filled from `bytes` when given, zeroed otherwise.
BSTR AllocateBytes(const void* bytes, UINT byteLength) {
  if (byteLength > kBstrMaxBytes) return nullptr;
  // For the two characters "ab" the byte length is 4, the block is 4 + 4 + 2 = 10 bytes, and the
  // returned pointer lies 4 bytes into it.
  char* block = static_cast<char*>(malloc(kBstrPrefix + byteLength + kBstrTerminator));
  if (block == nullptr) return nullptr;
  const uint32_t count = byteLength;
  memcpy(block, &count, sizeof(count));
  char* characters = block + kBstrPrefix;
  if (bytes != nullptr)
    memcpy(characters, bytes, byteLength);
  else
    memset(characters, 0, byteLength);
  // The byte length may be odd, which puts the terminator at an odd address; memset writes it
  // without needing alignment. The stored count leaves the terminator out.
  memset(characters + byteLength, 0, kBstrTerminator);
  return reinterpret_cast<BSTR>(characters);
}

size_t WideLength(const OLECHAR* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  const size_t length = WideLength(text);
  if (length > kBstrMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, static_cast<UINT>(length * sizeof(OLECHAR)));
}

// The length is taken as given, so zero characters inside the text are kept. With null text the
// result is a zeroed string of that length, ready to be filled in.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kBstrMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) {
  return AllocateBytes(bytes, byteLength);
}

int SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (target == nullptr) return FALSE;
  // The copy is made before the old string is freed, so text may point into *target, and running
  // out of memory leaves *target as it was. Null text is not a failure: it frees the old string
  // and stores null.
  BSTR fresh = SysAllocString(text);
  if (fresh == nullptr && text != nullptr) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

int SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (target == nullptr) return FALSE;
  BSTR fresh = SysAllocStringLen(text, length);
  // Unlike in SysReAllocString, null here means failure even for null text, because
  // SysAllocStringLen answers null text with a zeroed string.
  if (fresh == nullptr) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) free(BstrHeader(text));
}

UINT SysStringLen(BSTR text) {
  // The header counts bytes, so an odd length rounds down: 5 bytes read as 2 characters.
  // SysStringByteLen gives the exact figure.
  return text == nullptr ? 0 : *BstrHeader(text) / static_cast<UINT>(sizeof(OLECHAR));
}

UINT SysStringByteLen(BSTR text) { return text == nullptr ? 0 : *BstrHeader(text); }

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Safe arrays. Every array this runtime creates is one block: a hidden prefix holding the
// element type and a mark, then the descriptor; the elements live in a separate zeroed area.
// ---------------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kArrayMark = 0x53417262;  // tells our descriptors from foreign ones
constexpr ULONG kMaxLocks = 65535;
constexpr size_t kMaxArrayBytes = 0x7FFFFFFF;  // as much as a string can carry

// Callers receive the address of the descriptor member, not of the block. BlockOf finds the way
// back through offsetof, so the block must be freed by its own address and never through the
// SAFEARRAY pointer.
struct ArrayBlock {
  uint32_t mark;
  VARTYPE vt;
  SAFEARRAY descriptor;
};

ArrayBlock* BlockOf(SAFEARRAY* array) {
  auto* block = reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) -
                                              offsetof(ArrayBlock, descriptor));
  return block->mark == kArrayMark ? block : nullptr;
}

// Element size and feature bits of the element types a vector may hold; size 0 for others.
ULONG ElementSize(VARTYPE vt, USHORT* features) {
  *features = FADF_HAVEVARTYPE;
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      return 8;
    case VT_BSTR:
      *features |= FADF_BSTR;
      return sizeof(BSTR);
    case VT_UNKNOWN:
      *features |= FADF_UNKNOWN;
      return sizeof(IUnknown*);
    case VT_DISPATCH:
      *features |= FADF_DISPATCH;
      return sizeof(IDispatch*);
    case VT_VARIANT:
      *features |= FADF_VARIANT;
      return sizeof(VARIANT);
    // Size 0 makes SafeArrayCreateVector refuse the type. VT_DECIMAL ends up here too; ScalarSize
    // deals with it separately, since a vector cannot hold it.
    default:
      return 0;
  }
}

// Gives up what an element owns and zeroes it.
void ReleaseElement(const SAFEARRAY* array, void* element) {
  if (array->fFeatures & FADF_BSTR) {
    BSTR* text = static_cast<BSTR*>(element);
    SysFreeString(*text);
    *text = nullptr;
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    // One branch serves both interface kinds: IDispatch derives from IUnknown, so Release can be
    // reached through the base pointer.
    IUnknown** object = static_cast<IUnknown**>(element);
    if (*object != nullptr) (*object)->Release();
    *object = nullptr;
  } else if (array->fFeatures & FADF_VARIANT) {
    VariantClear(static_cast<VARIANT*>(element));
  }
}

// Copies `source` (an element's value in its stored form) into the element slot `target`,
// which holds nothing.
HRESULT CopyElement(const SAFEARRAY* array, void* target, const void* source) {
  if (array->fFeatures & FADF_BSTR) {
    BSTR text = *static_cast<const BSTR*>(source);
    BSTR copy = nullptr;
    if (text != nullptr) {
      // Copying by byte length keeps embedded zero characters and odd lengths, which
      // SysAllocString would cut off at the first zero.
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
      if (copy == nullptr) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR*>(target) = copy;
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* object = *static_cast<IUnknown* const*>(source);
    if (object != nullptr) object->AddRef();
    *static_cast<IUnknown**>(target) = object;
  } else if (array->fFeatures & FADF_VARIANT) {
    VARIANT* slot = static_cast<VARIANT*>(target);
    // The slot may be raw memory, such as the staging buffer in SafeArrayPutElement or a caller's
    // variant. VariantCopy clears its destination first, so without this it would try to release
    // whatever bytes lie there.
    VariantInit(slot);
    return VariantCopy(slot, static_cast<const VARIANT*>(source));
  } else {
    memcpy(target, source, array->cbElements);
  }
  return S_OK;
}

char* ElementAt(SAFEARRAY* array, ULONG offset) {
  // The offset is widened before the multiplication, so the product is computed in size_t. Bounds
  // are not checked here; callers use OffsetOf or loop below cElements.
  return static_cast<char*>(array->pvData) + size_t(offset) * array->cbElements;
}

// The zero-based offset of `index`, or false when it lies outside the bounds.
bool OffsetOf(const SAFEARRAY* array, const LONG* index, ULONG* offset) {
  if (index == nullptr) return false;
  // The subtraction is done in 64 bits because it can exceed a LONG: index 2147483647 with lower
  // bound -1 gives 2147483648. In the plain case, lower bound 5 and index 7 give offset 2.
  const int64_t relative = int64_t(*index) - array->rgsabound[0].lLbound;
  if (relative < 0 || relative >= int64_t(array->rgsabound[0].cElements)) return false;
  *offset = static_cast<ULONG>(relative);
  return true;
}

}  // namespace

extern "C" {

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  USHORT features = 0;
  const ULONG size = ElementSize(vt, &features);
  if (size == 0) return nullptr;
  // Dividing the limit avoids an overflowing product. For 8-byte elements at most 0x7FFFFFFF / 8 =
  // 268435455 are accepted.
  if (elements > kMaxArrayBytes / size) return nullptr;
  auto* block = static_cast<ArrayBlock*>(calloc(1, sizeof(ArrayBlock)));
  if (block == nullptr) return nullptr;
  void* data = nullptr;
  // An empty vector is valid and keeps a null data pointer. Otherwise calloc's zeroes make each
  // element a null string, a null interface, a VT_EMPTY variant or the number 0, so unfilled
  // elements can be released like filled ones.
  if (elements != 0) {
    data = calloc(elements, size);
    if (data == nullptr) {
      free(block);
      return nullptr;
    }
  }
  block->mark = kArrayMark;
  block->vt = vt;
  SAFEARRAY* array = &block->descriptor;
  array->cDims = 1;
  array->fFeatures = features;
  array->cbElements = size;
  array->cLocks = 0;
  array->pvData = data;
  array->rgsabound[0].cElements = elements;
  array->rgsabound[0].lLbound = lowerBound;
  return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  ArrayBlock* block = BlockOf(array);
  if (block == nullptr) return E_INVALIDARG;
  // The lock test comes before anything is released, so a locked array stays whole and can be
  // destroyed once its locks are undone.
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  if (array->pvData != nullptr) {
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i)
      ReleaseElement(array, ElementAt(array, i));
    free(array->pvData);
  }
  block->mark = 0;
  free(block);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // The count stops at 65535 with an error. Each successful lock needs its own unlock, because
  // SafeArrayDestroy refuses the array until the count is back at zero.
  if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // Access holds a lock until SafeArrayUnaccessData. For an empty vector the call succeeds and
  // hands out a null data pointer, so callers must look at the bounds before reading.
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim != 1 || array->cDims != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

// The bound is inclusive: lower bound 5 with 3 elements gives 7. An empty array gives one less
// than its lower bound, so 0 becomes -1 and a loop from lower to upper bound does not run.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim != 1 || array->cDims != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(int64_t(array->rgsabound[0].lLbound) +
                             int64_t(array->rgsabound[0].cElements) - 1);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  // Arrays made here carry their exact type in the block. For others only the feature bits are
  // left, which tell strings, interfaces and variants apart but not number types, as those may
  // share a size.
  if (ArrayBlock* block = BlockOf(array)) {
    *vt = block->vt;
    return S_OK;
  }
  if (array->fFeatures & FADF_BSTR)
    *vt = VT_BSTR;
  else if (array->fFeatures & FADF_UNKNOWN)
    *vt = VT_UNKNOWN;
  else if (array->fFeatures & FADF_DISPATCH)
    *vt = VT_DISPATCH;
  else if (array->fFeatures & FADF_VARIANT)
    *vt = VT_VARIANT;
  else
    return E_INVALIDARG;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  // A missing array copies to a missing array and counts as success, so variants holding a null
  // array can be copied.
  if (array == nullptr) return S_OK;
  VARTYPE vt = VT_EMPTY;
  HRESULT hr = SafeArrayGetVartype(array, &vt);
  if (FAILED(hr)) return hr;
  if (array->cDims != 1) return E_INVALIDARG;
  // The copy keeps the bounds and element type but starts with no locks, whatever the lock count
  // of the source.
  SAFEARRAY* fresh =
      SafeArrayCreateVector(vt, array->rgsabound[0].lLbound, array->rgsabound[0].cElements);
  if (fresh == nullptr) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    hr = CopyElement(fresh, ElementAt(fresh, i), ElementAt(array, i));
    if (FAILED(hr)) {
      // Destroying a half-filled copy works because the slots not yet reached are still zero and
      // own nothing. The source is left as it was.
      SafeArrayDestroy(fresh);
      return hr;
    }
  }
  *copy = fresh;
  return S_OK;
}

// `value` is a BSTR or an interface pointer itself, or points at a VARIANT or a number; the
// array keeps its own copy.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* value) {
  if (array == nullptr) return E_INVALIDARG;
  // Strings and interfaces arrive as themselves (null allowed), everything else by address.
  const bool byItself = (array->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) != 0;
  if (value == nullptr && !byItself) return E_INVALIDARG;
  ULONG offset = 0;
  if (!OffsetOf(array, index, &offset)) return DISP_E_BADINDEX;
  // Build the copy first: the new value may be the element it replaces.
  alignas(VARIANT) unsigned char staged[sizeof(VARIANT)];
  if (array->cbElements > sizeof(staged)) return E_UNEXPECTED;
  // CopyElement expects the address of a value in its stored form. A string or interface arrives
  // as the pointer itself, so the address of the parameter is passed; other values already come by
  // address.
  const HRESULT hr = CopyElement(array, staged, byItself ? &value : value);
  if (FAILED(hr)) return hr;
  char* element = ElementAt(array, offset);
  ReleaseElement(array, element);
  // The bytes move ownership from the staging buffer into the array, so the buffer must not be
  // released afterwards. If the copy fails, the function has returned earlier and the old element
  // is still in place.
  memcpy(element, staged, array->cbElements);
  return S_OK;
}

// Copies the element out; the caller owns what it receives (a VARIANT target is overwritten,
// not cleared).
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* value) {
  if (array == nullptr || value == nullptr) return E_INVALIDARG;
  ULONG offset = 0;
  if (!OffsetOf(array, index, &offset)) return DISP_E_BADINDEX;
  // The target is filled without looking at what it held, so a string or interface already there
  // is not released. The caller receives a new string or an added reference and must give it back.
  return CopyElement(array, value, ElementAt(array, offset));
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Variants
// ---------------------------------------------------------------------------------------------

namespace bvk::automation {

bool IsValidVariantType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & ~(VT_TYPEMASK | VT_BYREF | VT_ARRAY)) return false;
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
      // These two carry no value, so there is nothing to refer to or to make an array of.
      return (vt & (VT_BYREF | VT_ARRAY)) == 0;
    case VT_VARIANT:
      // A variant cannot directly hold another variant; it can only point at one or hold an array
      // of them.
      return (vt & (VT_BYREF | VT_ARRAY)) != 0;
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    case VT_DECIMAL:
      // A reference to a DECIMAL is accepted but an array is not, matching ElementSize, which has
      // no entry for it.
      return (vt & VT_ARRAY) == 0;
    default:
      return false;
  }
}

size_t ScalarSize(VARTYPE base) {
  USHORT features = 0;
  if (base == VT_DECIMAL) return sizeof(DECIMAL);
  return ElementSize(base, &features);
}

BSTR CopyBstr(BSTR text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
}

}  // namespace bvk::automation

using bvk::automation::CopyBstr;
using bvk::automation::IsValidVariantType;

extern "C" {

// Sets only the type and the reserved words and releases nothing. It is meant for memory that owns
// nothing yet; on a variant holding a string or object that reference would be lost.
void VariantInit(VARIANTARG* v) {
  if (v == nullptr) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (v == nullptr) return E_INVALIDARG;
  if (!IsValidVariantType(v->vt)) return DISP_E_BADVARTYPE;
  // A reference owns nothing, so its target is left alone and only the variant itself is reset.
  if ((v->vt & VT_BYREF) == 0) {
    if (v->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(v->parray);
      // A locked array cannot be destroyed. Returning here leaves the type and pointer in place,
      // so the variant still owns the array and can be cleared later.
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
      if (v->punkVal != nullptr) v->punkVal->Release();
    }
  }
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
  return S_OK;
}

// A by-value copy that owns its own string, array and interface references; references
// (VT_BYREF) are copied as the same pointer.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
  // The plain copy is enough for numbers and references. For owned content it shares pointers with
  // the source until the branches below replace them or add a reference.
  VARIANT copy = *src;
  if ((src->vt & VT_BYREF) == 0) {
    if (src->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR) {
      copy.bstrVal = CopyBstr(src->bstrVal);
      if (src->bstrVal != nullptr && copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if (src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) {
      if (copy.punkVal != nullptr) copy.punkVal->AddRef();
    }
  }
  // The destination is cleared only after the copy is complete, because the source may live inside
  // something the destination owns, such as an element of its array. It also means a failed copy
  // leaves the destination unchanged.
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // Clearing the destination can fail, for instance on a locked array. The finished copy then
    // has no owner and is released here.
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

// Like VariantCopy, but a reference is replaced by a by-value copy of what it points at.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if ((src->vt & VT_BYREF) == 0) return VariantCopy(dest, src);
  if (!IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
  if (src->byref == nullptr) return E_INVALIDARG;
  // Removing the reference bit gives the type of the result: VT_BYREF | VT_I4 becomes VT_I4.
  const VARTYPE vt = src->vt & ~VT_BYREF;
  VARIANT value;
  memset(&value, 0, sizeof(value));  // narrow values leave the rest of the union zero
  if (vt == VT_VARIANT) {
    const VARIANT* inner = src->pvarVal;
    // Only one level is followed: a reference to a variant that is itself a reference is refused.
    if (inner->vt & VT_BYREF) return E_INVALIDARG;
    // The local value was zeroed, so it reads as VT_EMPTY and VariantCopy can clear it as a
    // destination.
    const HRESULT hr = VariantCopy(&value, inner);
    if (FAILED(hr)) return hr;
  } else if (vt & VT_ARRAY) {
    const HRESULT hr = SafeArrayCopy(*src->pparray, &value.parray);
    if (FAILED(hr)) return hr;
    value.vt = vt;
  } else if (vt == VT_BSTR) {
    value.bstrVal = CopyBstr(*src->pbstrVal);
    if (*src->pbstrVal != nullptr && value.bstrVal == nullptr) return E_OUTOFMEMORY;
    value.vt = vt;
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    value.punkVal = *src->ppunkVal;
    if (value.punkVal != nullptr) value.punkVal->AddRef();
    value.vt = vt;
  } else if (vt == VT_DECIMAL) {
    value.decVal = *static_cast<const DECIMAL*>(src->byref);
    // The type is set after the value because, in the automation layout, a DECIMAL begins on top
    // of the type field and storing it overwrites vt.
    value.vt = vt;
  } else {
    // Only as many bytes as the type has are read, so a VT_UI1 reference reads one byte and the
    // rest of the 64-bit field stays zero.
    memcpy(&value.llVal, src->byref, bvk::automation::ScalarSize(vt));
    value.vt = vt;
  }
  // `src` may be `dest`: what it points at is copied already.
  if (dest != src) {
    // Clearing comes last because it may free the storage the source points into. If it fails, the
    // destination keeps its content and the new value is released.
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
      VariantClear(&value);
      return hr;
    }
  }
  *dest = value;
  return S_OK;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Identifiers as text: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kGuidTextLength = 38;

// Returns 0 to 15, or -1 for other characters, including the closing zero. For example, u'b' gives
// 1 + 10 = 11.
int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `text`.
bool ReadHex(const OLECHAR* text, int digits, uint64_t* value) {
  *value = 0;
  // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 16 | 15 = 31. A
  // uint64_t has room for 16 digits; the callers here ask for at most 8.
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[i]);
    if (v < 0) return false;
    *value = (*value << 4) | unsigned(v);
  }
  return true;
}

}  // namespace

namespace bvk::automation {

bool ParseGuid(const OLECHAR* text, GUID* guid) {
  // Positions of the separators in the braced form.
  if (text == nullptr || text[0] != u'{') return false;
  // This makes sure the first 38 characters exist before fixed positions are read, so a shorter
  // string is not read past its end. The next test requires the string to stop right after the
  // closing brace.
  for (int i = 1; i < kGuidTextLength; ++i)
    if (text[i] == 0) return false;
  if (text[kGuidTextLength - 1] != u'}' || text[kGuidTextLength] != 0) return false;
  if (text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-') return false;
  uint64_t v = 0;
  // The fields are collected in a local and stored at the end, so a failed parse leaves the
  // caller's identifier untouched. CLSIDFromString and CLSIDFromProgID pass their output straight
  // through and rely on this.
  GUID parsed{};
  if (!ReadHex(text + 1, 8, &v)) return false;
  parsed.Data1 = static_cast<uint32_t>(v);
  if (!ReadHex(text + 10, 4, &v)) return false;
  parsed.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(text + 15, 4, &v)) return false;
  parsed.Data3 = static_cast<uint16_t>(v);
  // Start of each two-digit byte in the last two groups. The step from 22 to 25 skips the hyphen
  // at 24, and the last byte fills positions 35 and 36, just before the brace at 37.
  static constexpr int kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text + kByteAt[i], 2, &v)) return false;
    parsed.Data4[i] = static_cast<uint8_t>(v);
  }
  *guid = parsed;
  return true;
}

}  // namespace bvk::automation

extern "C" {

// Returns the number of characters written including the closing zero, which is 39, or 0 with
// nothing written when the buffer is missing or too small.
int StringFromGUID2(REFGUID guid, OLECHAR* text, int capacity) {
  if (text == nullptr || capacity < kGuidTextLength + 1) return 0;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int at = 0;
  // Writes the highest digit first and keeps leading zeros: 0x0A with two digits uses shifts 4 and
  // 0 and gives "0A".
  auto put = [&](uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      text[at++] = static_cast<OLECHAR>(kDigits[(value >> shift) & 0xF]);
  };
  text[at++] = u'{';
  put(guid.Data1, 8);
  text[at++] = u'-';
  put(guid.Data2, 4);
  text[at++] = u'-';
  put(guid.Data3, 4);
  text[at++] = u'-';
  // The first two bytes of Data4 form the fourth group and the other six the last one. They are
  // written in array order, matching how ParseGuid reads them.
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  text[at++] = u'-';
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  text[at++] = u'}';
  text[at++] = 0;
  return at;
}

}  // extern "C"
