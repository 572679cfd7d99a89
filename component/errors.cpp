// The error table and the one reporting path every failing method and property write takes.
#include "component/errors.h"

#include "bvkSFTP.h"
#include "component/sftp_component.h"
#include "platform/system.h"
#include "platform/text.h"

namespace bvk {
namespace {

// Turns a numeric error code into its text, its status and the thread's error information. A code
// is looked up in the fixed table first, then in the system's messages, and a fixed sentence
// stands in when both have nothing. The two-argument ReportError and ReportErrorKeepingText store
// the code in the component, publish error information and hand back the failing status for the
// method to return. They differ in one point: the first overwrites the stored error text, the
// second leaves it alone. The one-argument ReportError looks up the text and passes both on.
struct ErrorEntry {
  // Matched exactly, so the entries need no order: 122 stands after 11001 and is still found.
  int code;
  // Points at a string literal, which lives as long as the program, so the pointer ErrorTableText
  // returns never has to be freed or copied.
  const char* text;
};

// The texts are the component's own and are handed out exactly as written here.
constexpr ErrorEntry kErrorTable[] = {
    {0, "No error."},
    {13, "Type mismatch."},
    {380, "Invalid Property Value."},
    {1460, "The current connection has timeout."},
    {10004, "System level interrupt interrupted socket operation."},
    {10009, "Generic error for invalid format, bad format."},
    {10013, "Generic error for access violation."},
    {10014, "Generic error for fault."},
    {10022, "Generic error for invalid format, entry, etc."},
    {10024, "Generic error for file error."},
    {10025, "The IP address provided is not valid or the host specified by the IP does not exist."},
    {10038, "Invalid socket or not connected to remote."},
    {10048, "The specified address is already in use."},
    {10049, "The specified address is not available."},
    {10050, "The connected network is not available."},
    {10051, "The connected network is not reachable."},
    {10052, "The connected network connection has been reset."},
    {10053, "The current connection has been aborted by the network or intermediate services."},
    {10054, "The current socket connection has been reset."},
    {10057, "The current socket has not been connected."},
    {10058, "The connection has been shutdown."},
    {10060, "The current connection has timeout."},
    {10061, "The requested connection has been refused by the remote host."},
    {10063, "Specified host name is too long."},
    {10064, "Remote host is currently unavailable."},
    {10065, "Remote host is currently unreachable. "},
    {10091, "Remote system is not ready."},
    {10092, "Current socket version not supported by application."},
    {10093, "Socket API is not initialized."},
    {10101, "Socket has been disconnected."},
    {11001, "Host not found."},
    {122, "The data area passed to a system call is too small."},
    {30001, "Cannot connect at this time. Use Disconnect first."},
    {30002, "Please set login, and password/privatekey first."},
    {30003, "Invalid Hostname property value."},
    {30004, "Cannot change Hostname at this time. Use Disconnect first."},
    {30005, "Cannot change Port at this time. Use Disconnect first."},
    {30006, "Cannot send/receive/list at this time, not connected."},
    {30007, "Cannot send/receive/list at this time, component busy."},
    {30008, "Cannot use single DES with SSH2 protocol."},
    {30009, "Invalid local file name or path."},
    {30010, "Could not resolve given Hostname."},
    {30011, "Invalid data received from remote server. Protocol error."},
    {30012, "Protocol version mismatch error."},
    {30013, "Bad server public DH value."},
    {30014, "Server signature does not match."},
    {30015, "Invalid username or password reported by server."},
    {30016, "SFTP subsystem on server unavailable."},
    {30017, "Server returned invalid response to FXP_READ"},
    {30018, "Server returned an error."},
    {30019, "Given path on the server is a directory."},
    {30020, "Server cannot write to a given path."},
    {30021, "LocalPath should specify a file, and such file does not exist."},
    {30022, "Error occured trying to open local file."},
    {30023, "Error occured trying to read local file."},
    {30024, "Error occured trying to write to local file."},
    {30025, "Server replied with invalid response ID"},
    {30026, "Please set Hostname property."},
    {30027, "Component was busy and got disconnected."},
    {30028, "Invalid identification received from server. This is most probably not SSH server."},
    {30029, "Protocol error. Could not open channel on the server."},
    {30030, "No more authentication methods available. Giving up..."},
    {30031, "Failed to set attributes. Invalid response from the server."},
    {30032, "Failed to create temporary file."},
    {30033, "Aborted by user."},
    {30034, "Private key type could not be determined."},
    {30035, "Cannot change buffer size at this time. Use Disconnect first."},
    {30036, "Invalid buffer size. Use at least 8kb buffers."},
    {30037, "Current method was aborted."},
    {30038, "Cannot set compression at this time. Use Disconnect first."},
    {30039, "Compression level should be between 0 and 9."},
    {30040, "Proxy server has closed the connection."},
    {30041, "Proxy server rejected supplied login credentials."},
    {30042, "Failed to import private key."},
    {30043, "Cannot use Append method when Resume property is set to True."},
    {30044, "Size cannot be 0."},
    {30045, "You cannot use IPv6 with proxy support."},
    {30046, "RemoteOpen was not called."},
    {30047, "Unknown variant type. Try to be more specific."},
    {30050, "Host key verification failed."},
    {30051, "Server listed a name that is not a plain file name; the item was refused."},
    {30052, "Path is too long for this system."},
    {30053, "Local item is not a regular file or folder."},
    {30054, "Could not create local folder."},
    {30055, "Please set ProxyHostname property."},
    {30056, "Unknown proxy type."},
    {30057, "Proxy login, password or host name is too long or cannot be sent to this proxy."},
    {30070, "Cannot change this setting at this time. Use Disconnect first."},
    {30071, "Remote file became shorter when it was opened. Nothing was written to it."},
    {30072, "Local path leads through a symbolic link. Nothing was written there."},
    {30095, "The server does not offer the extension this request needs."},
    {30096, "Transfer verification failed: the server's hash differs from the local file's."},
    {30110, "The server stopped answering keepalive requests."},
    {30085, "Cannot wait for this call here: it was made inside an event that holds the "
            "connection's input. Make it after the event returns, or in non-blocking mode."},
    {30086, "Could not save the server's host key in the known hosts file."},
    {30087, "This session belongs to another thread."},
    {30088, "Invalid argument."},
    {33001, "Disconnect: Host not allowed to connect."},
    {33002, "Disconnect: Protocol error."},
    {33003, "Disconnect: Key exchange failed."},
    {33004, "Disconnect: Host authentication failed."},
    {33005, "Disconnect: MAC error."},
    {33006, "Disconnect: Compression error."},
    {33007, "Disconnect: Service not available."},
    {33008, "Disconnect: Protocol version not supported."},
    {33009, "Disconnect: Host key not verifiable."},
    {33010, "Disconnect: Connection lost."},
    {33011, "Disconnect: By application."},
    {33012, "Disconnect: Too many connections."},
    {33013, "Disconnect: Authentication cancelled by user."},
    {33014, "Disconnect: No more authentication methods available."},
    {33015, "Disconnect: Illegal user name."},
    {kErrorUnrecognized, "Unrecognized Error."},  // the table's end
};

// The last resort of ErrorReportText, so that a report has words even for a number that neither
// the table nor the system can describe.
constexpr const char* kNoSystemText =
    "You system did not provide string representation of the error.";

}  // namespace

// The null result is what lets ErrorReportText tell an unlisted code from a listed one and go on
// to the system's text.
const char* ErrorTableText(int code) {
  // A linear search over the whole array; the first match wins, so a second entry with the same
  // code would never be used. The closing entry does not stop the loop, it is found like the
  // others when its own number is asked for.
  for (const ErrorEntry& entry : kErrorTable) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

std::string ErrorReportText(int code) {
  // The table goes first, so its wording replaces the system's for numbers both know, such as
  // 10060. Code 0 is listed too and yields "No error." without asking the system.
  if (const char* text = ErrorTableText(code)) return text;
  std::string system = SystemErrorText(code);
  // System texts end with a line break; only the first line is the message.
  for (size_t i = 0; i < system.size(); ++i) {
    // The cast matters where char is signed: a byte of 0x80 or above would be negative there,
    // count as less than 32 and cut the text at its first accented letter. With "Failed.\r\n" the
    // loop stops at the carriage return (13), index 7, and "Failed." remains.
    if (static_cast<unsigned char>(system[i]) < 32) {
      system.resize(i);
      break;
    }
  }
  // The text can also be empty because its very first character was a control character; the fixed
  // sentence covers that case as well.
  if (!system.empty()) return system;
  return kNoSystemText;
}

void PublishErrorInfo(std::string_view text) {
  ICreateErrorInfo* create = nullptr;
  // Leaving here keeps the error information the thread had before, and the caller still returns
  // its own failing status.
  if (FAILED(CreateErrorInfo(&create)) || create == nullptr) return;
  create->SetGUID(CLSID_bvkSFTPCom);
  LPOLESTR progId = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(CLSID_bvkSFTPCom, &progId)) && progId != nullptr) {
    create->SetSource(progId);
    SysFreeString(progId);
  }
  // The wide copy is held in a local so that the pointer passed on the next line stays valid
  // during the call; data() of a string is null-terminated, as the call needs.
  std::u16string description = AnsiToWide(text);
  create->SetDescription(description.data());
  IErrorInfo* info = nullptr;
  // The object is filled in through ICreateErrorInfo but SetErrorInfo takes IErrorInfo, so the
  // second interface is asked for. That query adds a reference of its own, hence the two releases
  // that follow.
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) &&
      info != nullptr) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

// The temporary string lives until the whole call has returned, so the view the other overload
// receives stays valid throughout.
HRESULT SftpComponent::ReportError(int code) { return ReportError(code, ErrorReportText(code)); }

HRESULT SftpComponent::ReportError(int code, std::string_view text) {
  // Only a failure reported while an event is being handled is noted here; at depth 0 the earlier
  // value stays untouched.
  if (eventDepth_ > 0) nestedFailure_ = code;
  lastError_ = code;
  errorText_.assign(text);
  PublishErrorInfo(text);
  // Code 30001 is 0x7531 and gives 0x800A7531. The top bit is set whatever the code, so even 0
  // would come back as a failure.
  return ErrorStatus(code);
}

// For failures where errorText_ must survive: the number changes, the stored text does not.
HRESULT SftpComponent::ReportErrorKeepingText(int code) {
  if (eventDepth_ > 0) nestedFailure_ = code;
  lastError_ = code;
  // A specific description, when there is one, goes to the error information in place of the
  // general text for the code.
  PublishErrorInfo(failureDescription_.empty() ? ErrorReportText(code) : failureDescription_);
  return ErrorStatus(code);
}

}  // namespace bvk
