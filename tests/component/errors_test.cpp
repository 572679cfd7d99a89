// Error texts and the way a failing call reports: result status, LastError, the stored text
// and the thread's error information.
#include "component/errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "component/server_connection.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "tests/component/component_host.h"
#include "tests/support/listener.h"
#include "tests/support/peer_process.h"

namespace bvk::test {
namespace {

// Follows an error number from the component to its host: as a text, as a status, as LastError and
// as the thread's error information. The table test reads each code back through get_ErrorText.
// The reporting tests share a sequence: clear the thread's error information, make a call fail,
// then take the information and compare it with the returned status and the stored text. Tests
// that compare the source name need RegisterComponentClass first, because the name comes from a
// registry entry it writes. The last test injects a failed connect, to compare blocking and
// non-blocking reports.
struct TableEntry {
  // Codes above 32767 do not fit a SHORT and are held as their wrapped value: 33001 becomes 33001
  // - 65536 = -32535. Brace initialisation rejects such a constant without a cast, hence the casts
  // on the last rows of the table.
  SHORT code;
  const char* text;
};

// Every entry of the table, as the host reads it through ErrorText.
const TableEntry kEveryEntry[] = {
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
    {30070, "Cannot change this setting at this time. Use Disconnect first."},
    {static_cast<SHORT>(33001), "Disconnect: Host not allowed to connect."},
    {static_cast<SHORT>(33002), "Disconnect: Protocol error."},
    {static_cast<SHORT>(33003), "Disconnect: Key exchange failed."},
    {static_cast<SHORT>(33004), "Disconnect: Host authentication failed."},
    {static_cast<SHORT>(33005), "Disconnect: MAC error."},
    {static_cast<SHORT>(33006), "Disconnect: Compression error."},
    {static_cast<SHORT>(33007), "Disconnect: Service not available."},
    {static_cast<SHORT>(33008), "Disconnect: Protocol version not supported."},
    {static_cast<SHORT>(33009), "Disconnect: Host key not verifiable."},
    {static_cast<SHORT>(33010), "Disconnect: Connection lost."},
    {static_cast<SHORT>(33011), "Disconnect: By application."},
    {static_cast<SHORT>(33012), "Disconnect: Too many connections."},
    {static_cast<SHORT>(33013), "Disconnect: Authentication cancelled by user."},
    {static_cast<SHORT>(33014), "Disconnect: No more authentication methods available."},
    {static_cast<SHORT>(33015), "Disconnect: Illegal user name."},
};

std::string ErrorTextOf(const ComponentRef& com, SHORT code) {
  // Starts as null so that a call that fails without setting it does not pass a stray pointer to
  // Take. The status check is an EXPECT because the fatal ASSERT forms cannot be used in a
  // function that returns a value.
  BSTR text = nullptr;
  EXPECT_EQ(com->get_ErrorText(code, &text), S_OK);
  return Take(text);
}

// The thread's current error information, taken (and so cleared).
struct PublishedError {
  // Tells missing error information apart from information whose texts are empty; the other fields
  // mean nothing while this is false.
  bool present = false;
  GUID guid{};
  std::string source;
  std::string description;
};

// GetErrorInfo hands its reference to the caller, which is why the object is released at the end.
// A second call straight afterwards finds nothing, so a test has to keep the returned copy if it
// checks several fields.
PublishedError TakeErrorInfo() {
  PublishedError published;
  IErrorInfo* info = nullptr;
  // GetErrorInfo answers S_FALSE when nothing is set. That counts as success for SUCCEEDED, so the
  // comparison has to be with S_OK.
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return published;
  published.present = true;
  info->GetGUID(&published.guid);
  BSTR text = nullptr;
  if (SUCCEEDED(info->GetSource(&text))) published.source = Take(text);
  // The old pointer has already gone to Take; clearing it keeps the same string from being passed
  // there twice.
  text = nullptr;
  if (SUCCEEDED(info->GetDescription(&text))) published.description = Take(text);
  info->Release();
  return published;
}

// The class's ProgID entry in a hive of this test program's own, so that error information
// can name its source.
class PrivateRegistration {
 public:
  // mkdtemp replaces the X characters in place, so it needs the writable buffer of a std::string.
  // If it fails, folder_ stays empty, neither the environment nor a registry is touched, and the
  // destructor has nothing to remove.
  PrivateRegistration() {
    std::string folder = test::TemporaryRoot() + "/bvk-component-test-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    hive_ = folder_ + "/registry";
    // Must come before SetValue so that the entry lands in the private hive. The last argument
    // replaces a value already in the environment, and the variable stays set for the rest of the
    // process.
    setenv("BVK_REGISTRY", hive_.c_str(), 1);
    registry::SetValue("CLSID\\{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}\\ProgID", "",
                       "Brenvik.bvkSFTPCom.1");
  }
  ~PrivateRegistration() {
    if (folder_.empty()) return;
    // rmdir removes an empty folder only, so the hive and the lock file beside it have to go
    // first. Results are ignored, as either file may be absent.
    unlink(hive_.c_str());
    unlink((hive_ + ".lock").c_str());
    rmdir(folder_.c_str());
  }

 private:
  std::string folder_;
  std::string hive_;
};

// The static is built on the first call and destroyed at normal program exit. Any test can
// therefore call this, in any order, and all of them share one folder and one entry.
void RegisterComponentClass() { static PrivateRegistration registration; }

TEST(ErrorText, EveryTableEntry) {
  ComponentRef com;
  for (const TableEntry& entry : kEveryEntry) {
    // The trace prints the stored SHORT, so a failure for 33001 shows up as -32535.
    SCOPED_TRACE(entry.code);
    EXPECT_EQ(ErrorTextOf(com, entry.code), entry.text);
  }
}

// An unlisted code is no failure of the call: ErrorTextOf expects S_OK and the text is simply
// empty. -1 is the exception, with a fixed text of its own.
TEST(ErrorText, CodesTheTableLacks) {
  ComponentRef com;
  EXPECT_EQ(ErrorTextOf(com, 12345), "");
  EXPECT_EQ(ErrorTextOf(com, 10035), "");  // no system text is consulted here
  EXPECT_EQ(ErrorTextOf(com, -1), "Unrecognized Error.");
}

// The code fills the low 16 bits below 0x800A: 30001 is 0x7531 and gives 0x800A7531, 10061 is
// 0x274D and gives 0x800A274D. -1 stays all ones. The casts make the signed status comparable with
// the unsigned literals.
TEST(ErrorStatus, CombinesTheCodeWithTheAutomationFacility) {
  EXPECT_EQ(static_cast<uint32_t>(ErrorStatus(30001)), 0x800A7531u);
  EXPECT_EQ(static_cast<uint32_t>(ErrorStatus(10061)), 0x800A274Du);
  EXPECT_EQ(static_cast<uint32_t>(ErrorStatus(-1)), 0xFFFFFFFFu);
}

TEST(Reporting, RefusedConnectSetsLastErrorAndPublishesErrorInfo) {
  RegisterComponentClass();
  RefusingPort refusing;
  ComponentRef com;
  com.SetCredentials();
  // Blocking makes Connect wait for the outcome, so the refusal comes back as its own return
  // value, 0x800A274D for 10061.
  com->put_Blocking(VARIANT_TRUE);
  com->put_Timeout(10);
  Text host(u"127.0.0.1");
  // Error information belongs to the thread and could be left from an earlier test. Clearing it
  // first proves that what is found afterwards came from this Connect.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(com->Connect(*host, Long(refusing.Port()))), 0x800A274Du);
  EXPECT_EQ(com.LastError(), 10061);
  PublishedError published = TakeErrorInfo();
  ASSERT_TRUE(published.present);
  EXPECT_TRUE(published.guid == CLSID_bvkSFTPCom);
  EXPECT_EQ(published.source, "Brenvik.bvkSFTPCom.1");
  EXPECT_EQ(published.description, "The requested connection has been refused by the remote host.");
}

TEST(Reporting, PropertyRefusalPublishesItsText) {
  RegisterComponentClass();
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  Text host(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
  // Cleared after Connect, so the information taken below can come from put_Port alone. The
  // started attempt is what locks the port.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(com->put_Port(1), ErrorStatus(30005));
  PublishedError published = TakeErrorInfo();
  ASSERT_TRUE(published.present);
  EXPECT_EQ(published.description, "Cannot change Port at this time. Use Disconnect first.");
  // For a number in the table the stored text and the published description agree;
  // UnlistedSocketError shows a case where they differ.
  EXPECT_EQ(com.Inside().ErrorTextValue(), published.description);
}

// A number the table lacks is described by the system's text, first line only.
TEST(Reporting, SocketErrorTheTableLacksGetsTheSystemText) {
  RegisterComponentClass();
  ComponentRef com;
  std::string system = SystemErrorText(10035);
  ASSERT_FALSE(system.empty());
  SetErrorInfo(0, nullptr);
  // Calls the reporting step directly, so no socket has to fail to reach the fallback to the
  // system's text.
  EXPECT_EQ(com.Inside().ReportError(10035), ErrorStatus(10035));
  EXPECT_EQ(com.LastError(), 10035);
  PublishedError published = TakeErrorInfo();
  ASSERT_TRUE(published.present);
  EXPECT_FALSE(published.description.empty());
  // rfind with start position 0 can match nowhere but at the beginning, so a result of 0 means the
  // description is a prefix.
  EXPECT_EQ(system.rfind(published.description, 0), 0u);  // a prefix of the system text
  // A line break or other control character is below 32, so this shows that the text was cut in
  // time. Without the cast, bytes above 127 would be negative where char is signed and would fail.
  for (char c : published.description) EXPECT_GE(static_cast<unsigned char>(c), 32);
}

TEST(Reporting, CodeWithoutAnyText) {
  ComponentRef com;
  // Reporting falls back to this sentence, whereas get_ErrorText gives an empty string for the
  // same 12345.
  EXPECT_EQ(ErrorReportText(12345),
            "You system did not provide string representation of the error.");
  EXPECT_EQ(com.Inside().ReportError(12345), ErrorStatus(12345));
  EXPECT_EQ(com.LastError(), 12345);
}

TEST(Reporting, OnlyTheComponentInterfacesSupportErrorInfo) {
  ComponentRef com;
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(com->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IbvkSFTPCom), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IbvkSFTPCom2), S_OK);
  // S_FALSE is a success code too, so the exact value is compared; SUCCEEDED could not tell a
  // supported interface from an unsupported one.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IConnectionPointContainer), S_FALSE);
  support->Release();
}

// A connection attempt that fails with a socket error the error table lacks (10055, no buffer
// space), reported for the socket as the system reports a failed connect: the Connected event
// carries the code with an empty text; a blocking Connect fails with the code, and its error
// information describes it with the system's text, cut before any line break, while the
// component's stored error text stays the event's.
constexpr int kNoBufferSpace = 10055;

std::string TakeDescription() {
  IErrorInfo* info = nullptr;
  // The placeholder keeps missing error information from looking like an empty description when
  // the result is compared.
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return "(none)";
  BSTR text = nullptr;
  info->GetDescription(&text);
  // The description is a string of its own that belongs to the caller, so it outlives the error
  // object released here.
  info->Release();
  return Take(text);
}

TEST(UnlistedSocketError, TravelsWithTheSystemText) {
  // Ties errno to the socket number: the text fetched for ENOBUFS below is then the right one to
  // expect for 10055.
  ASSERT_EQ(BvkSocketErrorFromErrno(ENOBUFS), kNoBufferSpace);
  const std::string systemText = strerrordesc_np(ENOBUFS);
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    SilentListener listener;
    ComponentRef com;
    com.SetCredentials();
    com->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE);
    RecordingSink sink;
    // The failed connect is reported before the real outcome: from the StateChange that
    // Connect raises just before it connects the socket.
    sink.onEvent = [&](DISPID id, DISPPARAMS*) {
      // The state check limits the injected failure to the start of the attempt. Later StateChange
      // events must not post again, since the component ends up without a connection, as the last
      // check of the loop shows.
      if (id == DISPID_EVENT_StateChange && com.State() == Connecting) {
        com.Inside().Connection()->Socket().PostNotification(FD_CONNECT, kNoBufferSpace);
      }
    };
    Attachment attached(com.get(), &sink);
    Text host(u"127.0.0.1");
    SetErrorInfo(0, nullptr);
    HRESULT hr = com->Connect(*host, Long(listener.Port()));
    if (blocking) {
      EXPECT_EQ(hr, ErrorStatus(kNoBufferSpace));
      // Checked for the blocking call alone: the non-blocking one has already returned S_OK, and
      // its failure arrives while messages are pumped.
      EXPECT_EQ(TakeDescription(), systemText);
    } else {
      EXPECT_EQ(hr, S_OK);
      ASSERT_TRUE(PumpUntil([&] { return com.State() == Disconnected; }));
    }
    EXPECT_EQ(com.LastError(), kNoBufferSpace);
    EXPECT_EQ(com.Inside().ErrorTextValue(), "");
    // Guards the index below. Event 0 is the StateChange that injected the failure, event 1 the
    // Connected it led to; further events may follow.
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[1].id, DISPID_EVENT_Connected);
    EXPECT_EQ(sink.events[1].numbers, std::vector<LONG>{kNoBufferSpace});
    EXPECT_EQ(sink.events[1].texts, std::vector<std::string>{""});
    EXPECT_EQ(com.Inside().Connection(), nullptr);
  }
}

}  // namespace
}  // namespace bvk::test
