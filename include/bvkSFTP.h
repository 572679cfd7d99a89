// The object model of the bvkSFTP component, as a host sees it: the type library's
// identifiers, the enumerations, the component's dual interface IbvkSFTPCom with its DISPIDs,
// the second dual interface IbvkSFTPCom2 with the members added since, the event interface
// _IbvkSFTPComEvents, the host's callback interface IbvkSFTPNotify and the directory item
// interfaces ISftpItem and ISftpItems.
//
// Early-bound hosts call the member functions below in this order (it is the function table).
// Optional arguments declared VARIANT arrive as VT_ERROR / DISP_E_PARAMNOTFOUND when missing.
#pragma once

#include "bvk/automation.h"

#ifdef __cplusplus
extern "C" {
#endif

// Type library bvkSFTPCOMLib 1.0 and its entries.
extern const GUID LIBID_bvkSFTPCOMLib;     // {5A2E9C17-3D4B-4F60-8A1C-0B7E2D9F6A31}
extern const CLSID CLSID_bvkSFTPCom;       // {C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}
extern const IID IID_IbvkSFTPCom;          // {6E4D0A93-B15C-4A26-9E8B-7F2A16C3E05D}
extern const IID IID_IbvkSFTPCom2;         // {BEFC7EAF-7E69-4E46-875E-97938F6C7F37}
extern const IID DIID__IbvkSFTPComEvents;  // {0B9F4C62-7E1A-4A83-8D5E-C24F91B76A08}
extern const IID IID_IbvkSFTPNotify;       // {D75A1E09-4C3B-4E6F-A20D-91C8B3E47F16}
extern const CLSID CLSID_SftpItem;         // {2F8C6B41-0A9E-4D52-B37C-E60D18A5F9C4}
extern const IID IID_ISftpItem;            // {8E1D3F76-C42A-4B09-95E3-0A6C7D2B18F5}
extern const CLSID CLSID_SftpItems;        // {F06A2D38-5B7C-4E91-8C14-D39E6A0B72E7}
extern const IID IID_ISftpItems;           // {1C5B9E24-D83F-4A76-B0A2-6F4E8C1D9357}
// The class identifiers the registration writes for the item classes (they have no factory).
extern const CLSID CLSID_SftpItemRegistered;   // {93D7A0C5-6E2B-4F18-A4C9-2B51E0F73D86}
extern const CLSID CLSID_SftpItemsRegistered;  // {47A9E1D2-8C06-4B3F-9D75-E81C2A6F04B9}

// Module entry points.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT DllCanUnloadNow(void);
HRESULT DllRegisterServer(void);
HRESULT DllUnregisterServer(void);

#ifdef __cplusplus
}
#endif

// ---------------------------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------------------------

typedef enum StatesEnum {
  Disconnected = 0,
  Connecting = 1,
  LogonInProgress = 2,
  Connected = 3,
  Receiving = 4,
  Sending = 5,
  Executing = 6,
  AccessingRawFile = 7
} StatesEnum;

typedef enum DirItemTypes {
  typeDirectory = 0,
  typeSymlink = 1,
  typeFile = 2,
  typeTemporary = 3,
  typeUnknown = 4
} DirItemTypes;

typedef enum EncryptionsEnum {
  encAny = 0,
  encDES = 1,
  enc3DES = 2,
  encAES = 3,
  encBLOWFISH = 4,
  encAES128 = 5,
  encAES192 = 6,
  encAES256 = 7,
  encCAST128 = 8
} EncryptionsEnum;

typedef enum TransferModesEnum { Binary = 0, AscII = 1 } TransferModesEnum;

typedef enum AuthenticationsEnum {
  authBoth = 0,
  authPassword = 1,
  authPubkey = 2,
  authSecurID = 3,
  authKeyboardInteractive = 4
} AuthenticationsEnum;

typedef enum ProxyTypes {
  ProxyNone = 0,
  ProxySocks4 = 1,
  ProxySocks5 = 2,
  ProxyWEBStandard = 3,
  ProxyRelay = 4,
  ProxySocks4a = 5,
  ProxyWEBNtlmAuth = 6
} ProxyTypes;

typedef enum TimezonesEnum { ZoneLocal = 0, ZoneUTC = 1 } TimezonesEnum;

typedef enum LanguageEnum { lngEnglish = 0, lngGerman = 1031, lngCroatian = 1050 } LanguageEnum;

typedef enum RemotePermissions {
  PermRead = 1,
  PermWrite = 2,
  PermCreate = 4,
  PermTruncate = 8
} RemotePermissions;

// How the key exchange orders and limits the algorithms it offers.
typedef enum AlgorithmPolicyEnum {
  algPolicyDefault = 0,
  algPolicyModernFirst = 1,
  algPolicyModernOnly = 2
} AlgorithmPolicyEnum;

// How the server's host key is checked against KnownHostsFile.
typedef enum HostKeyPolicyEnum {
  hostKeyEventOnly = 0,
  hostKeyAcceptNew = 1,
  hostKeyStrict = 2
} HostKeyPolicyEnum;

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
  DISPID_HostKey = 222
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

#ifdef __cplusplus

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------

struct IbvkSFTPNotify;
struct ISftpItems;

struct IbvkSFTPCom : IDispatch {
  virtual HRESULT get_MyIP(BSTR* value) = 0;
  virtual HRESULT put_MyIP(BSTR value) = 0;
  virtual HRESULT get_MyHostname(BSTR* value) = 0;
  virtual HRESULT put_MyHostname(BSTR value) = 0;
  virtual HRESULT get_Hostname(BSTR* value) = 0;
  virtual HRESULT put_Hostname(BSTR value) = 0;
  virtual HRESULT get_Port(LONG* value) = 0;
  virtual HRESULT put_Port(LONG value) = 0;
  virtual HRESULT get_Version(BSTR* value) = 0;
  virtual HRESULT put_Version(BSTR value) = 0;
  virtual HRESULT get_Timeout(SHORT* value) = 0;
  virtual HRESULT put_Timeout(SHORT value) = 0;
  virtual HRESULT get_Blocking(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Blocking(VARIANT_BOOL value) = 0;
  virtual HRESULT get_Login(BSTR* value) = 0;
  virtual HRESULT put_Login(BSTR value) = 0;
  virtual HRESULT get_Password(BSTR* value) = 0;
  virtual HRESULT put_Password(BSTR value) = 0;
  virtual HRESULT get_State(StatesEnum* value) = 0;
  virtual HRESULT get_StateText(VARIANT State, BSTR* value) = 0;
  virtual HRESULT get_Encryption(EncryptionsEnum* value) = 0;
  virtual HRESULT put_Encryption(EncryptionsEnum value) = 0;
  virtual HRESULT get_LocalPath(BSTR* value) = 0;
  virtual HRESULT put_LocalPath(BSTR value) = 0;
  virtual HRESULT get_RemotePath(BSTR* value) = 0;
  virtual HRESULT put_RemotePath(BSTR value) = 0;
  virtual HRESULT get_Resume(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Resume(VARIANT_BOOL value) = 0;
  virtual HRESULT get_TransferMode(TransferModesEnum* value) = 0;
  virtual HRESULT put_TransferMode(TransferModesEnum value) = 0;
  virtual HRESULT get_ListItem(BSTR* value) = 0;
  virtual HRESULT get_Authentication(AuthenticationsEnum* value) = 0;
  virtual HRESULT put_Authentication(AuthenticationsEnum value) = 0;
  virtual HRESULT get_PrivateKey(VARIANT* value) = 0;
  virtual HRESULT put_PrivateKey(VARIANT value) = 0;
  virtual HRESULT get_ErrorText(SHORT ErrorNum, BSTR* value) = 0;
  virtual HRESULT get_LastError(SHORT* value) = 0;
  virtual HRESULT get_BufferSize(LONG* value) = 0;
  virtual HRESULT put_BufferSize(LONG value) = 0;
  virtual HRESULT get_ServerErrorText(BSTR* value) = 0;
  virtual HRESULT get_ServerErrorCode(SHORT* value) = 0;
  virtual HRESULT get_Compression(SHORT* value) = 0;
  virtual HRESULT put_Compression(SHORT value) = 0;
  virtual HRESULT get_RemoteIdentification(BSTR* value) = 0;
  virtual HRESULT get_Tag(VARIANT* value) = 0;
  virtual HRESULT put_Tag(VARIANT value) = 0;
  virtual HRESULT AppendFile(VARIANT LocalFile, VARIANT RemotePath) = 0;
  virtual HRESULT AppendData(BSTR Data, VARIANT RemoteFile) = 0;
  virtual HRESULT get_ProxyType(ProxyTypes* value) = 0;
  virtual HRESULT put_ProxyType(ProxyTypes value) = 0;
  virtual HRESULT get_ProxyHostname(BSTR* value) = 0;
  virtual HRESULT put_ProxyHostname(BSTR value) = 0;
  virtual HRESULT get_ProxyLogin(BSTR* value) = 0;
  virtual HRESULT put_ProxyLogin(BSTR value) = 0;
  virtual HRESULT get_ProxyPassword(BSTR* value) = 0;
  virtual HRESULT put_ProxyPassword(BSTR value) = 0;
  virtual HRESULT get_ProxyPort(LONG* value) = 0;
  virtual HRESULT put_ProxyPort(LONG value) = 0;
  virtual HRESULT get_Timezone(TimezonesEnum* value) = 0;
  virtual HRESULT put_Timezone(TimezonesEnum value) = 0;
  virtual HRESULT get_Notification(IbvkSFTPNotify** value) = 0;
  virtual HRESULT putref_Notification(IbvkSFTPNotify* value) = 0;
  virtual HRESULT Connect(VARIANT Hostname, VARIANT Port) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT PutFile(VARIANT LocalFile, VARIANT RemotePath) = 0;
  virtual HRESULT GetFile(VARIANT LocalFile, VARIANT RemoteFile) = 0;
  virtual HRESULT MakeDir(VARIANT RemotePath) = 0;
  virtual HRESULT RemoveDir(VARIANT RemotePath) = 0;
  virtual HRESULT Rename(BSTR NewRemotePath, VARIANT OldRemotePath) = 0;
  virtual HRESULT RealPath(VARIANT RemotePath) = 0;
  virtual HRESULT DeleteFile(VARIANT RemotePath) = 0;
  virtual HRESULT ListDir(VARIANT RemotePath) = 0;
  virtual HRESULT ListNames(VARIANT RemotePath) = 0;
  virtual HRESULT ListAttributes(VARIANT RemotePath) = 0;
  virtual HRESULT GetAttributes(VARIANT RemotePath, VARIANT_BOOL FollowSymLink) = 0;
  virtual HRESULT SetAttributes(VARIANT RemotePath, VARIANT Size, VARIANT Uid, VARIANT Gid,
                                VARIANT Permissions, VARIANT AccessTime,
                                VARIANT ModificationTime) = 0;
  virtual HRESULT SetAttributes64(VARIANT RemotePath, VARIANT SizeLo, VARIANT SizeHi, VARIANT Uid,
                                  VARIANT Gid, VARIANT Permissions, VARIANT AccessTime,
                                  VARIANT ModificationTime) = 0;
  virtual HRESULT PutData(BSTR Data, VARIANT RemoteFile) = 0;
  virtual HRESULT GetData(VARIANT RemoteFile) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT About() = 0;
  virtual HRESULT PutFileAt(VARIANT LocalFile, VARIANT RemotePath, LONG RemotePosLo,
                            LONG RemotePosHi) = 0;
  virtual HRESULT GetFileAt(VARIANT LocalPath, VARIANT RemoteFile, LONG RemotePosLo,
                            LONG RemotePosHi, LONG Size) = 0;
  virtual HRESULT PutDataAt(BSTR Data, VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi) = 0;
  virtual HRESULT GetDataAt(VARIANT RemoteFile, LONG RemotePosLo, LONG RemotePosHi, LONG Size) = 0;
  virtual HRESULT GetFiles(VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel) = 0;
  virtual HRESULT PutFiles(VARIANT LocalPath, VARIANT RemotePath, VARIANT MaxLevel) = 0;
  virtual HRESULT DeleteFiles(VARIANT RemotePath, VARIANT MaxLevel) = 0;
  virtual HRESULT LoopFiles(VARIANT RemotePath, VARIANT MaxLevel) = 0;
  virtual HRESULT get_Language(LanguageEnum* value) = 0;
  virtual HRESULT put_Language(LanguageEnum value) = 0;
  virtual HRESULT get_UseIPv6(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_UseIPv6(VARIANT_BOOL value) = 0;
  virtual HRESULT RemoteOpen(BSTR RemoteFile, RemotePermissions Permission) = 0;
  virtual HRESULT RemoteRead(LONG RemotePosLo, LONG RemotePosHi, LONG Count, VARIANT Type,
                             VARIANT* result) = 0;
  virtual HRESULT RemoteWrite(VARIANT Data, LONG RemotePosLo, LONG RemotePosHi) = 0;
  virtual HRESULT RemoteClose() = 0;
};

// The second dual interface: every member of IbvkSFTPCom in its slots, the newer members
// after them. New members are only ever appended here.
struct IbvkSFTPCom2 : IbvkSFTPCom {
  virtual HRESULT get_AlgorithmPolicy(AlgorithmPolicyEnum* value) = 0;
  virtual HRESULT put_AlgorithmPolicy(AlgorithmPolicyEnum value) = 0;
  virtual HRESULT get_KeyPassphrase(BSTR* value) = 0;
  virtual HRESULT put_KeyPassphrase(BSTR value) = 0;
  virtual HRESULT get_HostKeyAlgorithm(BSTR* value) = 0;
  virtual HRESULT get_HostKeySHA256(BSTR* value) = 0;
  virtual HRESULT get_KexAlgorithm(BSTR* value) = 0;
  virtual HRESULT get_MacCS(BSTR* value) = 0;
  virtual HRESULT get_MacSC(BSTR* value) = 0;
  virtual HRESULT get_CompressionCS(BSTR* value) = 0;
  virtual HRESULT get_CompressionSC(BSTR* value) = 0;
  virtual HRESULT get_RequestsInFlight(LONG* value) = 0;
  virtual HRESULT put_RequestsInFlight(LONG value) = 0;
  virtual HRESULT get_ReadBlockSize(LONG* value) = 0;
  virtual HRESULT put_ReadBlockSize(LONG value) = 0;
  virtual HRESULT get_KnownHostsFile(BSTR* value) = 0;
  virtual HRESULT put_KnownHostsFile(BSTR value) = 0;
  virtual HRESULT get_HostKeyPolicy(HostKeyPolicyEnum* value) = 0;
  virtual HRESULT put_HostKeyPolicy(HostKeyPolicyEnum value) = 0;
  virtual HRESULT get_HostKey(BSTR* value) = 0;
};

// Implemented by the host; set through the Notification property. Each method has the event's
// arguments preceded by the component that raises it.
struct IbvkSFTPNotify : IDispatch {
  virtual HRESULT Connected(IbvkSFTPCom* Owner, SHORT ErrorCode, BSTR ErrorText) = 0;
  virtual HRESULT Disconnected(IbvkSFTPCom* Owner) = 0;
  virtual HRESULT StateChange(IbvkSFTPCom* Owner, StatesEnum OldState) = 0;
  virtual HRESULT HostFingerprint(IbvkSFTPCom* Owner, BSTR Fingerprint, VARIANT_BOOL* Accept) = 0;
  virtual HRESULT Progress(IbvkSFTPCom* Owner, LONG Position, LONG Total) = 0;
  virtual HRESULT ListItems(IbvkSFTPCom* Owner, BSTR FileInfo) = 0;
  virtual HRESULT Done(IbvkSFTPCom* Owner, SHORT ErrorCode, BSTR ErrorText) = 0;
  virtual HRESULT Attributes(IbvkSFTPCom* Owner, LONG Size, LONG Uid, LONG Gid, LONG Permissions,
                             DATE AccessTime, DATE ModificationTime) = 0;
  virtual HRESULT CryptoInformation(IbvkSFTPCom* Owner, BSTR Protocol, BSTR RemoteName,
                                    BSTR SCcipher, BSTR CScipher, BSTR Keys,
                                    VARIANT_BOOL* Accept) = 0;
  virtual HRESULT Progress64(IbvkSFTPCom* Owner, LONG PositionLo, LONG PositionHi, LONG TotalLo,
                             LONG TotalHi) = 0;
  virtual HRESULT Attributes64(IbvkSFTPCom* Owner, LONG SizeLo, LONG SizeHi, LONG Uid, LONG Gid,
                               LONG Permissions, DATE AccessTime, DATE ModificationTime) = 0;
  virtual HRESULT AttributesData(IbvkSFTPCom* Owner, ISftpItems* Items) = 0;
  virtual HRESULT LoginChallenge(IbvkSFTPCom* Owner, BSTR Challenge, BSTR* Response) = 0;
  virtual HRESULT LoopItem(IbvkSFTPCom* Owner, BSTR* LocalFile, BSTR* RemoteFile,
                           DirItemTypes ItemType, VARIANT_BOOL* Skip) = 0;
  virtual HRESULT LoopError(IbvkSFTPCom* Owner, BSTR LocalFile, BSTR RemoteFile,
                            DirItemTypes ItemType, LONG* ErrorCode, BSTR ErrorText) = 0;
  virtual HRESULT RemoteData(IbvkSFTPCom* Owner, VARIANT Data) = 0;
};

struct ISftpItem : IDispatch {
  virtual HRESULT get_Name(BSTR* value) = 0;
  virtual HRESULT get_AdditionalName(BSTR* value) = 0;
  virtual HRESULT get_SizeLo(LONG* value) = 0;
  virtual HRESULT get_SizeHi(LONG* value) = 0;
  virtual HRESULT get_Permissions(LONG* value) = 0;
  virtual HRESULT get_AccessTime(DATE* value) = 0;
  virtual HRESULT get_ModificationTime(DATE* value) = 0;
  virtual HRESULT get_Uid(LONG* value) = 0;
  virtual HRESULT get_Gid(LONG* value) = 0;
};

struct ISftpItems : IDispatch {
  virtual HRESULT get_Count(SHORT* value) = 0;
  virtual HRESULT get_Item(SHORT Index, ISftpItem** value) = 0;
  virtual HRESULT get__NewEnum(IUnknown** value) = 0;
};

#endif  // __cplusplus
