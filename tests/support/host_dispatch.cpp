/*
 * Calls automation objects by name: a name is resolved to its dispatch identifier, the arguments
 * are packed into a call, and IDispatch runs it. Get, Put, PutRef and Call differ in flags and
 * packing and meet in Invoke, which reports failures through the returned Outcome. An Outcome owns
 * its result and exception strings and releases them on destruction.
 */
#include "tests/support/host_dispatch.h"

#include <utility>

namespace bvk::host {

Outcome::Outcome() { VariantInit(&result); }

Outcome::~Outcome() {
  VariantClear(&result);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
}

Outcome::Outcome(Outcome&& other) noexcept
    : hr(other.hr), result(other.result), exception(other.exception), argError(other.argError) {
  // Both objects would otherwise release the same result and strings; emptying the source leaves
  // its destructor nothing to free.
  VariantInit(&other.result);
  other.exception = EXCEPINFO{};
}

DISPID LateBound::Id(const std::u16string& name) const {
  std::u16string copy = name;
  LPOLESTR names[] = {copy.data()};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
    return DISPID_UNKNOWN;
  }
  return id;
}

Outcome LateBound::Invoke(const std::u16string& name, WORD flags, host::Call& call) const {
  Outcome outcome;
  const DISPID id = Id(name);
  if (id == DISPID_UNKNOWN) {
    outcome.hr = DISP_E_UNKNOWNNAME;
    return outcome;
  }
  // A property put yields no value, so it passes null for the result.
  outcome.hr = object_->Invoke(
      id, IID_NULL, LOCALE_USER_DEFAULT, flags, call.Params(),
      (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0 ? nullptr : &outcome.result,
      &outcome.exception, &outcome.argError);
  return outcome;
}

Outcome LateBound::Get(const std::u16string& name, std::vector<VARIANT> args) const {
  host::Call call;
  for (VARIANT& v : args) call.Arg(v);
  return Invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, call);
}

Outcome LateBound::Put(const std::u16string& name, VARIANT value) const {
  host::Call call;
  call.Arg(value).NamedPut();
  return Invoke(name, DISPATCH_PROPERTYPUT, call);
}

Outcome LateBound::PutRef(const std::u16string& name, IDispatch* value) const {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = value;
  // Gives the VARIANT a reference of its own, apart from the caller's.
  if (value != nullptr) value->AddRef();
  host::Call call;
  call.Arg(v).NamedPut();
  return Invoke(name, DISPATCH_PROPERTYPUTREF, call);
}

Outcome LateBound::Call(const std::u16string& name, std::vector<VARIANT> args) const {
  host::Call call;
  for (VARIANT& v : args) call.Arg(v);
  return Invoke(name, DISPATCH_METHOD, call);
}

}  // namespace bvk::host
