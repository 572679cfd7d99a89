// The late-binding engine. Each dual interface describes its members in one table (name, DISPID,
// kind, argument names and types, optional arguments and their defaults, the type of the
// result); GetIDsOfNames and Invoke work from that table and call the interface's own member
// functions through a thunk generated from the member function's signature. The tables take the
// place of a type library.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bvk/automation.h"

namespace bvk::dispatch {

constexpr UINT kMaxArguments = 8;

enum class MemberKind : WORD {
  Method = DISPATCH_METHOD,
  Get = DISPATCH_PROPERTYGET,
  Put = DISPATCH_PROPERTYPUT,
  PutRef = DISPATCH_PROPERTYPUTREF,
};

// One argument as the caller sees it. `type` is the variant type the caller's value is
// converted to; VT_VARIANT hands the value over as given (by-reference values dereferenced), and
// a missing optional VT_VARIANT argument arrives as VT_ERROR / DISP_E_PARAMNOTFOUND. A missing
// optional argument of any other type arrives as `defaultValue`. Interface arguments (VT_DISPATCH,
// VT_UNKNOWN) name the interface the member expects in `iid`. An argument taken `asGiven` reaches
// the member exactly as the caller passed it, references not followed: the member's own rules
// say which references it takes.
struct Argument {
  const char16_t* name = nullptr;
  VARTYPE type = VT_VARIANT;
  bool optional = false;
  LONG defaultValue = 0;
  const IID* iid = nullptr;
  bool asGiven = false;
};

constexpr Argument Required(const char16_t* name, VARTYPE type = VT_VARIANT) {
  return {name, type, false, 0, nullptr};
}
constexpr Argument Optional(const char16_t* name, VARTYPE type = VT_VARIANT, LONG byDefault = 0) {
  return {name, type, true, byDefault, nullptr};
}
constexpr Argument AsGiven(const char16_t* name) {
  return {name, VT_VARIANT, false, 0, nullptr, true};
}
constexpr Argument InterfaceArgument(const char16_t* name, VARTYPE type, const IID& iid) {
  return {name, type, false, 0, &iid};
}

// How the member function takes an argument or gives its result in C++; the table's variant
// types must agree with it (CheckTable).
enum class Storage : BYTE { I2, I4, R8, Bstr, Variant, Interface };

// Calls the member: `args` hold the converted arguments in declared order; `result` (never null)
// receives the result when the member has one, its variant type set by the caller.
using Thunk = HRESULT (*)(IDispatch* target, VARIANT* args, VARIANT* result);

struct Member {
  const char16_t* name;
  DISPID id;
  MemberKind kind;
  VARTYPE resultType;  // VT_EMPTY when the member gives no result
  std::array<Argument, kMaxArguments> arguments;
  UINT argumentCount;
  Thunk call;
  // What the C++ signature says, for CheckTable.
  std::array<Storage, kMaxArguments + 1> signature;
  UINT signatureCount;
  bool signatureHasResult;
};

using Table = std::span<const Member>;

// names[0] is a member, further names are its argument names; they map to the member's DISPID
// and the argument positions. Unknown names get DISPID_UNKNOWN and the answer
// DISP_E_UNKNOWNNAME. Names compare without regard to case.
HRESULT GetIDsOfNames(Table table, LPOLESTR* names, UINT count, DISPID* ids);

// Invokes the member `id` of the kind that `flags` asks for (a property get also answers
// DISPATCH_METHOD | DISPATCH_PROPERTYGET). Argument errors report in *argError the index of the
// offending argument in params->rgvarg. A member that fails with error information answers
// DISP_E_EXCEPTION with `exception` filled from it when the caller gave `exception`; otherwise
// the member's own status comes back and the error information stays for GetErrorInfo.
HRESULT Invoke(Table table, IDispatch* target, DISPID id, WORD flags, DISPPARAMS* params,
               VARIANT* result, EXCEPINFO* exception, UINT* argError);

// Empty when every row's variant types agree with its member function, else a description of
// the first row that does not.
std::string CheckTable(Table table);

// ---------------------------------------------------------------------------------------------
// Thunks, generated from the member function's signature
// ---------------------------------------------------------------------------------------------

namespace detail {

template <class T>
constexpr bool kIsInterface =
    std::is_pointer_v<T>&& std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

// The last parameter is the result when it is a place to write to: a pointer that is neither a
// string (BSTR) nor an interface handed in.
template <class T>
constexpr bool kIsResult = std::is_pointer_v<T> && !std::is_same_v<T, BSTR> && !kIsInterface<T>;

template <class T>
constexpr Storage StorageOf() {
  if constexpr (std::is_same_v<T, SHORT>) {
    return Storage::I2;
  } else if constexpr (std::is_same_v<T, LONG> || std::is_enum_v<T>) {
    return Storage::I4;
  } else if constexpr (std::is_same_v<T, DOUBLE>) {
    return Storage::R8;
  } else if constexpr (std::is_same_v<T, BSTR>) {
    return Storage::Bstr;
  } else if constexpr (std::is_same_v<T, VARIANT>) {
    return Storage::Variant;
  } else {
    static_assert(kIsInterface<T>, "argument type without a variant form");
    return Storage::Interface;
  }
}

template <class T>
T Take(VARIANT& v) {
  if constexpr (std::is_same_v<T, SHORT>) {
    return v.iVal;  // VT_I2 and VT_BOOL share this storage
  } else if constexpr (std::is_same_v<T, LONG>) {
    return v.lVal;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(v.lVal);
  } else if constexpr (std::is_same_v<T, DOUBLE>) {
    return v.dblVal;  // VT_R8 and VT_DATE share this storage
  } else if constexpr (std::is_same_v<T, BSTR>) {
    return v.bstrVal;
  } else if constexpr (std::is_same_v<T, VARIANT>) {
    return v;
  } else {
    // The engine stored the interface it obtained for the member's IID.
    return static_cast<T>(v.byref);
  }
}

template <class T>
void Give(T& value, VARIANT& result) {
  if constexpr (std::is_same_v<T, SHORT>) {
    result.iVal = value;
  } else if constexpr (std::is_same_v<T, LONG>) {
    result.lVal = value;
  } else if constexpr (std::is_enum_v<T>) {
    result.lVal = static_cast<LONG>(value);
  } else if constexpr (std::is_same_v<T, DOUBLE>) {
    result.dblVal = value;
  } else if constexpr (std::is_same_v<T, BSTR>) {
    result.bstrVal = value;
  } else if constexpr (std::is_same_v<T, VARIANT>) {
    result = value;
  } else {
    result.punkVal = value;  // the reference the member added passes to the caller
  }
}

template <class T>
T Empty() {
  if constexpr (std::is_same_v<T, VARIANT>) {
    VARIANT v;
    VariantInit(&v);
    return v;
  } else {
    return T{};
  }
}

// A failing member should leave its result untouched; whatever it left is freed all the same.
template <class T>
void Discard(T& value) {
  if constexpr (std::is_same_v<T, BSTR>) {
    SysFreeString(value);
  } else if constexpr (std::is_same_v<T, VARIANT>) {
    VariantClear(&value);
  } else if constexpr (kIsInterface<T>) {
    if (value != nullptr) value->Release();
  }
}

template <auto M>
struct Binder;

template <class I, class... A, HRESULT (I::*M)(A...)>
struct Binder<M> {
  static constexpr UINT kCount = sizeof...(A);
  using Params = std::tuple<A...>;
  static constexpr bool kHasResult = [] {
    if constexpr (kCount == 0) {
      return false;
    } else {
      return kIsResult<std::tuple_element_t<kCount - 1, Params>>;
    }
  }();
  static constexpr UINT kInputs = kHasResult ? kCount - 1 : kCount;

  template <std::size_t... K>
  static HRESULT CallWith(IDispatch* target, VARIANT* args, VARIANT* result,
                          std::index_sequence<K...>) {
    I* object = static_cast<I*>(target);
    if constexpr (kHasResult) {
      using Out = std::remove_pointer_t<std::tuple_element_t<kCount - 1, Params>>;
      Out out = Empty<Out>();
      HRESULT hr = (object->*M)(Take<std::tuple_element_t<K, Params>>(args[K])..., &out);
      if (SUCCEEDED(hr)) {
        Give(out, *result);
      } else {
        Discard(out);
      }
      return hr;
    } else {
      (void)args;
      (void)result;
      return (object->*M)(Take<std::tuple_element_t<K, Params>>(args[K])...);
    }
  }

  static HRESULT Call(IDispatch* target, VARIANT* args, VARIANT* result) {
    return CallWith(target, args, result, std::make_index_sequence<kInputs>{});
  }

  static constexpr std::array<Storage, kMaxArguments + 1> Signature() {
    std::array<Storage, kMaxArguments + 1> kinds{};
    UINT i = 0;
    (void)i;
    ((kinds[i++] = StorageOf<std::conditional_t<kIsResult<A>, std::remove_pointer_t<A>, A>>()),
     ...);
    return kinds;
  }
};

template <auto M>
constexpr Member Make(const char16_t* name, DISPID id, MemberKind kind, VARTYPE resultType,
                      std::initializer_list<Argument> arguments) {
  using B = Binder<M>;
  static_assert(B::kInputs <= kMaxArguments, "too many arguments");
  Member m{name, id, kind, resultType, {}, 0, &B::Call, B::Signature(), B::kCount, B::kHasResult};
  for (const Argument& a : arguments) m.arguments[m.argumentCount++] = a;
  return m;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Table rows
// ---------------------------------------------------------------------------------------------

template <auto M>
constexpr Member Method(const char16_t* name, DISPID id, std::initializer_list<Argument> args = {},
                        VARTYPE resultType = VT_EMPTY) {
  return detail::Make<M>(name, id, MemberKind::Method, resultType, args);
}

template <auto M>
constexpr Member Get(const char16_t* name, DISPID id, VARTYPE type,
                     std::initializer_list<Argument> args = {}) {
  return detail::Make<M>(name, id, MemberKind::Get, type, args);
}

template <auto M>
constexpr Member Put(const char16_t* name, DISPID id, VARTYPE type) {
  return detail::Make<M>(name, id, MemberKind::Put, VT_EMPTY, {Required(nullptr, type)});
}

template <auto M>
constexpr Member PutRef(const char16_t* name, DISPID id, VARTYPE type, const IID& iid) {
  return detail::Make<M>(name, id, MemberKind::PutRef, VT_EMPTY,
                         {InterfaceArgument(nullptr, type, iid)});
}

}  // namespace bvk::dispatch

namespace bvk {

// The tables of this module's dual interfaces.
dispatch::Table ComponentMembers();
dispatch::Table Component2Members();  // the members IbvkSFTPCom2 adds
dispatch::Table SftpItemMembers();
dispatch::Table SftpItemsMembers();

}  // namespace bvk
