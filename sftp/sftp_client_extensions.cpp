// The extension requests on the client's side: an ExtensionOperation runs as a method of its
// own (state Executing), or inside a transfer as the fsync ahead of an upload's CLOSE and the
// server's hash that checks a whole-file transfer after it.
#include <memory>

#include "sftp/file_digest.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_protocol.h"
#include "sftp/sftp_reply.h"
#include "sftp/sftp_status.h"
#include "sftp/sftp_packet_stream.h"

namespace bvk {

using namespace sftp;

namespace {

// Every algorithm the client can check, in its order of preference.
HashRange WholeFileHash() {
  HashRange range;
  for (std::string_view name : kHashAlgorithms) range.algorithms.emplace_back(name);
  return range;
}

}  // namespace

ServerProfile SftpClient::Profile() const {
  ServerProfile profile;
  if (SftpChannelPort* channel = channel_) {
    profile.extensions = VersionExtensions(channel->ServerVersion());
    profile.software = SoftwareOf(channel->ServerIdentification());
  }
  return profile;
}

HRESULT SftpClient::RunExtension(ExtensionOperation operation) {
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  ResetTransfer();
  extension_ = std::make_unique<ExtensionOperation>(std::move(operation));
  extensionPurpose_ = ExtensionPurpose::kMethod;
  if (HRESULT hr = StartRequest(Executing); FAILED(hr)) return hr;
  if (extension_->HasTextResult()) host_.ListItemText().Clear();
  if (!SendExtensionStep()) return E_FAIL;
  return WaitForCompletion();
}

bool SftpClient::SendExtensionStep() {
  std::optional<ExtensionOperation::Request> next = extension_->NextRequest();
  operation_ = opExtension;
  if (!next || !request_.WithFields(next->type, RequestId(), next->fields)) {
    // Fields beyond what one packet can carry: nothing is sent.
    return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  }
  return SendRequest();
}

bool SftpClient::ExtensionReplied(SftpReply& reply, const SftpStatusReply* status) {
  // Nothing runs (the method has ended already): the answer has nobody to go to.
  if (CurrentState() <= Connected || !extension_) return true;
  uint32_t id = 0;
  uint32_t code = SSH_FX_OK;
  if (status != nullptr) {
    id = status->id;
    code = status->code;
  } else {
    SftpReader reader(reply.body);
    id = reader.Uint32();
    if (!reader.Whole()) return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  }
  if (!CheckReplyId(id)) return false;
  if (extension_->TakeReply(reply.type, reply.body, code) == ExtensionOperation::Progress::kNext) {
    return SendExtensionStep();
  }
  return ExtensionFinished();
}

bool SftpClient::ExtensionFinished() {
  switch (extension_->failure()) {
    case ExtensionOperation::Failure::kStatus: {
      uint32_t code = extension_->FailureStatus();
      // An upload whose sync failed still holds its handle: it is closed, and the failure
      // reported, so a file that may not have reached the disk is never reported as done.
      if (extensionPurpose_ == ExtensionPurpose::kUploadSync) {
        std::string handle(transfer_.Handle());
        if (!SendOrphanClose(handle)) return false;
      }
      return FailWithStatus(code);
    }
    case ExtensionOperation::Failure::kMalformed:
      return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
    case ExtensionOperation::Failure::kNone:
      break;
  }
  switch (extensionPurpose_) {
    case ExtensionPurpose::kUploadSync:
      return UploadSyncAnswered();
    case ExtensionPurpose::kVerification:
      return VerificationAnswered();
    case ExtensionPurpose::kMethod:
      break;
  }
  std::string text = extension_->ResultText();
  bool hasText = extension_->HasTextResult();
  extension_.reset();
  if (!EnterState(Connected)) return false;
  if (hasText) {
    host_.ListItemText().SetAnsi(text);
    if (!host_.RaiseListItems(text)) return false;
  }
  return Complete(0, "");
}

// ---------------------------------------------------------------------------------------------
// Verification of whole-file transfers
// ---------------------------------------------------------------------------------------------

HRESULT SftpClient::PrepareVerification() {
  verifyWanted_ = false;
  if (!settings_.verifyTransfers) return S_OK;
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  bool byHandle = false;
  if (Profile().CheckFileChoice(byHandle).empty()) {
    return host_.ReportErrorText(kSftpErrorExtensionNotOffered,
                                 ExtensionNotOfferedText(kCheckFileNameExtension));
  }
  verifyWanted_ = true;
  return S_OK;
}

bool SftpClient::VerificationDue() const {
  return verifyWanted_ && !host_.AbortRequested() &&
         (CurrentState() == Sending || CurrentState() == Receiving);
}

bool SftpClient::StartVerification() {
  verifyWanted_ = false;
  extension_ = std::make_unique<ExtensionOperation>(
      ExtensionOperation::CheckFile(Profile(), host_.CurrentRemotePath().Ansi(), WholeFileHash()));
  extensionPurpose_ = ExtensionPurpose::kVerification;
  return SendExtensionStep();
}

bool SftpClient::VerificationAnswered() {
  RemoteHashResult remote = extension_->Hash();
  extension_.reset();
  std::optional<std::string> local = LocalFileDigest(job_.localFile, remote.algorithm);
  if (!local) return EndWith(kSftpErrorOpenLocal, host_.ErrorText(kSftpErrorOpenLocal));
  if (*local != remote.digests) {
    return EndWith(kSftpErrorVerificationFailed, host_.ErrorText(kSftpErrorVerificationFailed));
  }
  if (!EnterState(Connected)) return false;
  return Complete(0, "");
}

// ---------------------------------------------------------------------------------------------
// fsync ahead of an upload's CLOSE
// ---------------------------------------------------------------------------------------------

HRESULT SftpClient::PrepareUploadSync() {
  syncWanted_ = false;
  syncDone_ = false;
  if (!settings_.syncUploads) return S_OK;
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  if (!Profile().Offers(kFsyncExtension, "1")) {
    return host_.ReportErrorText(kSftpErrorExtensionNotOffered,
                                 ExtensionNotOfferedText(kFsyncExtension));
  }
  syncWanted_ = true;
  return S_OK;
}

bool SftpClient::StartUploadSync() {
  syncDone_ = true;
  extension_ = std::make_unique<ExtensionOperation>(ExtensionOperation::Fsync(transfer_.Handle()));
  extensionPurpose_ = ExtensionPurpose::kUploadSync;
  return SendExtensionStep();
}

bool SftpClient::UploadSyncAnswered() {
  extension_.reset();
  // The upload goes on to its CLOSE as if the sync had not been there.
  operation_ = opWrite;
  return FinishUpload();
}

}  // namespace bvk
