// SftpClient: the SFTP side of the component. It holds everything one SFTP operation needs
// between its replies (the operation code, the request ids, the transfer block and buffers,
// the writes in flight, the raw access handle, the temporary file of a string transfer),
// starts the operations for the component's methods and advances them as each reply arrives.
// It reaches the component only through its Host below, and sends through the channel port
// the host hands out for the current connection.
//
// Everything runs on the component's thread. Every call into the host (an event, a state
// change) may destroy the component and with it this object: each routine that makes such a
// call returns the survived flag, and a false result means "return at once, touch nothing".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_numbers.h"
#include "bvkSFTP.h"
#include "platform/system.h"
#include "platform/text.h"
#include "sftp/local_file_writer.h"
#include "sftp/read_pipeline.h"
#include "sftp/server_limits.h"
#include "sftp/sftp_channel_port.h"
#include "sftp/sftp_extensions.h"
#include "sftp/sftp_listing.h"
#include "sftp/sftp_request.h"
#include "sftp/transfer_state.h"

namespace bvk {

class ByteBuffer;
struct SftpReply;

// The transfer buffers never get smaller than this, whatever BufferSize says, and carry this
// much room beyond a block.
inline constexpr LONG kMinTransferBuffer = 32768;
inline constexpr size_t kTransferBufferSlack = 128;

// A listing ends when the server says so; one that never does is cut off beyond either of these
// (per listing method), so that it can neither run nor grow without end.
inline constexpr uint64_t kMaxListingEntries = 1'000'000;
inline constexpr uint64_t kMaxListingNameBytes = uint64_t{256} << 20;  // names and long lines

struct ListingBounds {
  uint64_t entries = kMaxListingEntries;
  uint64_t nameBytes = kMaxListingNameBytes;
};

// Which way a transfer moves data; whole files, strings through a temporary file, or ranges.
enum class TransferKind : int32_t {
  kNone,
  kUpload,
  kDownload,
};

// The transfer engine's state besides the per-operation block: what the method asked for, kept
// together so that each step reads one place.
struct TransferJob {
  TransferKind kind = TransferKind::kNone;
  bool append = false;          // AppendFile / AppendData: written after the remote end
  bool positional = false;      // *At methods: remote position and limit come from the host
  bool textMode = false;        // AscII: line ends converted
  bool stringResult = false;    // GetData / GetDataAt: the temporary file becomes ListItem
  bool stringSource = false;    // PutData and its forms: the temporary file is the source
  std::string localFile;        // the local side: LocalPath, or the temporary file
  std::string remote;           // the remote file (into a folder: with the local name added)
  uint64_t downloadLength = 0;  // bytes the download reads (from the target's size)
  uint64_t targetSize = 0;      // upload: size of the existing remote target (resume, append)
  // A multi-file job's download: localFile is opened as localRelative below localBase, never
  // through a link.
  bool belowBase = false;
  std::string localBase;
  std::string localRelative;
};

// The settings the transfers read, as the component holds them at this moment; it hands
// them over whenever one of them changes, and the client reads them where each step needs
// them (Resume when the download opens its file, BufferSize at every block).
struct SftpSettings {
  bool resume = false;
  bool textMode = false;          // TransferMode AscII: line ends converted
  int32_t bufferSize = 0;         // BufferSize; 0 or less: none chosen
  int32_t requestsInFlight = 1;   // READs (and WRITEs) a transfer keeps outstanding
  int32_t readBlockSize = 32768;  // the most bytes one READ asks for
  bool blocking = true;
  bool syncUploads = false;      // SyncUploads: fsync@openssh.com before an upload's CLOSE
  bool verifyTransfers = false;  // VerifyTransfers: GetFile and PutFile end with check-file
};

// A file transfer as the component took it from its method's arguments (UTF-8 paths): an
// upload written from the start, after the remote end (append) or at `position`; a download of
// the whole file, or of at most `limit` bytes from `position`.
struct SftpUpload {
  std::string local{};
  std::string remote{};
  bool append = false;
  bool positional = false;
  uint64_t position = 0;
};
struct SftpDownload {
  std::string local{};
  std::string remote{};
  bool positional = false;
  uint64_t position = 0;
  uint32_t limit = 0;
};

// The local target of a download, completed: a folder gets the remote file's name appended
// (`local` changes then). A pipe, socket or device there (the null device aside) is refused as
// the multi-file jobs refuse one, before the server is asked anything. 0 or the error number.
int PrepareDownloadTarget(std::string& local, std::string_view remote);

class SftpClient {
 public:
  // What the client asks of the component: the settings, the texts its methods read and
  // write, the state machine and completion, error reporting and the events. Each call that
  // may run host code returns the survived flag.
  class Host {
   public:
    virtual ~Host() = default;
    // The time zone attribute times are converted in.
    virtual TimezonesEnum TimezoneChoice() const = 0;
    virtual const TimeZoneSnapshot& TimeZone() const = 0;

    // LocalPath, the remote path of the running method, and ListItem: the methods take their
    // arguments into them and leave their results there.
    virtual WideText& LocalPathText() = 0;
    virtual WideText& CurrentRemotePath() = 0;
    virtual WideText& ListItemText() = 0;

    // State and completion. The state is the component's; it tells the client every change
    // (StateChanged), so the client never asks for it.
    // Stores the state and delivers StateChange when it changed.
    virtual bool SetState(StatesEnum state) = 0;
    // The rule every SFTP method applies first: S_OK, or the reported 30006 / 30007.
    virtual HRESULT CheckMethodGate() = 0;
    // Enters the operation's state and arms the completion for it.
    virtual bool BeginOperation(StatesEnum state) = 0;
    // Blocking methods wait here after sending their first request.
    virtual HRESULT CompletionWait() = 0;
    virtual void ClearCompletionFlags() = 0;
    // Ends the current operation with `code` and `text` (Done).
    virtual bool CompleteOperation(int code, std::string_view text) = 0;
    virtual bool AbortRequested() const = 0;
    virtual void ClearAbort() = 0;
    // Cleared when the component is destroyed.
    virtual std::shared_ptr<bool> AliveFlag() const = 0;

    // Errors: the reported failure status of `code`, the text a failure carries, and the
    // values LastError, ServerErrorCode and ServerErrorText read back.
    virtual HRESULT ReportError(int code) = 0;
    // The same failure with a text of its own in place of the code's ("The server does not
    // offer fsync@openssh.com.").
    virtual HRESULT ReportErrorText(int code, std::string_view text) {
      (void)text;
      return ReportError(code);
    }
    virtual std::string ErrorText(int code) const = 0;
    virtual void SetLastErrorCode(int code) = 0;
    virtual void SetServerError(SHORT code, std::string_view text) = 0;

    // Events.
    // Transfer progress: bytes done of the total.
    virtual bool Progress(uint64_t position, uint64_t total) = 0;
    virtual bool RaiseListItems(std::string_view fileInfo) = 0;
    // GetAttributes' answer, for the Attributes (or Attributes64) event.
    virtual bool Attributes(const SftpAttributes& attributes) = 0;
    // One batch of a ListAttributes listing, for the host's item collection.
    virtual bool ListedItems(const std::vector<SftpNameEntry>& entries) = 0;
    virtual bool RaiseRemoteData(const VARIANT& data) = 0;
  };

  SftpClient(Host& host, const SftpSettings& settings);
  ~SftpClient();
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  // What the component tells the client: a setting changed, the state changed, the channel of
  // a new connection (null: none).
  void UpdateSettings(const SftpSettings& settings) { settings_ = settings; }
  void StateChanged(StatesEnum state) { state_ = state; }
  void SetChannel(SftpChannelPort* channel) { channel_ = channel; }

  // --- Reply dispatch ------------------------------------------------------------------
  // One complete SFTP packet from the channel; the survived flag.
  bool DispatchReply(SftpReply& reply);
  // The connection is gone: the local file of a transfer is closed, nothing stays in flight.
  void ConnectionLost();

  // --- Path operations -----------------------------------------------------------------
  HRESULT MakeDir(const VARIANT& path);
  HRESULT RemoveDir(const VARIANT& path);
  HRESULT DeleteFile(const VARIANT& path);
  HRESULT Rename(BSTR newPath, const VARIANT& oldPath);
  HRESULT RealPath(const VARIANT& path);

  // --- Listings and attributes ---------------------------------------------------------
  HRESULT List(ListingKind kind, const VARIANT& path);
  HRESULT GetAttributes(const VARIANT& path, bool followLinks);
  HRESULT SetAttributes(const VARIANT& path, const VARIANT& sizeLo, const VARIANT* sizeHi,
                        const VARIANT& uid, const VARIANT& gid, const VARIANT& permissions,
                        const VARIANT& accessTime, const VARIANT& modificationTime,
                        bool noFollow = false);

  // --- Transfers ------------------------------------------------------------------------
  // The file transfers, with the arguments the component took and checked (PutFile,
  // AppendFile, PutFileAt; GetFile, GetFileAt).
  HRESULT Upload(const SftpUpload& upload);
  HRESULT Download(const SftpDownload& download);
  // The next Download is a multi-file job's: when its local path lies below `base`, the levels
  // below it are opened without following links.
  void NextDownloadBelow(std::string base) { nextDownloadBase_ = std::move(base); }
  HRESULT PutData(BSTR data, const VARIANT& remoteFile, bool append);
  HRESULT PutDataAt(BSTR data, const VARIANT& remoteFile, uint64_t position);
  HRESULT GetData(const VARIANT& remoteFile);
  HRESULT GetDataAt(const VARIANT& remoteFile, uint64_t position, LONG size);

  // --- Raw access -----------------------------------------------------------------------
  HRESULT RemoteOpen(BSTR remoteFile, LONG permission);
  HRESULT RemoteRead(uint64_t position, LONG count, const VARIANT& type, VARIANT* result);
  HRESULT RemoteWrite(const VARIANT& data, uint64_t position);
  HRESULT RemoteClose();

  // --- Extensions (sftp_client_extensions.cpp) -------------------------------------------
  // What the server's VERSION and identification say, for choosing an extension's request.
  ServerProfile Profile() const;
  // Runs `operation` as the running method (state Executing): the gate first, then its
  // requests one after another; its text result goes into ListItem and a ListItems event.
  HRESULT RunExtension(ExtensionOperation operation);
  // The handle RemoteOpen holds; empty without one.
  const std::string& RawHandle() const { return rawHandle_; }

  // (Re)allocates the transfer buffers for the effective buffer size; false when memory is
  // short (the buffers in place stay).
  bool ResizeTransferBuffers(LONG effectiveSize);

  // Tests set smaller bounds, so that a listing without end reaches them soon.
  void SetListingBounds(const ListingBounds& bounds) { listingBounds_ = bounds; }

  // What tests and the multi-file jobs read.
  size_t TransferBufferSize() const { return transferBufferSize_; }
  size_t SecondTransferBufferSize() const { return secondBufferSize_; }
  SftpOperation Operation() const { return operation_; }
  bool RawAccessOpen() const { return rawAccess_ != 0; }
  const std::string& TemporaryPath() const { return temporaryPath_; }

 private:
  // sftp_client_dispatch.cpp
  bool SendRequest();  // request_ as built; false (operation ended) when it cannot be sent
  bool CheckReplyId(uint32_t replyId);
  bool Complete(int code, std::string_view text);
  bool EndWith(int code, std::string_view text);  // state Connected, then Complete
  bool FailWithStatus(uint32_t code);
  bool FireProgress(uint64_t position, uint64_t total);
  bool RouteReply(SftpReply& reply);
  bool HandleReply(SftpReply& reply, uint32_t status);
  bool HandleReceived(SftpReply& reply);
  bool CloseFinished();
  bool PathOperationFinished();
  void CloseLocalFile();
  void ResetTransfer();  // closes the local file and clears the block
  void AbandonWrites();
  void ForgetFailedRawOpen();  // a RemoteOpen that failed leaves no raw file open
  HRESULT StartRequest(StatesEnum state, bool pending = true);
  HRESULT WaitForCompletion();  // the blocking wait and the method's result

  // sftp_client_paths.cpp
  HRESULT RunPathOperation(SftpOperation operation, const VARIANT& path,
                           std::string_view newPath = {});
  bool RealPathReceived(SftpReply& reply);

  // sftp_client_listing.cpp
  bool SendReadDir();
  bool SendClose(SftpOperation operation = opClose);
  // A CLOSE sent after the method has already ended: its answer must not reach the next one.
  bool SendOrphanClose(std::string_view handle);
  bool NamesReceived(SftpReply& reply, uint32_t status);
  bool DeliverItems(const struct SftpNameReply& names);
  // Counts a batch into the running listing; false once the listing passed a bound.
  bool WithinListingBounds(const struct SftpNameReply& names);
  bool AttributesReceived(SftpReply& reply);
  bool AttributesSet(SftpReply& reply);

  // sftp_client_transfers.cpp
  HRESULT StartUpload();
  // The common start of the four upload forms: a fresh job for `localFile`, written at the
  // remote end (append), at `position` (positional) or from the start.
  struct UploadPlacement {
    bool append = false;
    bool positional = false;
    uint64_t position = 0;
    bool verify = false;  // checked against the server's hash when it ends
  };
  HRESULT BeginUpload(std::string localFile, std::string remote, bool stringSource,
                      UploadPlacement placement);
  // The common start of the four download forms: a fresh job into `localFile` (the temporary
  // file of a string result), read from the start or from `position` for at most `limit` bytes.
  struct DownloadRange {
    bool positional = false;
    uint64_t position = 0;
    uint32_t limit = 0;
    bool verify = false;
    const std::string* localBase = nullptr;  // a job's download: opened below this folder
    std::string localRelative{};
  };
  HRESULT BeginDownload(std::string localFile, std::string remote, bool stringResult,
                        DownloadRange range);
  HRESULT StartDownload();
  bool TargetChecked(SftpReply& reply, uint32_t status);
  bool UploadTargetChecked(SftpReply& reply, uint32_t status);
  bool ParentChecked(SftpReply& reply, uint32_t status);
  bool SendStat(SftpOperation operation, std::string_view path);
  bool SendOpenTarget(uint32_t pflags);
  bool OpenUploadTarget(uint64_t targetSize);
  bool KeepsTargetBytes() const;
  bool CheckTargetKept();
  bool TargetKeptChecked(SftpReply& reply, uint32_t status);
  bool StartWriting();
  bool StartReading();
  bool ContinueUpload();
  bool UploadStep(bool& sent);
  bool FinishUpload();
  bool DownloadStep(SftpReply* reply);
  bool WriteReceived(std::string_view data);
  int OpenDownloadFile();
  bool FinishDownload();
  uint32_t UploadBlockSize() const;
  uint32_t ReadLength() const;
  // Many requests in flight (sftp_client_pipeline.cpp).
  bool Pipelined() const;
  uint32_t PipelineDepth() const;
  uint32_t PipelineReadLength() const;
  uint32_t PipelineWriteLength() const;
  // A READ or WRITE length from the host's setting, within the server's limit once it is
  // known (32 KiB before).
  uint32_t RequestLength(LONG setting, uint64_t limit) const;
  // Before the first pipelined transfer: asks for the server's limits when it names them;
  // true when the request went out (the transfer starts on its answer).
  bool AskLimitsFirst();
  bool LimitsReceived(SftpReply& reply);
  bool StartPipelinedReading();
  bool PipelinedDataReceived(SftpReply& reply);
  bool PipelinedEndOfFile(uint32_t id);
  bool FillPipeline();
  bool DeliverPipelined();
  // Replies to READs of a download that has ended are dropped as they come.
  void DropOutstandingReads();
  bool AbsorbDroppedRead(uint32_t id);
  bool AbortTransfer();
  bool LocalFailure(int code);

  // sftp_client_strings.cpp
  HRESULT PrepareTemporaryFile(std::string_view contents);
  void DropTemporaryFile();
  void TakeTemporaryFileAsText();

  // sftp_client_raw.cpp
  bool RawReadReceived(SftpReply& reply);

  // sftp_client_extensions.cpp
  // What the running extension operation is for: a method of its own, the fsync ahead of an
  // upload's CLOSE, or the check of a finished whole-file transfer.
  enum class ExtensionPurpose { kMethod, kUploadSync, kVerification };
  bool SendExtensionStep();
  // A reply while opExtension runs; `status` is the decoded STATUS (null for other types).
  bool ExtensionReplied(SftpReply& reply, const struct SftpStatusReply* status);
  bool ExtensionFinished();
  // GetFile and PutFile: a check is due when VerifyTransfers is set; a server without
  // check-file fails the call before anything is sent.
  HRESULT PrepareVerification();
  bool VerificationDue() const;
  bool StartVerification();
  bool VerificationAnswered();
  // Uploads: the fsync ahead of CLOSE when SyncUploads is set.
  HRESULT PrepareUploadSync();
  bool StartUploadSync();
  bool UploadSyncAnswered();

  // The next request's id; the client starts at a random one.
  uint32_t& RequestId() { return requestId_; }
  // The channel port's figures, as a closed channel gives them without a connection.
  bool SendPacket(const ByteBuffer& packet);
  bool RemoteWindowOpen() const;
  uint64_t UnsentBytes() const;
  uint32_t RemoteMaxPacket() const;
  uint32_t LocalMaxPacket() const;
  bool LenientStatus() const;

  StatesEnum CurrentState() const { return state_; }
  // The state the client moves the component into, known here before the component's event
  // runs (whose handler may move it on, which the component then tells).
  bool EnterState(StatesEnum state) {
    state_ = state;
    return host_.SetState(state);
  }
  bool BeginOperation(StatesEnum state) {
    state_ = state;
    return host_.BeginOperation(state);
  }

  Host& host_;
  const std::shared_ptr<bool> hostAlive_;  // the host's liveness, cleared when it is destroyed
  SftpSettings settings_;
  StatesEnum state_ = Disconnected;
  SftpChannelPort* channel_ = nullptr;
  uint32_t requestId_ = 0;
  // A text-mode block is converted in the first; the second takes a download's converted lines.
  std::unique_ptr<uint8_t[]> transferBuffer_;
  size_t transferBufferSize_ = 0;
  std::unique_ptr<uint8_t[]> secondBuffer_;
  size_t secondBufferSize_ = 0;
  SftpOperation operation_ = opHandshake;
  SftpRequest request_;
  TransferState transfer_;
  LocalFileWriter localWriter_;  // a download's bytes on their way into transfer_.localFile
  TransferJob job_;
  std::optional<std::string> nextDownloadBase_;
  OutstandingWrites writes_;
  ReadPipeline pipeline_;
  bool pipelineRuns_ = false;           // the running download reads through pipeline_
  std::vector<uint32_t> droppedReads_;  // ids of READs whose answers nobody waits for
  SftpLimits limits_;                   // the server's, once it has answered
  bool limitsAsked_ = false;            // asked once per connection
  bool limitsKnown_ = false;
  uint32_t limitsId_ = 0;
  SftpOperation afterLimits_ = opIdle;  // the first step of the transfer that waits for them
  ListingKind listingKind_ = kListNames;
  ListingBounds listingBounds_;
  uint64_t listedEntries_ = 0;  // what the running listing has received so far
  uint64_t listedNameBytes_ = 0;
  std::string temporaryPath_;  // a name the engine opens the temporary file by
  int temporaryFd_ = -1;       // holds the nameless temporary file while it is in use
  uint32_t readAsked_ = 0;     // the length the download's outstanding READ asked for
  uint32_t rawAccess_ = 0;     // 0: no raw file; 1 open; else the result kind of RemoteRead
  uint32_t rawReadAsked_ = 0;  // the Count of the outstanding RemoteRead
  VARIANT rawResult_;
  bool completed_ = false;                // the running method has had its completion
  std::vector<uint32_t> orphanCloseIds_;  // ids of CLOSEs whose answers nobody waits for
  std::string rawHandle_;  // the handle of the raw file, kept apart from the transfer block
  std::unique_ptr<ExtensionOperation> extension_;  // the running extension operation
  ExtensionPurpose extensionPurpose_ = ExtensionPurpose::kMethod;
  bool verifyWanted_ = false;  // the running GetFile / PutFile is checked when it ends
  bool syncWanted_ = false;    // the running upload is synced before its CLOSE
  bool syncDone_ = false;
};

}  // namespace bvk
