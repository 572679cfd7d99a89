// SFTP status codes as the component reports them: the text of each code, the error numbers
// the SFTP layer raises, and which failure statuses end an operation.
#pragma once

#include <cstdint>
#include <string>

#include "base/error_numbers.h"
#include "sftp/sftp_request.h"

namespace bvk {

// "OK", "End of file", ... for the codes of SFTP version 3; "<unknown>" for any other.
const char* StatusText(uint32_t code);

// The text that travels with 30018: "Server returned an error: " + StatusText(code).
std::string ServerStatusErrorText(uint32_t code);

// The 16-bit value ServerErrorCode shows for a status code (the low 16 bits).
int16_t ServerErrorCodeValue(uint32_t code);

// The texts of the replies of a wrong type, by the request they answer.
inline constexpr const char* kInvalidResponseToRead =
    "Server returned invalid response to FXP_READ";
inline constexpr const char* kInvalidResponseToAttrs =
    "Server returned invalid response to FXP_ATTRS";
inline constexpr const char* kInvalidResponseToRealPath =
    "Server returned invalid response to FXP_REALPATH";
inline constexpr const char* kInvalidResponseToReadDir =
    "Server returned invalid response to FXP_READDIR";
inline constexpr const char* kInvalidResponseToLstat =
    "Server returned invalid response to FXP_LSTAT";
inline constexpr const char* kInvalidResponseIdText = "Server replied with invalid response ID";
inline constexpr const char* kSetAttributesFailedText =
    "Failed to set attributes. Invalid response from the server.";
inline constexpr const char* kAbortedText = "Current method was aborted.";

// What the reply dispatch does with a STATUS before the operation's handler sees it.
enum class StatusRoute {
  kToHandler,  // success, or a failure the handler itself deals with
  kFail,       // the operation ends with 30018 and the status text
};

// A failure status ends the operation except: any status of the parent-folder check of an
// upload, the target check of an upload (a missing target is the normal case), and the end
// of file that closes a listing.
StatusRoute RouteStatus(uint32_t code, SftpOperation operation, bool uploading);

// The parent-folder check of an upload answered by a STATUS: go on and open the target, or end
// with 30018. A missing folder opens anyway (the OPEN then reports what is wrong); servers with
// the lenient-status compatibility flag open anyway whatever the status.
enum class ParentStatusAction { kOpenAnyway, kFail };
ParentStatusAction ParentCheckStatus(uint32_t code, bool lenientStatus);

}  // namespace bvk
