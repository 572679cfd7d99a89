// A late-bound host's view of an object: members by name through GetIDsOfNames, calls through
// Invoke with the exception form of failures.
#pragma once

#include <string>
#include <vector>

#include "bvk/automation.h"
#include "tests/support/host_variant.h"

namespace bvk::host {

// What one Invoke answered. Owns the result and the exception texts.
struct Outcome {
  Outcome();
  ~Outcome();
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;
  Outcome(Outcome&& other) noexcept;

  HRESULT hr = E_FAIL;
  VARIANT result;
  EXCEPINFO exception{};
  UINT argError = 0;
};

class LateBound {
 public:
  explicit LateBound(IDispatch* object) : object_(object) {}

  // DISPID_UNKNOWN when the object does not know the name.
  DISPID Id(const std::u16string& name) const;

  Outcome Get(const std::u16string& name, std::vector<VARIANT> args = {}) const;
  Outcome Put(const std::u16string& name, VARIANT value) const;
  Outcome PutRef(const std::u16string& name, IDispatch* value) const;
  Outcome Call(const std::u16string& name, std::vector<VARIANT> args = {}) const;

 private:
  Outcome Invoke(const std::u16string& name, WORD flags, host::Call& call) const;
  IDispatch* object_;
};

}  // namespace bvk::host
