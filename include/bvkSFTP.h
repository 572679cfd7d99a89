// The object model of the bvkSFTP component, as a host sees it: the type library's
// identifiers, the enumerations, the error numbers, the component's dual interfaces IbvkSFTPCom
// and IbvkSFTPCom2 with their DISPIDs, the event interface _IbvkSFTPComEvents, the host's
// callback interface IbvkSFTPNotify and the directory item interfaces ISftpItem and ISftpItems.
//
// Creating the component: link libbvkSFTP (or dlopen it) and ask DllGetClassObject for the
// IClassFactory of CLSID_bvkSFTPCom, then CreateInstance for IID_IbvkSFTPCom2 (or
// IID_IbvkSFTPCom, or IID_IDispatch for late binding by name). C hosts call the members through
// the macros IbvkSFTPCom_Member(This, ...); C++ hosts through the abstract classes. Early-bound
// hosts call the member functions in the order below (it is the function table).
//
// Conventions of every member:
// - Each returns an HRESULT: S_OK, or BVK_ERROR_STATUS(number) with LastError set to the number,
//   its text in ErrorText(number) and error information published (GetErrorInfo).
// - Strings are BSTRs (UTF-16). The component copies the strings it is given; a string it
//   returns (a get, an event's by-reference argument) belongs to the caller, who frees it with
//   SysFreeString. Interfaces it returns carry a reference for the caller (Release them).
// - Optional arguments declared VARIANT are left out by passing BvkMissingArgument() (VT_ERROR
//   with DISP_E_PARAMNOTFOUND); late-bound callers may also pass fewer arguments.
// - Results: in blocking mode (Blocking True) a method returns when its work is done; text
//   results are then in ListItem, attributes and listings of item objects arrive in events. In
//   non-blocking mode a method returns at once and its end is the Done event (Connected for
//   Connect), raised while the host pumps the message loop of bvk/loop.h.
// - Events go to the IbvkSFTPNotify object set in Notification, else to the sinks attached to
//   the connection point for DIID__IbvkSFTPComEvents (IConnectionPointContainer).
//
// Threads and handlers:
// - A component belongs to the thread that created it: call its members on that thread only;
//   its events are raised there, and its non-blocking work moves on only while that thread
//   pumps its message loop (or waits in a blocking call). The component takes no locks. To
//   stop it from another thread, post a message to a window of its thread (BvkPostMessage,
//   which any thread may call) whose procedure calls Abort.
// - Components on different threads are independent and may work at the same time; so may any
//   number of components on one thread.
// - Inside a handler a host may read every property, set an event's by-reference answers, call
//   Abort, Disconnect and non-blocking methods, and release the component (the component lives
//   until the event returns and then raises nothing more).
// - A blocking call made inside Connected, Disconnected, HostFingerprint, CryptoInformation,
//   LoginChallenge, AttributesData, LoopItem, LoopError or RemoteData fails at once with 30085
//   (bvkErrCannotWait): the connection's input is read only after the event returns, so the call
//   could never complete. Inside Done, Progress, Progress64, ListItems, StateChange and
//   Attributes the input is not held; there a blocking call meets the usual rules (30007 while
//   another method still runs).
// - A member call that fails inside a handler sets LastError and the error information for the
//   handler to read; when the event returns, the call that raised it goes on with its own
//   outcome, and LastError reads as it did before the event.
#pragma once

#include "bvk/automation.h"

#ifdef __cplusplus
extern "C" {
#endif

// Type library bvkSFTPCOMLib 1.0 and its entries.
BVK_API extern const GUID LIBID_bvkSFTPCOMLib;     // {5A2E9C17-3D4B-4F60-8A1C-0B7E2D9F6A31}
BVK_API extern const CLSID CLSID_bvkSFTPCom;       // {C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}
BVK_API extern const IID IID_IbvkSFTPCom;          // {6E4D0A93-B15C-4A26-9E8B-7F2A16C3E05D}
BVK_API extern const IID IID_IbvkSFTPCom2;         // {BEFC7EAF-7E69-4E46-875E-97938F6C7F37}
BVK_API extern const IID DIID__IbvkSFTPComEvents;  // {0B9F4C62-7E1A-4A83-8D5E-C24F91B76A08}
BVK_API extern const IID IID_IbvkSFTPNotify;       // {D75A1E09-4C3B-4E6F-A20D-91C8B3E47F16}
BVK_API extern const CLSID CLSID_SftpItem;         // {2F8C6B41-0A9E-4D52-B37C-E60D18A5F9C4}
BVK_API extern const IID IID_ISftpItem;            // {8E1D3F76-C42A-4B09-95E3-0A6C7D2B18F5}
BVK_API extern const CLSID CLSID_SftpItems;        // {F06A2D38-5B7C-4E91-8C14-D39E6A0B72E7}
BVK_API extern const IID IID_ISftpItems;           // {1C5B9E24-D83F-4A76-B0A2-6F4E8C1D9357}
// The class identifiers the registration writes for the item classes (they have no factory).
BVK_API extern const CLSID CLSID_SftpItemRegistered;   // {93D7A0C5-6E2B-4F18-A4C9-2B51E0F73D86}
BVK_API extern const CLSID CLSID_SftpItemsRegistered;  // {47A9E1D2-8C06-4B3F-9D75-E81C2A6F04B9}

// Module entry points.
BVK_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
BVK_API HRESULT DllCanUnloadNow(void);
BVK_API HRESULT DllRegisterServer(void);
BVK_API HRESULT DllUnregisterServer(void);
// The type library bvkSFTPCOMLib (LoadTypeLib and LoadRegTypeLib of bvk/automation.h ask it).
BVK_API HRESULT DllGetTypeLib(ITypeLib** library);

#ifdef __cplusplus
}
#endif

// ---------------------------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------------------------
// With BVK_NO_SHORT_NAMES defined each enumerator is spelt with bvk_ before it: bvk_Connected,
// bvk_Binary, bvk_ProxyNone ...

typedef enum StatesEnum {
  BVK_SHORT_NAME(Disconnected) = 0,
  BVK_SHORT_NAME(Connecting) = 1,
  BVK_SHORT_NAME(LogonInProgress) = 2,
  BVK_SHORT_NAME(Connected) = 3,
  BVK_SHORT_NAME(Receiving) = 4,
  BVK_SHORT_NAME(Sending) = 5,
  BVK_SHORT_NAME(Executing) = 6,
  BVK_SHORT_NAME(AccessingRawFile) = 7
} StatesEnum;

typedef enum DirItemTypes {
  BVK_SHORT_NAME(typeDirectory) = 0,
  BVK_SHORT_NAME(typeSymlink) = 1,
  BVK_SHORT_NAME(typeFile) = 2,
  BVK_SHORT_NAME(typeTemporary) = 3,
  BVK_SHORT_NAME(typeUnknown) = 4
} DirItemTypes;

typedef enum EncryptionsEnum {
  BVK_SHORT_NAME(encAny) = 0,
  BVK_SHORT_NAME(encDES) = 1,
  BVK_SHORT_NAME(enc3DES) = 2,
  BVK_SHORT_NAME(encAES) = 3,
  BVK_SHORT_NAME(encBLOWFISH) = 4,
  BVK_SHORT_NAME(encAES128) = 5,
  BVK_SHORT_NAME(encAES192) = 6,
  BVK_SHORT_NAME(encAES256) = 7,
  BVK_SHORT_NAME(encCAST128) = 8
} EncryptionsEnum;

typedef enum TransferModesEnum {
  BVK_SHORT_NAME(Binary) = 0,
  BVK_SHORT_NAME(AscII) = 1
} TransferModesEnum;

typedef enum AuthenticationsEnum {
  BVK_SHORT_NAME(authBoth) = 0,
  BVK_SHORT_NAME(authPassword) = 1,
  BVK_SHORT_NAME(authPubkey) = 2,
  BVK_SHORT_NAME(authSecurID) = 3,
  BVK_SHORT_NAME(authKeyboardInteractive) = 4
} AuthenticationsEnum;

typedef enum ProxyTypes {
  BVK_SHORT_NAME(ProxyNone) = 0,
  BVK_SHORT_NAME(ProxySocks4) = 1,
  BVK_SHORT_NAME(ProxySocks5) = 2,
  BVK_SHORT_NAME(ProxyWEBStandard) = 3,
  BVK_SHORT_NAME(ProxyRelay) = 4,
  BVK_SHORT_NAME(ProxySocks4a) = 5,
  BVK_SHORT_NAME(ProxyWEBNtlmAuth) = 6
} ProxyTypes;

typedef enum TimezonesEnum {
  BVK_SHORT_NAME(ZoneLocal) = 0,
  BVK_SHORT_NAME(ZoneUTC) = 1
} TimezonesEnum;

typedef enum LanguageEnum {
  BVK_SHORT_NAME(lngEnglish) = 0,
  BVK_SHORT_NAME(lngGerman) = 1031,
  BVK_SHORT_NAME(lngCroatian) = 1050
} LanguageEnum;

typedef enum RemotePermissions {
  BVK_SHORT_NAME(PermRead) = 1,
  BVK_SHORT_NAME(PermWrite) = 2,
  BVK_SHORT_NAME(PermCreate) = 4,
  BVK_SHORT_NAME(PermTruncate) = 8
} RemotePermissions;

// How the key exchange orders and limits the algorithms it offers.
typedef enum AlgorithmPolicyEnum {
  BVK_SHORT_NAME(algPolicyDefault) = 0,
  BVK_SHORT_NAME(algPolicyModernFirst) = 1,
  BVK_SHORT_NAME(algPolicyModernOnly) = 2
} AlgorithmPolicyEnum;

// How the server's host key is checked against KnownHostsFile.
typedef enum HostKeyPolicyEnum {
  BVK_SHORT_NAME(hostKeyEventOnly) = 0,
  BVK_SHORT_NAME(hostKeyAcceptNew) = 1,
  BVK_SHORT_NAME(hostKeyStrict) = 2
} HostKeyPolicyEnum;

// ---------------------------------------------------------------------------------------------
// Error numbers
// ---------------------------------------------------------------------------------------------

// The numbers LastError and the Connected, Done and LoopError events carry. A failing member
// returns 0x800A0000 | number (BVK_ERROR_STATUS); ErrorText(number) gives the text. Besides
// these, Windows Sockets numbers (BVK_WSAE* in bvk/socket.h, 10004 to 11001) pass unchanged.
typedef enum bvkSFTPErrors {
  bvkErrNone = 0,                    // No error
  bvkErrTypeMismatch = 13,           // A value of the wrong type
  bvkErrInsufficientBuffer = 122,    // The data area passed to a system call is too small
  bvkErrInvalidPropertyValue = 380,  // A property refused the value
  bvkErrTimeout = 1460,              // No answer within Timeout seconds
  bvkErrInvalidAddress = 10025,      // The IP address is not valid
  bvkErrCannotConnectNow = 30001,    // Connect while connected or connecting: Disconnect first
  bvkErrNoCredentials = 30002,       // Login and Password or PrivateKey are not set
  bvkErrInvalidHostname = 30003,
  bvkErrHostnameLocked = 30004,  // Hostname cannot change while connected
  bvkErrPortLocked = 30005,      // Port cannot change while connected
  bvkErrNotConnected = 30006,    // The method needs a connection
  bvkErrBusy = 30007,            // Another method is still running
  bvkErrSingleDes = 30008,       // Single DES is not allowed with SSH-2
  bvkErrInvalidLocalPath = 30009,
  bvkErrCannotResolve = 30010,    // The host name could not be resolved
  bvkErrProtocol = 30011,         // The server sent invalid data
  bvkErrVersionMismatch = 30012,  // The server speaks no protocol version this client does
  bvkErrBadDhValue = 30013,       // The server's Diffie-Hellman value is out of range
  bvkErrBadSignature = 30014,     // The server's signature does not match its host key
  bvkErrLoginRefused = 30015,     // The server refused the login and password
  bvkErrNoSftpSubsystem = 30016,  // The server has no sftp subsystem
  bvkErrBadReadReply = 30017,
  bvkErrServerError = 30018,        // The server's status: see ServerErrorCode, ServerErrorText
  bvkErrRemoteIsDirectory = 30019,  // The remote path is a directory
  bvkErrRemoteNotWritable = 30020,
  bvkErrNoLocalFile = 30021,  // The local file does not exist
  bvkErrLocalOpen = 30022,
  bvkErrLocalRead = 30023,
  bvkErrLocalWrite = 30024,
  bvkErrBadReplyId = 30025,
  bvkErrNoHostname = 30026,        // Hostname is not set
  bvkErrBusyDisconnected = 30027,  // The connection closed while a method was running
  bvkErrNotSshServer = 30028,      // The peer's identification is not that of an SSH server
  bvkErrChannelRefused = 30029,
  bvkErrNoMoreAuthMethods = 30030,  // Every authentication method was refused
  bvkErrSetAttributesFailed = 30031,
  bvkErrTemporaryFile = 30032,  // A temporary file could not be created
  bvkErrAborted = 30033,  // Aborted by the host (Abort, or a declined host key or cipher choice)
  bvkErrUnknownKeyType = 30034,
  bvkErrBufferSizeLocked = 30035,    // BufferSize cannot change while connected
  bvkErrBufferSizeTooSmall = 30036,  // BufferSize is below 8 KiB
  bvkErrMethodAborted = 30037,
  bvkErrCompressionLocked = 30038,  // Compression cannot change while connected
  bvkErrCompressionRange = 30039,   // Compression is not within 0 to 9
  bvkErrProxyClosed = 30040,
  bvkErrProxyLoginRefused = 30041,
  bvkErrKeyImport = 30042,         // The private key could not be read
  bvkErrAppendWithResume = 30043,  // Append methods with Resume set
  bvkErrZeroSize = 30044,
  bvkErrIPv6WithProxy = 30045,  // UseIPv6 together with a proxy
  bvkErrRemoteNotOpen = 30046,  // RemoteRead, RemoteWrite or RemoteClose without RemoteOpen
  bvkErrUnknownVariantType = 30047,
  bvkErrHostKeyVerification = 30050,  // KnownHostsFile refused the server's host key
  bvkErrUnsafeRemoteName = 30051,     // A listed name that is not a plain file name was refused
  bvkErrPathTooLong = 30052,
  bvkErrNotFileOrFolder = 30053,  // A local item that is neither a regular file nor a folder
  bvkErrLocalFolder = 30054,      // A local folder could not be created
  bvkErrNoProxyHostname = 30055,  // ProxyHostname is not set
  bvkErrUnknownProxyType = 30056,
  bvkErrProxyField = 30057,           // A proxy login, password or host name the proxy cannot take
  bvkErrSettingLocked = 30070,        // The setting cannot change while connected
  bvkErrRemoteFileShrank = 30071,     // The server cut the file that an upload was to keep
  bvkErrLocalLinkInTheWay = 30072,    // A symbolic link stood where a download was to write
  bvkErrCannotWait = 30085,           // A blocking call where the input it waits for cannot be read
  bvkErrKnownHostsWrite = 30086,      // hostKeyAcceptNew could not save the new key
  bvkErrWrongThread = 30087,          // A native session used from another thread
  bvkErrInvalidArgument = 30088,      // A native call given a null pointer or a value out of range
  bvkErrExtensionNotOffered = 30095,  // The server does not announce the extension a method needs
  bvkErrVerificationFailed = 30096,   // The server's hash of a transferred file differs
  bvkErrKeepAliveUnanswered = 30110,  // The server stopped answering keepalive requests
  bvkErrDisconnectBase = 33000,       // The server disconnected: 33000 + its reason code
  bvkErrDisconnectHostNotAllowed = 33001,
  bvkErrDisconnectProtocolError = 33002,
  bvkErrDisconnectKeyExchangeFailed = 33003,
  bvkErrDisconnectHostAuthenticationFailed = 33004,
  bvkErrDisconnectMacError = 33005,
  bvkErrDisconnectCompressionError = 33006,
  bvkErrDisconnectServiceNotAvailable = 33007,
  bvkErrDisconnectVersionNotSupported = 33008,
  bvkErrDisconnectHostKeyNotVerifiable = 33009,
  bvkErrDisconnectConnectionLost = 33010,
  bvkErrDisconnectByApplication = 33011,
  bvkErrDisconnectTooManyConnections = 33012,
  bvkErrDisconnectAuthCancelledByUser = 33013,
  bvkErrDisconnectNoMoreAuthMethods = 33014,
  bvkErrDisconnectIllegalUserName = 33015,
  bvkErrUnrecognized = -1,  // Any number the error table lacks reads as this one's text
} bvkSFTPErrors;

// The status a member returns when it fails with `number`.
#define BVK_ERROR_STATUS(number) ((HRESULT)(0x800A0000u | (uint32_t)(number)))

// ---------------------------------------------------------------------------------------------
// DISPIDs
// ---------------------------------------------------------------------------------------------

enum bvkSFTPComDispid {
  DISPID_Blocking = 0,
  DISPID_Connect = 1,
  DISPID_Disconnect = 2,
  DISPID_Encryption = 3,
  DISPID_Hostname = 4,
  DISPID_Login = 5,
  DISPID_MyHostname = 6,
  DISPID_MyIP = 7,
  DISPID_Password = 8,
  DISPID_Port = 9,
  DISPID_GetFile = 10,
  DISPID_PutFile = 11,
  DISPID_State = 12,
  DISPID_StateText = 13,
  DISPID_Timeout = 14,
  DISPID_Resume = 15,
  DISPID_MakeDir = 16,
  DISPID_RemoveDir = 17,
  DISPID_DeleteFile = 18,
  DISPID_ListDir = 19,
  DISPID_RealPath = 20,
  DISPID_Rename = 21,
  DISPID_GetAttributes = 22,
  DISPID_LocalPath = 23,
  DISPID_RemotePath = 24,
  DISPID_Version = 25,
  DISPID_TransferMode = 26,
  DISPID_ListItem = 27,
  DISPID_Authentication = 28,
  DISPID_PrivateKey = 29,
  DISPID_SetAttributes = 30,
  DISPID_PutData = 31,
  DISPID_GetData = 32,
  DISPID_ListNames = 33,
  DISPID_ErrorText = 34,
  DISPID_LastError = 35,
  DISPID_Abort = 36,
  DISPID_BufferSize = 37,
  DISPID_ServerErrorCode = 38,
  DISPID_ServerErrorText = 39,
  DISPID_Compression = 40,
  DISPID_SetAttributes64 = 41,
  DISPID_RemoteIdentification = 42,
  DISPID_ListAttributes = 43,
  DISPID_Tag = 44,
  DISPID_Timezone = 45,
  DISPID_AppendFile = 46,
  DISPID_AppendData = 47,
  DISPID_PutFileAt = 48,
  DISPID_GetFileAt = 49,
  DISPID_PutDataAt = 50,
  DISPID_GetDataAt = 51,
  DISPID_GetFiles = 52,
  DISPID_PutFiles = 53,
  DISPID_DeleteFiles = 54,
  DISPID_LoopFiles = 55,
  DISPID_Language = 56,
  DISPID_UseIPv6 = 57,
  DISPID_RemoteOpen = 58,
  DISPID_RemoteClose = 59,
  DISPID_RemoteRead = 60,
  DISPID_RemoteWrite = 61,
  DISPID_ProxyHostname = 80,
  DISPID_ProxyLogin = 81,
  DISPID_ProxyPassword = 82,
  DISPID_ProxyPort = 83,
  DISPID_ProxyType = 84,
  DISPID_Notification = 98,
  DISPID_About = -552
};

// The members of IbvkSFTPCom2 beyond those of IbvkSFTPCom.
enum bvkSFTPCom2Dispid {
  DISPID_AlgorithmPolicy = 200,
  DISPID_KeyPassphrase = 201,
  DISPID_HostKeyAlgorithm = 202,
  DISPID_HostKeySHA256 = 203,
  DISPID_KexAlgorithm = 204,
  DISPID_MacCS = 205,
  DISPID_MacSC = 206,
  DISPID_CompressionCS = 207,
  DISPID_CompressionSC = 208,
  DISPID_RequestsInFlight = 210,
  DISPID_ReadBlockSize = 211,
  DISPID_KnownHostsFile = 220,
  DISPID_HostKeyPolicy = 221,
  DISPID_HostKey = 222,
  DISPID_CipherList = 230,
  DISPID_MacList = 231,
  DISPID_KexList = 232,
  DISPID_HostKeyList = 233,
  DISPID_ServerExtensions = 280,
  DISPID_SyncUploads = 281,
  DISPID_VerifyTransfers = 282,
  DISPID_CreateSymlink = 283,
  DISPID_ReadLink = 284,
  DISPID_PosixRename = 285,
  DISPID_CreateHardLink = 286,
  DISPID_StatVfs = 287,
  DISPID_RemoteStatVfs = 288,
  DISPID_RemoteSync = 289,
  DISPID_SetLinkAttributes = 290,
  DISPID_ExpandPath = 291,
  DISPID_OwnerNames = 292,
  DISPID_RemoteCopy = 293,
  DISPID_RemoteHash = 294,
  DISPID_AgentSocket = 320,
  DISPID_Certificate = 321,
  DISPID_KeepAliveInterval = 322,
  DISPID_KeepAliveCountMax = 323,
  DISPID_AuthMethods = 324,
  DISPID_PasswordPrompts = 325,
  DISPID_ChallengeMethod = 326,
  DISPID_ChallengeInstruction = 327,
  DISPID_ChallengeEcho = 328,
  DISPID_AddPrivateKey = 329,
  DISPID_ClearPrivateKeys = 330,
  DISPID_LastErrorNumber = 260,
  DISPID_DisconnectDescription = 261,
  DISPID_ServerMessage = 262
};

// _IbvkSFTPComEvents and the methods of IbvkSFTPNotify.
enum bvkSFTPEventDispid {
  DISPID_EVENT_Connected = 1,
  DISPID_EVENT_Disconnected = 2,
  DISPID_EVENT_StateChange = 3,
  DISPID_EVENT_HostFingerprint = 4,
  DISPID_EVENT_Progress = 5,
  DISPID_EVENT_ListItems = 6,
  DISPID_EVENT_Done = 7,
  DISPID_EVENT_Attributes = 8,
  DISPID_EVENT_CryptoInformation = 9,
  DISPID_EVENT_Progress64 = 10,
  DISPID_EVENT_Attributes64 = 11,
  DISPID_EVENT_AttributesData = 12,
  DISPID_EVENT_LoginChallenge = 13,
  DISPID_EVENT_LoopItem = 14,
  DISPID_EVENT_LoopError = 15,
  DISPID_EVENT_RemoteData = 16
};

enum SftpItemDispid {
  DISPID_SftpItem_Name = 0,
  DISPID_SftpItem_AdditionalName = 1,
  DISPID_SftpItem_SizeLo = 2,
  DISPID_SftpItem_SizeHi = 3,
  DISPID_SftpItem_Permissions = 4,
  DISPID_SftpItem_AccessTime = 5,
  DISPID_SftpItem_ModificationTime = 6,
  DISPID_SftpItem_Uid = 7,
  DISPID_SftpItem_Gid = 8
};

enum SftpItemsDispid {
  DISPID_SftpItems_Item = 0,
  DISPID_SftpItems_Count = 1,
  DISPID_SftpItems_NewEnum = -4
};

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------

#ifdef BVK_CPP_INTERFACES

struct IbvkSFTPNotify;
struct ISftpItems;

// The component: properties and methods of an SFTP client session.
struct IbvkSFTPCom : IDispatch {
  // Local IPv4 address the connection binds to. Default: this machine's first IPv4 address. Text;
  // the component copies what it is given and the caller frees both its own string and the one a
  // get returns (SysFreeString), as for every BSTR here.
  virtual HRESULT get_MyIP(BSTR* value) = 0;
  virtual HRESULT put_MyIP(BSTR value) = 0;
  // Local host name. Default: this machine's host name.
  virtual HRESULT get_MyHostname(BSTR* value) = 0;
  virtual HRESULT put_MyHostname(BSTR value) = 0;
  // Server name or address. Default: empty. May change only while State is Disconnected (else
  // 30004); Connect's optional Hostname argument sets it too.
  virtual HRESULT get_Hostname(BSTR* value) = 0;
  virtual HRESULT put_Hostname(BSTR value) = 0;
  // Server port. Default: 22. May change only while State is Disconnected (else 30005).
  virtual HRESULT get_Port(LONG* value) = 0;
  virtual HRESULT put_Port(LONG value) = 0;
  // The component's version, "3.2.0.58"; writes are accepted and ignored.
  virtual HRESULT get_Version(BSTR* value) = 0;
  virtual HRESULT put_Version(BSTR value) = 0;
  // Seconds without an answer before a connection attempt fails or a connection closes with 1460.
  // Default: 120.
  virtual HRESULT get_Timeout(SHORT* value) = 0;
  virtual HRESULT put_Timeout(SHORT value) = 0;
  // True: every method returns when its work is done, with its result. False (the default): methods
  // return at once and report through events (Connected for Connect, Done for the rest); the host
  // thread must then pump the message loop (bvk/loop.h).
  virtual HRESULT get_Blocking(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Blocking(VARIANT_BOOL value) = 0;
  // User name for the server. Default: empty; Connect fails with 30002 without it.
  virtual HRESULT get_Login(BSTR* value) = 0;
  virtual HRESULT put_Login(BSTR value) = 0;
  // Password for the server. Default: empty. Not kept beyond the connection's needs and wiped when
  // replaced.
  virtual HRESULT get_Password(BSTR* value) = 0;
  virtual HRESULT put_Password(BSTR value) = 0;
  // Where the component is: a StatesEnum value. Default: Disconnected.
  virtual HRESULT get_State(StatesEnum* value) = 0;
  // Text of a state: of the optional State argument, or of the current State when it is missing.
  virtual HRESULT get_StateText(VARIANT State, BSTR* value) = 0;
  // Cipher the client asks for first: an EncryptionsEnum value. Default: encAny (the server's
  // choice among all supported ones).
  virtual HRESULT get_Encryption(EncryptionsEnum* value) = 0;
  virtual HRESULT put_Encryption(EncryptionsEnum value) = 0;
  // Default local file or folder of transfers whose LocalFile argument is missing. Default: empty.
  virtual HRESULT get_LocalPath(BSTR* value) = 0;
  virtual HRESULT put_LocalPath(BSTR value) = 0;
  // Current remote path: the default of every method whose remote argument is missing, and the base
  // of relative remote paths. Default: empty.
  virtual HRESULT get_RemotePath(BSTR* value) = 0;
  virtual HRESULT put_RemotePath(BSTR value) = 0;
  // True: GetFile and PutFile continue a partial file from its current size. Default: False.
  virtual HRESULT get_Resume(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Resume(VARIANT_BOOL value) = 0;
  // Binary (the default) copies bytes as they are; AscII converts line ends.
  virtual HRESULT get_TransferMode(TransferModesEnum* value) = 0;
  virtual HRESULT put_TransferMode(TransferModesEnum value) = 0;
  // The text results of the last method: the lines of ListDir and ListNames (one entry per line),
  // the answer of RealPath, the data of GetData and GetDataAt. Read it after a blocking call
  // returns or in the Done event; non-blocking listings also arrive line by line in ListItems.
  virtual HRESULT get_ListItem(BSTR* value) = 0;
  // How to log in: an AuthenticationsEnum value. Default: authPassword.
  virtual HRESULT get_Authentication(AuthenticationsEnum* value) = 0;
  virtual HRESULT put_Authentication(AuthenticationsEnum value) = 0;
  // The private key for authPubkey: the key file's text (PEM or PuTTY format) as a string, or its
  // bytes as a byte array. Default: none.
  virtual HRESULT get_PrivateKey(VARIANT* value) = 0;
  virtual HRESULT put_PrivateKey(VARIANT value) = 0;
  // The text of error number ErrorNum (the table's, else the system's); see bvkSFTPErrors.
  virtual HRESULT get_ErrorText(SHORT ErrorNum, BSTR* value) = 0;
  // The error number of the last failure, 0 after a success. Every failing member also returns
  // BVK_ERROR_STATUS(number) and publishes error information (GetErrorInfo) with that text.
  virtual HRESULT get_LastError(SHORT* value) = 0;
  // Bytes per READ and WRITE request; 0 (the default) means 32768. May change only while
  // disconnected (else 30035); at least 8192 (else 30036).
  virtual HRESULT get_BufferSize(LONG* value) = 0;
  virtual HRESULT put_BufferSize(LONG value) = 0;
  // The component's text for the code of the server's last SFTP error status (error 30018), such
  // as "No such file"; the server's own words are in ServerMessage.
  virtual HRESULT get_ServerErrorText(BSTR* value) = 0;
  // The code of the server's last SFTP error status (error 30018).
  virtual HRESULT get_ServerErrorCode(SHORT* value) = 0;
  // zlib compression level 0 to 9 (else 30039); 0, the default, asks for none. May change only
  // while disconnected (else 30038).
  virtual HRESULT get_Compression(SHORT* value) = 0;
  virtual HRESULT put_Compression(SHORT value) = 0;
  // The server's identification line, known once connected.
  virtual HRESULT get_RemoteIdentification(BSTR* value) = 0;
  // A variant the host may keep with the component; the component never reads it. Default: empty.
  virtual HRESULT get_Tag(VARIANT* value) = 0;
  virtual HRESULT put_Tag(VARIANT value) = 0;
  // Appends local file LocalFile to remote file RemotePath (both optional: LocalPath and RemotePath
  // when missing). Not with Resume set (30043).
  virtual HRESULT AppendFile(VARIANT LocalFile, VARIANT RemotePath) = 0;
  // Appends the string Data to remote file RemoteFile (optional: RemotePath when missing).
  virtual HRESULT AppendData(BSTR Data, VARIANT RemoteFile) = 0;
  // The proxy to connect through: a ProxyTypes value. Default: ProxyNone.
  virtual HRESULT get_ProxyType(ProxyTypes* value) = 0;
  virtual HRESULT put_ProxyType(ProxyTypes value) = 0;
  // The proxy's name or address. Default: empty.
  virtual HRESULT get_ProxyHostname(BSTR* value) = 0;
  virtual HRESULT put_ProxyHostname(BSTR value) = 0;
  // User name for the proxy. Default: empty.
  virtual HRESULT get_ProxyLogin(BSTR* value) = 0;
  virtual HRESULT put_ProxyLogin(BSTR value) = 0;
  // Password for the proxy. Default: empty.
  virtual HRESULT get_ProxyPassword(BSTR* value) = 0;
  virtual HRESULT put_ProxyPassword(BSTR value) = 0;
  // The proxy's port. Default: 1080.
  virtual HRESULT get_ProxyPort(LONG* value) = 0;
  virtual HRESULT put_ProxyPort(LONG value) = 0;
  // How times are read and written: ZoneLocal (the default) or ZoneUTC.
  virtual HRESULT get_Timezone(TimezonesEnum* value) = 0;
  virtual HRESULT put_Timezone(TimezonesEnum value) = 0;
  // The host's IbvkSFTPNotify object; while set, events go to it instead of the connection point's
  // sinks. The component keeps a reference (putref) and a get adds one for the caller. Default:
  // none.
  virtual HRESULT get_Notification(IbvkSFTPNotify** value) = 0;
  virtual HRESULT putref_Notification(IbvkSFTPNotify* value) = 0;
  // Connects, negotiates, authenticates and starts SFTP. Arguments Hostname and Port are optional
  // (the properties when missing: pass BvkMissingArgument()). Non-blocking: returns at once; the
  // Connected event reports the result (ErrorCode 0 for success).
  virtual HRESULT Connect(VARIANT Hostname, VARIANT Port) = 0;
  // Closes the connection; Disconnected follows.
  virtual HRESULT Disconnect() = 0;
  // Uploads local file LocalFile to remote path RemotePath (a file, or a folder to upload into);
  // both optional. Progress and Progress64 report the bytes; Done ends it when non-blocking.
  virtual HRESULT PutFile(VARIANT LocalFile, VARIANT RemotePath) = 0;
  // Downloads remote file RemoteFile to LocalFile (a file, or a folder to download into); both
  // optional. A remote directory fails with 30019. A local target that is a named pipe, a socket
  // or a device fails at the call with 30053, as in GetFileAt and GetFiles; /dev/null takes the
  // download and discards it.
  virtual HRESULT GetFile(VARIANT LocalFile, VARIANT RemoteFile) = 0;
  // Creates remote directory RemotePath (optional).
  virtual HRESULT MakeDir(VARIANT RemotePath) = 0;
  // Removes remote directory RemotePath (optional).
  virtual HRESULT RemoveDir(VARIANT RemotePath) = 0;
  // Renames remote OldRemotePath (optional: RemotePath) to NewRemotePath; note the new name comes
  // first.
  virtual HRESULT Rename(BSTR NewRemotePath, VARIANT OldRemotePath) = 0;
  // Asks the server for the absolute form of RemotePath (optional); the answer is in ListItem.
  virtual HRESULT RealPath(VARIANT RemotePath) = 0;
  // Removes remote file RemotePath (optional).
  virtual HRESULT DeleteFile(VARIANT RemotePath) = 0;
  // Lists remote directory RemotePath (optional) with the server's long lines: in ListItem when
  // done, in batches of lines in ListItems meanwhile.
  virtual HRESULT ListDir(VARIANT RemotePath) = 0;
  // Lists the names in remote directory RemotePath (optional): in ListItem, one per line.
  virtual HRESULT ListNames(VARIANT RemotePath) = 0;
  // Lists remote directory RemotePath (optional) as item objects: each batch arrives as an
  // ISftpItems collection in the AttributesData event.
  virtual HRESULT ListAttributes(VARIANT RemotePath) = 0;
  // Reads the attributes of RemotePath (optional); they arrive in the Attributes event, or in
  // Attributes64 for a size of 2 GiB or more. FollowSymLink (default False) reads a link's target
  // instead.
  virtual HRESULT GetAttributes(VARIANT RemotePath, VARIANT_BOOL FollowSymLink) = 0;
  // Changes the attributes of RemotePath: Size, Uid, Gid, Permissions, AccessTime,
  // ModificationTime, each optional (a missing one stays as it is).
  virtual HRESULT SetAttributes(VARIANT RemotePath, VARIANT Size, VARIANT Uid, VARIANT Gid,
                                VARIANT Permissions, VARIANT AccessTime,
                                VARIANT ModificationTime) = 0;
  // SetAttributes with the size as SizeLo and SizeHi (files beyond 4 GiB).
  virtual HRESULT SetAttributes64(VARIANT RemotePath, VARIANT SizeLo, VARIANT SizeHi, VARIANT Uid,
                                  VARIANT Gid, VARIANT Permissions, VARIANT AccessTime,
                                  VARIANT ModificationTime) = 0;
  // Writes the string Data as remote file RemoteFile (optional).
  virtual HRESULT PutData(BSTR Data, VARIANT RemoteFile) = 0;
  // Reads remote file RemoteFile (optional) as text into ListItem.
  virtual HRESULT GetData(VARIANT RemoteFile) = 0;
  // Ends the running method: a transfer ends with 30037, a Connect still under way with 30033.
  virtual HRESULT Abort() = 0;
  // Writes the component's name and version to standard error.
  virtual HRESULT About() = 0;
  // Writes local file LocalFile into remote RemotePath at position RemotePosLo + RemotePosHi * 2^32
  // (RemotePosHi optional, default 0).
  virtual HRESULT PutFileAt(VARIANT LocalFile, VARIANT RemotePath, LONG RemotePosLo,
                            LONG RemotePosHi) = 0;
  // Reads remote RemoteFile from position RemotePosLo + RemotePosHi * 2^32 into local LocalPath;
  // Size bytes (optional, default -1: to the end).
  virtual HRESULT GetFileAt(VARIANT LocalPath, VARIANT RemoteFile, LONG RemotePosLo,
                            LONG RemotePosHi, LONG Size) = 0;
  // Writes the string Data into remote RemoteFile at position RemotePosLo + RemotePosHi * 2^32.
  virtual HRESULT PutDataAt(BSTR Data, VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi) = 0;
  // Reads Size bytes of remote RemoteFile from position RemotePosLo + RemotePosHi * 2^32 into
  // ListItem. RemotePosHi is optional but stands before Size: pass BvkMissingArgument() for it, or
  // name Size late-bound.
  virtual HRESULT GetDataAt(VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi, LONG Size) = 0;
  // Downloads remote RemotePath into local LocalPath recursively, MaxLevel folders deep (all
  // optional). LoopItem lets the host rename or skip each item, LoopError decide on failures; Done
  // ends the job.
  virtual HRESULT GetFiles(VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel) = 0;
  // Uploads local LocalPath into remote RemotePath recursively, MaxLevel folders deep (all
  // optional), with LoopItem and LoopError as for GetFiles.
  virtual HRESULT PutFiles(VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel) = 0;
  // Removes remote RemotePath with everything below it, MaxLevel folders deep (both optional).
  virtual HRESULT DeleteFiles(VARIANT RemotePath, VARIANT MaxLevel) = 0;
  // Walks remote RemotePath, MaxLevel folders deep (both optional), reporting each item in LoopItem
  // without transferring anything.
  virtual HRESULT LoopFiles(VARIANT RemotePath, VARIANT MaxLevel) = 0;
  // Language of the error texts: a LanguageEnum value. Default: from the user's locale.
  virtual HRESULT get_Language(LanguageEnum* value) = 0;
  virtual HRESULT put_Language(LanguageEnum value) = 0;
  // True: resolve Hostname for IPv6 as well. Not with a proxy (30045). Default: False.
  virtual HRESULT get_UseIPv6(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_UseIPv6(VARIANT_BOOL value) = 0;
  // Opens remote file RemoteFile for RemoteRead and RemoteWrite with the RemotePermissions bits in
  // Permission.
  virtual HRESULT RemoteOpen(BSTR RemoteFile, RemotePermissions Permission) = 0;
  // Reads Count bytes at position RemotePosLo + RemotePosHi * 2^32 of the file RemoteOpen opened;
  // the result is a string of the bytes as ANSI text, or a byte array when the optional Type is
  // VT_UI1 or an array type (VT_ARRAY | VT_UI1). Non-blocking: the data arrives in RemoteData.
  virtual HRESULT RemoteRead(LONG RemotePosLo, LONG RemotePosHi, LONG Count, VARIANT Type,
                             VARIANT* result) = 0;
  // Writes Data (a string or byte array) at position RemotePosLo + RemotePosHi * 2^32 of the file
  // RemoteOpen opened.
  virtual HRESULT RemoteWrite(VARIANT Data, LONG RemotePosLo, LONG RemotePosHi) = 0;
  // Closes the file RemoteOpen opened.
  virtual HRESULT RemoteClose() = 0;
};

// The second dual interface: every member of IbvkSFTPCom in its slots, the newer members
// after them. New members are only ever appended here.
struct IbvkSFTPCom2 : IbvkSFTPCom {
  // How the key exchange orders and limits the algorithms it offers: an AlgorithmPolicyEnum value.
  // Default: algPolicyDefault.
  virtual HRESULT get_AlgorithmPolicy(AlgorithmPolicyEnum* value) = 0;
  virtual HRESULT put_AlgorithmPolicy(AlgorithmPolicyEnum value) = 0;
  // Passphrase of an encrypted PrivateKey. Reads back empty.
  virtual HRESULT get_KeyPassphrase(BSTR* value) = 0;
  virtual HRESULT put_KeyPassphrase(BSTR value) = 0;
  // The host key algorithm the last key exchange chose.
  virtual HRESULT get_HostKeyAlgorithm(BSTR* value) = 0;
  // SHA-256 fingerprint of the server's host key, known from the HostFingerprint event on.
  virtual HRESULT get_HostKeySHA256(BSTR* value) = 0;
  // The key exchange method the last key exchange chose.
  virtual HRESULT get_KexAlgorithm(BSTR* value) = 0;
  // The MAC of the client-to-server direction.
  virtual HRESULT get_MacCS(BSTR* value) = 0;
  // The MAC of the server-to-client direction.
  virtual HRESULT get_MacSC(BSTR* value) = 0;
  // The compression of the client-to-server direction.
  virtual HRESULT get_CompressionCS(BSTR* value) = 0;
  // The compression of the server-to-client direction.
  virtual HRESULT get_CompressionSC(BSTR* value) = 0;
  // How many READ or WRITE requests a transfer keeps outstanding. Default: 1.
  virtual HRESULT get_RequestsInFlight(LONG* value) = 0;
  virtual HRESULT put_RequestsInFlight(LONG value) = 0;
  // Bytes asked for per READ request. Default: 32768.
  virtual HRESULT get_ReadBlockSize(LONG* value) = 0;
  virtual HRESULT put_ReadBlockSize(LONG value) = 0;
  // A known-hosts file the server's key is checked against. Default: empty (no file).
  virtual HRESULT get_KnownHostsFile(BSTR* value) = 0;
  virtual HRESULT put_KnownHostsFile(BSTR value) = 0;
  // What happens with the server's host key: a HostKeyPolicyEnum value. Default: hostKeyEventOnly
  // (the HostFingerprint event decides).
  virtual HRESULT get_HostKeyPolicy(HostKeyPolicyEnum* value) = 0;
  virtual HRESULT put_HostKeyPolicy(HostKeyPolicyEnum value) = 0;
  // The server's host key in known-hosts form, known once connected.
  virtual HRESULT get_HostKey(BSTR* value) = 0;
  // The ciphers offered in both directions, exactly and in this order: comma-separated names as
  // on the wire. Default: empty (Encryption and AlgorithmPolicy choose them). In this and the
  // three lists below, a value starting with "+" appends to the default list of the settings in
  // force when it is set, "-" removes from it and "^" puts first; patterns with "*" and "?" may
  // stand for names; the list that results is stored.
  virtual HRESULT get_CipherList(BSTR* value) = 0;
  virtual HRESULT put_CipherList(BSTR value) = 0;
  // The MACs offered in both directions, exactly and in this order. Default: empty
  // (AlgorithmPolicy chooses them).
  virtual HRESULT get_MacList(BSTR* value) = 0;
  virtual HRESULT put_MacList(BSTR value) = 0;
  // The key exchange methods offered, exactly and in this order. Default: empty
  // (AlgorithmPolicy chooses them).
  virtual HRESULT get_KexList(BSTR* value) = 0;
  virtual HRESULT put_KexList(BSTR value) = 0;
  // The host key algorithms offered, exactly and in this order. Default: empty
  // (AlgorithmPolicy chooses them).
  virtual HRESULT get_HostKeyList(BSTR* value) = 0;
  virtual HRESULT put_HostKeyList(BSTR value) = 0;
  // The extensions the server's SFTP VERSION announced, as name=data pairs separated by ';'
  // ("posix-rename@openssh.com=1;statvfs@openssh.com=2"; data that is not plain text, or holds
  // a ';', is written as 0x and hexadecimal). Empty without a connection.
  virtual HRESULT get_ServerExtensions(BSTR* value) = 0;
  // Uploads are made durable on the server (fsync@openssh.com) before their CLOSE; a failed
  // sync fails the upload. A server without the extension fails every upload with 30095 before
  // anything is sent. Default: False.
  virtual HRESULT get_SyncUploads(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_SyncUploads(VARIANT_BOOL value) = 0;
  // GetFile and PutFile (and the multi-file jobs through them) end by comparing the server's
  // hash of the remote file (check-file-name) with the local file's; a difference fails the
  // transfer with 30096, a server without check-file fails it with 30095 before it starts.
  // Text-mode transfers are not compared. Default: False.
  virtual HRESULT get_VerifyTransfers(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_VerifyTransfers(VARIANT_BOOL value) = 0;
  // Creates the symbolic link LinkPath pointing to TargetPath (SYMLINK; the two paths go in
  // the order the server's software reads them).
  virtual HRESULT CreateSymlink(BSTR LinkPath, BSTR TargetPath) = 0;
  // The target of the symbolic link RemotePath (READLINK), into ListItem.
  virtual HRESULT ReadLink(VARIANT RemotePath) = 0;
  // Renames OldPath to NewPath, replacing an existing NewPath (posix-rename@openssh.com).
  virtual HRESULT PosixRename(BSTR OldPath, BSTR NewPath) = 0;
  // Creates LinkPath as a hard link to the existing TargetPath (hardlink@openssh.com).
  virtual HRESULT CreateHardLink(BSTR LinkPath, BSTR TargetPath) = 0;
  // The file system holding RemotePath (statvfs@openssh.com), into ListItem as "bsize=N
  // frsize=N blocks=N bfree=N bavail=N files=N ffree=N favail=N fsid=N flag=N namemax=N".
  virtual HRESULT StatVfs(VARIANT RemotePath) = 0;
  // The same for the file RemoteOpen holds (fstatvfs@openssh.com).
  virtual HRESULT RemoteStatVfs() = 0;
  // Makes what RemoteWrite wrote to the file RemoteOpen holds durable (fsync@openssh.com).
  virtual HRESULT RemoteSync() = 0;
  // SetAttributes without following a symbolic link: a link's own attributes
  // (lsetstat@openssh.com).
  virtual HRESULT SetLinkAttributes(VARIANT RemotePath, VARIANT Size, VARIANT Uid, VARIANT Gid,
                                    VARIANT Permissions, VARIANT AccessTime,
                                    VARIANT ModificationTime) = 0;
  // The absolute form of RemotePath with "~" and "~user" resolved (expand-path@openssh.com,
  // or home-directory for a path that starts with "~"), into ListItem.
  virtual HRESULT ExpandPath(VARIANT RemotePath) = 0;
  // The names of user and group ids (users-groups-by-id@openssh.com): Uids and Gids are
  // comma-separated numbers; ListItem gets "u1000=alice,g100=users" for the ids with a name.
  virtual HRESULT OwnerNames(BSTR Uids, BSTR Gids) = 0;
  // Copies the remote file SourcePath to TargetPath on the server (copy-data), replacing it.
  virtual HRESULT RemoteCopy(BSTR SourcePath, BSTR TargetPath) = 0;
  // The server's hash of RemotePath (check-file-name, or check-file-handle): Algorithms is a
  // comma-separated choice of md5, sha1, sha224, sha256, sha384, sha512 (default: all, sha256
  // first), BlockSize 0 (default) for one hash of the whole file or at least 256 for one per
  // block. ListItem gets "algorithm:hex", with block hashes separated by commas.
  virtual HRESULT RemoteHash(VARIANT RemotePath, VARIANT Algorithms, VARIANT BlockSize) = 0;
  // The Unix socket of an SSH agent whose keys public-key authentication tries first, in the
  // agent's order, before PrivateKey. Default: empty (no agent).
  virtual HRESULT get_AgentSocket(BSTR* value) = 0;
  virtual HRESULT put_AgentSocket(BSTR value) = 0;
  // OpenSSH certificates ("-cert.pub" lines) for the keys of public-key authentication: each is
  // offered before the key it certifies. Default: empty.
  virtual HRESULT get_Certificate(BSTR* value) = 0;
  virtual HRESULT put_Certificate(BSTR value) = 0;
  // Seconds without a word from the server after which a keepalive request goes out. Default:
  // 0 (none).
  virtual HRESULT get_KeepAliveInterval(LONG* value) = 0;
  virtual HRESULT put_KeepAliveInterval(LONG value) = 0;
  // Keepalive requests left unanswered in a row that end the connection with 30110. Default: 3.
  virtual HRESULT get_KeepAliveCountMax(LONG* value) = 0;
  virtual HRESULT put_KeepAliveCountMax(LONG value) = 0;
  // Authentication methods to try, in this order, comma-separated: publickey, password,
  // keyboard-interactive. Default: empty (Authentication chooses them).
  virtual HRESULT get_AuthMethods(BSTR* value) = 0;
  virtual HRESULT put_AuthMethods(BSTR value) = 0;
  // Password and keyboard-interactive tries under AuthMethods. Default: 3.
  virtual HRESULT get_PasswordPrompts(LONG* value) = 0;
  virtual HRESULT put_PasswordPrompts(LONG value) = 0;
  // Inside LoginChallenge: the method that asks, "password" or "keyboard-interactive".
  virtual HRESULT get_ChallengeMethod(BSTR* value) = 0;
  // Inside LoginChallenge: the name and instruction of the keyboard-interactive round.
  virtual HRESULT get_ChallengeInstruction(BSTR* value) = 0;
  // Inside LoginChallenge: True when the answer may be shown as it is typed.
  virtual HRESULT get_ChallengeEcho(VARIANT_BOOL* value) = 0;
  // Adds a private key tried after PrivateKey, with the pass phrase of an encrypted one.
  virtual HRESULT AddPrivateKey(VARIANT Key, BSTR Passphrase) = 0;
  // Removes the keys AddPrivateKey added.
  virtual HRESULT ClearPrivateKeys() = 0;
  // The error number of the last failure, whole: LastError holds 16 bits, so a server's
  // disconnect code (33000 + reason) reads as a negative number there. 0 after a success.
  virtual HRESULT get_LastErrorNumber(LONG* value) = 0;
  // The description the server's DISCONNECT carried ("Too many authentication failures"), kept
  // until the next Connect; empty when the connection did not end with one.
  virtual HRESULT get_DisconnectDescription(BSTR* value) = 0;
  // The server's own message in its last SFTP error status (error 30018), as it sent it;
  // ServerErrorText holds the component's text for the code. Empty when it sent none.
  virtual HRESULT get_ServerMessage(BSTR* value) = 0;
};

// The component's events, raised late-bound on the sinks of its connection point (DISPIDs in
// bvkSFTPEventDispid; the arguments are those of IbvkSFTPNotify without Owner).
// C dispinterface _IbvkSFTPComEvents

// Implemented by the host; set through the Notification property. Each method has the event's
// arguments preceded by the component that raises it.
struct IbvkSFTPNotify : IDispatch {
  // The end of Connect: ErrorCode 0 for success, else the error number and its ErrorText.
  virtual HRESULT Connected(IbvkSFTPCom* Owner, SHORT ErrorCode, BSTR ErrorText) = 0;
  // The connection closed (after Disconnect, a failure or the server's close).
  virtual HRESULT Disconnected(IbvkSFTPCom* Owner) = 0;
  // State changed; OldState is the previous one, State the new.
  virtual HRESULT StateChange(IbvkSFTPCom* Owner, StatesEnum OldState) = 0;
  // The server's host key fingerprint (MD5, "aa:bb:..."). Set *Accept to VARIANT_FALSE to refuse
  // the key (30033).
  virtual HRESULT HostFingerprint(IbvkSFTPCom* Owner, BSTR Fingerprint, VARIANT_BOOL* Accept) = 0;
  // Bytes moved so far (Position) of Total, while both are below 2 GiB; from there on Progress64
  // carries them instead (a step raises one of the two, never both).
  virtual HRESULT Progress(IbvkSFTPCom* Owner, LONG Position, LONG Total) = 0;
  // A batch of ListDir's long lines, each ending with CR LF, as one reply of the server brought
  // them.
  virtual HRESULT ListItems(IbvkSFTPCom* Owner, BSTR FileInfo) = 0;
  // The end of a method other than Connect: ErrorCode 0 for success, else the error number and its
  // ErrorText.
  virtual HRESULT Done(IbvkSFTPCom* Owner, SHORT ErrorCode, BSTR ErrorText) = 0;
  // The attributes GetAttributes read, for a size below 2 GiB; the times are automation dates.
  virtual HRESULT Attributes(IbvkSFTPCom* Owner, LONG Size, LONG Uid, LONG Gid, LONG Permissions,
                             DATE AccessTime, DATE ModificationTime) = 0;
  // The algorithms chosen at the server's NEWKEYS. Set *Accept to VARIANT_FALSE to refuse them
  // (30033).
  virtual HRESULT CryptoInformation(IbvkSFTPCom* Owner, BSTR Protocol, BSTR RemoteName,
                                    BSTR SCcipher, BSTR CScipher, BSTR Keys,
                                    VARIANT_BOOL* Accept) = 0;
  // Progress with 64-bit positions split in low and high halves, raised instead of Progress
  // when the position or the total is 2 GiB or more.
  virtual HRESULT Progress64(IbvkSFTPCom* Owner, LONG PositionLo, LONG PositionHi, LONG TotalLo,
                             LONG TotalHi) = 0;
  // Attributes with the size split in low and high halves, raised instead of Attributes for a
  // size of 2 GiB or more.
  virtual HRESULT Attributes64(IbvkSFTPCom* Owner, LONG SizeLo, LONG SizeHi, LONG Uid, LONG Gid,
                               LONG Permissions, DATE AccessTime, DATE ModificationTime) = 0;
  // One batch of ListAttributes entries; AddRef Items to keep it beyond the event.
  virtual HRESULT AttributesData(IbvkSFTPCom* Owner, ISftpItems* Items) = 0;
  // A keyboard-interactive or SecurID prompt; store the answer in *Response (a new BSTR; free the
  // old one). The component frees the answer.
  virtual HRESULT LoginChallenge(IbvkSFTPCom* Owner, BSTR Challenge, BSTR* Response) = 0;
  // The next item of a multi-file job; *LocalFile and *RemoteFile may be replaced (free the old
  // BSTR), *Skip set to skip it.
  virtual HRESULT LoopItem(IbvkSFTPCom* Owner, BSTR* LocalFile, BSTR* RemoteFile,
                           DirItemTypes ItemType, VARIANT_BOOL* Skip) = 0;
  // A multi-file job's item failed; set *ErrorCode to 0 to go on with the next item.
  virtual HRESULT LoopError(IbvkSFTPCom* Owner, BSTR LocalFile, BSTR RemoteFile,
                            DirItemTypes ItemType, LONG* ErrorCode, BSTR ErrorText) = 0;
  // The data of a non-blocking RemoteRead.
  virtual HRESULT RemoteData(IbvkSFTPCom* Owner, VARIANT Data) = 0;
};

// One directory entry of ListAttributes.
struct ISftpItem : IDispatch {
  // The entry's name (the default member).
  virtual HRESULT get_Name(BSTR* value) = 0;
  // The server's listing line for the entry.
  virtual HRESULT get_AdditionalName(BSTR* value) = 0;
  // Size, low 32 bits.
  virtual HRESULT get_SizeLo(LONG* value) = 0;
  // Size, high 32 bits.
  virtual HRESULT get_SizeHi(LONG* value) = 0;
  // The permission word (with the type bits).
  virtual HRESULT get_Permissions(LONG* value) = 0;
  // Last access, as an automation date.
  virtual HRESULT get_AccessTime(DATE* value) = 0;
  // Last change, as an automation date.
  virtual HRESULT get_ModificationTime(DATE* value) = 0;
  // Owner number.
  virtual HRESULT get_Uid(LONG* value) = 0;
  // Group number.
  virtual HRESULT get_Gid(LONG* value) = 0;
};

// A batch of directory entries.
struct ISftpItems : IDispatch {
  // Number of items.
  virtual HRESULT get_Count(SHORT* value) = 0;
  // The item at Index, counting from 0 (E_INVALIDARG outside); a reference is added for the caller
  // (the default member).
  virtual HRESULT get_Item(SHORT Index, ISftpItem** value) = 0;
  // An IEnumVARIANT over the items (hidden); it keeps the items alive.
  virtual HRESULT get__NewEnum(IUnknown** value) = 0;
};

#else  // C declarations of the interfaces above

typedef struct IbvkSFTPCom IbvkSFTPCom;
typedef struct IbvkSFTPCom2 IbvkSFTPCom2;
typedef struct IbvkSFTPNotify IbvkSFTPNotify;
typedef struct _IbvkSFTPComEvents _IbvkSFTPComEvents;
typedef struct ISftpItem ISftpItem;
typedef struct ISftpItems ISftpItems;

// BEGIN C INTERFACES
// clang-format off
typedef struct IbvkSFTPComVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IbvkSFTPCom* This, REFIID iid, void** object);
  ULONG (*AddRef)(IbvkSFTPCom* This);
  ULONG (*Release)(IbvkSFTPCom* This);
  // IDispatch
  HRESULT (*GetTypeInfoCount)(IbvkSFTPCom* This, UINT* count);
  HRESULT (*GetTypeInfo)(IbvkSFTPCom* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IbvkSFTPCom* This, REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IbvkSFTPCom* This, DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
  // IbvkSFTPCom
  HRESULT (*get_MyIP)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*put_MyIP)(IbvkSFTPCom* This, BSTR value);
  HRESULT (*get_MyHostname)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*put_MyHostname)(IbvkSFTPCom* This, BSTR value);
  HRESULT (*get_Hostname)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*put_Hostname)(IbvkSFTPCom* This, BSTR value);
  HRESULT (*get_Port)(IbvkSFTPCom* This, LONG* value);
  HRESULT (*put_Port)(IbvkSFTPCom* This, LONG value);
  HRESULT (*get_Version)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*put_Version)(IbvkSFTPCom* This, BSTR value);
  HRESULT (*get_Timeout)(IbvkSFTPCom* This, SHORT* value);
  HRESULT (*put_Timeout)(IbvkSFTPCom* This, SHORT value);
  HRESULT (*get_Blocking)(IbvkSFTPCom* This, VARIANT_BOOL* value);
  HRESULT (*put_Blocking)(IbvkSFTPCom* This, VARIANT_BOOL value);
  HRESULT (*get_Login)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*put_Login)(IbvkSFTPCom* This, BSTR value);
  HRESULT (*get_Password)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*put_Password)(IbvkSFTPCom* This, BSTR value);
  HRESULT (*get_State)(IbvkSFTPCom* This, StatesEnum* value);
  HRESULT (*get_StateText)(IbvkSFTPCom* This, VARIANT State, BSTR* value);
  HRESULT (*get_Encryption)(IbvkSFTPCom* This, EncryptionsEnum* value);
  HRESULT (*put_Encryption)(IbvkSFTPCom* This, EncryptionsEnum value);
  HRESULT (*get_LocalPath)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*put_LocalPath)(IbvkSFTPCom* This, BSTR value);
  HRESULT (*get_RemotePath)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*put_RemotePath)(IbvkSFTPCom* This, BSTR value);
  HRESULT (*get_Resume)(IbvkSFTPCom* This, VARIANT_BOOL* value);
  HRESULT (*put_Resume)(IbvkSFTPCom* This, VARIANT_BOOL value);
  HRESULT (*get_TransferMode)(IbvkSFTPCom* This, TransferModesEnum* value);
  HRESULT (*put_TransferMode)(IbvkSFTPCom* This, TransferModesEnum value);
  HRESULT (*get_ListItem)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*get_Authentication)(IbvkSFTPCom* This, AuthenticationsEnum* value);
  HRESULT (*put_Authentication)(IbvkSFTPCom* This, AuthenticationsEnum value);
  HRESULT (*get_PrivateKey)(IbvkSFTPCom* This, VARIANT* value);
  HRESULT (*put_PrivateKey)(IbvkSFTPCom* This, VARIANT value);
  HRESULT (*get_ErrorText)(IbvkSFTPCom* This, SHORT ErrorNum, BSTR* value);
  HRESULT (*get_LastError)(IbvkSFTPCom* This, SHORT* value);
  HRESULT (*get_BufferSize)(IbvkSFTPCom* This, LONG* value);
  HRESULT (*put_BufferSize)(IbvkSFTPCom* This, LONG value);
  HRESULT (*get_ServerErrorText)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*get_ServerErrorCode)(IbvkSFTPCom* This, SHORT* value);
  HRESULT (*get_Compression)(IbvkSFTPCom* This, SHORT* value);
  HRESULT (*put_Compression)(IbvkSFTPCom* This, SHORT value);
  HRESULT (*get_RemoteIdentification)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*get_Tag)(IbvkSFTPCom* This, VARIANT* value);
  HRESULT (*put_Tag)(IbvkSFTPCom* This, VARIANT value);
  HRESULT (*AppendFile)(IbvkSFTPCom* This, VARIANT LocalFile, VARIANT RemotePath);
  HRESULT (*AppendData)(IbvkSFTPCom* This, BSTR Data, VARIANT RemoteFile);
  HRESULT (*get_ProxyType)(IbvkSFTPCom* This, ProxyTypes* value);
  HRESULT (*put_ProxyType)(IbvkSFTPCom* This, ProxyTypes value);
  HRESULT (*get_ProxyHostname)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*put_ProxyHostname)(IbvkSFTPCom* This, BSTR value);
  HRESULT (*get_ProxyLogin)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*put_ProxyLogin)(IbvkSFTPCom* This, BSTR value);
  HRESULT (*get_ProxyPassword)(IbvkSFTPCom* This, BSTR* value);
  HRESULT (*put_ProxyPassword)(IbvkSFTPCom* This, BSTR value);
  HRESULT (*get_ProxyPort)(IbvkSFTPCom* This, LONG* value);
  HRESULT (*put_ProxyPort)(IbvkSFTPCom* This, LONG value);
  HRESULT (*get_Timezone)(IbvkSFTPCom* This, TimezonesEnum* value);
  HRESULT (*put_Timezone)(IbvkSFTPCom* This, TimezonesEnum value);
  HRESULT (*get_Notification)(IbvkSFTPCom* This, IbvkSFTPNotify** value);
  HRESULT (*putref_Notification)(IbvkSFTPCom* This, IbvkSFTPNotify* value);
  HRESULT (*Connect)(IbvkSFTPCom* This, VARIANT Hostname, VARIANT Port);
  HRESULT (*Disconnect)(IbvkSFTPCom* This);
  HRESULT (*PutFile)(IbvkSFTPCom* This, VARIANT LocalFile, VARIANT RemotePath);
  HRESULT (*GetFile)(IbvkSFTPCom* This, VARIANT LocalFile, VARIANT RemoteFile);
  HRESULT (*MakeDir)(IbvkSFTPCom* This, VARIANT RemotePath);
  HRESULT (*RemoveDir)(IbvkSFTPCom* This, VARIANT RemotePath);
  HRESULT (*Rename)(IbvkSFTPCom* This, BSTR NewRemotePath, VARIANT OldRemotePath);
  HRESULT (*RealPath)(IbvkSFTPCom* This, VARIANT RemotePath);
  HRESULT (*DeleteFile)(IbvkSFTPCom* This, VARIANT RemotePath);
  HRESULT (*ListDir)(IbvkSFTPCom* This, VARIANT RemotePath);
  HRESULT (*ListNames)(IbvkSFTPCom* This, VARIANT RemotePath);
  HRESULT (*ListAttributes)(IbvkSFTPCom* This, VARIANT RemotePath);
  HRESULT (*GetAttributes)(IbvkSFTPCom* This, VARIANT RemotePath, VARIANT_BOOL FollowSymLink);
  HRESULT (*SetAttributes)(IbvkSFTPCom* This, VARIANT RemotePath, VARIANT Size, VARIANT Uid, VARIANT Gid, VARIANT Permissions, VARIANT AccessTime, VARIANT ModificationTime);
  HRESULT (*SetAttributes64)(IbvkSFTPCom* This, VARIANT RemotePath, VARIANT SizeLo, VARIANT SizeHi, VARIANT Uid, VARIANT Gid, VARIANT Permissions, VARIANT AccessTime, VARIANT ModificationTime);
  HRESULT (*PutData)(IbvkSFTPCom* This, BSTR Data, VARIANT RemoteFile);
  HRESULT (*GetData)(IbvkSFTPCom* This, VARIANT RemoteFile);
  HRESULT (*Abort)(IbvkSFTPCom* This);
  HRESULT (*About)(IbvkSFTPCom* This);
  HRESULT (*PutFileAt)(IbvkSFTPCom* This, VARIANT LocalFile, VARIANT RemotePath, LONG RemotePosLo, LONG RemotePosHi);
  HRESULT (*GetFileAt)(IbvkSFTPCom* This, VARIANT LocalPath, VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi, LONG Size);
  HRESULT (*PutDataAt)(IbvkSFTPCom* This, BSTR Data, VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi);
  HRESULT (*GetDataAt)(IbvkSFTPCom* This, VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi, LONG Size);
  HRESULT (*GetFiles)(IbvkSFTPCom* This, VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel);
  HRESULT (*PutFiles)(IbvkSFTPCom* This, VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel);
  HRESULT (*DeleteFiles)(IbvkSFTPCom* This, VARIANT RemotePath, VARIANT MaxLevel);
  HRESULT (*LoopFiles)(IbvkSFTPCom* This, VARIANT RemotePath, VARIANT MaxLevel);
  HRESULT (*get_Language)(IbvkSFTPCom* This, LanguageEnum* value);
  HRESULT (*put_Language)(IbvkSFTPCom* This, LanguageEnum value);
  HRESULT (*get_UseIPv6)(IbvkSFTPCom* This, VARIANT_BOOL* value);
  HRESULT (*put_UseIPv6)(IbvkSFTPCom* This, VARIANT_BOOL value);
  HRESULT (*RemoteOpen)(IbvkSFTPCom* This, BSTR RemoteFile, RemotePermissions Permission);
  HRESULT (*RemoteRead)(IbvkSFTPCom* This, LONG RemotePosLo, LONG RemotePosHi, LONG Count, VARIANT Type, VARIANT* result);
  HRESULT (*RemoteWrite)(IbvkSFTPCom* This, VARIANT Data, LONG RemotePosLo, LONG RemotePosHi);
  HRESULT (*RemoteClose)(IbvkSFTPCom* This);
} IbvkSFTPComVtbl;
struct IbvkSFTPCom {
  const struct IbvkSFTPComVtbl* lpVtbl;
};
#define IbvkSFTPCom_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IbvkSFTPCom_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IbvkSFTPCom_Release(This) ((This)->lpVtbl->Release(This))
#define IbvkSFTPCom_GetTypeInfoCount(This, count) ((This)->lpVtbl->GetTypeInfoCount(This, count))
#define IbvkSFTPCom_GetTypeInfo(This, index, lcid, info) ((This)->lpVtbl->GetTypeInfo(This, index, lcid, info))
#define IbvkSFTPCom_GetIDsOfNames(This, iid, names, count, lcid, ids) ((This)->lpVtbl->GetIDsOfNames(This, iid, names, count, lcid, ids))
#define IbvkSFTPCom_Invoke(This, id, iid, lcid, flags, params, result, exception, argError) ((This)->lpVtbl->Invoke(This, id, iid, lcid, flags, params, result, exception, argError))
#define IbvkSFTPCom_get_MyIP(This, value) ((This)->lpVtbl->get_MyIP(This, value))
#define IbvkSFTPCom_put_MyIP(This, value) ((This)->lpVtbl->put_MyIP(This, value))
#define IbvkSFTPCom_get_MyHostname(This, value) ((This)->lpVtbl->get_MyHostname(This, value))
#define IbvkSFTPCom_put_MyHostname(This, value) ((This)->lpVtbl->put_MyHostname(This, value))
#define IbvkSFTPCom_get_Hostname(This, value) ((This)->lpVtbl->get_Hostname(This, value))
#define IbvkSFTPCom_put_Hostname(This, value) ((This)->lpVtbl->put_Hostname(This, value))
#define IbvkSFTPCom_get_Port(This, value) ((This)->lpVtbl->get_Port(This, value))
#define IbvkSFTPCom_put_Port(This, value) ((This)->lpVtbl->put_Port(This, value))
#define IbvkSFTPCom_get_Version(This, value) ((This)->lpVtbl->get_Version(This, value))
#define IbvkSFTPCom_put_Version(This, value) ((This)->lpVtbl->put_Version(This, value))
#define IbvkSFTPCom_get_Timeout(This, value) ((This)->lpVtbl->get_Timeout(This, value))
#define IbvkSFTPCom_put_Timeout(This, value) ((This)->lpVtbl->put_Timeout(This, value))
#define IbvkSFTPCom_get_Blocking(This, value) ((This)->lpVtbl->get_Blocking(This, value))
#define IbvkSFTPCom_put_Blocking(This, value) ((This)->lpVtbl->put_Blocking(This, value))
#define IbvkSFTPCom_get_Login(This, value) ((This)->lpVtbl->get_Login(This, value))
#define IbvkSFTPCom_put_Login(This, value) ((This)->lpVtbl->put_Login(This, value))
#define IbvkSFTPCom_get_Password(This, value) ((This)->lpVtbl->get_Password(This, value))
#define IbvkSFTPCom_put_Password(This, value) ((This)->lpVtbl->put_Password(This, value))
#define IbvkSFTPCom_get_State(This, value) ((This)->lpVtbl->get_State(This, value))
#define IbvkSFTPCom_get_StateText(This, State, value) ((This)->lpVtbl->get_StateText(This, State, value))
#define IbvkSFTPCom_get_Encryption(This, value) ((This)->lpVtbl->get_Encryption(This, value))
#define IbvkSFTPCom_put_Encryption(This, value) ((This)->lpVtbl->put_Encryption(This, value))
#define IbvkSFTPCom_get_LocalPath(This, value) ((This)->lpVtbl->get_LocalPath(This, value))
#define IbvkSFTPCom_put_LocalPath(This, value) ((This)->lpVtbl->put_LocalPath(This, value))
#define IbvkSFTPCom_get_RemotePath(This, value) ((This)->lpVtbl->get_RemotePath(This, value))
#define IbvkSFTPCom_put_RemotePath(This, value) ((This)->lpVtbl->put_RemotePath(This, value))
#define IbvkSFTPCom_get_Resume(This, value) ((This)->lpVtbl->get_Resume(This, value))
#define IbvkSFTPCom_put_Resume(This, value) ((This)->lpVtbl->put_Resume(This, value))
#define IbvkSFTPCom_get_TransferMode(This, value) ((This)->lpVtbl->get_TransferMode(This, value))
#define IbvkSFTPCom_put_TransferMode(This, value) ((This)->lpVtbl->put_TransferMode(This, value))
#define IbvkSFTPCom_get_ListItem(This, value) ((This)->lpVtbl->get_ListItem(This, value))
#define IbvkSFTPCom_get_Authentication(This, value) ((This)->lpVtbl->get_Authentication(This, value))
#define IbvkSFTPCom_put_Authentication(This, value) ((This)->lpVtbl->put_Authentication(This, value))
#define IbvkSFTPCom_get_PrivateKey(This, value) ((This)->lpVtbl->get_PrivateKey(This, value))
#define IbvkSFTPCom_put_PrivateKey(This, value) ((This)->lpVtbl->put_PrivateKey(This, value))
#define IbvkSFTPCom_get_ErrorText(This, ErrorNum, value) ((This)->lpVtbl->get_ErrorText(This, ErrorNum, value))
#define IbvkSFTPCom_get_LastError(This, value) ((This)->lpVtbl->get_LastError(This, value))
#define IbvkSFTPCom_get_BufferSize(This, value) ((This)->lpVtbl->get_BufferSize(This, value))
#define IbvkSFTPCom_put_BufferSize(This, value) ((This)->lpVtbl->put_BufferSize(This, value))
#define IbvkSFTPCom_get_ServerErrorText(This, value) ((This)->lpVtbl->get_ServerErrorText(This, value))
#define IbvkSFTPCom_get_ServerErrorCode(This, value) ((This)->lpVtbl->get_ServerErrorCode(This, value))
#define IbvkSFTPCom_get_Compression(This, value) ((This)->lpVtbl->get_Compression(This, value))
#define IbvkSFTPCom_put_Compression(This, value) ((This)->lpVtbl->put_Compression(This, value))
#define IbvkSFTPCom_get_RemoteIdentification(This, value) ((This)->lpVtbl->get_RemoteIdentification(This, value))
#define IbvkSFTPCom_get_Tag(This, value) ((This)->lpVtbl->get_Tag(This, value))
#define IbvkSFTPCom_put_Tag(This, value) ((This)->lpVtbl->put_Tag(This, value))
#define IbvkSFTPCom_AppendFile(This, LocalFile, RemotePath) ((This)->lpVtbl->AppendFile(This, LocalFile, RemotePath))
#define IbvkSFTPCom_AppendData(This, Data, RemoteFile) ((This)->lpVtbl->AppendData(This, Data, RemoteFile))
#define IbvkSFTPCom_get_ProxyType(This, value) ((This)->lpVtbl->get_ProxyType(This, value))
#define IbvkSFTPCom_put_ProxyType(This, value) ((This)->lpVtbl->put_ProxyType(This, value))
#define IbvkSFTPCom_get_ProxyHostname(This, value) ((This)->lpVtbl->get_ProxyHostname(This, value))
#define IbvkSFTPCom_put_ProxyHostname(This, value) ((This)->lpVtbl->put_ProxyHostname(This, value))
#define IbvkSFTPCom_get_ProxyLogin(This, value) ((This)->lpVtbl->get_ProxyLogin(This, value))
#define IbvkSFTPCom_put_ProxyLogin(This, value) ((This)->lpVtbl->put_ProxyLogin(This, value))
#define IbvkSFTPCom_get_ProxyPassword(This, value) ((This)->lpVtbl->get_ProxyPassword(This, value))
#define IbvkSFTPCom_put_ProxyPassword(This, value) ((This)->lpVtbl->put_ProxyPassword(This, value))
#define IbvkSFTPCom_get_ProxyPort(This, value) ((This)->lpVtbl->get_ProxyPort(This, value))
#define IbvkSFTPCom_put_ProxyPort(This, value) ((This)->lpVtbl->put_ProxyPort(This, value))
#define IbvkSFTPCom_get_Timezone(This, value) ((This)->lpVtbl->get_Timezone(This, value))
#define IbvkSFTPCom_put_Timezone(This, value) ((This)->lpVtbl->put_Timezone(This, value))
#define IbvkSFTPCom_get_Notification(This, value) ((This)->lpVtbl->get_Notification(This, value))
#define IbvkSFTPCom_putref_Notification(This, value) ((This)->lpVtbl->putref_Notification(This, value))
#define IbvkSFTPCom_Connect(This, Hostname, Port) ((This)->lpVtbl->Connect(This, Hostname, Port))
#define IbvkSFTPCom_Disconnect(This) ((This)->lpVtbl->Disconnect(This))
#define IbvkSFTPCom_PutFile(This, LocalFile, RemotePath) ((This)->lpVtbl->PutFile(This, LocalFile, RemotePath))
#define IbvkSFTPCom_GetFile(This, LocalFile, RemoteFile) ((This)->lpVtbl->GetFile(This, LocalFile, RemoteFile))
#define IbvkSFTPCom_MakeDir(This, RemotePath) ((This)->lpVtbl->MakeDir(This, RemotePath))
#define IbvkSFTPCom_RemoveDir(This, RemotePath) ((This)->lpVtbl->RemoveDir(This, RemotePath))
#define IbvkSFTPCom_Rename(This, NewRemotePath, OldRemotePath) ((This)->lpVtbl->Rename(This, NewRemotePath, OldRemotePath))
#define IbvkSFTPCom_RealPath(This, RemotePath) ((This)->lpVtbl->RealPath(This, RemotePath))
#define IbvkSFTPCom_DeleteFile(This, RemotePath) ((This)->lpVtbl->DeleteFile(This, RemotePath))
#define IbvkSFTPCom_ListDir(This, RemotePath) ((This)->lpVtbl->ListDir(This, RemotePath))
#define IbvkSFTPCom_ListNames(This, RemotePath) ((This)->lpVtbl->ListNames(This, RemotePath))
#define IbvkSFTPCom_ListAttributes(This, RemotePath) ((This)->lpVtbl->ListAttributes(This, RemotePath))
#define IbvkSFTPCom_GetAttributes(This, RemotePath, FollowSymLink) ((This)->lpVtbl->GetAttributes(This, RemotePath, FollowSymLink))
#define IbvkSFTPCom_SetAttributes(This, RemotePath, Size, Uid, Gid, Permissions, AccessTime, ModificationTime) ((This)->lpVtbl->SetAttributes(This, RemotePath, Size, Uid, Gid, Permissions, AccessTime, ModificationTime))
#define IbvkSFTPCom_SetAttributes64(This, RemotePath, SizeLo, SizeHi, Uid, Gid, Permissions, AccessTime, ModificationTime) ((This)->lpVtbl->SetAttributes64(This, RemotePath, SizeLo, SizeHi, Uid, Gid, Permissions, AccessTime, ModificationTime))
#define IbvkSFTPCom_PutData(This, Data, RemoteFile) ((This)->lpVtbl->PutData(This, Data, RemoteFile))
#define IbvkSFTPCom_GetData(This, RemoteFile) ((This)->lpVtbl->GetData(This, RemoteFile))
#define IbvkSFTPCom_Abort(This) ((This)->lpVtbl->Abort(This))
#define IbvkSFTPCom_About(This) ((This)->lpVtbl->About(This))
#define IbvkSFTPCom_PutFileAt(This, LocalFile, RemotePath, RemotePosLo, RemotePosHi) ((This)->lpVtbl->PutFileAt(This, LocalFile, RemotePath, RemotePosLo, RemotePosHi))
#define IbvkSFTPCom_GetFileAt(This, LocalPath, RemoteFile, RemotePosLo, RemotePosHi, Size) ((This)->lpVtbl->GetFileAt(This, LocalPath, RemoteFile, RemotePosLo, RemotePosHi, Size))
#define IbvkSFTPCom_PutDataAt(This, Data, RemoteFile, RemotePosLo, RemotePosHi) ((This)->lpVtbl->PutDataAt(This, Data, RemoteFile, RemotePosLo, RemotePosHi))
#define IbvkSFTPCom_GetDataAt(This, RemoteFile, RemotePosLo, RemotePosHi, Size) ((This)->lpVtbl->GetDataAt(This, RemoteFile, RemotePosLo, RemotePosHi, Size))
#define IbvkSFTPCom_GetFiles(This, LocalPath, RemotePath, MaxLevel) ((This)->lpVtbl->GetFiles(This, LocalPath, RemotePath, MaxLevel))
#define IbvkSFTPCom_PutFiles(This, LocalPath, RemotePath, MaxLevel) ((This)->lpVtbl->PutFiles(This, LocalPath, RemotePath, MaxLevel))
#define IbvkSFTPCom_DeleteFiles(This, RemotePath, MaxLevel) ((This)->lpVtbl->DeleteFiles(This, RemotePath, MaxLevel))
#define IbvkSFTPCom_LoopFiles(This, RemotePath, MaxLevel) ((This)->lpVtbl->LoopFiles(This, RemotePath, MaxLevel))
#define IbvkSFTPCom_get_Language(This, value) ((This)->lpVtbl->get_Language(This, value))
#define IbvkSFTPCom_put_Language(This, value) ((This)->lpVtbl->put_Language(This, value))
#define IbvkSFTPCom_get_UseIPv6(This, value) ((This)->lpVtbl->get_UseIPv6(This, value))
#define IbvkSFTPCom_put_UseIPv6(This, value) ((This)->lpVtbl->put_UseIPv6(This, value))
#define IbvkSFTPCom_RemoteOpen(This, RemoteFile, Permission) ((This)->lpVtbl->RemoteOpen(This, RemoteFile, Permission))
#define IbvkSFTPCom_RemoteRead(This, RemotePosLo, RemotePosHi, Count, Type, result) ((This)->lpVtbl->RemoteRead(This, RemotePosLo, RemotePosHi, Count, Type, result))
#define IbvkSFTPCom_RemoteWrite(This, Data, RemotePosLo, RemotePosHi) ((This)->lpVtbl->RemoteWrite(This, Data, RemotePosLo, RemotePosHi))
#define IbvkSFTPCom_RemoteClose(This) ((This)->lpVtbl->RemoteClose(This))

typedef struct IbvkSFTPCom2Vtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IbvkSFTPCom2* This, REFIID iid, void** object);
  ULONG (*AddRef)(IbvkSFTPCom2* This);
  ULONG (*Release)(IbvkSFTPCom2* This);
  // IDispatch
  HRESULT (*GetTypeInfoCount)(IbvkSFTPCom2* This, UINT* count);
  HRESULT (*GetTypeInfo)(IbvkSFTPCom2* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IbvkSFTPCom2* This, REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IbvkSFTPCom2* This, DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
  // IbvkSFTPCom
  HRESULT (*get_MyIP)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_MyIP)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_MyHostname)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_MyHostname)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_Hostname)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_Hostname)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_Port)(IbvkSFTPCom2* This, LONG* value);
  HRESULT (*put_Port)(IbvkSFTPCom2* This, LONG value);
  HRESULT (*get_Version)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_Version)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_Timeout)(IbvkSFTPCom2* This, SHORT* value);
  HRESULT (*put_Timeout)(IbvkSFTPCom2* This, SHORT value);
  HRESULT (*get_Blocking)(IbvkSFTPCom2* This, VARIANT_BOOL* value);
  HRESULT (*put_Blocking)(IbvkSFTPCom2* This, VARIANT_BOOL value);
  HRESULT (*get_Login)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_Login)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_Password)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_Password)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_State)(IbvkSFTPCom2* This, StatesEnum* value);
  HRESULT (*get_StateText)(IbvkSFTPCom2* This, VARIANT State, BSTR* value);
  HRESULT (*get_Encryption)(IbvkSFTPCom2* This, EncryptionsEnum* value);
  HRESULT (*put_Encryption)(IbvkSFTPCom2* This, EncryptionsEnum value);
  HRESULT (*get_LocalPath)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_LocalPath)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_RemotePath)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_RemotePath)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_Resume)(IbvkSFTPCom2* This, VARIANT_BOOL* value);
  HRESULT (*put_Resume)(IbvkSFTPCom2* This, VARIANT_BOOL value);
  HRESULT (*get_TransferMode)(IbvkSFTPCom2* This, TransferModesEnum* value);
  HRESULT (*put_TransferMode)(IbvkSFTPCom2* This, TransferModesEnum value);
  HRESULT (*get_ListItem)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_Authentication)(IbvkSFTPCom2* This, AuthenticationsEnum* value);
  HRESULT (*put_Authentication)(IbvkSFTPCom2* This, AuthenticationsEnum value);
  HRESULT (*get_PrivateKey)(IbvkSFTPCom2* This, VARIANT* value);
  HRESULT (*put_PrivateKey)(IbvkSFTPCom2* This, VARIANT value);
  HRESULT (*get_ErrorText)(IbvkSFTPCom2* This, SHORT ErrorNum, BSTR* value);
  HRESULT (*get_LastError)(IbvkSFTPCom2* This, SHORT* value);
  HRESULT (*get_BufferSize)(IbvkSFTPCom2* This, LONG* value);
  HRESULT (*put_BufferSize)(IbvkSFTPCom2* This, LONG value);
  HRESULT (*get_ServerErrorText)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_ServerErrorCode)(IbvkSFTPCom2* This, SHORT* value);
  HRESULT (*get_Compression)(IbvkSFTPCom2* This, SHORT* value);
  HRESULT (*put_Compression)(IbvkSFTPCom2* This, SHORT value);
  HRESULT (*get_RemoteIdentification)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_Tag)(IbvkSFTPCom2* This, VARIANT* value);
  HRESULT (*put_Tag)(IbvkSFTPCom2* This, VARIANT value);
  HRESULT (*AppendFile)(IbvkSFTPCom2* This, VARIANT LocalFile, VARIANT RemotePath);
  HRESULT (*AppendData)(IbvkSFTPCom2* This, BSTR Data, VARIANT RemoteFile);
  HRESULT (*get_ProxyType)(IbvkSFTPCom2* This, ProxyTypes* value);
  HRESULT (*put_ProxyType)(IbvkSFTPCom2* This, ProxyTypes value);
  HRESULT (*get_ProxyHostname)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_ProxyHostname)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_ProxyLogin)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_ProxyLogin)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_ProxyPassword)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_ProxyPassword)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_ProxyPort)(IbvkSFTPCom2* This, LONG* value);
  HRESULT (*put_ProxyPort)(IbvkSFTPCom2* This, LONG value);
  HRESULT (*get_Timezone)(IbvkSFTPCom2* This, TimezonesEnum* value);
  HRESULT (*put_Timezone)(IbvkSFTPCom2* This, TimezonesEnum value);
  HRESULT (*get_Notification)(IbvkSFTPCom2* This, IbvkSFTPNotify** value);
  HRESULT (*putref_Notification)(IbvkSFTPCom2* This, IbvkSFTPNotify* value);
  HRESULT (*Connect)(IbvkSFTPCom2* This, VARIANT Hostname, VARIANT Port);
  HRESULT (*Disconnect)(IbvkSFTPCom2* This);
  HRESULT (*PutFile)(IbvkSFTPCom2* This, VARIANT LocalFile, VARIANT RemotePath);
  HRESULT (*GetFile)(IbvkSFTPCom2* This, VARIANT LocalFile, VARIANT RemoteFile);
  HRESULT (*MakeDir)(IbvkSFTPCom2* This, VARIANT RemotePath);
  HRESULT (*RemoveDir)(IbvkSFTPCom2* This, VARIANT RemotePath);
  HRESULT (*Rename)(IbvkSFTPCom2* This, BSTR NewRemotePath, VARIANT OldRemotePath);
  HRESULT (*RealPath)(IbvkSFTPCom2* This, VARIANT RemotePath);
  HRESULT (*DeleteFile)(IbvkSFTPCom2* This, VARIANT RemotePath);
  HRESULT (*ListDir)(IbvkSFTPCom2* This, VARIANT RemotePath);
  HRESULT (*ListNames)(IbvkSFTPCom2* This, VARIANT RemotePath);
  HRESULT (*ListAttributes)(IbvkSFTPCom2* This, VARIANT RemotePath);
  HRESULT (*GetAttributes)(IbvkSFTPCom2* This, VARIANT RemotePath, VARIANT_BOOL FollowSymLink);
  HRESULT (*SetAttributes)(IbvkSFTPCom2* This, VARIANT RemotePath, VARIANT Size, VARIANT Uid, VARIANT Gid, VARIANT Permissions, VARIANT AccessTime, VARIANT ModificationTime);
  HRESULT (*SetAttributes64)(IbvkSFTPCom2* This, VARIANT RemotePath, VARIANT SizeLo, VARIANT SizeHi, VARIANT Uid, VARIANT Gid, VARIANT Permissions, VARIANT AccessTime, VARIANT ModificationTime);
  HRESULT (*PutData)(IbvkSFTPCom2* This, BSTR Data, VARIANT RemoteFile);
  HRESULT (*GetData)(IbvkSFTPCom2* This, VARIANT RemoteFile);
  HRESULT (*Abort)(IbvkSFTPCom2* This);
  HRESULT (*About)(IbvkSFTPCom2* This);
  HRESULT (*PutFileAt)(IbvkSFTPCom2* This, VARIANT LocalFile, VARIANT RemotePath, LONG RemotePosLo, LONG RemotePosHi);
  HRESULT (*GetFileAt)(IbvkSFTPCom2* This, VARIANT LocalPath, VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi, LONG Size);
  HRESULT (*PutDataAt)(IbvkSFTPCom2* This, BSTR Data, VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi);
  HRESULT (*GetDataAt)(IbvkSFTPCom2* This, VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi, LONG Size);
  HRESULT (*GetFiles)(IbvkSFTPCom2* This, VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel);
  HRESULT (*PutFiles)(IbvkSFTPCom2* This, VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel);
  HRESULT (*DeleteFiles)(IbvkSFTPCom2* This, VARIANT RemotePath, VARIANT MaxLevel);
  HRESULT (*LoopFiles)(IbvkSFTPCom2* This, VARIANT RemotePath, VARIANT MaxLevel);
  HRESULT (*get_Language)(IbvkSFTPCom2* This, LanguageEnum* value);
  HRESULT (*put_Language)(IbvkSFTPCom2* This, LanguageEnum value);
  HRESULT (*get_UseIPv6)(IbvkSFTPCom2* This, VARIANT_BOOL* value);
  HRESULT (*put_UseIPv6)(IbvkSFTPCom2* This, VARIANT_BOOL value);
  HRESULT (*RemoteOpen)(IbvkSFTPCom2* This, BSTR RemoteFile, RemotePermissions Permission);
  HRESULT (*RemoteRead)(IbvkSFTPCom2* This, LONG RemotePosLo, LONG RemotePosHi, LONG Count, VARIANT Type, VARIANT* result);
  HRESULT (*RemoteWrite)(IbvkSFTPCom2* This, VARIANT Data, LONG RemotePosLo, LONG RemotePosHi);
  HRESULT (*RemoteClose)(IbvkSFTPCom2* This);
  // IbvkSFTPCom2
  HRESULT (*get_AlgorithmPolicy)(IbvkSFTPCom2* This, AlgorithmPolicyEnum* value);
  HRESULT (*put_AlgorithmPolicy)(IbvkSFTPCom2* This, AlgorithmPolicyEnum value);
  HRESULT (*get_KeyPassphrase)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_KeyPassphrase)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_HostKeyAlgorithm)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_HostKeySHA256)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_KexAlgorithm)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_MacCS)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_MacSC)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_CompressionCS)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_CompressionSC)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_RequestsInFlight)(IbvkSFTPCom2* This, LONG* value);
  HRESULT (*put_RequestsInFlight)(IbvkSFTPCom2* This, LONG value);
  HRESULT (*get_ReadBlockSize)(IbvkSFTPCom2* This, LONG* value);
  HRESULT (*put_ReadBlockSize)(IbvkSFTPCom2* This, LONG value);
  HRESULT (*get_KnownHostsFile)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_KnownHostsFile)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_HostKeyPolicy)(IbvkSFTPCom2* This, HostKeyPolicyEnum* value);
  HRESULT (*put_HostKeyPolicy)(IbvkSFTPCom2* This, HostKeyPolicyEnum value);
  HRESULT (*get_HostKey)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_CipherList)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_CipherList)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_MacList)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_MacList)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_KexList)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_KexList)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_HostKeyList)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_HostKeyList)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_ServerExtensions)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_SyncUploads)(IbvkSFTPCom2* This, VARIANT_BOOL* value);
  HRESULT (*put_SyncUploads)(IbvkSFTPCom2* This, VARIANT_BOOL value);
  HRESULT (*get_VerifyTransfers)(IbvkSFTPCom2* This, VARIANT_BOOL* value);
  HRESULT (*put_VerifyTransfers)(IbvkSFTPCom2* This, VARIANT_BOOL value);
  HRESULT (*CreateSymlink)(IbvkSFTPCom2* This, BSTR LinkPath, BSTR TargetPath);
  HRESULT (*ReadLink)(IbvkSFTPCom2* This, VARIANT RemotePath);
  HRESULT (*PosixRename)(IbvkSFTPCom2* This, BSTR OldPath, BSTR NewPath);
  HRESULT (*CreateHardLink)(IbvkSFTPCom2* This, BSTR LinkPath, BSTR TargetPath);
  HRESULT (*StatVfs)(IbvkSFTPCom2* This, VARIANT RemotePath);
  HRESULT (*RemoteStatVfs)(IbvkSFTPCom2* This);
  HRESULT (*RemoteSync)(IbvkSFTPCom2* This);
  HRESULT (*SetLinkAttributes)(IbvkSFTPCom2* This, VARIANT RemotePath, VARIANT Size, VARIANT Uid, VARIANT Gid, VARIANT Permissions, VARIANT AccessTime, VARIANT ModificationTime);
  HRESULT (*ExpandPath)(IbvkSFTPCom2* This, VARIANT RemotePath);
  HRESULT (*OwnerNames)(IbvkSFTPCom2* This, BSTR Uids, BSTR Gids);
  HRESULT (*RemoteCopy)(IbvkSFTPCom2* This, BSTR SourcePath, BSTR TargetPath);
  HRESULT (*RemoteHash)(IbvkSFTPCom2* This, VARIANT RemotePath, VARIANT Algorithms, VARIANT BlockSize);
  HRESULT (*get_AgentSocket)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_AgentSocket)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_Certificate)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_Certificate)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_KeepAliveInterval)(IbvkSFTPCom2* This, LONG* value);
  HRESULT (*put_KeepAliveInterval)(IbvkSFTPCom2* This, LONG value);
  HRESULT (*get_KeepAliveCountMax)(IbvkSFTPCom2* This, LONG* value);
  HRESULT (*put_KeepAliveCountMax)(IbvkSFTPCom2* This, LONG value);
  HRESULT (*get_AuthMethods)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*put_AuthMethods)(IbvkSFTPCom2* This, BSTR value);
  HRESULT (*get_PasswordPrompts)(IbvkSFTPCom2* This, LONG* value);
  HRESULT (*put_PasswordPrompts)(IbvkSFTPCom2* This, LONG value);
  HRESULT (*get_ChallengeMethod)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_ChallengeInstruction)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_ChallengeEcho)(IbvkSFTPCom2* This, VARIANT_BOOL* value);
  HRESULT (*AddPrivateKey)(IbvkSFTPCom2* This, VARIANT Key, BSTR Passphrase);
  HRESULT (*ClearPrivateKeys)(IbvkSFTPCom2* This);
  HRESULT (*get_LastErrorNumber)(IbvkSFTPCom2* This, LONG* value);
  HRESULT (*get_DisconnectDescription)(IbvkSFTPCom2* This, BSTR* value);
  HRESULT (*get_ServerMessage)(IbvkSFTPCom2* This, BSTR* value);
} IbvkSFTPCom2Vtbl;
struct IbvkSFTPCom2 {
  const struct IbvkSFTPCom2Vtbl* lpVtbl;
};
#define IbvkSFTPCom2_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IbvkSFTPCom2_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IbvkSFTPCom2_Release(This) ((This)->lpVtbl->Release(This))
#define IbvkSFTPCom2_GetTypeInfoCount(This, count) ((This)->lpVtbl->GetTypeInfoCount(This, count))
#define IbvkSFTPCom2_GetTypeInfo(This, index, lcid, info) ((This)->lpVtbl->GetTypeInfo(This, index, lcid, info))
#define IbvkSFTPCom2_GetIDsOfNames(This, iid, names, count, lcid, ids) ((This)->lpVtbl->GetIDsOfNames(This, iid, names, count, lcid, ids))
#define IbvkSFTPCom2_Invoke(This, id, iid, lcid, flags, params, result, exception, argError) ((This)->lpVtbl->Invoke(This, id, iid, lcid, flags, params, result, exception, argError))
#define IbvkSFTPCom2_get_MyIP(This, value) ((This)->lpVtbl->get_MyIP(This, value))
#define IbvkSFTPCom2_put_MyIP(This, value) ((This)->lpVtbl->put_MyIP(This, value))
#define IbvkSFTPCom2_get_MyHostname(This, value) ((This)->lpVtbl->get_MyHostname(This, value))
#define IbvkSFTPCom2_put_MyHostname(This, value) ((This)->lpVtbl->put_MyHostname(This, value))
#define IbvkSFTPCom2_get_Hostname(This, value) ((This)->lpVtbl->get_Hostname(This, value))
#define IbvkSFTPCom2_put_Hostname(This, value) ((This)->lpVtbl->put_Hostname(This, value))
#define IbvkSFTPCom2_get_Port(This, value) ((This)->lpVtbl->get_Port(This, value))
#define IbvkSFTPCom2_put_Port(This, value) ((This)->lpVtbl->put_Port(This, value))
#define IbvkSFTPCom2_get_Version(This, value) ((This)->lpVtbl->get_Version(This, value))
#define IbvkSFTPCom2_put_Version(This, value) ((This)->lpVtbl->put_Version(This, value))
#define IbvkSFTPCom2_get_Timeout(This, value) ((This)->lpVtbl->get_Timeout(This, value))
#define IbvkSFTPCom2_put_Timeout(This, value) ((This)->lpVtbl->put_Timeout(This, value))
#define IbvkSFTPCom2_get_Blocking(This, value) ((This)->lpVtbl->get_Blocking(This, value))
#define IbvkSFTPCom2_put_Blocking(This, value) ((This)->lpVtbl->put_Blocking(This, value))
#define IbvkSFTPCom2_get_Login(This, value) ((This)->lpVtbl->get_Login(This, value))
#define IbvkSFTPCom2_put_Login(This, value) ((This)->lpVtbl->put_Login(This, value))
#define IbvkSFTPCom2_get_Password(This, value) ((This)->lpVtbl->get_Password(This, value))
#define IbvkSFTPCom2_put_Password(This, value) ((This)->lpVtbl->put_Password(This, value))
#define IbvkSFTPCom2_get_State(This, value) ((This)->lpVtbl->get_State(This, value))
#define IbvkSFTPCom2_get_StateText(This, State, value) ((This)->lpVtbl->get_StateText(This, State, value))
#define IbvkSFTPCom2_get_Encryption(This, value) ((This)->lpVtbl->get_Encryption(This, value))
#define IbvkSFTPCom2_put_Encryption(This, value) ((This)->lpVtbl->put_Encryption(This, value))
#define IbvkSFTPCom2_get_LocalPath(This, value) ((This)->lpVtbl->get_LocalPath(This, value))
#define IbvkSFTPCom2_put_LocalPath(This, value) ((This)->lpVtbl->put_LocalPath(This, value))
#define IbvkSFTPCom2_get_RemotePath(This, value) ((This)->lpVtbl->get_RemotePath(This, value))
#define IbvkSFTPCom2_put_RemotePath(This, value) ((This)->lpVtbl->put_RemotePath(This, value))
#define IbvkSFTPCom2_get_Resume(This, value) ((This)->lpVtbl->get_Resume(This, value))
#define IbvkSFTPCom2_put_Resume(This, value) ((This)->lpVtbl->put_Resume(This, value))
#define IbvkSFTPCom2_get_TransferMode(This, value) ((This)->lpVtbl->get_TransferMode(This, value))
#define IbvkSFTPCom2_put_TransferMode(This, value) ((This)->lpVtbl->put_TransferMode(This, value))
#define IbvkSFTPCom2_get_ListItem(This, value) ((This)->lpVtbl->get_ListItem(This, value))
#define IbvkSFTPCom2_get_Authentication(This, value) ((This)->lpVtbl->get_Authentication(This, value))
#define IbvkSFTPCom2_put_Authentication(This, value) ((This)->lpVtbl->put_Authentication(This, value))
#define IbvkSFTPCom2_get_PrivateKey(This, value) ((This)->lpVtbl->get_PrivateKey(This, value))
#define IbvkSFTPCom2_put_PrivateKey(This, value) ((This)->lpVtbl->put_PrivateKey(This, value))
#define IbvkSFTPCom2_get_ErrorText(This, ErrorNum, value) ((This)->lpVtbl->get_ErrorText(This, ErrorNum, value))
#define IbvkSFTPCom2_get_LastError(This, value) ((This)->lpVtbl->get_LastError(This, value))
#define IbvkSFTPCom2_get_BufferSize(This, value) ((This)->lpVtbl->get_BufferSize(This, value))
#define IbvkSFTPCom2_put_BufferSize(This, value) ((This)->lpVtbl->put_BufferSize(This, value))
#define IbvkSFTPCom2_get_ServerErrorText(This, value) ((This)->lpVtbl->get_ServerErrorText(This, value))
#define IbvkSFTPCom2_get_ServerErrorCode(This, value) ((This)->lpVtbl->get_ServerErrorCode(This, value))
#define IbvkSFTPCom2_get_Compression(This, value) ((This)->lpVtbl->get_Compression(This, value))
#define IbvkSFTPCom2_put_Compression(This, value) ((This)->lpVtbl->put_Compression(This, value))
#define IbvkSFTPCom2_get_RemoteIdentification(This, value) ((This)->lpVtbl->get_RemoteIdentification(This, value))
#define IbvkSFTPCom2_get_Tag(This, value) ((This)->lpVtbl->get_Tag(This, value))
#define IbvkSFTPCom2_put_Tag(This, value) ((This)->lpVtbl->put_Tag(This, value))
#define IbvkSFTPCom2_AppendFile(This, LocalFile, RemotePath) ((This)->lpVtbl->AppendFile(This, LocalFile, RemotePath))
#define IbvkSFTPCom2_AppendData(This, Data, RemoteFile) ((This)->lpVtbl->AppendData(This, Data, RemoteFile))
#define IbvkSFTPCom2_get_ProxyType(This, value) ((This)->lpVtbl->get_ProxyType(This, value))
#define IbvkSFTPCom2_put_ProxyType(This, value) ((This)->lpVtbl->put_ProxyType(This, value))
#define IbvkSFTPCom2_get_ProxyHostname(This, value) ((This)->lpVtbl->get_ProxyHostname(This, value))
#define IbvkSFTPCom2_put_ProxyHostname(This, value) ((This)->lpVtbl->put_ProxyHostname(This, value))
#define IbvkSFTPCom2_get_ProxyLogin(This, value) ((This)->lpVtbl->get_ProxyLogin(This, value))
#define IbvkSFTPCom2_put_ProxyLogin(This, value) ((This)->lpVtbl->put_ProxyLogin(This, value))
#define IbvkSFTPCom2_get_ProxyPassword(This, value) ((This)->lpVtbl->get_ProxyPassword(This, value))
#define IbvkSFTPCom2_put_ProxyPassword(This, value) ((This)->lpVtbl->put_ProxyPassword(This, value))
#define IbvkSFTPCom2_get_ProxyPort(This, value) ((This)->lpVtbl->get_ProxyPort(This, value))
#define IbvkSFTPCom2_put_ProxyPort(This, value) ((This)->lpVtbl->put_ProxyPort(This, value))
#define IbvkSFTPCom2_get_Timezone(This, value) ((This)->lpVtbl->get_Timezone(This, value))
#define IbvkSFTPCom2_put_Timezone(This, value) ((This)->lpVtbl->put_Timezone(This, value))
#define IbvkSFTPCom2_get_Notification(This, value) ((This)->lpVtbl->get_Notification(This, value))
#define IbvkSFTPCom2_putref_Notification(This, value) ((This)->lpVtbl->putref_Notification(This, value))
#define IbvkSFTPCom2_Connect(This, Hostname, Port) ((This)->lpVtbl->Connect(This, Hostname, Port))
#define IbvkSFTPCom2_Disconnect(This) ((This)->lpVtbl->Disconnect(This))
#define IbvkSFTPCom2_PutFile(This, LocalFile, RemotePath) ((This)->lpVtbl->PutFile(This, LocalFile, RemotePath))
#define IbvkSFTPCom2_GetFile(This, LocalFile, RemoteFile) ((This)->lpVtbl->GetFile(This, LocalFile, RemoteFile))
#define IbvkSFTPCom2_MakeDir(This, RemotePath) ((This)->lpVtbl->MakeDir(This, RemotePath))
#define IbvkSFTPCom2_RemoveDir(This, RemotePath) ((This)->lpVtbl->RemoveDir(This, RemotePath))
#define IbvkSFTPCom2_Rename(This, NewRemotePath, OldRemotePath) ((This)->lpVtbl->Rename(This, NewRemotePath, OldRemotePath))
#define IbvkSFTPCom2_RealPath(This, RemotePath) ((This)->lpVtbl->RealPath(This, RemotePath))
#define IbvkSFTPCom2_DeleteFile(This, RemotePath) ((This)->lpVtbl->DeleteFile(This, RemotePath))
#define IbvkSFTPCom2_ListDir(This, RemotePath) ((This)->lpVtbl->ListDir(This, RemotePath))
#define IbvkSFTPCom2_ListNames(This, RemotePath) ((This)->lpVtbl->ListNames(This, RemotePath))
#define IbvkSFTPCom2_ListAttributes(This, RemotePath) ((This)->lpVtbl->ListAttributes(This, RemotePath))
#define IbvkSFTPCom2_GetAttributes(This, RemotePath, FollowSymLink) ((This)->lpVtbl->GetAttributes(This, RemotePath, FollowSymLink))
#define IbvkSFTPCom2_SetAttributes(This, RemotePath, Size, Uid, Gid, Permissions, AccessTime, ModificationTime) ((This)->lpVtbl->SetAttributes(This, RemotePath, Size, Uid, Gid, Permissions, AccessTime, ModificationTime))
#define IbvkSFTPCom2_SetAttributes64(This, RemotePath, SizeLo, SizeHi, Uid, Gid, Permissions, AccessTime, ModificationTime) ((This)->lpVtbl->SetAttributes64(This, RemotePath, SizeLo, SizeHi, Uid, Gid, Permissions, AccessTime, ModificationTime))
#define IbvkSFTPCom2_PutData(This, Data, RemoteFile) ((This)->lpVtbl->PutData(This, Data, RemoteFile))
#define IbvkSFTPCom2_GetData(This, RemoteFile) ((This)->lpVtbl->GetData(This, RemoteFile))
#define IbvkSFTPCom2_Abort(This) ((This)->lpVtbl->Abort(This))
#define IbvkSFTPCom2_About(This) ((This)->lpVtbl->About(This))
#define IbvkSFTPCom2_PutFileAt(This, LocalFile, RemotePath, RemotePosLo, RemotePosHi) ((This)->lpVtbl->PutFileAt(This, LocalFile, RemotePath, RemotePosLo, RemotePosHi))
#define IbvkSFTPCom2_GetFileAt(This, LocalPath, RemoteFile, RemotePosLo, RemotePosHi, Size) ((This)->lpVtbl->GetFileAt(This, LocalPath, RemoteFile, RemotePosLo, RemotePosHi, Size))
#define IbvkSFTPCom2_PutDataAt(This, Data, RemoteFile, RemotePosLo, RemotePosHi) ((This)->lpVtbl->PutDataAt(This, Data, RemoteFile, RemotePosLo, RemotePosHi))
#define IbvkSFTPCom2_GetDataAt(This, RemoteFile, RemotePosLo, RemotePosHi, Size) ((This)->lpVtbl->GetDataAt(This, RemoteFile, RemotePosLo, RemotePosHi, Size))
#define IbvkSFTPCom2_GetFiles(This, LocalPath, RemotePath, MaxLevel) ((This)->lpVtbl->GetFiles(This, LocalPath, RemotePath, MaxLevel))
#define IbvkSFTPCom2_PutFiles(This, LocalPath, RemotePath, MaxLevel) ((This)->lpVtbl->PutFiles(This, LocalPath, RemotePath, MaxLevel))
#define IbvkSFTPCom2_DeleteFiles(This, RemotePath, MaxLevel) ((This)->lpVtbl->DeleteFiles(This, RemotePath, MaxLevel))
#define IbvkSFTPCom2_LoopFiles(This, RemotePath, MaxLevel) ((This)->lpVtbl->LoopFiles(This, RemotePath, MaxLevel))
#define IbvkSFTPCom2_get_Language(This, value) ((This)->lpVtbl->get_Language(This, value))
#define IbvkSFTPCom2_put_Language(This, value) ((This)->lpVtbl->put_Language(This, value))
#define IbvkSFTPCom2_get_UseIPv6(This, value) ((This)->lpVtbl->get_UseIPv6(This, value))
#define IbvkSFTPCom2_put_UseIPv6(This, value) ((This)->lpVtbl->put_UseIPv6(This, value))
#define IbvkSFTPCom2_RemoteOpen(This, RemoteFile, Permission) ((This)->lpVtbl->RemoteOpen(This, RemoteFile, Permission))
#define IbvkSFTPCom2_RemoteRead(This, RemotePosLo, RemotePosHi, Count, Type, result) ((This)->lpVtbl->RemoteRead(This, RemotePosLo, RemotePosHi, Count, Type, result))
#define IbvkSFTPCom2_RemoteWrite(This, Data, RemotePosLo, RemotePosHi) ((This)->lpVtbl->RemoteWrite(This, Data, RemotePosLo, RemotePosHi))
#define IbvkSFTPCom2_RemoteClose(This) ((This)->lpVtbl->RemoteClose(This))
#define IbvkSFTPCom2_get_AlgorithmPolicy(This, value) ((This)->lpVtbl->get_AlgorithmPolicy(This, value))
#define IbvkSFTPCom2_put_AlgorithmPolicy(This, value) ((This)->lpVtbl->put_AlgorithmPolicy(This, value))
#define IbvkSFTPCom2_get_KeyPassphrase(This, value) ((This)->lpVtbl->get_KeyPassphrase(This, value))
#define IbvkSFTPCom2_put_KeyPassphrase(This, value) ((This)->lpVtbl->put_KeyPassphrase(This, value))
#define IbvkSFTPCom2_get_HostKeyAlgorithm(This, value) ((This)->lpVtbl->get_HostKeyAlgorithm(This, value))
#define IbvkSFTPCom2_get_HostKeySHA256(This, value) ((This)->lpVtbl->get_HostKeySHA256(This, value))
#define IbvkSFTPCom2_get_KexAlgorithm(This, value) ((This)->lpVtbl->get_KexAlgorithm(This, value))
#define IbvkSFTPCom2_get_MacCS(This, value) ((This)->lpVtbl->get_MacCS(This, value))
#define IbvkSFTPCom2_get_MacSC(This, value) ((This)->lpVtbl->get_MacSC(This, value))
#define IbvkSFTPCom2_get_CompressionCS(This, value) ((This)->lpVtbl->get_CompressionCS(This, value))
#define IbvkSFTPCom2_get_CompressionSC(This, value) ((This)->lpVtbl->get_CompressionSC(This, value))
#define IbvkSFTPCom2_get_RequestsInFlight(This, value) ((This)->lpVtbl->get_RequestsInFlight(This, value))
#define IbvkSFTPCom2_put_RequestsInFlight(This, value) ((This)->lpVtbl->put_RequestsInFlight(This, value))
#define IbvkSFTPCom2_get_ReadBlockSize(This, value) ((This)->lpVtbl->get_ReadBlockSize(This, value))
#define IbvkSFTPCom2_put_ReadBlockSize(This, value) ((This)->lpVtbl->put_ReadBlockSize(This, value))
#define IbvkSFTPCom2_get_KnownHostsFile(This, value) ((This)->lpVtbl->get_KnownHostsFile(This, value))
#define IbvkSFTPCom2_put_KnownHostsFile(This, value) ((This)->lpVtbl->put_KnownHostsFile(This, value))
#define IbvkSFTPCom2_get_HostKeyPolicy(This, value) ((This)->lpVtbl->get_HostKeyPolicy(This, value))
#define IbvkSFTPCom2_put_HostKeyPolicy(This, value) ((This)->lpVtbl->put_HostKeyPolicy(This, value))
#define IbvkSFTPCom2_get_HostKey(This, value) ((This)->lpVtbl->get_HostKey(This, value))
#define IbvkSFTPCom2_get_CipherList(This, value) ((This)->lpVtbl->get_CipherList(This, value))
#define IbvkSFTPCom2_put_CipherList(This, value) ((This)->lpVtbl->put_CipherList(This, value))
#define IbvkSFTPCom2_get_MacList(This, value) ((This)->lpVtbl->get_MacList(This, value))
#define IbvkSFTPCom2_put_MacList(This, value) ((This)->lpVtbl->put_MacList(This, value))
#define IbvkSFTPCom2_get_KexList(This, value) ((This)->lpVtbl->get_KexList(This, value))
#define IbvkSFTPCom2_put_KexList(This, value) ((This)->lpVtbl->put_KexList(This, value))
#define IbvkSFTPCom2_get_HostKeyList(This, value) ((This)->lpVtbl->get_HostKeyList(This, value))
#define IbvkSFTPCom2_put_HostKeyList(This, value) ((This)->lpVtbl->put_HostKeyList(This, value))
#define IbvkSFTPCom2_get_ServerExtensions(This, value) ((This)->lpVtbl->get_ServerExtensions(This, value))
#define IbvkSFTPCom2_get_SyncUploads(This, value) ((This)->lpVtbl->get_SyncUploads(This, value))
#define IbvkSFTPCom2_put_SyncUploads(This, value) ((This)->lpVtbl->put_SyncUploads(This, value))
#define IbvkSFTPCom2_get_VerifyTransfers(This, value) ((This)->lpVtbl->get_VerifyTransfers(This, value))
#define IbvkSFTPCom2_put_VerifyTransfers(This, value) ((This)->lpVtbl->put_VerifyTransfers(This, value))
#define IbvkSFTPCom2_CreateSymlink(This, LinkPath, TargetPath) ((This)->lpVtbl->CreateSymlink(This, LinkPath, TargetPath))
#define IbvkSFTPCom2_ReadLink(This, RemotePath) ((This)->lpVtbl->ReadLink(This, RemotePath))
#define IbvkSFTPCom2_PosixRename(This, OldPath, NewPath) ((This)->lpVtbl->PosixRename(This, OldPath, NewPath))
#define IbvkSFTPCom2_CreateHardLink(This, LinkPath, TargetPath) ((This)->lpVtbl->CreateHardLink(This, LinkPath, TargetPath))
#define IbvkSFTPCom2_StatVfs(This, RemotePath) ((This)->lpVtbl->StatVfs(This, RemotePath))
#define IbvkSFTPCom2_RemoteStatVfs(This) ((This)->lpVtbl->RemoteStatVfs(This))
#define IbvkSFTPCom2_RemoteSync(This) ((This)->lpVtbl->RemoteSync(This))
#define IbvkSFTPCom2_SetLinkAttributes(This, RemotePath, Size, Uid, Gid, Permissions, AccessTime, ModificationTime) ((This)->lpVtbl->SetLinkAttributes(This, RemotePath, Size, Uid, Gid, Permissions, AccessTime, ModificationTime))
#define IbvkSFTPCom2_ExpandPath(This, RemotePath) ((This)->lpVtbl->ExpandPath(This, RemotePath))
#define IbvkSFTPCom2_OwnerNames(This, Uids, Gids) ((This)->lpVtbl->OwnerNames(This, Uids, Gids))
#define IbvkSFTPCom2_RemoteCopy(This, SourcePath, TargetPath) ((This)->lpVtbl->RemoteCopy(This, SourcePath, TargetPath))
#define IbvkSFTPCom2_RemoteHash(This, RemotePath, Algorithms, BlockSize) ((This)->lpVtbl->RemoteHash(This, RemotePath, Algorithms, BlockSize))
#define IbvkSFTPCom2_get_AgentSocket(This, value) ((This)->lpVtbl->get_AgentSocket(This, value))
#define IbvkSFTPCom2_put_AgentSocket(This, value) ((This)->lpVtbl->put_AgentSocket(This, value))
#define IbvkSFTPCom2_get_Certificate(This, value) ((This)->lpVtbl->get_Certificate(This, value))
#define IbvkSFTPCom2_put_Certificate(This, value) ((This)->lpVtbl->put_Certificate(This, value))
#define IbvkSFTPCom2_get_KeepAliveInterval(This, value) ((This)->lpVtbl->get_KeepAliveInterval(This, value))
#define IbvkSFTPCom2_put_KeepAliveInterval(This, value) ((This)->lpVtbl->put_KeepAliveInterval(This, value))
#define IbvkSFTPCom2_get_KeepAliveCountMax(This, value) ((This)->lpVtbl->get_KeepAliveCountMax(This, value))
#define IbvkSFTPCom2_put_KeepAliveCountMax(This, value) ((This)->lpVtbl->put_KeepAliveCountMax(This, value))
#define IbvkSFTPCom2_get_AuthMethods(This, value) ((This)->lpVtbl->get_AuthMethods(This, value))
#define IbvkSFTPCom2_put_AuthMethods(This, value) ((This)->lpVtbl->put_AuthMethods(This, value))
#define IbvkSFTPCom2_get_PasswordPrompts(This, value) ((This)->lpVtbl->get_PasswordPrompts(This, value))
#define IbvkSFTPCom2_put_PasswordPrompts(This, value) ((This)->lpVtbl->put_PasswordPrompts(This, value))
#define IbvkSFTPCom2_get_ChallengeMethod(This, value) ((This)->lpVtbl->get_ChallengeMethod(This, value))
#define IbvkSFTPCom2_get_ChallengeInstruction(This, value) ((This)->lpVtbl->get_ChallengeInstruction(This, value))
#define IbvkSFTPCom2_get_ChallengeEcho(This, value) ((This)->lpVtbl->get_ChallengeEcho(This, value))
#define IbvkSFTPCom2_AddPrivateKey(This, Key, Passphrase) ((This)->lpVtbl->AddPrivateKey(This, Key, Passphrase))
#define IbvkSFTPCom2_ClearPrivateKeys(This) ((This)->lpVtbl->ClearPrivateKeys(This))
#define IbvkSFTPCom2_get_LastErrorNumber(This, value) ((This)->lpVtbl->get_LastErrorNumber(This, value))
#define IbvkSFTPCom2_get_DisconnectDescription(This, value) ((This)->lpVtbl->get_DisconnectDescription(This, value))
#define IbvkSFTPCom2_get_ServerMessage(This, value) ((This)->lpVtbl->get_ServerMessage(This, value))

typedef struct IbvkSFTPNotifyVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IbvkSFTPNotify* This, REFIID iid, void** object);
  ULONG (*AddRef)(IbvkSFTPNotify* This);
  ULONG (*Release)(IbvkSFTPNotify* This);
  // IDispatch
  HRESULT (*GetTypeInfoCount)(IbvkSFTPNotify* This, UINT* count);
  HRESULT (*GetTypeInfo)(IbvkSFTPNotify* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IbvkSFTPNotify* This, REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IbvkSFTPNotify* This, DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
  // IbvkSFTPNotify
  HRESULT (*Connected)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, SHORT ErrorCode, BSTR ErrorText);
  HRESULT (*Disconnected)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner);
  HRESULT (*StateChange)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, StatesEnum OldState);
  HRESULT (*HostFingerprint)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, BSTR Fingerprint, VARIANT_BOOL* Accept);
  HRESULT (*Progress)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, LONG Position, LONG Total);
  HRESULT (*ListItems)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, BSTR FileInfo);
  HRESULT (*Done)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, SHORT ErrorCode, BSTR ErrorText);
  HRESULT (*Attributes)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, LONG Size, LONG Uid, LONG Gid, LONG Permissions, DATE AccessTime, DATE ModificationTime);
  HRESULT (*CryptoInformation)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, BSTR Protocol, BSTR RemoteName, BSTR SCcipher, BSTR CScipher, BSTR Keys, VARIANT_BOOL* Accept);
  HRESULT (*Progress64)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, LONG PositionLo, LONG PositionHi, LONG TotalLo, LONG TotalHi);
  HRESULT (*Attributes64)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, LONG SizeLo, LONG SizeHi, LONG Uid, LONG Gid, LONG Permissions, DATE AccessTime, DATE ModificationTime);
  HRESULT (*AttributesData)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, ISftpItems* Items);
  HRESULT (*LoginChallenge)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, BSTR Challenge, BSTR* Response);
  HRESULT (*LoopItem)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, BSTR* LocalFile, BSTR* RemoteFile, DirItemTypes ItemType, VARIANT_BOOL* Skip);
  HRESULT (*LoopError)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, BSTR LocalFile, BSTR RemoteFile, DirItemTypes ItemType, LONG* ErrorCode, BSTR ErrorText);
  HRESULT (*RemoteData)(IbvkSFTPNotify* This, IbvkSFTPCom* Owner, VARIANT Data);
} IbvkSFTPNotifyVtbl;
struct IbvkSFTPNotify {
  const struct IbvkSFTPNotifyVtbl* lpVtbl;
};
#define IbvkSFTPNotify_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IbvkSFTPNotify_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IbvkSFTPNotify_Release(This) ((This)->lpVtbl->Release(This))
#define IbvkSFTPNotify_GetTypeInfoCount(This, count) ((This)->lpVtbl->GetTypeInfoCount(This, count))
#define IbvkSFTPNotify_GetTypeInfo(This, index, lcid, info) ((This)->lpVtbl->GetTypeInfo(This, index, lcid, info))
#define IbvkSFTPNotify_GetIDsOfNames(This, iid, names, count, lcid, ids) ((This)->lpVtbl->GetIDsOfNames(This, iid, names, count, lcid, ids))
#define IbvkSFTPNotify_Invoke(This, id, iid, lcid, flags, params, result, exception, argError) ((This)->lpVtbl->Invoke(This, id, iid, lcid, flags, params, result, exception, argError))
#define IbvkSFTPNotify_Connected(This, Owner, ErrorCode, ErrorText) ((This)->lpVtbl->Connected(This, Owner, ErrorCode, ErrorText))
#define IbvkSFTPNotify_Disconnected(This, Owner) ((This)->lpVtbl->Disconnected(This, Owner))
#define IbvkSFTPNotify_StateChange(This, Owner, OldState) ((This)->lpVtbl->StateChange(This, Owner, OldState))
#define IbvkSFTPNotify_HostFingerprint(This, Owner, Fingerprint, Accept) ((This)->lpVtbl->HostFingerprint(This, Owner, Fingerprint, Accept))
#define IbvkSFTPNotify_Progress(This, Owner, Position, Total) ((This)->lpVtbl->Progress(This, Owner, Position, Total))
#define IbvkSFTPNotify_ListItems(This, Owner, FileInfo) ((This)->lpVtbl->ListItems(This, Owner, FileInfo))
#define IbvkSFTPNotify_Done(This, Owner, ErrorCode, ErrorText) ((This)->lpVtbl->Done(This, Owner, ErrorCode, ErrorText))
#define IbvkSFTPNotify_Attributes(This, Owner, Size, Uid, Gid, Permissions, AccessTime, ModificationTime) ((This)->lpVtbl->Attributes(This, Owner, Size, Uid, Gid, Permissions, AccessTime, ModificationTime))
#define IbvkSFTPNotify_CryptoInformation(This, Owner, Protocol, RemoteName, SCcipher, CScipher, Keys, Accept) ((This)->lpVtbl->CryptoInformation(This, Owner, Protocol, RemoteName, SCcipher, CScipher, Keys, Accept))
#define IbvkSFTPNotify_Progress64(This, Owner, PositionLo, PositionHi, TotalLo, TotalHi) ((This)->lpVtbl->Progress64(This, Owner, PositionLo, PositionHi, TotalLo, TotalHi))
#define IbvkSFTPNotify_Attributes64(This, Owner, SizeLo, SizeHi, Uid, Gid, Permissions, AccessTime, ModificationTime) ((This)->lpVtbl->Attributes64(This, Owner, SizeLo, SizeHi, Uid, Gid, Permissions, AccessTime, ModificationTime))
#define IbvkSFTPNotify_AttributesData(This, Owner, Items) ((This)->lpVtbl->AttributesData(This, Owner, Items))
#define IbvkSFTPNotify_LoginChallenge(This, Owner, Challenge, Response) ((This)->lpVtbl->LoginChallenge(This, Owner, Challenge, Response))
#define IbvkSFTPNotify_LoopItem(This, Owner, LocalFile, RemoteFile, ItemType, Skip) ((This)->lpVtbl->LoopItem(This, Owner, LocalFile, RemoteFile, ItemType, Skip))
#define IbvkSFTPNotify_LoopError(This, Owner, LocalFile, RemoteFile, ItemType, ErrorCode, ErrorText) ((This)->lpVtbl->LoopError(This, Owner, LocalFile, RemoteFile, ItemType, ErrorCode, ErrorText))
#define IbvkSFTPNotify_RemoteData(This, Owner, Data) ((This)->lpVtbl->RemoteData(This, Owner, Data))

typedef struct ISftpItemVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(ISftpItem* This, REFIID iid, void** object);
  ULONG (*AddRef)(ISftpItem* This);
  ULONG (*Release)(ISftpItem* This);
  // IDispatch
  HRESULT (*GetTypeInfoCount)(ISftpItem* This, UINT* count);
  HRESULT (*GetTypeInfo)(ISftpItem* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(ISftpItem* This, REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(ISftpItem* This, DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
  // ISftpItem
  HRESULT (*get_Name)(ISftpItem* This, BSTR* value);
  HRESULT (*get_AdditionalName)(ISftpItem* This, BSTR* value);
  HRESULT (*get_SizeLo)(ISftpItem* This, LONG* value);
  HRESULT (*get_SizeHi)(ISftpItem* This, LONG* value);
  HRESULT (*get_Permissions)(ISftpItem* This, LONG* value);
  HRESULT (*get_AccessTime)(ISftpItem* This, DATE* value);
  HRESULT (*get_ModificationTime)(ISftpItem* This, DATE* value);
  HRESULT (*get_Uid)(ISftpItem* This, LONG* value);
  HRESULT (*get_Gid)(ISftpItem* This, LONG* value);
} ISftpItemVtbl;
struct ISftpItem {
  const struct ISftpItemVtbl* lpVtbl;
};
#define ISftpItem_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define ISftpItem_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define ISftpItem_Release(This) ((This)->lpVtbl->Release(This))
#define ISftpItem_GetTypeInfoCount(This, count) ((This)->lpVtbl->GetTypeInfoCount(This, count))
#define ISftpItem_GetTypeInfo(This, index, lcid, info) ((This)->lpVtbl->GetTypeInfo(This, index, lcid, info))
#define ISftpItem_GetIDsOfNames(This, iid, names, count, lcid, ids) ((This)->lpVtbl->GetIDsOfNames(This, iid, names, count, lcid, ids))
#define ISftpItem_Invoke(This, id, iid, lcid, flags, params, result, exception, argError) ((This)->lpVtbl->Invoke(This, id, iid, lcid, flags, params, result, exception, argError))
#define ISftpItem_get_Name(This, value) ((This)->lpVtbl->get_Name(This, value))
#define ISftpItem_get_AdditionalName(This, value) ((This)->lpVtbl->get_AdditionalName(This, value))
#define ISftpItem_get_SizeLo(This, value) ((This)->lpVtbl->get_SizeLo(This, value))
#define ISftpItem_get_SizeHi(This, value) ((This)->lpVtbl->get_SizeHi(This, value))
#define ISftpItem_get_Permissions(This, value) ((This)->lpVtbl->get_Permissions(This, value))
#define ISftpItem_get_AccessTime(This, value) ((This)->lpVtbl->get_AccessTime(This, value))
#define ISftpItem_get_ModificationTime(This, value) ((This)->lpVtbl->get_ModificationTime(This, value))
#define ISftpItem_get_Uid(This, value) ((This)->lpVtbl->get_Uid(This, value))
#define ISftpItem_get_Gid(This, value) ((This)->lpVtbl->get_Gid(This, value))

typedef struct ISftpItemsVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(ISftpItems* This, REFIID iid, void** object);
  ULONG (*AddRef)(ISftpItems* This);
  ULONG (*Release)(ISftpItems* This);
  // IDispatch
  HRESULT (*GetTypeInfoCount)(ISftpItems* This, UINT* count);
  HRESULT (*GetTypeInfo)(ISftpItems* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(ISftpItems* This, REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(ISftpItems* This, DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
  // ISftpItems
  HRESULT (*get_Count)(ISftpItems* This, SHORT* value);
  HRESULT (*get_Item)(ISftpItems* This, SHORT Index, ISftpItem** value);
  HRESULT (*get__NewEnum)(ISftpItems* This, IUnknown** value);
} ISftpItemsVtbl;
struct ISftpItems {
  const struct ISftpItemsVtbl* lpVtbl;
};
#define ISftpItems_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define ISftpItems_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define ISftpItems_Release(This) ((This)->lpVtbl->Release(This))
#define ISftpItems_GetTypeInfoCount(This, count) ((This)->lpVtbl->GetTypeInfoCount(This, count))
#define ISftpItems_GetTypeInfo(This, index, lcid, info) ((This)->lpVtbl->GetTypeInfo(This, index, lcid, info))
#define ISftpItems_GetIDsOfNames(This, iid, names, count, lcid, ids) ((This)->lpVtbl->GetIDsOfNames(This, iid, names, count, lcid, ids))
#define ISftpItems_Invoke(This, id, iid, lcid, flags, params, result, exception, argError) ((This)->lpVtbl->Invoke(This, id, iid, lcid, flags, params, result, exception, argError))
#define ISftpItems_get_Count(This, value) ((This)->lpVtbl->get_Count(This, value))
#define ISftpItems_get_Item(This, Index, value) ((This)->lpVtbl->get_Item(This, Index, value))
#define ISftpItems_get__NewEnum(This, value) ((This)->lpVtbl->get__NewEnum(This, value))

// _IbvkSFTPComEvents is dispatch-only: its members are reached through Invoke.
typedef struct _IbvkSFTPComEventsVtbl {
  HRESULT (*QueryInterface)(_IbvkSFTPComEvents* This, REFIID iid, void** object);
  ULONG (*AddRef)(_IbvkSFTPComEvents* This);
  ULONG (*Release)(_IbvkSFTPComEvents* This);
  HRESULT (*GetTypeInfoCount)(_IbvkSFTPComEvents* This, UINT* count);
  HRESULT (*GetTypeInfo)(_IbvkSFTPComEvents* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(_IbvkSFTPComEvents* This, REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(_IbvkSFTPComEvents* This, DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
} _IbvkSFTPComEventsVtbl;
struct _IbvkSFTPComEvents {
  const struct _IbvkSFTPComEventsVtbl* lpVtbl;
};
#define _IbvkSFTPComEvents_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define _IbvkSFTPComEvents_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define _IbvkSFTPComEvents_Release(This) ((This)->lpVtbl->Release(This))
#define _IbvkSFTPComEvents_GetTypeInfoCount(This, count) ((This)->lpVtbl->GetTypeInfoCount(This, count))
#define _IbvkSFTPComEvents_GetTypeInfo(This, index, lcid, info) ((This)->lpVtbl->GetTypeInfo(This, index, lcid, info))
#define _IbvkSFTPComEvents_GetIDsOfNames(This, iid, names, count, lcid, ids) ((This)->lpVtbl->GetIDsOfNames(This, iid, names, count, lcid, ids))
#define _IbvkSFTPComEvents_Invoke(This, id, iid, lcid, flags, params, result, exception, argError) ((This)->lpVtbl->Invoke(This, id, iid, lcid, flags, params, result, exception, argError))
// clang-format on
// END C INTERFACES

#endif  // BVK_CPP_INTERFACES
