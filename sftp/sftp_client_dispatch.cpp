// The reply dispatch: every complete SFTP packet enters here. Work common to all operations is
// done first (write acknowledgements and their progress, failure statuses); the packet then
// goes to the handler of the operation in progress.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "sftp/sftp_client.h"
#include "sftp/sftp_packet_stream.h"
#include "sftp/sftp_protocol.h"
#include "sftp/sftp_reply.h"
#include "sftp/sftp_status.h"

namespace bvk {

using namespace sftp;

SftpClient::SftpClient(Host& host, const SftpSettings& settings)
    : host_(host), hostAlive_(host.AliveFlag()), settings_(settings) {
  VariantInit(&rawResult_);
  uint32_t high = static_cast<uint32_t>(std::rand()) & 0xFFFF;
  uint32_t low = static_cast<uint32_t>(std::rand());
  requestId_ = high * 65536u + low;
  ResizeTransferBuffers(settings_.bufferSize > 0 ? settings_.bufferSize : kMinTransferBuffer);
}

bool SftpClient::ResizeTransferBuffers(LONG effectiveSize) {
  // Computed in 64 bits: a huge BufferSize must not wrap to a small area.
  size_t base = static_cast<size_t>(std::max<LONG>(effectiveSize, kMinTransferBuffer));
  size_t firstSize = base + kTransferBufferSlack;
  size_t secondSize = 2 * base + kTransferBufferSlack;
  std::unique_ptr<uint8_t[]> first(new (std::nothrow) uint8_t[firstSize]);
  std::unique_ptr<uint8_t[]> second(new (std::nothrow) uint8_t[secondSize]);
  if (!first || !second) return false;
  transferBuffer_ = std::move(first);
  transferBufferSize_ = firstSize;
  secondBuffer_ = std::move(second);
  secondBufferSize_ = secondSize;
  return true;
}

bool SftpClient::SendPacket(const ByteBuffer& packet) {
  SftpChannelPort* channel = channel_;
  return channel != nullptr && channel->SendSftpPacket(packet);
}

bool SftpClient::RemoteWindowOpen() const {
  SftpChannelPort* channel = channel_;
  return channel != nullptr && channel->RemoteWindowOpen();
}

uint64_t SftpClient::UnsentBytes() const {
  SftpChannelPort* channel = channel_;
  return channel != nullptr ? channel->UnsentBytes() : 0;
}

uint32_t SftpClient::RemoteMaxPacket() const {
  SftpChannelPort* channel = channel_;
  return channel != nullptr ? channel->RemoteMaxPacket() : 0;
}

uint32_t SftpClient::LocalMaxPacket() const {
  SftpChannelPort* channel = channel_;
  return channel != nullptr ? channel->LocalMaxPacket() : 0;
}

bool SftpClient::LenientStatus() const {
  SftpChannelPort* channel = channel_;
  return channel != nullptr && channel->LenientStatus();
}

SftpClient::~SftpClient() {
  CloseLocalFile();
  DropTemporaryFile();
  VariantClear(&rawResult_);
}

void SftpClient::ConnectionLost() {
  ResetTransfer();
  DropTemporaryFile();
  writes_ = OutstandingWrites{};
  pipeline_.Clear();
  pipelineRuns_ = false;
  droppedReads_.clear();
  limits_ = SftpLimits{};
  limitsAsked_ = false;
  limitsKnown_ = false;
  orphanCloseIds_.clear();
  extension_.reset();
  verifyWanted_ = false;
  syncWanted_ = false;
  rawAccess_ = 0;
  rawHandle_.clear();
  VariantClear(&rawResult_);
  job_ = TransferJob{};
}

// ---------------------------------------------------------------------------------------------
// Common steps
// ---------------------------------------------------------------------------------------------

void SftpClient::CloseLocalFile() {
  if (!transfer_.HasLocalFile()) return;
  // What a download gathered reaches the file on every way out; a failure here is reported by
  // FinishDownload when the download completes, and otherwise joins the failure being reported.
  localWriter_.Flush();
  localWriter_.End();
  close(transfer_.localFile);
  transfer_.localFile = kNoLocalFile;
  if (SftpChannelPort* channel = channel_) channel->ReleaseIdleBuffers();
}

void SftpClient::ResetTransfer() {
  CloseLocalFile();
  transfer_.Reset();
}

void SftpClient::AbandonWrites() {
  // So do the READs of a download that ends early.
  if (pipelineRuns_) DropOutstandingReads();
  // Writes still in flight when an upload ends early belong to no operation any more: their
  // acknowledgements carry the id they were sent with, which the next request no longer uses.
  if (writes_.Unanswered() == 0) return;
  writes_.Abandon(RequestId());
  ++RequestId();
}

bool SftpClient::SendRequest() {
  // After a disconnection the method has been ended already; there is nobody to send to.
  if (CurrentState() == Disconnected) return true;
  if (SendPacket(request_.Bytes())) return true;
  // The channel is gone or its output is full: nothing will answer this request.
  return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
}

bool SftpClient::CheckReplyId(uint32_t replyId) {
  uint32_t& id = RequestId();
  bool matches = replyId == id;
  ++id;
  if (matches) return true;
  ForgetFailedRawOpen();
  if (!EnterState(Connected)) return false;
  Complete(kSftpErrorInvalidResponseId, kInvalidResponseIdText);
  return false;
}

bool SftpClient::Complete(int code, std::string_view text) {
  completed_ = true;
  verifyWanted_ = false;
  syncWanted_ = false;
  extension_.reset();
  writes_.ClearProgress();
  // A string transfer that failed has nothing worth keeping in its temporary file.
  if (code != 0) DropTemporaryFile();
  return host_.CompleteOperation(code, text);
}

bool SftpClient::EndWith(int code, std::string_view text) {
  // A transfer that ends here keeps no hold on its local file.
  CloseLocalFile();
  AbandonWrites();
  if (!EnterState(Connected)) return false;
  return Complete(code, text);
}

void SftpClient::ForgetFailedRawOpen() {
  if (CurrentState() == AccessingRawFile && operation_ == opOpen) rawAccess_ = 0;
}

bool SftpClient::FailWithStatus(uint32_t code) {
  ForgetFailedRawOpen();
  if (!EnterState(Connected)) return false;
  ResetTransfer();
  AbandonWrites();
  const char* text = StatusText(code);
  host_.SetServerError(ServerErrorCodeValue(code), text);
  std::string message = ServerStatusErrorText(code);
  host_.SetLastErrorCode(kSftpErrorServerStatus);
  return Complete(kSftpErrorServerStatus, message);
}

bool SftpClient::FireProgress(uint64_t position, uint64_t total) {
  return host_.Progress(position, total);
}

HRESULT SftpClient::WaitForCompletion() {
  std::shared_ptr<bool> alive = hostAlive_;
  HRESULT hr = host_.CompletionWait();
  if (!*alive) return E_FAIL;
  // The attribute and raw methods are not marked pending, so a connection that ends under them
  // completes nothing; their blocking call must not report that as success.
  if (hr == S_OK && settings_.blocking && !completed_ && CurrentState() == Disconnected) {
    return host_.ReportError(kErrorBusyDisconnected);
  }
  return hr;
}

HRESULT SftpClient::StartRequest(StatesEnum state, bool pending) {
  completed_ = false;
  if (pending) {
    if (!BeginOperation(state)) return E_FAIL;
    return S_OK;
  }
  if (!EnterState(state)) return E_FAIL;
  host_.ClearCompletionFlags();
  host_.SetLastErrorCode(0);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// DispatchReply
// ---------------------------------------------------------------------------------------------

bool SftpClient::DispatchReply(SftpReply& reply) {
  // A handler answers false also when a bad reply ended the method (an id no request carries,
  // say) and the component is still there: the packets behind that reply are read on, or they
  // would wait to be taken for the answers to later requests.
  std::shared_ptr<bool> alive = hostAlive_;
  return RouteReply(reply) || *alive;
}

// The request id a reply starts with, left unread.
static uint32_t PeekUint32(const ByteBuffer& body) {
  const uint8_t* p = body.Data();
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

bool SftpClient::RouteReply(SftpReply& reply) {
  uint32_t status = SSH_FX_OK;
  if (reply.type == SSH_FXP_DATA && !droppedReads_.empty() && reply.body.Length() >= 4 &&
      AbsorbDroppedRead(PeekUint32(reply.body))) {
    return true;
  }
  if (reply.type == SSH_FXP_DATA && pipelineRuns_ && operation_ == opRead) {
    return PipelinedDataReceived(reply);
  }
  if (reply.type == SSH_FXP_STATUS) {
    SftpStatusReply parsed;
    DecodeStatusReply(reply.body, parsed);  // a short STATUS reads as zeros
    if (writes_.Absorb(parsed.id)) return true;
    if (auto orphan = std::find(orphanCloseIds_.begin(), orphanCloseIds_.end(), parsed.id);
        orphan != orphanCloseIds_.end()) {
      orphanCloseIds_.erase(orphan);
      return true;
    }
    if (AbsorbDroppedRead(parsed.id)) return true;
    if (operation_ == opLimits) return LimitsReceived(reply);
    if (operation_ == opExtension) return ExtensionReplied(reply, &parsed);
    if (pipelineRuns_ && operation_ == opRead) {
      if (!pipeline_.Owns(parsed.id)) {
        return EndWith(kSftpErrorInvalidResponseId, kInvalidResponseIdText);
      }
      if (parsed.code == SSH_FX_EOF) return PipelinedEndOfFile(parsed.id);
      if (parsed.code == SSH_FX_OK) {
        return EndWith(kSftpErrorInvalidResponse, kInvalidResponseToRead);
      }
      return FailWithStatus(parsed.code);
    }
    if (std::optional<uint64_t> position = writes_.TakeProgress()) {
      if (!FireProgress(*position, transfer_.total)) return false;
    }
    if (operation_ == opWrite && writes_.Unanswered() > 0) {
      writes_.Acknowledged();
      if (parsed.code == SSH_FX_OK && writes_.Unanswered() > 0) {
        // A sliding window of writes: each acknowledgement lets the next block go.
        if (Pipelined() && CurrentState() == Sending) return ContinueUpload();
        return true;
      }
    }
    status = parsed.code;
    // A failure status with no method running (the late answer to a CLOSE sent after the
    // method had already ended) has nobody to report to.
    if (status != SSH_FX_OK && CurrentState() <= Connected) return true;
    bool uploading = CurrentState() == Sending;
    if (RouteStatus(status, operation_, uploading) == StatusRoute::kFail) {
      return FailWithStatus(status);
    }
  } else if (reply.type == SSH_FXP_VERSION) {
    return true;
  }
  return HandleReply(reply, status);
}

bool SftpClient::HandleReply(SftpReply& reply, uint32_t status) {
  switch (operation_) {
    case opIdle:
      return true;
    case opHandshake:
      operation_ = opIdle;
      return true;
    case opStatTarget:
    case opStatParent:
      return TargetChecked(reply, status);
    case opOpen:
    case opOpenDir:
      return HandleReceived(reply);
    case opWrite:
      if (CurrentState() == AccessingRawFile) return EndWith(0, "");
      return ContinueUpload();
    case opRead:
      if (CurrentState() == AccessingRawFile) return RawReadReceived(reply);
      return DownloadStep(&reply);
    case opClose:
      return CloseFinished();
    case opStat:
      return AttributesReceived(reply);
    case opSetStat:
      return AttributesSet(reply);
    case opRealPath:
      return RealPathReceived(reply);
    case opReadDir:
      return NamesReceived(reply, status);
    case opLimits:
      return LimitsReceived(reply);
    case opExtension:
      return ExtensionReplied(reply, nullptr);
    case opFstatTarget:
      return TargetKeptChecked(reply, status);
    case opMakeDir:
    case opRemoveDir:
    case opRename:
    case opRemove:
      return PathOperationFinished();
  }
  return true;
}

bool SftpClient::HandleReceived(SftpReply& reply) {
  // A stray STATUS 0 is passed over. Any other packet in place of the handle would leave the
  // method waiting for one that never comes: it ends the method instead.
  if (reply.type == SSH_FXP_STATUS) return true;
  if (reply.type != SSH_FXP_HANDLE) {
    if (CurrentState() <= Connected) return true;
    ForgetFailedRawOpen();
    return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  }
  SftpHandleReply handle;
  bool whole = DecodeHandleReply(reply.body, handle);
  if (!CheckReplyId(handle.id)) return false;
  StatesEnum state = CurrentState();
  if (!whole) {
    // A handle longer than the protocol allows is refused, never shortened: a shortened handle
    // would name another file or none. The operation cannot go on without it.
    if (state <= Connected) return true;
    ForgetFailedRawOpen();
    return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  }
  if (state == AccessingRawFile) {
    rawHandle_.assign(handle.handle);
    return EndWith(0, "");
  }
  transfer_.StoreHandle(handle.handle);
  switch (state) {
    case Sending:
      return CheckTargetKept();
    case Receiving:
      return StartReading();
    case Executing:
      host_.ListItemText().Clear();
      return SendReadDir();
    default:
      return true;
  }
}

bool SftpClient::CloseFinished() {
  if (CurrentState() == Connected) return true;
  // A whole-file transfer with VerifyTransfers set ends only once the server's hash matched.
  if (VerificationDue()) return StartVerification();
  if (!EnterState(Connected)) return false;
  if (host_.AbortRequested()) {
    host_.SetLastErrorCode(kSftpErrorAborted);
    return Complete(kSftpErrorAborted, kAbortedText);
  }
  return Complete(0, "");
}

bool SftpClient::PathOperationFinished() {
  if (CurrentState() <= Connected) return true;
  if (!EnterState(Connected)) return false;
  ResetTransfer();
  return Complete(0, "");
}

}  // namespace bvk
