// HRESULTs in test failures as error numbers: `EXPECT_THAT(hr, FailsWith(30011))` and
// `EXPECT_THAT(hr, Succeeds())` print "error 30011 (Invalid data received ...)" or "S_OK"
// for the value they got, where a plain comparison prints -2146762741.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bvkSFTP.h"
#include "component/errors.h"

namespace bvk::test {

// "S_OK", "error 30011 (text)" for the component's error statuses, else the value in hex.
inline std::string DescribeStatus(HRESULT hr) {
  if (hr == S_OK) return "S_OK";
  const auto bits = static_cast<uint32_t>(hr);
  if ((bits & 0xFFFF0000u) == 0x800A0000u) {
    const int number = static_cast<int>(bits & 0xFFFFu);
    const char* text = ErrorTableText(number);
    return "error " + std::to_string(number) +
           (text != nullptr ? " (" + std::string(text) + ")" : "");
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", bits);
  return hex;
}

MATCHER_P(FailsWith, number,
          std::string(negation ? "is not " : "is ") + DescribeStatus(ErrorStatus(number))) {
  *result_listener << "which is " << DescribeStatus(arg);
  return arg == ErrorStatus(number);
}

MATCHER(Succeeds, std::string(negation ? "is not " : "is ") + "S_OK") {
  *result_listener << "which is " << DescribeStatus(arg);
  return arg == S_OK;
}

}  // namespace bvk::test
