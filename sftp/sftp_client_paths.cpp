// Path operations: one request each on one remote path (MKDIR, RMDIR, REMOVE, RENAME,
// REALPATH), finished by the server's answer.
#include "sftp/method_arguments.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_packet_stream.h"
#include "sftp/sftp_protocol.h"
#include "sftp/sftp_reply.h"
#include "sftp/sftp_status.h"

namespace bvk {

using namespace sftp;

// Sends a single SFTP request about a remote path and waits for it to complete. MakeDir,
// RemoveDir, DeleteFile, RealPath and Rename share RunPathOperation, which stores the path
// argument in the host's current remote path, builds the matching request and records its kind in
// operation_. RealPathReceived takes the answer to REALPATH and may read that stored path again,
// so the path has to stay unchanged until the answer is in.
HRESULT SftpClient::RunPathOperation(SftpOperation operation, const VARIANT& path,
                                     std::string_view newPath) {
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  TakeTextArgument(path, host_.CurrentRemotePath());
  ResetTransfer();
  if (HRESULT hr = StartRequest(Executing); FAILED(hr)) return hr;
  // Cleared only for REALPATH, so a failed lookup leaves no earlier result behind, while the other
  // operations keep the last list text.
  if (operation == opRealPath) host_.ListItemText().Clear();

  const uint32_t id = RequestId();
  const std::string& remote = host_.CurrentRemotePath().Ansi();
  switch (operation) {
    case opMakeDir:
      request_.MakeDir(id, remote);
      break;
    case opRemoveDir:
      request_.RemoveDir(id, remote);
      break;
    case opRemove:
      request_.Remove(id, remote);
      break;
    case opRename:
      request_.Rename(id, remote, newPath);
      break;
    default:
      request_.RealPath(id, remote);
      break;
  }
  // Set before the send, so the kind of request is already on record when its answer arrives.
  operation_ = operation;
  if (!SendRequest()) return E_FAIL;
  return WaitForCompletion();
}

HRESULT SftpClient::MakeDir(const VARIANT& path) { return RunPathOperation(opMakeDir, path); }
HRESULT SftpClient::RemoveDir(const VARIANT& path) { return RunPathOperation(opRemoveDir, path); }
HRESULT SftpClient::DeleteFile(const VARIANT& path) { return RunPathOperation(opRemove, path); }
HRESULT SftpClient::RealPath(const VARIANT& path) { return RunPathOperation(opRealPath, path); }

HRESULT SftpClient::Rename(BSTR newPath, const VARIANT& oldPath) {
  // The new name is used for the request only; it is not kept.
  std::string target = WideToAnsi(newPath);
  return RunPathOperation(opRename, oldPath, target);
}

bool SftpClient::RealPathReceived(SftpReply& reply) {
  // At Connected or below the method has already ended, so a late answer is ignored without an
  // error.
  if (CurrentState() <= Connected) return true;
  if (reply.type != SSH_FXP_NAME) {
    return EndWith(kSftpErrorInvalidResponse, kInvalidResponseToRealPath);
  }
  SftpNameReply names;
  bool whole = DecodeNameReply(reply.body, names);
  // The id is checked before the decoding result, so a truncated reply with a foreign id fails on
  // its id.
  if (!CheckReplyId(names.id)) return false;
  if (!whole) return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  // The state is back to Connected before the host's list event is raised.
  if (!EnterState(Connected)) return false;
  // A server that resolves nothing gives back the path that was asked for.
  std::string result =
      names.entries.empty() ? host_.CurrentRemotePath().Ansi() : names.entries[0].fileName;
  host_.ListItemText().SetAnsi(result);
  if (!host_.RaiseListItems(result)) return false;
  return Complete(0, "");
}

}  // namespace bvk
