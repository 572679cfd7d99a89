/*
 * Resolves names to numbers and carries out late-bound calls, both by searching a table of rows
 * from the top. A call picks its row by DISPID and kind, maps the caller's argument array to
 * declared positions, converts the values into storage owned by the call, and runs the row's thunk
 * on them. A result then gets its variant type and goes to the caller, while a failure may become
 * exception details. The thread's error object is cleared before the thunk runs and read after a
 * failure. A separate check compares rows with their C++ signatures.
 */
#include "component/dispatch_table.h"

#include <cstring>

namespace bvk::dispatch {
namespace {

// Folds A to Z only, so 'Q' matches 'q', while letters outside ASCII must match exactly.
char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

// A null name matches nothing, which lets the rows made by Put and PutRef carry an unnamed
// argument.
bool SameName(const char16_t* a, const OLECHAR* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (FoldCase(*a) != FoldCase(*b)) return false;
  }
  // The loop stops at the first terminator, so both strings must end together: "Port" against
  // "Ports" compares 0 with 's' and fails.
  return *a == *b;
}

bool Answers(const Member& m, WORD flags) { return (flags & static_cast<WORD>(m.kind)) != 0; }

// The first matching row wins, so row order decides when `flags` asks for several kinds under one
// DISPID.
const Member* Find(Table table, DISPID id, WORD flags) {
  for (const Member& m : table) {
    if (m.id == id && Answers(m, flags)) return &m;
  }
  return nullptr;
}

bool IsSetter(const Member& m) { return m.kind == MemberKind::Put || m.kind == MemberKind::PutRef; }

// A caller leaves out an optional argument by passing this marker.
bool IsMissing(const VARIANT& v) {
  return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND_SCODE;
}

void SetMissing(VARIANT& v) {
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND_SCODE;
}

void SetDefault(const Argument& a, VARIANT& v) {
  v.vt = a.type;
  switch (a.type) {
    case VT_I2:
    case VT_BOOL:
      // VT_BOOL shares the 16-bit field with VT_I2, so a default of -1 becomes VARIANT_TRUE.
      v.iVal = static_cast<SHORT>(a.defaultValue);
      break;
    case VT_R8:
    case VT_DATE:
      v.dblVal = a.defaultValue;
      break;
    case VT_BSTR:
      v.bstrVal = nullptr;  // reads as the empty string
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      v.punkVal = nullptr;
      break;
    default:
      v.lVal = a.defaultValue;
      break;
  }
}

// Works in two steps, first to a plain VT_DISPATCH or VT_UNKNOWN, then by QueryInterface to the
// interface the row names, because the thunk casts the stored pointer straight to that type. A
// null object skips the query and reaches the member as null.
HRESULT ConvertInterface(const Argument& a, const VARIANT& given, VARIANT& out) {
  VARIANT asObject;
  VariantInit(&asObject);
  HRESULT hr = VariantChangeType(&asObject, &given, 0, a.type);
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  void* wanted = nullptr;
  if (asObject.punkVal != nullptr) {
    hr = asObject.punkVal->QueryInterface(*a.iid, &wanted);
    VariantClear(&asObject);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  }
  out.vt = a.type;
  out.byref = wanted;  // an IUnknown-derived pointer: VariantClear releases it
  return S_OK;
}

// Turns the caller's value into the declared form; `given` is already dereferenced.
HRESULT Convert(const Argument& a, VARIANT& given, VARIANT& out) {
  if (a.type == VT_VARIANT) {
    out = given;  // the dereferenced copy passes to the member as it is
    // Ownership has moved to `out`; emptying `given` keeps PrepareArgument's VariantClear from
    // freeing the same contents twice.
    VariantInit(&given);
    return S_OK;
  }
  if (a.iid != nullptr) return ConvertInterface(a, given, out);
  HRESULT hr = VariantChangeType(&out, &given, 0, a.type);
  if (SUCCEEDED(hr)) return S_OK;
  // Overflow keeps its own status, as for 70000 given to a VT_I2 argument; other conversion
  // failures become a type mismatch.
  return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
}

// Owns the converted values of one call. The slots start as VT_EMPTY, so the destructor can clear
// the whole array even when preparation stopped halfway. Copying is barred because two copies
// would free the same contents.
struct Arguments {
  std::array<VARIANT, kMaxArguments> values;
  Arguments() {
    for (VARIANT& v : values) VariantInit(&v);
  }
  ~Arguments() {
    for (VARIANT& v : values) VariantClear(&v);
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
};

// Where each declared argument comes from: its index in rgvarg, or -1 when not given.
HRESULT PlaceArguments(const Member& m, const DISPPARAMS& params,
                       std::array<int, kMaxArguments>& at, UINT* argError) {
  at.fill(-1);
  const UINT total = params.cArgs;
  const UINT named = params.cNamedArgs;
  if (named > total || (total > 0 && params.rgvarg == nullptr) ||
      (named > 0 && params.rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  // Must come before the loops: it keeps `positional` within the row's argument count, and so the
  // writes to `at` in bounds.
  if (total > m.argumentCount) return DISP_E_BADPARAMCOUNT;
  // Positional arguments stand last in rgvarg, the first of them at the very end.
  const UINT positional = total - named;
  // With three values, one of them named, `positional` is 2: at[0] = 2 and at[1] = 1, which leaves
  // rgvarg[0] to the named one.
  for (UINT p = 0; p < positional; ++p) at[p] = static_cast<int>(total - 1 - p);
  for (UINT i = 0; i < named; ++i) {
    DISPID position = params.rgdispidNamedArgs[i];
    // The new value of a property write arrives named DISPID_PROPERTYPUT and belongs in the last
    // declared slot. For other kinds the negative id stays and is refused below.
    if (position == DISPID_PROPERTYPUT && IsSetter(m)) position = DISPID(m.argumentCount - 1);
    // The sign test runs first, so the index is never negative. A slot already filled, by position
    // or by an earlier name, is refused too.
    if (position < 0 || static_cast<UINT>(position) >= m.argumentCount || at[position] >= 0) {
      if (argError != nullptr) *argError = i;
      return DISP_E_PARAMNOTFOUND;
    }
    at[position] = static_cast<int>(i);
  }
  return S_OK;
}

// One argument: the caller's value dereferenced, or missing; then converted into `out`.
HRESULT PrepareArgument(const Argument& a, const VARIANT* supplied, VARIANT& out) {
  if (a.asGiven && supplied != nullptr && !IsMissing(*supplied)) {
    // A reference stays a reference (to the caller's variable, alive for the whole call).
    return SUCCEEDED(VariantCopy(&out, supplied)) ? S_OK : DISP_E_TYPEMISMATCH;
  }
  VARIANT given;
  VariantInit(&given);
  // VariantCopyInd follows a reference, so a missing marker passed by reference is recognised
  // below as well.
  if (supplied != nullptr && FAILED(VariantCopyInd(&given, supplied))) return DISP_E_TYPEMISMATCH;
  if (supplied == nullptr || IsMissing(given)) {
    if (!a.optional) return supplied == nullptr ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
    if (a.type == VT_VARIANT) {
      SetMissing(out);
    } else {
      SetDefault(a, out);
    }
    return S_OK;
  }
  HRESULT hr = Convert(a, given, out);
  VariantClear(&given);
  return hr;
}

HRESULT PrepareArguments(const Member& m, const DISPPARAMS& params, Arguments& args,
                         UINT* argError) {
  std::array<int, kMaxArguments> at;
  HRESULT hr = PlaceArguments(m, params, at, argError);
  if (FAILED(hr)) return hr;
  for (UINT k = 0; k < m.argumentCount; ++k) {
    const VARIANT* supplied = at[k] >= 0 ? &params.rgvarg[at[k]] : nullptr;
    hr = PrepareArgument(m.arguments[k], supplied, args.values[k]);
    if (FAILED(hr)) {
      // Reports the index in the caller's array, not `k`. An argument that was not supplied has no
      // such index, so *argError is left alone.
      if (supplied != nullptr && argError != nullptr) *argError = static_cast<UINT>(at[k]);
      return hr;
    }
  }
  return S_OK;
}

// GetErrorInfo takes the error object off the thread, so a null `exception` returns before that
// call. Once filled, the strings in `exception` are the caller's to free.
HRESULT ReportException(HRESULT failure, EXCEPINFO* exception) {
  if (exception == nullptr) return failure;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return failure;
  std::memset(exception, 0, sizeof(*exception));
  exception->scode = failure;
  info->GetSource(&exception->bstrSource);
  info->GetDescription(&exception->bstrDescription);
  info->GetHelpFile(&exception->bstrHelpFile);
  info->GetHelpContext(&exception->dwHelpContext);
  info->Release();
  return DISP_E_EXCEPTION;
}

bool Agrees(VARTYPE type, Storage storage) {
  switch (storage) {
    case Storage::I2:
      return type == VT_I2 || type == VT_BOOL;
    case Storage::I4:
      return type == VT_I4;
    case Storage::R8:
      return type == VT_R8 || type == VT_DATE;
    case Storage::Bstr:
      return type == VT_BSTR;
    case Storage::Variant:
      return type == VT_VARIANT;
    case Storage::Interface:
      return type == VT_DISPATCH || type == VT_UNKNOWN;
  }
  return false;
}

std::string Narrow(const char16_t* name) {
  std::string text;
  for (; name != nullptr && *name != 0; ++name) text += static_cast<char>(*name);
  return text;
}

std::string CheckMember(const Member& m) {
  const std::string where = Narrow(m.name) + " (" + std::to_string(m.id) + "): ";
  // A trailing result pointer is not an input: three parameters ending in a result leave two.
  const UINT inputs = m.signatureCount - (m.signatureHasResult ? 1 : 0);
  if (inputs != m.argumentCount) return where + "argument count differs from the member function";
  if (m.signatureHasResult != (m.resultType != VT_EMPTY)) {
    return where + "result differs from the member function";
  }
  for (UINT k = 0; k < m.argumentCount; ++k) {
    const Argument& a = m.arguments[k];
    if (!Agrees(a.type, m.signature[k])) return where + "argument " + std::to_string(k) + " type";
    if ((m.signature[k] == Storage::Interface) != (a.iid != nullptr)) {
      return where + "argument " + std::to_string(k) + " interface";
    }
  }
  if (m.signatureHasResult && !Agrees(m.resultType, m.signature[m.signatureCount - 1])) {
    return where + "result type";
  }
  if ((m.kind == MemberKind::Put || m.kind == MemberKind::PutRef) && m.argumentCount == 0) {
    return where + "a property write without a value";
  }
  return {};
}

}  // namespace

HRESULT GetIDsOfNames(Table table, LPOLESTR* names, UINT count, DISPID* ids) {
  if (names == nullptr || ids == nullptr) return E_POINTER;
  if (count == 0) return S_OK;
  // DISPID_UNKNOWN doubles as the not-found-yet mark that the inner loop tests.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const Member* first = nullptr;
  for (const Member& m : table) {
    if (SameName(m.name, names[0])) {
      first = &m;
      break;
    }
  }
  if (first == nullptr) return DISP_E_UNKNOWNNAME;
  ids[0] = first->id;
  bool allKnown = true;
  for (UINT i = 1; i < count; ++i) {
    // Argument names come from any row of that member (a property's get and put share it).
    for (const Member& m : table) {
      if (m.id != first->id) continue;
      for (UINT k = 0; k < m.argumentCount && ids[i] == DISPID_UNKNOWN; ++k) {
        // An argument's id is its zero-based declared position, the number PlaceArguments later
        // uses as an index: the second argument gives 1.
        if (SameName(m.arguments[k].name, names[i])) ids[i] = static_cast<DISPID>(k);
      }
    }
    if (ids[i] == DISPID_UNKNOWN) allKnown = false;
  }
  return allKnown ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT Invoke(Table table, IDispatch* target, DISPID id, WORD flags, DISPPARAMS* params,
               VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  const Member* m = Find(table, id, flags);
  if (m == nullptr) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (params == nullptr) params = &none;
  if (result != nullptr) VariantInit(result);

  Arguments args;
  HRESULT hr = PrepareArguments(*m, *params, args, argError);
  if (FAILED(hr)) return hr;

  // Error information left over from an earlier call must not be taken for this call's.
  SetErrorInfo(0, nullptr);
  VARIANT out;
  VariantInit(&out);
  hr = m->call(target, args.values.data(), &out);
  // The target may be gone now (a host that released it from an event): touch it no more.
  if (FAILED(hr)) return ReportException(hr, exception);
  if (m->resultType != VT_EMPTY) {
    // For typed results the thunk fills only the value field, so the type is set here; a
    // VT_VARIANT result brings its own.
    if (m->resultType != VT_VARIANT) out.vt = m->resultType;
    // The plain copy hands ownership to the caller; with no one to take it, the value is freed
    // here.
    if (result != nullptr) {
      *result = out;
    } else {
      VariantClear(&out);
    }
  }
  return hr;
}

std::string CheckTable(Table table) {
  for (const Member& m : table) {
    std::string problem = CheckMember(m);
    if (!problem.empty()) return problem;
  }
  return {};
}

}  // namespace bvk::dispatch
