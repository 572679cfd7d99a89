// Transfers with many requests in flight: a download keeps up to RequestsInFlight READs
// outstanding and takes their replies in any order and of any length, writing the local file in
// order; an upload sends a new WRITE as each acknowledgement arrives. Before the first such
// transfer of a connection the client asks a server that names limits@openssh.com for its
// read and write limits, and sizes its requests by them.
#include <algorithm>

#include "base/error_numbers.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_packet_stream.h"
#include "sftp/sftp_protocol.h"
#include "sftp/sftp_reply.h"
#include "sftp/sftp_status.h"

namespace bvk {

using namespace sftp;

namespace {

constexpr LONG kClassicReadBlock = 32768;
// A READ's reply must stay within the longest SFTP packet the channel accepts.
constexpr uint32_t kLongestRead = SftpPacketStream::kMaxPacketLength - 64;

}  // namespace

bool SftpClient::Pipelined() const {
  return settings_.requestsInFlight > 1 || settings_.readBlockSize != kClassicReadBlock;
}

uint32_t SftpClient::PipelineDepth() const {
  return static_cast<uint32_t>(std::clamp<LONG>(settings_.requestsInFlight, 1, 256));
}

uint32_t SftpClient::RequestLength(LONG setting, uint64_t limit) const {
  uint32_t wanted = std::min(static_cast<uint32_t>(std::max<LONG>(setting, 1)), kLongestRead);
  return limitsKnown_ ? LengthWithinLimit(wanted, limit) : std::min(wanted, kSafeRequestLength);
}

uint32_t SftpClient::PipelineReadLength() const {
  return RequestLength(settings_.readBlockSize, limits_.maxReadLength);
}

uint32_t SftpClient::PipelineWriteLength() const {
  LONG setting = settings_.bufferSize > 0 ? settings_.bufferSize : settings_.readBlockSize;
  uint32_t length = RequestLength(setting, limits_.maxWriteLength);
  // A text block is converted through the transfer buffer.
  if (job_.textMode) {
    length = std::min<uint32_t>(length,
                                static_cast<uint32_t>(transferBufferSize_ - kTransferBufferSlack));
  }
  return length;
}

// ---------------------------------------------------------------------------------------------
// The server's limits
// ---------------------------------------------------------------------------------------------

bool SftpClient::AskLimitsFirst() {
  if (limitsAsked_ || !Pipelined()) return false;
  SftpChannelPort* channel = channel_;
  if (channel == nullptr || !VersionNamesExtension(channel->ServerVersion(), kLimitsExtension)) {
    return false;
  }
  limitsAsked_ = true;
  afterLimits_ = operation_;
  limitsId_ = RequestId();
  operation_ = opLimits;
  request_.Extended(limitsId_, kLimitsExtension);
  SendRequest();
  return true;
}

bool SftpClient::LimitsReceived(SftpReply& reply) {
  // An answer that cannot be read leaves the safe lengths; the transfer goes on either way.
  uint32_t id = 0;
  SftpLimits limits;
  if (reply.type == SSH_FXP_EXTENDED_REPLY && DecodeLimitsReply(reply.body, id, limits)) {
    limits_ = limits;
    limitsKnown_ = true;
  } else if (reply.body.Length() >= 4) {
    id = reply.body.GetUint32();
  }
  if (!CheckReplyId(id)) return false;
  StatesEnum state = CurrentState();
  if (state != Sending && state != Receiving) return true;
  return SendStat(opStatTarget, job_.remote);
}

// ---------------------------------------------------------------------------------------------
// Download
// ---------------------------------------------------------------------------------------------

bool SftpClient::StartPipelinedReading() {
  if (CurrentState() != Receiving) return true;
  if (host_.AbortRequested()) return AbortTransfer();
  if (!transfer_.HasLocalFile()) {
    if (int code = OpenDownloadFile(); code != 0) return LocalFailure(code);
  }
  pipeline_.Begin(transfer_.localPosition, job_.downloadLength, PipelineReadLength(),
                  PipelineDepth());
  pipelineRuns_ = true;
  if (pipeline_.Done()) {
    pipelineRuns_ = false;
    return FinishDownload();
  }
  return FillPipeline();
}

bool SftpClient::FillPipeline() {
  // An abort asked for meanwhile (inside Progress, say) ends the download now: the replies
  // still outstanding are dropped as they come.
  if (pipelineRuns_ && CurrentState() == Receiving && host_.AbortRequested()) {
    return AbortTransfer();
  }
  const uint64_t base = job_.positional ? transfer_.remotePosition : 0;
  ReadPipeline::Read read;
  while (pipelineRuns_ && CurrentState() == Receiving && pipeline_.NextRead(read)) {
    const uint32_t id = RequestId()++;
    if (!request_.Read(id, transfer_.Handle(), base + read.position, read.length)) {
      return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
    }
    pipeline_.Sent(id, read);
    if (!SendRequest()) return false;
  }
  return true;
}

bool SftpClient::PipelinedDataReceived(SftpReply& reply) {
  if (host_.AbortRequested()) return AbortTransfer();
  if (reply.type != SSH_FXP_DATA) return EndWith(kSftpErrorInvalidResponse, kInvalidResponseToRead);
  SftpDataReply data;
  if (!DecodeDataReply(reply.body, data)) {
    return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  }
  switch (pipeline_.Data(data.id, data.data)) {
    case ReadPipeline::Outcome::kTaken:
      break;
    case ReadPipeline::Outcome::kNotOurs:
      return EndWith(kSftpErrorInvalidResponseId, kInvalidResponseIdText);
    case ReadPipeline::Outcome::kLongerThanAsked:
    case ReadPipeline::Outcome::kEmptyBeforeEnd:
      return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  }
  return DeliverPipelined();
}

bool SftpClient::PipelinedEndOfFile(uint32_t id) {
  if (host_.AbortRequested()) return AbortTransfer();
  pipeline_.EndOfFile(id);
  return DeliverPipelined();
}

bool SftpClient::DeliverPipelined() {
  if (!transfer_.HasLocalFile()) return LocalFailure(kSftpErrorOpenLocal);
  const uint64_t before = pipeline_.NextPosition();
  bool written = pipeline_.TakeReady([&](std::string_view piece) { return WriteReceived(piece); });
  const uint64_t advanced = pipeline_.NextPosition() - before;
  transfer_.localPosition += advanced;
  transfer_.total += advanced;
  if (!written) return LocalFailure(kSftpErrorWriteLocal);
  if (advanced > 0 && transfer_.localPosition < job_.downloadLength) {
    if (!FireProgress(transfer_.localPosition, job_.downloadLength)) return false;
    if (CurrentState() != Receiving || !pipelineRuns_) return true;
  }
  if (pipeline_.Done()) {
    // A file that ends before the size its STAT gave is a failed download, as with one READ at
    // a time: what came before the end stays in the local file.
    const bool endedEarly = pipeline_.EndedEarly();
    DropOutstandingReads();
    return endedEarly ? FailWithStatus(SSH_FX_EOF) : FinishDownload();
  }
  return FillPipeline();
}

void SftpClient::DropOutstandingReads() {
  pipelineRuns_ = false;
  for (uint32_t id : pipeline_.ReleaseOutstanding()) droppedReads_.push_back(id);
  pipeline_.Clear();
}

bool SftpClient::AbsorbDroppedRead(uint32_t id) {
  auto found = std::find(droppedReads_.begin(), droppedReads_.end(), id);
  if (found == droppedReads_.end()) return false;
  droppedReads_.erase(found);
  return true;
}

}  // namespace bvk
