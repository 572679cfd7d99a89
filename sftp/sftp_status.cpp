/*
 * Turns SFTP status codes into texts and numbers, and decides whether a status goes to the
 * operation's handler or ends the operation.
 */
#include "sftp/sftp_status.h"

#include "sftp/sftp_protocol.h"

namespace bvk {

using namespace sftp;

const char* StatusText(uint32_t code) {
  switch (code) {
    case SSH_FX_OK:
      return "OK";
    case SSH_FX_EOF:
      return "End of file";
    case SSH_FX_NO_SUCH_FILE:
      return "No such file or folder";
    case SSH_FX_PERMISSION_DENIED:
      return "Permission denied";
    case SSH_FX_FAILURE:
      return "General failure";
    case SSH_FX_BAD_MESSAGE:
      return "Bad message";
    case SSH_FX_NO_CONNECTION:
      return "No connection";
    case SSH_FX_CONNECTION_LOST:
      return "Connection lost";
    case SSH_FX_OP_UNSUPPORTED:
      return "Operation unsupported";
    default:
      return "<unknown>";
  }
}

std::string ServerStatusErrorText(uint32_t code) {
  return std::string("Server returned an error: ") + StatusText(code);
}

// Codes that differ only above bit 15 look alike: 65540 shows as 4, and 40000 turns negative,
// -25536.
int16_t ServerErrorCodeValue(uint32_t code) { return static_cast<int16_t>(code & 0xFFFF); }

StatusRoute RouteStatus(uint32_t code, SftpOperation operation, bool uploading) {
  if (code == SSH_FX_OK) return StatusRoute::kToHandler;
  if (operation == opStatParent) return StatusRoute::kToHandler;
  if (operation == opFstatTarget) return StatusRoute::kToHandler;  // it closes the handle first
  // A download shares this operation, but there a missing source is a failure.
  if (operation == opStatTarget && uploading) return StatusRoute::kToHandler;
  // End of file is passed on for a listing only; for opRead the same code ends in kFail.
  if (operation == opReadDir && code == SSH_FX_EOF) return StatusRoute::kToHandler;
  return StatusRoute::kFail;
}

ParentStatusAction ParentCheckStatus(uint32_t code, bool lenientStatus) {
  // RouteStatus lets every parent-check status through, so the decision falls here: permission
  // denied fails unless lenientStatus is set.
  if (code == SSH_FX_OK || code == SSH_FX_NO_SUCH_FILE || lenientStatus) {
    return ParentStatusAction::kOpenAnyway;
  }
  return ParentStatusAction::kFail;
}

}  // namespace bvk
