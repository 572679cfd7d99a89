// The component's error numbers and their texts, and how a failure becomes an automation
// status with error information.
#pragma once

#include <string>
#include <string_view>

#include "base/error_numbers.h"
#include "bvk/automation.h"

namespace bvk {

// The table's text for `code`, or null when the table lacks it. -1 (the table's end) has the
// text "Unrecognized Error.".
const char* ErrorTableText(int code);

// The text a reported failure carries: the table's, else the system's text for the number cut
// before its first control character, else a fixed sentence.
std::string ErrorReportText(int code);

// 0x800A0000 combined with the code taken as 32 bits (so -1 gives 0xFFFFFFFF).
constexpr HRESULT ErrorStatus(int code) {
  return static_cast<HRESULT>(0x800A0000u | static_cast<uint32_t>(code));
}

// Makes error information for the component class with `text` as description the thread's
// current one. Failing to create it changes nothing else.
void PublishErrorInfo(std::string_view text);

}  // namespace bvk
