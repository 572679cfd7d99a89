// Every error number the component and its layers report by name, one name per number. The
// texts live in the component's error table; the public names of include/bvkSFTP.h are checked
// against these by the component's tests. Depends on nothing.
#pragma once

namespace bvk {

// Numbers of the system's own range.
inline constexpr int kErrorInvalidPropertyValue = 380;
inline constexpr int kErrorTimeout = 1460;
inline constexpr int kErrorWouldBlock = 10035;
inline constexpr int kErrorShutDown = 10058;  // the peer closed the connection in order
inline constexpr int kErrorHostNotFound = 11001;

// The component's range.
inline constexpr int kErrorCannotConnectNow = 30001;
inline constexpr int kErrorNoCredentials = 30002;
inline constexpr int kErrorHostnameLocked = 30004;
inline constexpr int kErrorPortLocked = 30005;
inline constexpr int kErrorNotConnected = 30006;
inline constexpr int kErrorBusy = 30007;
inline constexpr int kErrorSingleDes = 30008;
inline constexpr int kSftpErrorInvalidLocalPath = 30009;
// RFC 4253 §11: a message that cannot be read as its number says; also an SFTP reply that
// breaks the protocol.
inline constexpr int kErrorInvalidData = 30011;
inline constexpr int kErrorVersionMismatch = 30012;    // an SSH version other than 2.x or 1.99
inline constexpr int kErrorSignatureMismatch = 30014;  // the server's signature or value is bad
inline constexpr int kErrorLoginRefused = 30015;       // last allowed method refused
inline constexpr int kErrorSubsystemRefused = 30016;
inline constexpr int kSftpErrorInvalidResponse = 30017;
inline constexpr int kSftpErrorServerStatus = 30018;  // the server answered with a failure status
inline constexpr int kSftpErrorTargetIsDirectory = 30019;
inline constexpr int kSftpErrorCannotWritePath = 30020;
inline constexpr int kSftpErrorNoLocalFile = 30021;
inline constexpr int kSftpErrorOpenLocal = 30022;
inline constexpr int kSftpErrorReadLocal = 30023;
inline constexpr int kSftpErrorWriteLocal = 30024;
inline constexpr int kSftpErrorInvalidResponseId = 30025;
inline constexpr int kErrorNoHostname = 30026;
inline constexpr int kErrorBusyDisconnected = 30027;
inline constexpr int kErrorNotSshServer = 30028;  // the peer does not speak SSH
inline constexpr int kErrorOpenRefused = 30029;
inline constexpr int kErrorNoMethodLeft = 30030;  // an authentication request is due, none left
inline constexpr int kSftpErrorSetAttributes = 30031;
inline constexpr int kSftpErrorTemporaryFile = 30032;
inline constexpr int kErrorAbortedByUser = 30033;  // the host declined the host key or ciphers
inline constexpr int kErrorPrivateKeyType = 30034;
inline constexpr int kErrorBufferSizeLocked = 30035;
inline constexpr int kSftpErrorAborted = 30037;  // the running method was aborted
inline constexpr int kErrorCompressionLocked = 30038;
inline constexpr int kErrorCompressionRange = 30039;
inline constexpr int kErrorProxyClosed = 30040;
inline constexpr int kErrorProxyRejected = 30041;
// The private key cannot be read when public-key authentication needs it: an unknown or damaged
// form, or an encrypted key with a wrong or missing pass phrase.
inline constexpr int kErrorKeyImport = 30042;
inline constexpr int kSftpErrorAppendWithResume = 30043;
inline constexpr int kSftpErrorZeroSize = 30044;
inline constexpr int kErrorIPv6WithProxy = 30045;
inline constexpr int kSftpErrorRawNotOpen = 30046;
inline constexpr int kSftpErrorUnknownVariant = 30047;

// Numbers added after the first table.
// A host key that KnownHostsFile refuses under HostKeyPolicy.
inline constexpr int kErrorHostKeyVerification = 30050;
// Multi-file jobs: a listed name that cannot be an item of the tree, a path longer than the
// system allows, a local pipe, socket or device, a local folder that cannot be made.
inline constexpr int kJobErrorUnsafeName = 30051;
inline constexpr int kJobErrorPathTooLong = 30052;
inline constexpr int kJobErrorSpecialFile = 30053;
inline constexpr int kJobErrorLocalFolder = 30054;
// Proxies: no proxy host name, a proxy type outside the table, a login, password or host name
// that the proxy's request cannot carry.
inline constexpr int kErrorNoProxyHostname = 30055;
inline constexpr int kErrorUnknownProxyType = 30056;
inline constexpr int kErrorProxyTextUnfit = 30057;
inline constexpr int kErrorSettingLocked =
    30070;  // an IbvkSFTPCom2 setting changed while connected
// A resumed, appending or positional upload found the remote file shorter after its OPEN than
// before it: the server cut it, and nothing was written.
inline constexpr int kSftpErrorTargetShrank = 30071;
// A local write below a job's folder met a symbolic link on its way: nothing was written
// through it.
inline constexpr int kErrorLocalLinkInTheWay = 30072;
// SFTP extensions: the server does not announce the one a method needs (nothing is sent), and
// a transfer whose two ends hash differently.
inline constexpr int kSftpErrorExtensionNotOffered = 30095;
inline constexpr int kSftpErrorVerificationFailed = 30096;
inline constexpr int kErrorKeepAliveUnanswered = 30110;  // keepalive probes went unanswered
// A blocking call made where the input it waits for cannot be read (inside an event that
// holds its connection's input), a new host key that cannot be saved under hostKeyAcceptNew,
// and the native interface's own: a session used from another thread, an invalid argument.
inline constexpr int kErrorCannotWait = 30085;
inline constexpr int kErrorKnownHostsWrite = 30086;
inline constexpr int kErrorWrongThread = 30087;
inline constexpr int kErrorInvalidArgument = 30088;

// The error table's end; its text is "Unrecognized Error.".
inline constexpr int kErrorUnrecognized = -1;

}  // namespace bvk
