// The transfer engine: uploads and downloads between a local file and a remote handle. A
// transfer checks its remote target with STAT, opens the remote file, moves the data in blocks
// (WRITEs back to back while the channel window is open, one READ at a time, or many of either
// in flight: sftp_client_pipeline.cpp), reports progress
// and closes the handle. Each step is one small routine driven by the reply that arrived; all
// that a step needs stands in transfer_ and job_.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sftp/local_below_base.h"
#include "sftp/local_tree.h"
#include "sftp/method_arguments.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_packet_stream.h"
#include "sftp/sftp_paths.h"
#include "sftp/sftp_protocol.h"
#include "sftp/sftp_reply.h"
#include "sftp/sftp_status.h"
#include "sftp/text_mode.h"

namespace bvk {

using namespace sftp;

namespace {

constexpr uint32_t kMaxBlock = 32768;
// A READ's reply must fit one channel packet: the DATA header and the channel message around it.
constexpr uint32_t kReadPacketOverhead = 36;
// Writes in flight are bounded besides the server's window, so a server that grants a huge
// window cannot make the upload queue the whole file in memory.
constexpr uint32_t kMaxWritesInFlight = 128;
// With many WRITEs in flight the next one waits while this much is still on its way to the
// socket: the system's send buffer keeps the link busy, and a session whose socket is slow
// (many sessions, a slow server) holds no more than this of encoded output.
constexpr uint64_t kMostUnsentUpload = 512 * 1024;

bool ReadFully(int fd, uint8_t* where, size_t length, size_t& got) {
  got = 0;
  while (got < length) {
    ssize_t n = read(fd, where + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Method starts
// ---------------------------------------------------------------------------------------------

HRESULT SftpClient::StartUpload() {
  // The local file must exist and be a regular file; its size is the total to send. A pipe,
  // socket or device is refused as the multi-file jobs refuse it.
  struct stat info {};
  LocalKind kind = LocalKind::kMissing;
  int fd = OpenLocalFileToRead(job_.localFile, kind, info);
  if (fd < 0) {
    return host_.ReportError(kind == LocalKind::kSpecial ? kJobErrorSpecialFile
                                                         : kSftpErrorNoLocalFile);
  }
  close(fd);
  transfer_.total = static_cast<uint64_t>(info.st_size);
  job_.kind = TransferKind::kUpload;
  job_.textMode = settings_.textMode;
  if (HRESULT hr = StartRequest(Sending); FAILED(hr)) return hr;
  if (AskLimitsFirst()) return WaitForCompletion();
  if (!SendStat(opStatTarget, job_.remote)) return E_FAIL;
  return WaitForCompletion();
}

HRESULT SftpClient::StartDownload() {
  job_.kind = TransferKind::kDownload;
  job_.textMode = settings_.textMode;
  if (HRESULT hr = StartRequest(Receiving); FAILED(hr)) return hr;
  if (AskLimitsFirst()) return WaitForCompletion();
  if (!SendStat(opStatTarget, job_.remote)) return E_FAIL;
  return WaitForCompletion();
}

HRESULT SftpClient::Upload(const SftpUpload& upload) {
  ResetTransfer();
  if (!upload.positional) {
    if (HRESULT hr = PrepareVerification(); FAILED(hr)) return hr;
  }
  UploadPlacement placement{.append = upload.append,
                            .positional = upload.positional,
                            .position = upload.position,
                            .verify = !upload.positional && verifyWanted_ && !upload.append};
  return BeginUpload(upload.local, upload.remote, false, placement);
}

HRESULT SftpClient::BeginUpload(std::string localFile, std::string remote, bool stringSource,
                                UploadPlacement placement) {
  if (HRESULT hr = PrepareUploadSync(); FAILED(hr)) return hr;
  host_.ClearAbort();
  writes_.ClearProgress();
  job_ = TransferJob{};
  verifyWanted_ = placement.verify && !settings_.textMode;
  job_.append = placement.append;
  job_.positional = placement.positional;
  job_.stringSource = stringSource;
  job_.localFile = std::move(localFile);
  job_.remote = std::move(remote);
  if (placement.positional) {
    transfer_.remotePosition = placement.position;
    transfer_.limit = kPositionalUpload;
  }
  return StartUpload();
}

int PrepareDownloadTarget(std::string& local, std::string_view remote) {
  struct stat info {};
  if (stat(local.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      // Into the folder, under the remote file's own name.
      local = LocalChildPath(local, RemoteLastComponent(remote));
      // A folder of that name fails when the download opens it, as it always has.
      if (stat(local.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
    }
    return IsDownloadTarget(info) ? 0 : kJobErrorSpecialFile;
  }
  // A bare file name is created in the current folder.
  if (local.empty()) return kSftpErrorInvalidLocalPath;
  std::string folder = LocalFolderPart(local);
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return kSftpErrorInvalidLocalPath;
  }
  return 0;
}

HRESULT SftpClient::Download(const SftpDownload& download) {
  std::optional<std::string> base = std::move(nextDownloadBase_);
  nextDownloadBase_.reset();
  ResetTransfer();
  if (!download.positional) {
    if (HRESULT hr = PrepareVerification(); FAILED(hr)) return hr;
  }
  DownloadRange range{.positional = download.positional,
                      .position = download.position,
                      .limit = download.limit,
                      .verify = !download.positional && verifyWanted_};
  // A job's file: the open below the base follows no link on the way.
  if (base && RelativeBelowBase(*base, download.local, range.localRelative)) {
    range.localBase = &*base;
  }
  return BeginDownload(download.local, download.remote, false, range);
}

HRESULT SftpClient::BeginDownload(std::string localFile, std::string remote, bool stringResult,
                                  DownloadRange range) {
  host_.ClearAbort();
  job_ = TransferJob{};
  // Text mode changes line ends on the way: the two sides' hashes cannot agree.
  verifyWanted_ = range.verify && !settings_.textMode;
  job_.stringResult = stringResult;
  job_.positional = range.positional;
  job_.localFile = std::move(localFile);
  job_.remote = std::move(remote);
  if (range.localBase != nullptr) {
    job_.belowBase = true;
    job_.localBase = *range.localBase;
    job_.localRelative = std::move(range.localRelative);
  }
  if (range.positional) {
    transfer_.remotePosition = range.position;
    transfer_.limit = range.limit;
  }
  return StartDownload();
}

// ---------------------------------------------------------------------------------------------
// Target checks
// ---------------------------------------------------------------------------------------------

bool SftpClient::SendStat(SftpOperation operation, std::string_view path) {
  request_.Stat(RequestId(), path);
  operation_ = operation;
  return SendRequest();
}

bool SftpClient::SendOpenTarget(uint32_t pflags) {
  request_.Open(RequestId(), job_.remote, pflags);
  operation_ = opOpen;
  return SendRequest();
}

bool SftpClient::TargetChecked(SftpReply& reply, uint32_t status) {
  switch (CurrentState()) {
    case Sending:
      return operation_ == opStatParent ? ParentChecked(reply, status)
                                        : UploadTargetChecked(reply, status);
    case Receiving:
      break;
    default:
      return true;  // the method has ended; a late answer
  }
  if (reply.type == SSH_FXP_STATUS) return SendOpenTarget(SSH_FXF_READ);  // status 0
  if (reply.type != SSH_FXP_ATTRS) {
    return EndWith(kSftpErrorInvalidResponse, kInvalidResponseToAttrs);
  }
  SftpAttrsReply attrs;
  bool whole = DecodeAttrsReply(reply.body, attrs);
  if (!CheckReplyId(attrs.id)) return false;
  if (!whole) return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  transfer_.attributes = attrs.attributes;
  if (attrs.attributes.IsDirectory()) {
    return EndWith(kSftpErrorTargetIsDirectory, host_.ErrorText(kSftpErrorTargetIsDirectory));
  }
  job_.downloadLength = attrs.attributes.size;
  return SendOpenTarget(SSH_FXF_READ);
}

bool SftpClient::UploadTargetChecked(SftpReply& reply, uint32_t status) {
  if (reply.type == SSH_FXP_STATUS) {
    if (status == SSH_FX_OK) return OpenUploadTarget(0);
    // No target yet (the usual case) or none that can be examined: is its folder there?
    return SendStat(opStatParent, RemoteParentFolder(job_.remote));
  }
  if (reply.type != SSH_FXP_ATTRS) {
    return EndWith(kSftpErrorInvalidResponse, kInvalidResponseToAttrs);
  }
  SftpAttrsReply attrs;
  bool whole = DecodeAttrsReply(reply.body, attrs);
  if (!CheckReplyId(attrs.id)) return false;
  if (!whole) return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  transfer_.attributes = attrs.attributes;
  WideText& remote = host_.CurrentRemotePath();
  if (attrs.attributes.IsDirectory() && !remote.Empty()) {
    // A string has no name of its own to take into the folder (its temporary file's would be
    // a stray name the host never chose).
    if (job_.stringSource) {
      return EndWith(kSftpErrorCannotWritePath, host_.ErrorText(kSftpErrorCannotWritePath));
    }
    // Into the folder, under the local file's own name.
    job_.remote = RemoteChildPath(job_.remote, LocalLastComponent(job_.localFile));
    remote.SetAnsi(job_.remote);
    return SendStat(opStatTarget, job_.remote);
  }
  return OpenUploadTarget(attrs.attributes.size);
}

bool SftpClient::ParentChecked(SftpReply& reply, uint32_t status) {
  if (reply.type == SSH_FXP_STATUS) {
    if (ParentCheckStatus(status, LenientStatus()) == ParentStatusAction::kFail) {
      return FailWithStatus(status);
    }
    return OpenUploadTarget(0);
  }
  if (reply.type != SSH_FXP_ATTRS) {
    return EndWith(kSftpErrorCannotWritePath, host_.ErrorText(kSftpErrorCannotWritePath));
  }
  SftpAttrsReply attrs;
  bool whole = DecodeAttrsReply(reply.body, attrs);
  if (!CheckReplyId(attrs.id)) return false;
  if (!whole || !attrs.attributes.IsDirectory()) {
    return EndWith(kSftpErrorCannotWritePath, host_.ErrorText(kSftpErrorCannotWritePath));
  }
  return OpenUploadTarget(0);
}

bool SftpClient::OpenUploadTarget(uint64_t targetSize) {
  job_.targetSize = targetSize;
  uint32_t pflags = SSH_FXF_WRITE | SSH_FXF_CREAT;
  if (!KeepsTargetBytes()) {
    pflags |= SSH_FXF_TRUNC;
  } else if (targetSize > 0) {
    // Some servers empty a file opened for writing alone, TRUNC or not; with READ beside WRITE
    // none that we know of does.
    pflags |= SSH_FXF_READ;
  }
  return SendOpenTarget(pflags);
}

// A resumed, appending or positional upload writes among bytes the remote file already holds.
bool SftpClient::KeepsTargetBytes() const {
  return settings_.resume || job_.append || job_.positional;
}

// Before the first WRITE among existing bytes, FSTAT the open handle: a file the OPEN emptied or
// cut fails the upload while nothing has been written, instead of leaving zeros in its place.
bool SftpClient::CheckTargetKept() {
  if (!KeepsTargetBytes() || job_.targetSize == 0) return StartWriting();
  request_.Fstat(RequestId(), transfer_.Handle());
  operation_ = opFstatTarget;
  return SendRequest();
}

bool SftpClient::TargetKeptChecked(SftpReply& reply, uint32_t status) {
  if (CurrentState() != Sending) return true;
  const std::string handle(transfer_.Handle());
  if (reply.type == SSH_FXP_STATUS) {
    // The handle is closed on the way out; the failure is the FSTAT's.
    if (!SendOrphanClose(handle)) return false;
    return FailWithStatus(status == SSH_FX_OK ? SSH_FX_FAILURE : status);
  }
  if (reply.type != SSH_FXP_ATTRS) {
    if (!SendOrphanClose(handle)) return false;
    return EndWith(kSftpErrorInvalidResponse, kInvalidResponseToAttrs);
  }
  SftpAttrsReply attrs;
  bool whole = DecodeAttrsReply(reply.body, attrs);
  if (!CheckReplyId(attrs.id)) return false;
  int code = 0;
  if (!whole) {
    code = kErrorInvalidData;
  } else if ((attrs.attributes.flags & SSH_FILEXFER_ATTR_SIZE) != 0 &&
             attrs.attributes.size < job_.targetSize) {
    code = kSftpErrorTargetShrank;
  }
  if (code == 0) return StartWriting();
  if (!SendOrphanClose(handle)) return false;
  return EndWith(code, host_.ErrorText(code));
}

// ---------------------------------------------------------------------------------------------
// Upload
// ---------------------------------------------------------------------------------------------

uint32_t SftpClient::UploadBlockSize() const {
  if (Pipelined()) {
    uint64_t left =
        transfer_.total > transfer_.localPosition ? transfer_.total - transfer_.localPosition : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(left, PipelineWriteLength()));
  }
  uint32_t limit =
      settings_.bufferSize > 0 ? static_cast<uint32_t>(settings_.bufferSize) : RemoteMaxPacket();
  if (limit == 0) limit = kMaxBlock;
  uint64_t left =
      transfer_.total > transfer_.localPosition ? transfer_.total - transfer_.localPosition : 0;
  return static_cast<uint32_t>(std::min<uint64_t>({left, kMaxBlock, limit}));
}

bool SftpClient::StartWriting() {
  if (settings_.resume) {
    transfer_.localPosition = job_.targetSize;
    transfer_.remotePosition = job_.targetSize;
  } else if (job_.append) {
    transfer_.remotePosition = job_.targetSize;
  }
  bool sent = false;
  if (Pipelined()) return ContinueUpload();
  return UploadStep(sent);
}

bool SftpClient::ContinueUpload() {
  if (CurrentState() != Sending) return true;
  // With a host-set buffer size one block is in flight at a time; otherwise blocks go out back
  // to back until the server's window is used up, and the next batch waits for every answer.
  // With many requests in flight up to that many WRITEs stay outstanding, each answer letting
  // the next one go.
  bool sent = false;
  const bool pipelined = Pipelined();
  if (settings_.bufferSize > 0 && !pipelined) return UploadStep(sent);
  const uint32_t most = pipelined ? PipelineDepth() : kMaxWritesInFlight;
  do {
    if (!UploadStep(sent)) return false;
  } while (sent && operation_ == opWrite && CurrentState() == Sending && RemoteWindowOpen() &&
           writes_.Unanswered() < most && (!pipelined || UnsentBytes() < kMostUnsentUpload));
  return true;
}

bool SftpClient::LocalFailure(int code) {
  ResetTransfer();
  return EndWith(code, host_.ErrorText(code));
}

bool SftpClient::UploadStep(bool& sent) {
  sent = false;
  if (host_.AbortRequested()) {
    host_.SetLastErrorCode(kSftpErrorAborted);
    // The WRITEs still in flight answer nothing that follows (the CLOSE included).
    AbandonWrites();
    return FinishUpload();
  }
  if (transfer_.localPosition >= transfer_.total) {
    if (writes_.Unanswered() > 0) return true;
    sent = true;
    return FinishUpload();
  }
  const uint32_t block = UploadBlockSize();
  if (!transfer_.HasLocalFile()) {
    struct stat info {};
    LocalKind kind = LocalKind::kMissing;
    transfer_.localFile = OpenLocalFileToRead(job_.localFile, kind, info);
    if (!transfer_.HasLocalFile() ||
        lseek(transfer_.localFile, static_cast<off_t>(transfer_.localPosition), SEEK_SET) < 0) {
      return LocalFailure(kSftpErrorOpenLocal);
    }
    operation_ = opWrite;
  }

  // Binary blocks are read straight into the packet; text blocks through the transfer buffer.
  const uint32_t room = job_.textMode ? static_cast<uint32_t>(UploadTextRoom(block)) : block;
  uint8_t* data =
      request_.BeginWrite(RequestId(), transfer_.Handle(), transfer_.remotePosition, room);
  uint8_t* source = job_.textMode ? transferBuffer_.get() : data;
  size_t got = 0;
  if (data == nullptr || !ReadFully(transfer_.localFile, source, block, got) || got == 0) {
    return LocalFailure(kSftpErrorReadLocal);
  }
  if (transfer_.localPosition == 0) {
    if (!FireProgress(0, transfer_.total)) return false;
    if (CurrentState() != Sending) return true;  // the host ended it meanwhile
  }
  transfer_.localPosition += got;
  size_t placed = got;
  if (job_.textMode) {
    bool endOfFile = transfer_.localPosition >= transfer_.total;
    placed = ConvertUploadText({reinterpret_cast<const char*>(source), got}, endOfFile,
                               transfer_.carry, reinterpret_cast<char*>(data));
  }
  request_.EndWrite(static_cast<uint32_t>(placed));
  writes_.Sent(transfer_.localPosition);
  transfer_.remotePosition += placed;
  sent = true;
  return SendRequest();
}

bool SftpClient::FinishUpload() {
  CloseLocalFile();
  if (syncWanted_ && !syncDone_ && !host_.AbortRequested()) return StartUploadSync();
  bool alive = SendClose();
  if (!alive) return false;
  transfer_.Reset();
  DropTemporaryFile();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Download
// ---------------------------------------------------------------------------------------------

uint32_t SftpClient::ReadLength() const {
  uint64_t left = job_.downloadLength > transfer_.localPosition
                      ? job_.downloadLength - transfer_.localPosition
                      : 0;
  uint32_t packet = LocalMaxPacket();
  uint32_t fits = packet > kReadPacketOverhead ? packet - kReadPacketOverhead : kMaxBlock;
  uint64_t length = std::min<uint64_t>({left, fits, kMaxBlock});
  if (settings_.bufferSize > 0) {
    length = std::min<uint64_t>(length, static_cast<uint32_t>(settings_.bufferSize));
  }
  return static_cast<uint32_t>(length);
}

bool SftpClient::StartReading() {
  if (job_.positional) {
    // The range asked for, cut to what the file holds unless that is not a 32-bit count.
    int64_t remaining = static_cast<int64_t>(transfer_.attributes.size) -
                        static_cast<int64_t>(transfer_.remotePosition);
    uint64_t size = transfer_.limit;
    job_.downloadLength = (remaining < 0 || remaining >= (int64_t{1} << 32) ||
                           static_cast<uint64_t>(remaining) > size)
                              ? size
                              : static_cast<uint64_t>(remaining);
  }
  if (Pipelined()) return StartPipelinedReading();
  return DownloadStep(nullptr);
}

bool SftpClient::AbortTransfer() {
  // READs still outstanding are answered after the CLOSE goes out; nobody waits for them.
  if (pipelineRuns_) DropOutstandingReads();
  host_.SetLastErrorCode(kSftpErrorAborted);
  CloseLocalFile();
  if (!SendClose()) return false;
  transfer_.Reset();
  DropTemporaryFile();
  return true;
}

int SftpClient::OpenDownloadFile() {
  struct stat info {};
  if (job_.belowBase) {
    BelowBase outcome = BelowBase::kFailed;
    transfer_.localFile =
        OpenFileBelowBase(job_.localBase, job_.localRelative, !settings_.resume, info, outcome);
    if (outcome == BelowBase::kLinkInTheWay) return kErrorLocalLinkInTheWay;
    if (outcome == BelowBase::kSpecial) return kJobErrorSpecialFile;
  } else {
    transfer_.localFile = OpenLocalFileToWrite(job_.localFile, !settings_.resume, info);
  }
  if (!transfer_.HasLocalFile()) return kSftpErrorOpenLocal;
  transfer_.total = static_cast<uint64_t>(info.st_size);
  transfer_.localPosition = settings_.resume ? transfer_.total : 0;
  off_t at = static_cast<off_t>(transfer_.localPosition);
  if (lseek(transfer_.localFile, at, SEEK_SET) < 0) return kSftpErrorOpenLocal;
  // Cut only what lies beyond the start: truncating an empty file makes the system write the
  // whole download back at close.
  if (info.st_size > at && ftruncate(transfer_.localFile, at) != 0) return kSftpErrorOpenLocal;
  localWriter_.Begin(transfer_.localFile, transfer_.localPosition);
  operation_ = opRead;
  return 0;
}

bool SftpClient::WriteReceived(std::string_view data) {
  const char* bytes = data.data();
  size_t length = data.size();
  if (job_.textMode) {
    // Text blocks of any size fit: the second buffer is 2 × B + slack and a READ asks for at
    // most B; larger DATA than asked for is converted in pieces.
    char* out = reinterpret_cast<char*>(secondBuffer_.get());
    size_t piece = secondBufferSize_ / 2;
    for (size_t done = 0; done < data.size(); done += piece) {
      std::string_view part = data.substr(done, piece);
      size_t converted = ConvertDownloadText(part, transfer_.previousWasCr, out);
      if (!localWriter_.Write(out, converted)) return false;
    }
    return true;
  }
  return localWriter_.Write(bytes, length);
}

bool SftpClient::DownloadStep(SftpReply* reply) {
  if (CurrentState() != Receiving) return true;
  if (host_.AbortRequested()) return AbortTransfer();
  if (reply != nullptr) {
    if (reply->type != SSH_FXP_DATA) {
      return EndWith(kSftpErrorInvalidResponse, kInvalidResponseToRead);
    }
    SftpDataReply data;
    bool whole = DecodeDataReply(reply->body, data);
    if (!CheckReplyId(data.id)) return false;
    --RequestId();  // every READ of a transfer carries the same id
    if (!whole) return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
    // More than the READ asked for is no answer to it, and neither is nothing before the end
    // the download knows of: the extra bytes are never written, and an empty answer is not
    // asked for again and again.
    const bool tooLong = data.data.size() > readAsked_;
    const bool emptyEarly = data.data.empty() && transfer_.localPosition < job_.downloadLength;
    if (tooLong || emptyEarly) {
      return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
    }
    if (!data.data.empty()) {
      if (!transfer_.HasLocalFile()) return LocalFailure(kSftpErrorOpenLocal);
      if (!WriteReceived(data.data)) return LocalFailure(kSftpErrorWriteLocal);
      transfer_.localPosition += data.data.size();
      transfer_.total += data.data.size();
      if (transfer_.localPosition < job_.downloadLength) {
        if (!FireProgress(transfer_.localPosition, job_.downloadLength)) return false;
        if (CurrentState() != Receiving) return true;
      }
    }
  }
  if (!transfer_.HasLocalFile()) {
    if (int code = OpenDownloadFile(); code != 0) return LocalFailure(code);
  }
  if (uint32_t length = ReadLength(); length != 0) {
    uint64_t offset = transfer_.localPosition + (job_.positional ? transfer_.remotePosition : 0);
    request_.Read(RequestId(), transfer_.Handle(), offset, length);
    readAsked_ = length;
    return SendRequest();
  }
  return FinishDownload();
}

bool SftpClient::FinishDownload() {
  if (!localWriter_.Flush()) return LocalFailure(kSftpErrorWriteLocal);
  if (!FireProgress(transfer_.total, job_.downloadLength)) return false;
  if (CurrentState() != Receiving) return true;
  CloseLocalFile();
  if (!SendClose()) return false;
  transfer_.Reset();
  if (job_.stringResult) TakeTemporaryFileAsText();
  return true;
}

}  // namespace bvk
