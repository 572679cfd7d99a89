// SftpComponent: the bvkSFTPCom object a host creates. It holds every setting and result of
// the object model, the connection state machine and the connection object, and delivers the
// notifications. The connection layers call it back through the named routines below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bvkSFTP.h"
#include "component/access_settings.h"
#include "component/events.h"
#include "platform/system.h"
#include "platform/text.h"

namespace bvk {

class ByteBuffer;
class ServerConnection;
class MultiFileRunner;
class SessionOwner;
class SftpHost;
struct SessionSettings;
class SftpClient;
struct SftpSettings;
struct SftpUpload;
struct SftpDownload;
class SftpPacketStream;
struct SftpReply;
enum class ListSlot;

// Completion flags: any bit set ends a blocking wait.
constexpr uint32_t kCompletionWritable = 0x02;
constexpr uint32_t kCompletionFailed = 0x04;
constexpr uint32_t kCompletionAccepted = 0x08;
constexpr uint32_t kCompletionConnected = 0x10;
constexpr uint32_t kCompletionDisconnected = 0x20;

// The effective buffer size when BufferSize is 0 or negative.
constexpr LONG kDefaultBufferSize = 32768;

// RequestsInFlight and ReadBlockSize: their defaults and the values they accept.
constexpr LONG kDefaultRequestsInFlight = 1;
constexpr LONG kMaxRequestsInFlight = 256;
constexpr LONG kDefaultReadBlockSize = 32768;
// The largest READ an OpenSSH sftp-server answers in full (255 KiB).
constexpr LONG kMaxReadBlockSize = 261120;

// What the last key exchange of a connection settled on, as IbvkSFTPCom2 reports it. Empty until
// the first key exchange; kept after Disconnect until the next Connect.
struct KeyExchangeNames {
  WideText hostKeyAlgorithm;
  WideText hostKeySha256;  // "SHA256:" and the unpadded Base64 of the key's digest
  WideText kexAlgorithm;
  WideText macClientToServer;
  WideText macServerToClient;
  WideText compressionClientToServer;
  WideText compressionServerToClient;
  WideText hostKey;  // the key type and Base64 blob as a known_hosts line carries them

  void Clear();
};

class SftpComponent final : public IbvkSFTPCom2,
                            public ISupportErrorInfo,
                            public IConnectionPointContainer {
 public:
  // `outer` is the controlling object when aggregated, null when alone.
  explicit SftpComponent(IUnknown* outer);
  ~SftpComponent();
  SftpComponent(const SftpComponent&) = delete;
  SftpComponent& operator=(const SftpComponent&) = delete;

  // The non-delegating IUnknown an aggregating outer object holds.
  IUnknown* InnerUnknown() { return &inner_; }

  // IUnknown (delegates to the controlling object)
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override;

  // IbvkSFTPCom
  HRESULT get_MyIP(BSTR* value) override;
  HRESULT put_MyIP(BSTR value) override;
  HRESULT get_MyHostname(BSTR* value) override;
  HRESULT put_MyHostname(BSTR value) override;
  HRESULT get_Hostname(BSTR* value) override;
  HRESULT put_Hostname(BSTR value) override;
  HRESULT get_Port(LONG* value) override;
  HRESULT put_Port(LONG value) override;
  HRESULT get_Version(BSTR* value) override;
  HRESULT put_Version(BSTR value) override;
  HRESULT get_Timeout(SHORT* value) override;
  HRESULT put_Timeout(SHORT value) override;
  HRESULT get_Blocking(VARIANT_BOOL* value) override;
  HRESULT put_Blocking(VARIANT_BOOL value) override;
  HRESULT get_Login(BSTR* value) override;
  HRESULT put_Login(BSTR value) override;
  HRESULT get_Password(BSTR* value) override;
  HRESULT put_Password(BSTR value) override;
  HRESULT get_State(StatesEnum* value) override;
  HRESULT get_StateText(VARIANT State, BSTR* value) override;
  HRESULT get_Encryption(EncryptionsEnum* value) override;
  HRESULT put_Encryption(EncryptionsEnum value) override;
  HRESULT get_LocalPath(BSTR* value) override;
  HRESULT put_LocalPath(BSTR value) override;
  HRESULT get_RemotePath(BSTR* value) override;
  HRESULT put_RemotePath(BSTR value) override;
  HRESULT get_Resume(VARIANT_BOOL* value) override;
  HRESULT put_Resume(VARIANT_BOOL value) override;
  HRESULT get_TransferMode(TransferModesEnum* value) override;
  HRESULT put_TransferMode(TransferModesEnum value) override;
  HRESULT get_ListItem(BSTR* value) override;
  HRESULT get_Authentication(AuthenticationsEnum* value) override;
  HRESULT put_Authentication(AuthenticationsEnum value) override;
  HRESULT get_PrivateKey(VARIANT* value) override;
  HRESULT put_PrivateKey(VARIANT value) override;
  HRESULT get_ErrorText(SHORT ErrorNum, BSTR* value) override;
  HRESULT get_LastError(SHORT* value) override;
  HRESULT get_BufferSize(LONG* value) override;
  HRESULT put_BufferSize(LONG value) override;
  HRESULT get_ServerErrorText(BSTR* value) override;
  HRESULT get_ServerErrorCode(SHORT* value) override;
  HRESULT get_Compression(SHORT* value) override;
  HRESULT put_Compression(SHORT value) override;
  HRESULT get_RemoteIdentification(BSTR* value) override;
  HRESULT get_Tag(VARIANT* value) override;
  HRESULT put_Tag(VARIANT value) override;
  HRESULT AppendFile(VARIANT LocalFile, VARIANT RemotePath) override;
  HRESULT AppendData(BSTR Data, VARIANT RemoteFile) override;
  HRESULT get_ProxyType(ProxyTypes* value) override;
  HRESULT put_ProxyType(ProxyTypes value) override;
  HRESULT get_ProxyHostname(BSTR* value) override;
  HRESULT put_ProxyHostname(BSTR value) override;
  HRESULT get_ProxyLogin(BSTR* value) override;
  HRESULT put_ProxyLogin(BSTR value) override;
  HRESULT get_ProxyPassword(BSTR* value) override;
  HRESULT put_ProxyPassword(BSTR value) override;
  HRESULT get_ProxyPort(LONG* value) override;
  HRESULT put_ProxyPort(LONG value) override;
  HRESULT get_Timezone(TimezonesEnum* value) override;
  HRESULT put_Timezone(TimezonesEnum value) override;
  HRESULT get_Notification(IbvkSFTPNotify** value) override;
  HRESULT putref_Notification(IbvkSFTPNotify* value) override;
  HRESULT Connect(VARIANT Hostname, VARIANT Port) override;
  HRESULT Disconnect() override;
  HRESULT PutFile(VARIANT LocalFile, VARIANT RemotePath) override;
  HRESULT GetFile(VARIANT LocalFile, VARIANT RemoteFile) override;
  HRESULT MakeDir(VARIANT RemotePath) override;
  HRESULT RemoveDir(VARIANT RemotePath) override;
  HRESULT Rename(BSTR NewRemotePath, VARIANT OldRemotePath) override;
  HRESULT RealPath(VARIANT RemotePath) override;
  HRESULT DeleteFile(VARIANT RemotePath) override;
  HRESULT ListDir(VARIANT RemotePath) override;
  HRESULT ListNames(VARIANT RemotePath) override;
  HRESULT ListAttributes(VARIANT RemotePath) override;
  HRESULT GetAttributes(VARIANT RemotePath, VARIANT_BOOL FollowSymLink) override;
  HRESULT SetAttributes(VARIANT RemotePath, VARIANT Size, VARIANT Uid, VARIANT Gid,
                        VARIANT Permissions, VARIANT AccessTime, VARIANT ModificationTime) override;
  HRESULT SetAttributes64(VARIANT RemotePath, VARIANT SizeLo, VARIANT SizeHi, VARIANT Uid,
                          VARIANT Gid, VARIANT Permissions, VARIANT AccessTime,
                          VARIANT ModificationTime) override;
  HRESULT PutData(BSTR Data, VARIANT RemoteFile) override;
  HRESULT GetData(VARIANT RemoteFile) override;
  HRESULT Abort() override;
  HRESULT About() override;
  HRESULT PutFileAt(VARIANT LocalFile, VARIANT RemotePath, LONG RemotePosLo,
                    LONG RemotePosHi) override;
  HRESULT GetFileAt(VARIANT LocalPath, VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi,
                    LONG Size) override;
  HRESULT PutDataAt(BSTR Data, VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi) override;
  HRESULT GetDataAt(VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi, LONG Size) override;
  HRESULT GetFiles(VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel) override;
  HRESULT PutFiles(VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel) override;
  HRESULT DeleteFiles(VARIANT RemotePath, VARIANT MaxLevel) override;
  HRESULT LoopFiles(VARIANT RemotePath, VARIANT MaxLevel) override;
  HRESULT get_Language(LanguageEnum* value) override;
  HRESULT put_Language(LanguageEnum value) override;
  HRESULT get_UseIPv6(VARIANT_BOOL* value) override;
  HRESULT put_UseIPv6(VARIANT_BOOL value) override;
  HRESULT RemoteOpen(BSTR RemoteFile, RemotePermissions Permission) override;
  HRESULT RemoteRead(LONG RemotePosLo, LONG RemotePosHi, LONG Count, VARIANT Type,
                     VARIANT* result) override;
  HRESULT RemoteWrite(VARIANT Data, LONG RemotePosLo, LONG RemotePosHi) override;
  HRESULT RemoteClose() override;

  // IbvkSFTPCom2
  HRESULT get_AlgorithmPolicy(AlgorithmPolicyEnum* value) override;
  HRESULT put_AlgorithmPolicy(AlgorithmPolicyEnum value) override;
  HRESULT get_KeyPassphrase(BSTR* value) override;
  HRESULT put_KeyPassphrase(BSTR value) override;
  HRESULT get_HostKeyAlgorithm(BSTR* value) override;
  HRESULT get_HostKeySHA256(BSTR* value) override;
  HRESULT get_KexAlgorithm(BSTR* value) override;
  HRESULT get_MacCS(BSTR* value) override;
  HRESULT get_MacSC(BSTR* value) override;
  HRESULT get_CompressionCS(BSTR* value) override;
  HRESULT get_CompressionSC(BSTR* value) override;
  HRESULT get_RequestsInFlight(LONG* value) override;
  HRESULT put_RequestsInFlight(LONG value) override;
  HRESULT get_ReadBlockSize(LONG* value) override;
  HRESULT put_ReadBlockSize(LONG value) override;
  HRESULT get_KnownHostsFile(BSTR* value) override;
  HRESULT put_KnownHostsFile(BSTR value) override;
  HRESULT get_HostKeyPolicy(HostKeyPolicyEnum* value) override;
  HRESULT put_HostKeyPolicy(HostKeyPolicyEnum value) override;
  HRESULT get_HostKey(BSTR* value) override;
  HRESULT get_CipherList(BSTR* value) override;
  HRESULT put_CipherList(BSTR value) override;
  HRESULT get_MacList(BSTR* value) override;
  HRESULT put_MacList(BSTR value) override;
  HRESULT get_KexList(BSTR* value) override;
  HRESULT put_KexList(BSTR value) override;
  HRESULT get_HostKeyList(BSTR* value) override;
  HRESULT put_HostKeyList(BSTR value) override;
  HRESULT get_ServerExtensions(BSTR* value) override;
  HRESULT get_SyncUploads(VARIANT_BOOL* value) override;
  HRESULT put_SyncUploads(VARIANT_BOOL value) override;
  HRESULT get_VerifyTransfers(VARIANT_BOOL* value) override;
  HRESULT put_VerifyTransfers(VARIANT_BOOL value) override;
  HRESULT CreateSymlink(BSTR linkPath, BSTR targetPath) override;
  HRESULT ReadLink(VARIANT path) override;
  HRESULT PosixRename(BSTR oldPath, BSTR newPath) override;
  HRESULT CreateHardLink(BSTR linkPath, BSTR targetPath) override;
  HRESULT StatVfs(VARIANT path) override;
  HRESULT RemoteStatVfs() override;
  HRESULT RemoteSync() override;
  HRESULT SetLinkAttributes(VARIANT path, VARIANT size, VARIANT uid, VARIANT gid,
                            VARIANT permissions, VARIANT accessTime,
                            VARIANT modificationTime) override;
  HRESULT ExpandPath(VARIANT path) override;
  HRESULT OwnerNames(BSTR uids, BSTR gids) override;
  HRESULT RemoteCopy(BSTR sourcePath, BSTR targetPath) override;
  HRESULT RemoteHash(VARIANT path, VARIANT algorithms, VARIANT blockSize) override;
  HRESULT get_AgentSocket(BSTR* value) override;
  HRESULT put_AgentSocket(BSTR value) override;
  HRESULT get_Certificate(BSTR* value) override;
  HRESULT put_Certificate(BSTR value) override;
  HRESULT get_KeepAliveInterval(LONG* value) override;
  HRESULT put_KeepAliveInterval(LONG value) override;
  HRESULT get_KeepAliveCountMax(LONG* value) override;
  HRESULT put_KeepAliveCountMax(LONG value) override;
  HRESULT get_AuthMethods(BSTR* value) override;
  HRESULT put_AuthMethods(BSTR value) override;
  HRESULT get_PasswordPrompts(LONG* value) override;
  HRESULT put_PasswordPrompts(LONG value) override;
  HRESULT get_ChallengeMethod(BSTR* value) override;
  HRESULT get_ChallengeInstruction(BSTR* value) override;
  HRESULT get_ChallengeEcho(VARIANT_BOOL* value) override;
  HRESULT AddPrivateKey(VARIANT Key, BSTR Passphrase) override;
  HRESULT ClearPrivateKeys() override;
  HRESULT get_LastErrorNumber(LONG* value) override;
  HRESULT get_DisconnectDescription(BSTR* value) override;
  HRESULT get_ServerMessage(BSTR* value) override;

  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // --- Routines for the connection and SFTP layers --------------------------------------
  // Every routine that can call into the host returns the survived flag: false when the host
  // released the component meanwhile; the caller must then stop without touching it.

  // Stores the state and delivers StateChange(old state) when it changed.
  bool SetState(StatesEnum state);
  // The connection is ready for SFTP work (code 0) or the attempt failed with `code`.
  bool ConnectionResult(int code);
  // The server's host key as it arrives (HostKey, before HostFingerprint), and its check
  // against KnownHostsFile after its signature: 0, or kErrorHostKeyVerification with the
  // reason kept for the connection's failure text.
  void HostKeyOffered(std::string_view blob);
  int CheckKnownHost(std::string_view blob);
  // The socket closed: 0 for an orderly close, otherwise the socket error.
  bool ConnectionClosed(int code);
  // The socket took all queued output after the channel opened.
  void ChannelWritable();
  // Ends the current SFTP operation with `code` and `text` (Done).
  bool CompleteOperation(int code, std::string_view text);
  // A tick of the inactivity timer.
  bool TimerExpired();
  // The SFTP reply dispatch: one complete SFTP packet from the channel. The survived flag.
  bool DispatchSftpReply(SftpReply& reply);
  // The rule every SFTP method applies first: S_OK, or the reported 30006 / 30007.
  HRESULT CheckMethodGate();
  // Enters the operation's state and arms the completion for it.
  bool BeginOperation(StatesEnum state);
  // Blocking methods wait here after sending their first request.
  HRESULT CompletionWait();
  // One pass of message pumping; returns at once when a completion flag is set.
  void WaitStep();
  // put_CipherList and the other lists of algorithm names.
  HRESULT PutAlgorithmList(ListSlot slot, BSTR value, WideText& stored);
  HRESULT PutListEdit(ListSlot slot, const std::string& edit, WideText& stored);
  // The SFTP side of the component (made on first use).
  SftpClient& Sftp();
  HRESULT StartUpload(VARIANT localFile, VARIANT remotePath, SftpUpload upload);
  HRESULT StartDownload(VARIANT localFile, VARIANT remoteFile, SftpDownload download);
  // The settings the SFTP client reads, now; handed to it again whenever one changes.
  SftpSettings SftpSettingsNow() const;
  void SettingsChanged();
  // The multi-file jobs (made on first use); whether one is running.
  MultiFileRunner& MultiFile();
  bool JobRunning() const;

  // --- Error reporting -----------------------------------------------------------------
  // LastError and the error text take the code and its text, error information is
  // published, and the result is the failure status of the code.
  HRESULT ReportError(int code);
  HRESULT ReportError(int code, std::string_view text);
  // The same, except that the stored error text keeps what was recorded with the failure.
  HRESULT ReportErrorKeepingText(int code);

  // --- Notifications (each returns the survived flag) -----------------------------------
  bool RaiseConnected(int code, std::string_view text);
  bool RaiseDisconnected();
  bool RaiseStateChange(StatesEnum oldState);
  bool RaiseHostFingerprint(std::string_view fingerprint, VARIANT_BOOL* accept);
  bool RaiseProgress(LONG position, LONG total);
  bool RaiseListItems(std::string_view fileInfo);
  bool RaiseDone(int code, std::string_view text);
  bool RaiseAttributes(LONG size, LONG uid, LONG gid, LONG permissions, DATE accessTime,
                       DATE modificationTime);
  bool RaiseCryptoInformation(std::string_view protocol, std::string_view remoteName,
                              std::string_view serverToClientCipher,
                              std::string_view clientToServerCipher, std::string_view keys,
                              VARIANT_BOOL* accept);
  bool RaiseProgress64(LONG positionLo, LONG positionHi, LONG totalLo, LONG totalHi);
  bool RaiseAttributes64(LONG sizeLo, LONG sizeHi, LONG uid, LONG gid, LONG permissions,
                         DATE accessTime, DATE modificationTime);
  bool RaiseAttributesData(ISftpItems* items);
  // `response` holds the default answer; the host may replace it (the raiser frees it).
  bool RaiseLoginChallenge(std::string_view challenge, BSTR* response);
  bool RaiseLoopItem(BSTR* localFile, BSTR* remoteFile, DirItemTypes itemType, VARIANT_BOOL* skip);
  bool RaiseLoopError(std::u16string_view localFile, std::u16string_view remoteFile,
                      DirItemTypes itemType, LONG* errorCode, std::string_view errorText);
  bool RaiseRemoteData(const VARIANT& data);

  // --- What the other layers read and write --------------------------------------------
  StatesEnum CurrentState() const { return state_; }
  // The connection object; null without one.
  ServerConnection* Connection() const { return connection_.get(); }
  // The SFTP packet stream over the connection's channel; null without a connection.
  SftpPacketStream* SftpStream() const { return sftpStream_.get(); }
  int LastErrorCode() const { return lastError_; }
  void SetLastErrorCode(int code) { lastError_ = code; }
  const std::string& ErrorTextValue() const { return errorText_; }
  uint32_t CompletionFlags() const { return completionFlags_; }
  void ClearCompletionFlags() { completionFlags_ = 0; }
  std::shared_ptr<bool> AliveFlag() const { return alive_; }
  LONG BufferSizeSetting() const { return bufferSize_; }
  bool MethodPending() const { return methodPending_; }
  bool AbortRequested() const { return abort_; }
  void ClearAbort() { abort_ = false; }
  SHORT TimeoutSeconds() const { return timeout_; }
  // Starts the connection's inactivity timer again with Timeout.
  void RestartInactivityTimer();
  // Starts (seconds > 0) or stops the connection's keepalive timer.
  void KeepAliveTimer(int seconds);
  bool BlockingMode() const { return blocking_; }
  const WideText& LoginText() const { return login_; }
  const WideText& PasswordText() const { return password_; }
  EncryptionsEnum EncryptionChoice() const { return encryption_; }
  AuthenticationsEnum AuthenticationChoice() const { return authentication_; }
  SHORT CompressionLevel() const { return compression_; }
  // The negotiation turns compression off when the server does not offer it.
  void SetNegotiatedCompression(SHORT level) { compression_ = level; }
  bool ResumeMode() const { return resume_; }
  TransferModesEnum TransferModeChoice() const { return transferMode_; }
  TimezonesEnum TimezoneChoice() const { return timezone_; }
  const TimeZoneSnapshot& TimeZone() const { return timeZone_; }
  WideText& LocalPathText() { return localPath_; }
  WideText& CurrentRemotePath() { return currentRemotePath_; }
  WideText& ListItemText() { return listItem_; }
  void SetRemoteIdentification(std::string_view line) { remoteIdentification_.SetAnsi(line); }
  void SetServerError(SHORT code, std::string_view text, std::string_view serverMessage) {
    serverErrorCode_ = code;
    serverErrorText_.SetAnsi(text);
    serverMessage_.SetAnsi(serverMessage);
  }
  void SetDisconnectDescription(std::string_view text) { disconnectDescription_.SetAnsi(text); }
  ByteBuffer& PrivateKeyMaterial() { return *privateKey_; }
  LONG EffectiveBufferSize() const { return effectiveBufferSize_; }
  // The settings of IbvkSFTPCom2.
  AlgorithmPolicyEnum AlgorithmPolicyChoice() const { return algorithmPolicy_; }
  const WideText& KeyPassphraseText() const { return keyPassphrase_; }
  LONG RequestsInFlightSetting() const { return requestsInFlight_; }
  LONG ReadBlockSizeSetting() const { return readBlockSize_; }
  const WideText& KnownHostsFileText() const { return knownHostsFile_; }
  HostKeyPolicyEnum HostKeyPolicyChoice() const { return hostKeyPolicy_; }
  // The key exchange writes what it settled on here; IbvkSFTPCom2 reads it back.
  KeyExchangeNames& NegotiatedNames() { return negotiated_; }
  // A connection failure's detail ("no common cipher; server offers ..."): the error
  // information of the failed Connect carries it as its description, while LastError,
  // ErrorText and the Connected event keep the code's own text. Cleared by Connect.
  void SetFailureDescription(std::string_view text) { failureDescription_.assign(text); }
  // Agent, certificates, added keys, keepalive and the authentication order (access_members).
  AccessSettings& Access() { return access_; }
  const AccessSettings& Access() const { return access_; }

 private:
  // The IUnknown an aggregating outer object holds: it alone counts references and answers
  // interface requests for the object itself.
  class NonDelegatingUnknown final : public IUnknown {
   public:
    explicit NonDelegatingUnknown(SftpComponent& owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

   private:
    SftpComponent& owner_;
  };

  struct Deferral;
  template <class NotifyCall>
  bool Deliver(DISPID id, bool deferred, EventArguments& arguments, NotifyCall&& notify);

  void DetectLocalHost();
  void ClearPrivateKey();
  HRESULT StorePrivateKey(std::string_view bytes, bool isText);

  // Connect's steps.
  HRESULT CheckCredentials();
  void TakeHostnameArgument(const VARIANT& hostname);
  void TakePortArgument(const VARIANT& port);
  HRESULT WaitForConnection(const std::shared_ptr<bool>& alive);
  void DestroyConnection();
  // What the session of a new connection takes: the settings as they stand now.
  SessionSettings SessionSettingsNow() const;
  // Disconnect's third step; the survived flag.
  bool CloseConnection();
  // Runs a pending operation's completion with 30027 first, then Disconnected.
  bool DeliverDisconnected();

  NonDelegatingUnknown inner_{*this};
  IUnknown* controlling_;
  ULONG refCount_ = 1;
  // Cleared when the object is destroyed; code that called into the host reads it to know
  // whether it may go on.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  EventConnectionPoint eventPoint_;

  // Property values.
  bool blocking_ = false;
  bool resume_ = false;
  bool useIPv6_ = false;
  EncryptionsEnum encryption_ = encAny;
  AuthenticationsEnum authentication_ = authPassword;
  TransferModesEnum transferMode_ = Binary;
  TimezonesEnum timezone_ = ZoneLocal;
  ProxyTypes proxyType_ = ProxyNone;
  LONG port_ = 22;
  LONG proxyPort_ = 1080;
  LONG bufferSize_ = 0;
  SHORT timeout_ = 120;
  SHORT compression_ = 0;
  SHORT serverErrorCode_ = 0;
  WideText hostname_;
  WideText login_;
  WideText password_;
  WideText myHostname_;
  WideText myIP_;
  WideText localPath_;
  WideText remotePath_;
  WideText currentRemotePath_;
  WideText listItem_;
  WideText serverErrorText_;
  WideText remoteIdentification_;
  WideText proxyHostname_;
  WideText proxyLogin_;
  WideText proxyPassword_;
  VARIANT tag_{};
  IbvkSFTPNotify* notification_ = nullptr;
  AlgorithmPolicyEnum algorithmPolicy_ = algPolicyDefault;
  HostKeyPolicyEnum hostKeyPolicy_ = hostKeyEventOnly;
  std::string hostKeyRefusal_;  // why the last host key was refused, for the failure text
  LONG requestsInFlight_ = kDefaultRequestsInFlight;
  bool syncUploads_ = false;
  bool verifyTransfers_ = false;
  LONG readBlockSize_ = kDefaultReadBlockSize;
  WideText keyPassphrase_;
  WideText knownHostsFile_;
  // CipherList, MacList, KexList, HostKeyList: checked names, empty for the default.
  WideText cipherList_;
  WideText macList_;
  WideText kexList_;
  WideText hostKeyList_;
  KeyExchangeNames negotiated_;
  std::string failureDescription_;
  AccessSettings access_;

  // Lifecycle.
  StatesEnum state_ = Disconnected;
  uint32_t completionFlags_ = 0;
  bool methodPending_ = false;
  bool abort_ = false;
  int lastError_ = 0;
  std::string errorText_;
  // While the host's handler runs: the last failure a member call inside it reported (0 for
  // none), so that the call which raised the event keeps its own outcome.
  int eventDepth_ = 0;
  int nestedFailure_ = 0;
  WideText serverMessage_;          // the server's words in its last failure status
  WideText disconnectDescription_;  // the description of the server's DISCONNECT
  // Declared ahead of the connection, so it outlives the session that reports to it.
  std::unique_ptr<SessionOwner> sessionOwner_;
  std::unique_ptr<ServerConnection> connection_;
  // Reads the connection's channel; made and destroyed with it.
  struct SftpStreamDeleter {
    void operator()(SftpPacketStream* stream) const;
  };
  std::unique_ptr<SftpPacketStream, SftpStreamDeleter> sftpStream_;

  // Material for the SSH and SFTP layers.
  std::unique_ptr<ByteBuffer> privateKey_;
  bool privateKeyIsText_ = false;  // PrivateKey reads back as text, not as a byte array
  TimeZoneSnapshot timeZone_;
  LONG effectiveBufferSize_ = kDefaultBufferSize;

  // The SFTP operation state.
  struct SftpClientDeleter {
    void operator()(SftpClient* client) const;
  };
  std::unique_ptr<SftpHost> sftpHost_;
  std::unique_ptr<SftpClient, SftpClientDeleter> sftp_;
  struct MultiFileRunnerDeleter {
    void operator()(MultiFileRunner* runner) const;
  };
  std::unique_ptr<MultiFileRunner, MultiFileRunnerDeleter> multiFile_;
};

}  // namespace bvk
