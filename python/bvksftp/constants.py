"""The object model's enumerations and error numbers, as <bvkSFTP.h> defines them.

Each enumeration keeps its C name and its members' C names (`StatesEnum.Connected`,
`HostKeyPolicyEnum.hostKeyStrict`). The error numbers are `ErrorCode` members named without the
`bvkErr` prefix (`ErrorCode.NotConnected`) and, for code that knows the C names, module
constants with them (`bvkErrNotConnected`).
"""
from __future__ import annotations

import enum

__all__ = [
    "StatesEnum", "DirItemTypes", "EncryptionsEnum", "TransferModesEnum", "AuthenticationsEnum",
    "ProxyTypes", "TimezonesEnum", "LanguageEnum", "RemotePermissions", "AlgorithmPolicyEnum",
    "HostKeyPolicyEnum", "ErrorCode", "bvkErrNone", "bvkErrTypeMismatch",
    "bvkErrInsufficientBuffer", "bvkErrInvalidPropertyValue", "bvkErrTimeout",
    "bvkErrInvalidAddress", "bvkErrCannotConnectNow", "bvkErrNoCredentials",
    "bvkErrInvalidHostname", "bvkErrHostnameLocked", "bvkErrPortLocked", "bvkErrNotConnected",
    "bvkErrBusy", "bvkErrSingleDes", "bvkErrInvalidLocalPath", "bvkErrCannotResolve",
    "bvkErrProtocol", "bvkErrVersionMismatch", "bvkErrBadDhValue", "bvkErrBadSignature",
    "bvkErrLoginRefused", "bvkErrNoSftpSubsystem", "bvkErrBadReadReply", "bvkErrServerError",
    "bvkErrRemoteIsDirectory", "bvkErrRemoteNotWritable", "bvkErrNoLocalFile", "bvkErrLocalOpen",
    "bvkErrLocalRead", "bvkErrLocalWrite", "bvkErrBadReplyId", "bvkErrNoHostname",
    "bvkErrBusyDisconnected", "bvkErrNotSshServer", "bvkErrChannelRefused",
    "bvkErrNoMoreAuthMethods", "bvkErrSetAttributesFailed", "bvkErrTemporaryFile",
    "bvkErrAborted", "bvkErrUnknownKeyType", "bvkErrBufferSizeLocked", "bvkErrBufferSizeTooSmall",
    "bvkErrMethodAborted", "bvkErrCompressionLocked", "bvkErrCompressionRange",
    "bvkErrProxyClosed", "bvkErrProxyLoginRefused", "bvkErrKeyImport", "bvkErrAppendWithResume",
    "bvkErrZeroSize", "bvkErrIPv6WithProxy", "bvkErrRemoteNotOpen", "bvkErrUnknownVariantType",
    "bvkErrHostKeyVerification", "bvkErrUnsafeRemoteName", "bvkErrPathTooLong",
    "bvkErrNotFileOrFolder", "bvkErrLocalFolder", "bvkErrNoProxyHostname",
    "bvkErrUnknownProxyType", "bvkErrProxyField", "bvkErrSettingLocked", "bvkErrDisconnectBase",
    "bvkErrDisconnectHostNotAllowed", "bvkErrDisconnectProtocolError",
    "bvkErrDisconnectKeyExchangeFailed", "bvkErrDisconnectHostAuthenticationFailed",
    "bvkErrDisconnectMacError", "bvkErrDisconnectCompressionError",
    "bvkErrDisconnectServiceNotAvailable", "bvkErrDisconnectVersionNotSupported",
    "bvkErrDisconnectHostKeyNotVerifiable", "bvkErrDisconnectConnectionLost",
    "bvkErrDisconnectByApplication", "bvkErrDisconnectTooManyConnections",
    "bvkErrDisconnectAuthCancelledByUser", "bvkErrDisconnectNoMoreAuthMethods",
    "bvkErrDisconnectIllegalUserName", "bvkErrUnrecognized"
]


class StatesEnum(enum.IntEnum):
    Disconnected = 0
    Connecting = 1
    LogonInProgress = 2
    Connected = 3
    Receiving = 4
    Sending = 5
    Executing = 6
    AccessingRawFile = 7


class DirItemTypes(enum.IntEnum):
    typeDirectory = 0
    typeSymlink = 1
    typeFile = 2
    typeTemporary = 3
    typeUnknown = 4


class EncryptionsEnum(enum.IntEnum):
    encAny = 0
    encDES = 1
    enc3DES = 2
    encAES = 3
    encBLOWFISH = 4
    encAES128 = 5
    encAES192 = 6
    encAES256 = 7
    encCAST128 = 8


class TransferModesEnum(enum.IntEnum):
    Binary = 0
    AscII = 1


class AuthenticationsEnum(enum.IntEnum):
    authBoth = 0
    authPassword = 1
    authPubkey = 2
    authSecurID = 3
    authKeyboardInteractive = 4


class ProxyTypes(enum.IntEnum):
    ProxyNone = 0
    ProxySocks4 = 1
    ProxySocks5 = 2
    ProxyWEBStandard = 3
    ProxyRelay = 4
    ProxySocks4a = 5
    ProxyWEBNtlmAuth = 6


class TimezonesEnum(enum.IntEnum):
    ZoneLocal = 0
    ZoneUTC = 1


class LanguageEnum(enum.IntEnum):
    lngEnglish = 0
    lngGerman = 1031
    lngCroatian = 1050


class RemotePermissions(enum.IntFlag):
    PermRead = 1
    PermWrite = 2
    PermCreate = 4
    PermTruncate = 8


class AlgorithmPolicyEnum(enum.IntEnum):
    algPolicyDefault = 0
    algPolicyModernFirst = 1
    algPolicyModernOnly = 2


class HostKeyPolicyEnum(enum.IntEnum):
    hostKeyEventOnly = 0
    hostKeyAcceptNew = 1
    hostKeyStrict = 2


class ErrorCode(enum.IntEnum):
    """The component's error numbers; Windows Sockets numbers (10004 to 11001) and 33000 plus
    a server's disconnect reason pass through as they are."""
    NoError = 0
    TypeMismatch = 13
    InsufficientBuffer = 122
    InvalidPropertyValue = 380
    Timeout = 1460
    InvalidAddress = 10025
    CannotConnectNow = 30001
    NoCredentials = 30002
    InvalidHostname = 30003
    HostnameLocked = 30004
    PortLocked = 30005
    NotConnected = 30006
    Busy = 30007
    SingleDes = 30008
    InvalidLocalPath = 30009
    CannotResolve = 30010
    Protocol = 30011
    VersionMismatch = 30012
    BadDhValue = 30013
    BadSignature = 30014
    LoginRefused = 30015
    NoSftpSubsystem = 30016
    BadReadReply = 30017
    ServerError = 30018
    RemoteIsDirectory = 30019
    RemoteNotWritable = 30020
    NoLocalFile = 30021
    LocalOpen = 30022
    LocalRead = 30023
    LocalWrite = 30024
    BadReplyId = 30025
    NoHostname = 30026
    BusyDisconnected = 30027
    NotSshServer = 30028
    ChannelRefused = 30029
    NoMoreAuthMethods = 30030
    SetAttributesFailed = 30031
    TemporaryFile = 30032
    Aborted = 30033
    UnknownKeyType = 30034
    BufferSizeLocked = 30035
    BufferSizeTooSmall = 30036
    MethodAborted = 30037
    CompressionLocked = 30038
    CompressionRange = 30039
    ProxyClosed = 30040
    ProxyLoginRefused = 30041
    KeyImport = 30042
    AppendWithResume = 30043
    ZeroSize = 30044
    IPv6WithProxy = 30045
    RemoteNotOpen = 30046
    UnknownVariantType = 30047
    HostKeyVerification = 30050
    UnsafeRemoteName = 30051
    PathTooLong = 30052
    NotFileOrFolder = 30053
    LocalFolder = 30054
    NoProxyHostname = 30055
    UnknownProxyType = 30056
    ProxyField = 30057
    SettingLocked = 30070
    DisconnectBase = 33000
    DisconnectHostNotAllowed = 33001
    DisconnectProtocolError = 33002
    DisconnectKeyExchangeFailed = 33003
    DisconnectHostAuthenticationFailed = 33004
    DisconnectMacError = 33005
    DisconnectCompressionError = 33006
    DisconnectServiceNotAvailable = 33007
    DisconnectVersionNotSupported = 33008
    DisconnectHostKeyNotVerifiable = 33009
    DisconnectConnectionLost = 33010
    DisconnectByApplication = 33011
    DisconnectTooManyConnections = 33012
    DisconnectAuthCancelledByUser = 33013
    DisconnectNoMoreAuthMethods = 33014
    DisconnectIllegalUserName = 33015
    Unrecognized = -1


bvkErrNone = ErrorCode.NoError
bvkErrTypeMismatch = ErrorCode.TypeMismatch
bvkErrInsufficientBuffer = ErrorCode.InsufficientBuffer
bvkErrInvalidPropertyValue = ErrorCode.InvalidPropertyValue
bvkErrTimeout = ErrorCode.Timeout
bvkErrInvalidAddress = ErrorCode.InvalidAddress
bvkErrCannotConnectNow = ErrorCode.CannotConnectNow
bvkErrNoCredentials = ErrorCode.NoCredentials
bvkErrInvalidHostname = ErrorCode.InvalidHostname
bvkErrHostnameLocked = ErrorCode.HostnameLocked
bvkErrPortLocked = ErrorCode.PortLocked
bvkErrNotConnected = ErrorCode.NotConnected
bvkErrBusy = ErrorCode.Busy
bvkErrSingleDes = ErrorCode.SingleDes
bvkErrInvalidLocalPath = ErrorCode.InvalidLocalPath
bvkErrCannotResolve = ErrorCode.CannotResolve
bvkErrProtocol = ErrorCode.Protocol
bvkErrVersionMismatch = ErrorCode.VersionMismatch
bvkErrBadDhValue = ErrorCode.BadDhValue
bvkErrBadSignature = ErrorCode.BadSignature
bvkErrLoginRefused = ErrorCode.LoginRefused
bvkErrNoSftpSubsystem = ErrorCode.NoSftpSubsystem
bvkErrBadReadReply = ErrorCode.BadReadReply
bvkErrServerError = ErrorCode.ServerError
bvkErrRemoteIsDirectory = ErrorCode.RemoteIsDirectory
bvkErrRemoteNotWritable = ErrorCode.RemoteNotWritable
bvkErrNoLocalFile = ErrorCode.NoLocalFile
bvkErrLocalOpen = ErrorCode.LocalOpen
bvkErrLocalRead = ErrorCode.LocalRead
bvkErrLocalWrite = ErrorCode.LocalWrite
bvkErrBadReplyId = ErrorCode.BadReplyId
bvkErrNoHostname = ErrorCode.NoHostname
bvkErrBusyDisconnected = ErrorCode.BusyDisconnected
bvkErrNotSshServer = ErrorCode.NotSshServer
bvkErrChannelRefused = ErrorCode.ChannelRefused
bvkErrNoMoreAuthMethods = ErrorCode.NoMoreAuthMethods
bvkErrSetAttributesFailed = ErrorCode.SetAttributesFailed
bvkErrTemporaryFile = ErrorCode.TemporaryFile
bvkErrAborted = ErrorCode.Aborted
bvkErrUnknownKeyType = ErrorCode.UnknownKeyType
bvkErrBufferSizeLocked = ErrorCode.BufferSizeLocked
bvkErrBufferSizeTooSmall = ErrorCode.BufferSizeTooSmall
bvkErrMethodAborted = ErrorCode.MethodAborted
bvkErrCompressionLocked = ErrorCode.CompressionLocked
bvkErrCompressionRange = ErrorCode.CompressionRange
bvkErrProxyClosed = ErrorCode.ProxyClosed
bvkErrProxyLoginRefused = ErrorCode.ProxyLoginRefused
bvkErrKeyImport = ErrorCode.KeyImport
bvkErrAppendWithResume = ErrorCode.AppendWithResume
bvkErrZeroSize = ErrorCode.ZeroSize
bvkErrIPv6WithProxy = ErrorCode.IPv6WithProxy
bvkErrRemoteNotOpen = ErrorCode.RemoteNotOpen
bvkErrUnknownVariantType = ErrorCode.UnknownVariantType
bvkErrHostKeyVerification = ErrorCode.HostKeyVerification
bvkErrUnsafeRemoteName = ErrorCode.UnsafeRemoteName
bvkErrPathTooLong = ErrorCode.PathTooLong
bvkErrNotFileOrFolder = ErrorCode.NotFileOrFolder
bvkErrLocalFolder = ErrorCode.LocalFolder
bvkErrNoProxyHostname = ErrorCode.NoProxyHostname
bvkErrUnknownProxyType = ErrorCode.UnknownProxyType
bvkErrProxyField = ErrorCode.ProxyField
bvkErrSettingLocked = ErrorCode.SettingLocked
bvkErrDisconnectBase = ErrorCode.DisconnectBase
bvkErrDisconnectHostNotAllowed = ErrorCode.DisconnectHostNotAllowed
bvkErrDisconnectProtocolError = ErrorCode.DisconnectProtocolError
bvkErrDisconnectKeyExchangeFailed = ErrorCode.DisconnectKeyExchangeFailed
bvkErrDisconnectHostAuthenticationFailed = ErrorCode.DisconnectHostAuthenticationFailed
bvkErrDisconnectMacError = ErrorCode.DisconnectMacError
bvkErrDisconnectCompressionError = ErrorCode.DisconnectCompressionError
bvkErrDisconnectServiceNotAvailable = ErrorCode.DisconnectServiceNotAvailable
bvkErrDisconnectVersionNotSupported = ErrorCode.DisconnectVersionNotSupported
bvkErrDisconnectHostKeyNotVerifiable = ErrorCode.DisconnectHostKeyNotVerifiable
bvkErrDisconnectConnectionLost = ErrorCode.DisconnectConnectionLost
bvkErrDisconnectByApplication = ErrorCode.DisconnectByApplication
bvkErrDisconnectTooManyConnections = ErrorCode.DisconnectTooManyConnections
bvkErrDisconnectAuthCancelledByUser = ErrorCode.DisconnectAuthCancelledByUser
bvkErrDisconnectNoMoreAuthMethods = ErrorCode.DisconnectNoMoreAuthMethods
bvkErrDisconnectIllegalUserName = ErrorCode.DisconnectIllegalUserName
bvkErrUnrecognized = ErrorCode.Unrecognized
