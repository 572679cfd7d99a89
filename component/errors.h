// The component's error numbers and their texts, and how a failure becomes an automation
// status with error information.
#pragma once

#include <string>
#include <string_view>

#include "bvk/automation.h"

namespace bvk {

// Error numbers the component raises by name.
constexpr int kErrorInvalidPropertyValue = 380;
constexpr int kErrorTimeout = 1460;
constexpr int kErrorWouldBlock = 10035;
constexpr int kErrorHostNotFound = 11001;
constexpr int kErrorCannotConnectNow = 30001;
constexpr int kErrorNoCredentials = 30002;
constexpr int kErrorHostnameLocked = 30004;
constexpr int kErrorPortLocked = 30005;
constexpr int kErrorNotConnected = 30006;
constexpr int kErrorBusy = 30007;
constexpr int kErrorSingleDes = 30008;
constexpr int kErrorServerError = 30018;
constexpr int kErrorNoHostname = 30026;
constexpr int kErrorBusyDisconnected = 30027;
constexpr int kErrorAborted = 30033;
constexpr int kErrorBufferSizeLocked = 30035;
constexpr int kErrorCompressionLocked = 30038;
constexpr int kErrorCompressionRange = 30039;
constexpr int kErrorIPv6WithProxy = 30045;
constexpr int kErrorHostKeyVerification = 30050;
constexpr int kErrorSettingLocked = 30070;
constexpr int kErrorUnrecognized = -1;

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
