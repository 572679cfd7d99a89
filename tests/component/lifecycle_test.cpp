// The operation lifecycle against real TCP endpoints on 127.0.0.1: Connect's checks and
// outcomes, time-outs, Abort and Disconnect from host code, the blocking waits and the
// routines that end an operation.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "component/errors.h"
#include "component/server_connection.h"
#include "net/win_socket.h"
#include "tests/component/component_host.h"
#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"
#include "tests/support/listener.h"

namespace bvk::test {
namespace {

// A name the resolver refuses without asking any server.
constexpr char16_t kUnresolvable[] = u"-no-such-host-";
constexpr UINT_PTR kActionTimer = 7;
constexpr UINT_PTR kWatchdogTimer = 8;

// Runs `action` from a host window's timer after `delay`; a second timer ends a blocking
// call that was never meant to last this long.
class HostTimers {
 public:
  bool watchdogFired = false;

  HostTimers(IbvkSFTPCom* com, UINT delayMs, std::function<void()> action)
      : com_(com), action_(std::move(action)) {
    window_.onMessage = [this](UINT message, WPARAM timer, LPARAM) {
      if (message != WM_TIMER) return;
      BvkKillTimer(window_.Handle(), timer);
      if (timer == kActionTimer && action_) action_();
      if (timer == kWatchdogTimer) {
        watchdogFired = true;
        com_->Abort();
        com_->Disconnect();
      }
    };
    if (action_) BvkSetTimer(window_.Handle(), kActionTimer, delayMs);
    BvkSetTimer(window_.Handle(), kWatchdogTimer, 15000);
  }
  HWND Window() const { return window_.Handle(); }
  HostWindow& Host() { return window_; }

 private:
  IbvkSFTPCom* com_;
  std::function<void()> action_;
  HostWindow window_;
};

std::vector<std::pair<DISPID, LONG>> Sequence(const RecordingSink& sink) {
  std::vector<std::pair<DISPID, LONG>> sequence;
  for (const Received& e : sink.events) {
    sequence.emplace_back(e.id, e.numbers.empty() ? 0 : e.numbers[0]);
  }
  return sequence;
}

using Step = std::pair<DISPID, LONG>;
const Step kToConnecting{DISPID_EVENT_StateChange, Disconnected};
const Step kBackToDisconnected{DISPID_EVENT_StateChange, Connecting};
const Step kDisconnectedEvent{DISPID_EVENT_Disconnected, 0};

// ---------------------------------------------------------------------------------------------
// Connect's checks
// ---------------------------------------------------------------------------------------------

TEST(ConnectChecks, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(IbvkSFTPCom*)> setUp;
    int code;
  };
  const Case cases[] = {
      {"no login", [](IbvkSFTPCom* c) { c->put_Login(nullptr); }, 30002},
      {"password auth without password", [](IbvkSFTPCom* c) { c->put_Password(nullptr); }, 30002},
      {"securid without password",
       [](IbvkSFTPCom* c) {
         c->put_Authentication(authSecurID);
         c->put_Password(nullptr);
       },
       30002},
      {"both with password but no key", [](IbvkSFTPCom* c) { c->put_Authentication(authBoth); },
       30002},
      {"public key without key", [](IbvkSFTPCom* c) { c->put_Authentication(authPubkey); }, 30002},
      {"single DES", [](IbvkSFTPCom* c) { c->put_Encryption(encDES); }, 30008},
      {"single DES as the cipher list",
       [](IbvkSFTPCom* c) {
         IbvkSFTPCom2* second = nullptr;
         ASSERT_EQ(c->QueryInterface(IID_IbvkSFTPCom2, reinterpret_cast<void**>(&second)), S_OK);
         Text des(u"des-cbc,user@example.com");
         EXPECT_EQ(second->put_CipherList(des.Bstr()), S_OK);
         second->Release();
       },
       30008},
      {"IPv6 through a proxy",
       [](IbvkSFTPCom* c) {
         c->put_UseIPv6(VARIANT_TRUE);
         c->put_ProxyType(ProxySocks5);
       },
       30045},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentRef com;
    com.SetCredentials();
    RecordingSink sink;
    Attachment attached(com.get(), &sink);
    c.setUp(com.get());
    Text host(u"127.0.0.1");
    EXPECT_EQ(com->Connect(*host, Long(1)), ErrorStatus(c.code));
    EXPECT_EQ(com.LastError(), c.code);
    EXPECT_EQ(com.State(), Disconnected);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(com.Inside().Connection(), nullptr);
  }
}

TEST(ConnectChecks, MissingHostname) {
  ComponentRef com;
  com.SetCredentials();
  EXPECT_EQ(com->Connect(Missing(), Missing()), ErrorStatus(30026));
  EXPECT_EQ(com.LastError(), 30026);
  // A host name that is not text leaves the (empty) property as it is.
  EXPECT_EQ(com->Connect(Long(5), Missing()), ErrorStatus(30026));
}

TEST(ConnectChecks, KeyboardInteractiveNeedsOnlyTheLogin) {
  ComponentRef com;
  Text login(u"user");
  com->put_Login(login.Bstr());
  com->put_Authentication(authKeyboardInteractive);
  Text host(kUnresolvable);
  // It passes the credential check and gets as far as the name lookup.
  EXPECT_EQ(com->Connect(*host, Missing()), ErrorStatus(11001));
}

TEST(ConnectChecks, ArgumentsReplaceHostnameAndPort) {
  ComponentRef com;
  com.SetCredentials();
  Text port(u"2222");
  BSTR name = SysAllocString(kUnresolvable);
  VARIANT byReference;
  VariantInit(&byReference);
  byReference.vt = VT_BYREF | VT_BSTR;
  byReference.pbstrVal = &name;
  EXPECT_EQ(com->Connect(byReference, *port), ErrorStatus(11001));
  SysFreeString(name);
  LONG value = 0;
  com->get_Port(&value);
  EXPECT_EQ(value, 2222);
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_Hostname), "-no-such-host-");

  // A variant variable passed by reference counts as text too.
  Text other(u"-other-host-");
  VARIANT variable = *other;
  VARIANT variantReference;
  VariantInit(&variantReference);
  variantReference.vt = VT_BYREF | VT_VARIANT;
  variantReference.pvarVal = &variable;
  EXPECT_EQ(com->Connect(variantReference, Missing()), ErrorStatus(11001));
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_Hostname), "-other-host-");

  // A port that does not convert leaves Port alone.
  Text junk(u"twenty");
  EXPECT_EQ(com->Connect(Missing(), *junk), ErrorStatus(11001));
  com->get_Port(&value);
  EXPECT_EQ(value, 2222);
}

TEST(ConnectChecks, SecondConnectWhileConnecting) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  Text host(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
  ServerConnection* first = com.Inside().Connection();
  EXPECT_EQ(com->Connect(*host, Long(listener.Port())), ErrorStatus(30001));
  EXPECT_EQ(com.State(), Connecting);
  EXPECT_EQ(com.Inside().Connection(), first);
  EXPECT_EQ(com->Disconnect(), S_OK);
}

// ---------------------------------------------------------------------------------------------
// Outcomes
// ---------------------------------------------------------------------------------------------

TEST(ConnectOutcome, UnresolvableNameFailsAtOnce) {
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking);
    ComponentRef com;
    com.SetCredentials();
    com->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE);
    RecordingSink sink;
    Attachment attached(com.get(), &sink);
    Text host(kUnresolvable);
    EXPECT_EQ(com->Connect(*host, Missing()), ErrorStatus(11001));
    EXPECT_EQ(com.LastError(), 11001);
    EXPECT_EQ(com.State(), Disconnected);
    EXPECT_EQ(Sequence(sink), (std::vector<Step>{kToConnecting, kBackToDisconnected}));
  }
}

TEST(ConnectOutcome, RefusedPortBlocking) {
  RefusingPort refusing;
  ComponentRef com;
  com.SetCredentials();
  com->put_Blocking(VARIANT_TRUE);
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  Text host(u"127.0.0.1");
  EXPECT_EQ(com->Connect(*host, Long(refusing.Port())), ErrorStatus(10061));
  EXPECT_EQ(com.LastError(), 10061);
  EXPECT_EQ(com.State(), Disconnected);
  EXPECT_EQ(com.Inside().Connection(), nullptr);
  EXPECT_EQ(Sequence(sink), (std::vector<Step>{kToConnecting,
                                               {DISPID_EVENT_Connected, 10061},
                                               kDisconnectedEvent,
                                               kBackToDisconnected}));
}

TEST(ConnectOutcome, RefusedPortNonBlocking) {
  RefusingPort refusing;
  ComponentRef com;
  com.SetCredentials();
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  Text host(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*host, Long(refusing.Port())), S_OK);
  EXPECT_EQ(com.State(), Connecting);
  ASSERT_TRUE(PumpUntil([&] { return com.State() == Disconnected; }));
  PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(Sequence(sink), (std::vector<Step>{kToConnecting,
                                               {DISPID_EVENT_Connected, 10061},
                                               kDisconnectedEvent,
                                               kBackToDisconnected}));
  ASSERT_GE(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[1].texts,
            (std::vector<std::string>{"The requested connection has been refused by the remote "
                                      "host."}));
  EXPECT_EQ(com.LastError(), 10061);
  EXPECT_EQ(com.Inside().Connection(), nullptr);
}

// While Connected is delivered, LastError and the error text already tell the failure.
TEST(ConnectOutcome, ConnectedHandlerSeesTheFailure) {
  RefusingPort refusing;
  ComponentRef com;
  com.SetCredentials();
  RecordingSink sink;
  SHORT seen = 0;
  sink.onEvent = [&](DISPID id, DISPPARAMS*) {
    if (id == DISPID_EVENT_Connected) seen = com.LastError();
  };
  Attachment attached(com.get(), &sink);
  Text host(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*host, Long(refusing.Port())), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return com.State() == Disconnected; }));
  EXPECT_EQ(seen, 10061);
}

// A listener that never speaks, Timeout 1: the blocking Connect ends with 1460 while the
// host's own window keeps receiving what is posted to it.
TEST(ConnectOutcome, SilentServerTimesOut) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  com->put_Blocking(VARIANT_TRUE);
  com->put_Timeout(1);
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  HostTimers timers(com.get(), 0, nullptr);
  std::vector<WPARAM> hostMessages;
  timers.Host().onMessage = [&](UINT message, WPARAM first, LPARAM) {
    if (message == WM_USER + 100) hostMessages.push_back(first);
  };
  BvkPostMessage(timers.Window(), WM_USER + 100, 42, 0);
  Text host(u"127.0.0.1");
  EXPECT_EQ(com->Connect(*host, Long(listener.Port())), ErrorStatus(1460));
  EXPECT_EQ(com.LastError(), 1460);
  EXPECT_EQ(com.State(), Disconnected);
  EXPECT_EQ(hostMessages, (std::vector<WPARAM>{42}));
  EXPECT_EQ(
      Sequence(sink),
      (std::vector<Step>{
          kToConnecting, {DISPID_EVENT_Connected, 1460}, kDisconnectedEvent, kBackToDisconnected}));
}

// The connection layers report the connection ready while a blocking Connect waits.
TEST(ConnectOutcome, ReadyConnectionEndsTheBlockingWaitWithSuccess) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  com->put_Blocking(VARIANT_TRUE);
  com->put_Timeout(0);
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  HostTimers timers(com.get(), 200, [&] { EXPECT_TRUE(com.Inside().ConnectionResult(0)); });
  Text host(u"127.0.0.1");
  EXPECT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
  EXPECT_FALSE(timers.watchdogFired);
  EXPECT_EQ(com.State(), Connected);
  EXPECT_EQ(com.LastError(), 0);
  EXPECT_EQ(Sequence(sink), (std::vector<Step>{kToConnecting,
                                               {DISPID_EVENT_StateChange, Connecting},
                                               {DISPID_EVENT_Connected, 0}}));
  EXPECT_EQ(sink.events[2].texts, (std::vector<std::string>{""}));
  // Connected, a second Connect is refused and changes nothing.
  EXPECT_EQ(com->Connect(*host, Long(listener.Port())), ErrorStatus(30001));
  EXPECT_EQ(com.State(), Connected);
  EXPECT_EQ(com->Disconnect(), S_OK);
  EXPECT_EQ(com.State(), Disconnected);
}

TEST(ConnectOutcome, TimeoutZeroWaitsUntilAbort) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  com->put_Blocking(VARIANT_TRUE);
  com->put_Timeout(0);
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  HostTimers timers(com.get(), 1500, [&] { com->Abort(); });
  Text host(u"127.0.0.1");
  EXPECT_EQ(com->Connect(*host, Long(listener.Port())), ErrorStatus(30033));
  EXPECT_FALSE(timers.watchdogFired);
  EXPECT_EQ(com.LastError(), 30033);
  EXPECT_EQ(com.State(), Disconnected);
  EXPECT_EQ(com.Inside().Connection(), nullptr);
  // The ignored ticks of the zero time-out delivered nothing.
  EXPECT_EQ(Sequence(sink), (std::vector<Step>{kToConnecting, kBackToDisconnected}));
}

TEST(ConnectOutcome, AbortFromAnEventHandler) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  com->put_Blocking(VARIANT_TRUE);
  com->put_Timeout(5);
  RecordingSink sink;
  sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (id == DISPID_EVENT_StateChange && params->rgvarg[0].lVal == Disconnected) com->Abort();
  };
  Attachment attached(com.get(), &sink);
  HostTimers timers(com.get(), 0, nullptr);
  Text host(u"127.0.0.1");
  EXPECT_EQ(com->Connect(*host, Long(listener.Port())), ErrorStatus(30033));
  EXPECT_FALSE(timers.watchdogFired);
  EXPECT_EQ(com.LastError(), 30033);
  EXPECT_EQ(com.State(), Disconnected);
  EXPECT_EQ(com.Inside().Connection(), nullptr);
  // A new attempt starts clean: the abort was used up.
  com->put_Blocking(VARIANT_FALSE);
  sink.onEvent = nullptr;
  EXPECT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
  EXPECT_EQ(com.State(), Connecting);
  EXPECT_EQ(com->Disconnect(), S_OK);
}

// Disconnect from host code while a blocking Connect waits ends the wait.
TEST(ConnectOutcome, DisconnectFromHostCodeEndsTheWait) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  com->put_Blocking(VARIANT_TRUE);
  com->put_Timeout(0);
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  HostTimers timers(com.get(), 300, [&] { EXPECT_EQ(com->Disconnect(), S_OK); });
  Text host(u"127.0.0.1");
  EXPECT_EQ(com->Connect(*host, Long(listener.Port())), ErrorStatus(-1));
  EXPECT_FALSE(timers.watchdogFired);
  EXPECT_EQ(com.State(), Disconnected);
  EXPECT_EQ(Sequence(sink),
            (std::vector<Step>{kToConnecting, kBackToDisconnected, kDisconnectedEvent}));
  // Disconnected twice is quiet.
  sink.events.clear();
  EXPECT_EQ(com->Disconnect(), S_OK);
  EXPECT_TRUE(sink.events.empty());
}

TEST(ConnectOutcome, DisconnectFromAnEventHandler) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  Text host(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
  ServerConnection* connection = com.Inside().Connection();
  sink.events.clear();
  sink.onEvent = [&](DISPID id, DISPPARAMS*) {
    if (id == DISPID_EVENT_HostFingerprint) {
      EXPECT_EQ(com->Disconnect(), S_OK);
    }
  };
  VARIANT_BOOL accept = VARIANT_TRUE;
  ASSERT_TRUE(com.Inside().RaiseHostFingerprint("aa", &accept));
  EXPECT_EQ(com.State(), Disconnected);
  EXPECT_EQ(Sequence(sink), (std::vector<Step>{{DISPID_EVENT_HostFingerprint, VARIANT_TRUE},
                                               kBackToDisconnected,
                                               kDisconnectedEvent}));
  // The connection object stays, closed, until the next Connect; late socket messages for it
  // report nothing.
  EXPECT_EQ(com.Inside().Connection(), connection);
  EXPECT_EQ(connection->Socket().Socket(), INVALID_SOCKET);
  connection->Socket().PostNotification(FD_CLOSE, 0);
  connection->Socket().PostNotification(FD_CONNECT, 10061);
  PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(sink.events.size(), 3u);
}

// A handler that pumps messages itself: every event of the attempt still comes exactly once.
TEST(ConnectOutcome, HandlerThatPumpsMessagesRunsNothingTwice) {
  RefusingPort refusing;
  ComponentRef com;
  com.SetCredentials();
  RecordingSink sink;
  sink.onEvent = [&](DISPID id, DISPPARAMS*) {
    if (id == DISPID_EVENT_Connected || id == DISPID_EVENT_StateChange) {
      PumpFor(std::chrono::milliseconds(30));
    }
  };
  Attachment attached(com.get(), &sink);
  Text host(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*host, Long(refusing.Port())), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return com.State() == Disconnected; }));
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(Sequence(sink), (std::vector<Step>{kToConnecting,
                                               {DISPID_EVENT_Connected, 10061},
                                               kDisconnectedEvent,
                                               kBackToDisconnected}));
}

// The component goes away while its connection's notifications are still queued.
TEST(ConnectOutcome, QueuedMessagesOfADestroyedComponentAreIgnored) {
  SilentListener listener;
  RecordingSink sink;
  {
    ComponentRef com;
    com.SetCredentials();
    Attachment attached(com.get(), &sink);
    Text host(u"127.0.0.1");
    ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
    ServerConnection* connection = com.Inside().Connection();
    connection->Socket().PostNotification(FD_CONNECT, 10061);
    connection->Socket().PostNotification(FD_CLOSE, 0);
    sink.events.clear();
  }
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(sink.references, 1u);
}

// ---------------------------------------------------------------------------------------------
// State machine and operations
// ---------------------------------------------------------------------------------------------

TEST(StateText, TextsOfEveryState) {
  const std::pair<LONG, const char*> cases[] = {
      {0, "Disconnected from server"},
      {1, "Connecting to server"},
      {2, "Sending authentication data"},
      {3, "Connected to server - idle"},
      {4, "Receiving data from server"},
      {5, "Sending data to server"},
      {6, "Executing command on server"},
      {7, "Accessing raw remote file"},
      {8, "Unknown state"},
      {-1, "Unknown state"},
  };
  ComponentRef com;
  for (const auto& [state, text] : cases) {
    SCOPED_TRACE(state);
    BSTR value = nullptr;
    ASSERT_EQ(com->get_StateText(Long(state), &value), S_OK);
    EXPECT_EQ(Take(value), text);
  }
}

TEST(StateText, ArgumentForms) {
  ComponentRef com;
  BSTR value = nullptr;
  com->get_StateText(Missing(), &value);
  EXPECT_EQ(Take(value), "Disconnected from server");  // the current state
  Text three(u"3");
  com->get_StateText(*three, &value);
  EXPECT_EQ(Take(value), "Connected to server - idle");
  VARIANT small;
  VariantInit(&small);
  small.vt = VT_I2;
  small.iVal = 5;
  com->get_StateText(small, &value);
  EXPECT_EQ(Take(value), "Sending data to server");
  Text junk(u"abc");
  ASSERT_TRUE(com.Inside().SetState(Executing));
  com->get_StateText(*junk, &value);
  EXPECT_EQ(Take(value), "Executing command on server");
}

TEST(MethodGate, RefusesUnlessIdleAndConnected) {
  const std::pair<StatesEnum, HRESULT> cases[] = {
      {Disconnected, ErrorStatus(30006)},
      {Connecting, ErrorStatus(30006)},
      {Connected, S_OK},
      {Receiving, ErrorStatus(30007)},
      {Sending, ErrorStatus(30007)},
      {AccessingRawFile, ErrorStatus(30007)},
  };
  ComponentRef com;
  for (const auto& [state, result] : cases) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(com.Inside().SetState(state));
    EXPECT_EQ(com.Inside().CheckMethodGate(), result);
  }
}

// The start of an operation on an established connection, as the SFTP methods make it.
class RunningOperation : public ::testing::Test {
 protected:
  void SetUp() override {
    com.SetCredentials();
    attached = std::make_unique<Attachment>(com.get(), &sink);
    Text host(u"127.0.0.1");
    ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
    ASSERT_TRUE(com.Inside().ConnectionResult(0));
    ASSERT_EQ(com.State(), Connected);
    com->put_Blocking(VARIANT_TRUE);
    ASSERT_TRUE(com.Inside().BeginOperation(Receiving));
    sink.events.clear();
  }

  SilentListener listener;
  ComponentRef com;
  RecordingSink sink;
  std::unique_ptr<Attachment> attached;
};

TEST_F(RunningOperation, DisconnectFromHostCodeEndsItWithBusyDisconnected) {
  HostTimers timers(com.get(), 200, [&] { EXPECT_EQ(com->Disconnect(), S_OK); });
  EXPECT_EQ(com.Inside().CompletionWait(), ErrorStatus(30027));
  EXPECT_FALSE(timers.watchdogFired);
  EXPECT_EQ(Sequence(sink), (std::vector<Step>{{DISPID_EVENT_StateChange, Receiving},
                                               {DISPID_EVENT_Done, 30027},
                                               kDisconnectedEvent}));
  EXPECT_EQ(sink.events[1].texts,
            (std::vector<std::string>{"Component was busy and got disconnected."}));
  EXPECT_FALSE(com.Inside().MethodPending());
}

TEST_F(RunningOperation, SilenceEndsItThroughTheDisconnection) {
  com->put_Timeout(1);
  com.Inside().Connection()->Session().RestartInactivityTimer();
  HostTimers timers(com.get(), 0, nullptr);
  EXPECT_EQ(com.Inside().CompletionWait(), ErrorStatus(30027));  // not 1460
  EXPECT_FALSE(timers.watchdogFired);
  EXPECT_EQ(com.State(), Disconnected);
  EXPECT_EQ(Sequence(sink), (std::vector<Step>{{DISPID_EVENT_StateChange, Receiving},
                                               {DISPID_EVENT_Done, 30027},
                                               kDisconnectedEvent}));
}

// A flag raised while the operation runs does not end the wait; its completion does.
TEST_F(RunningOperation, WaitGoesOnPastTheWritableFlag) {
  HostTimers timers(com.get(), 100, [&] { com.Inside().ChannelWritable(); });
  HostWindow finisher;
  finisher.onMessage = [&](UINT message, WPARAM, LPARAM) {
    if (message != WM_TIMER) return;
    BvkKillTimer(finisher.Handle(), 1);
    ASSERT_TRUE(com.Inside().SetState(Connected));
    com.Inside().CompleteOperation(0, "");
  };
  BvkSetTimer(finisher.Handle(), 1, 400);
  EXPECT_EQ(com.Inside().CompletionWait(), S_OK);
  EXPECT_FALSE(timers.watchdogFired);
  EXPECT_EQ(Sequence(sink),
            (std::vector<Step>{{DISPID_EVENT_StateChange, Receiving}, {DISPID_EVENT_Done, 0}}));
  EXPECT_EQ(com.LastError(), 0);
}

TEST_F(RunningOperation, ServerErrorKeepsTheServersText) {
  ASSERT_TRUE(com.Inside().SetState(Connected));
  ASSERT_TRUE(com.Inside().CompleteOperation(30018, "No such file"));
  EXPECT_EQ(com.Inside().CompletionWait(), ErrorStatus(30018));
  EXPECT_EQ(com.Inside().ErrorTextValue(), "No such file");
  EXPECT_EQ(Sequence(sink),
            (std::vector<Step>{{DISPID_EVENT_StateChange, Receiving}, {DISPID_EVENT_Done, 30018}}));
  EXPECT_EQ(sink.events[1].texts, (std::vector<std::string>{"No such file"}));
}

TEST_F(RunningOperation, PeerCloseEndsItAndTheConnection) {
  int server = listener.Accept(std::chrono::seconds(5));
  ASSERT_GE(server, 0);
  shutdown(server, SHUT_RDWR);
  HostTimers timers(com.get(), 0, nullptr);
  EXPECT_EQ(com.Inside().CompletionWait(), ErrorStatus(30027));
  EXPECT_FALSE(timers.watchdogFired);
  EXPECT_EQ(com.State(), Disconnected);
  EXPECT_EQ(com.Inside().Connection(), nullptr);
}

// Abort called from the host's handler of an event a blocking Connect raises on its way through
// a real sshd's handshake: before the connection is ready the call fails with 30033, leaves no
// connection behind and delivers nothing more than the way back to Disconnected; from inside
// Connected the connection is already made, so the call succeeds and stays connected.
struct AbortCase {
  const char* name;
  DISPID event;
  HRESULT result;
  StatesEnum state;
};
using ::bvk::test::PrintTo;

const AbortCase kCases[] = {
    {"HostFingerprint", DISPID_EVENT_HostFingerprint, ErrorStatus(30033), Disconnected},
    {"CryptoInformation", DISPID_EVENT_CryptoInformation, ErrorStatus(30033), Disconnected},
    {"Connected", DISPID_EVENT_Connected, S_OK, Connected},
};

class AbortInsideHandshake : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortInsideHandshake, EndsTheBlockingConnectAsTheWaitFindsIt) {
  const AbortCase& c = GetParam();
  SshdPeer& sshd = SharedSshd();
  Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  client.inside = [&](DISPID id) {
    if (id == c.event) client.com->Abort();
  };
  EXPECT_EQ(client.ConnectBlocking(sshd.port()), c.result) << sshd.log();
  EXPECT_EQ(client.com.State(), c.state);
  size_t events = client.sink.events.size();
  PumpFor(milliseconds(200));
  EXPECT_EQ(client.sink.events.size(), events) << "events after the call returned";
  if (c.state == Disconnected) {
    EXPECT_EQ(client.Connection(), nullptr);
    EXPECT_EQ(client.com.LastError(), 30033);
    EXPECT_EQ(client.Count(DISPID_EVENT_Connected), 0u);
    EXPECT_EQ(client.Ids().back(), DISPID_EVENT_StateChange);
  } else {
    EXPECT_NE(client.Connection(), nullptr);
    EXPECT_EQ(client.com->Disconnect(), S_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Events, AbortInsideHandshake, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A blocking call's wait sleeps until something arrives for the thread, whatever it is: a
// message another thread posts to one of the host's windows wakes it and is handled there,
// even when no socket or timer of the connection would wake it for a long time.
constexpr UINT kWakeMessage = WM_USER + 77;
constexpr UINT_PTR kWakeWatchdogTimer = 9;

TEST(BlockingWait, AMessageFromAnotherThreadReachesTheHostWindow) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  com->put_Blocking(VARIANT_TRUE);
  com->put_Timeout(120);  // the connection's own timer stays quiet during the test

  HostWindow window;
  std::atomic<bool> handled{false};
  bool watchdogFired = false;
  window.onMessage = [&](UINT message, WPARAM first, LPARAM) {
    if (message == kWakeMessage && first == 5) {
      handled = true;
      com->Abort();
    }
    if (message == WM_TIMER && first == kWakeWatchdogTimer) {
      BvkKillTimer(window.Handle(), kWakeWatchdogTimer);
      watchdogFired = true;
      com->Abort();
    }
  };
  BvkSetTimer(window.Handle(), kWakeWatchdogTimer, 20000);

  HWND target = window.Handle();
  std::thread poster([target] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    BvkPostMessage(target, kWakeMessage, 5, 0);
  });
  Text host(u"127.0.0.1");
  HRESULT hr = com->Connect(*host, Long(listener.Port()));
  poster.join();

  EXPECT_TRUE(handled);
  EXPECT_FALSE(watchdogFired) << "the wait slept through the posted message";
  EXPECT_EQ(hr, ErrorStatus(30033));
  EXPECT_EQ(com.State(), Disconnected);
  EXPECT_EQ(com.Inside().Connection(), nullptr);
}

// A component released while its connection's real socket notifications wait in the thread's
// queue (the peer has sent bytes and closed, the loop has already turned that into messages):
// none of them reaches anything afterwards, also not a component created right after whose
// connection may get the same socket number.
constexpr char kServerLine[] = "SSH-2.0-GoneAway\r\n";

// Makes the loop look at the thread's sockets and queue what they report, without removing
// any message.
bool NotificationsWaiting() {
  MSG message;
  return BvkPeekMessage(&message, nullptr, WM_SOCKET_NOTIFY, WM_SOCKET_NOTIFY, PM_NOREMOVE) != 0;
}

TEST(DestroyedComponent, IgnoresTheSocketMessagesStillQueued) {
  SilentListener listener;
  RecordingSink sink;
  {
    auto com = std::make_unique<ComponentRef>();
    com->SetCredentials();
    Attachment attached(com->get(), &sink);
    Text host(u"127.0.0.1");
    ASSERT_EQ((*com)->Connect(*host, Long(listener.Port())), S_OK);
    int server = listener.Accept(std::chrono::seconds(5));
    ASSERT_GE(server, 0);
    ASSERT_EQ(write(server, kServerLine, sizeof kServerLine - 1),
              static_cast<ssize_t>(sizeof kServerLine - 1));
    shutdown(server, SHUT_WR);
    // The connect's completion, the bytes and the close are all reported before anything is
    // dispatched.
    ASSERT_TRUE(PumpUntil([] { return NotificationsWaiting(); }, std::chrono::seconds(5)));
    usleep(50 * 1000);
    NotificationsWaiting();
    sink.events.clear();
    attached.Detach();
    com.reset();
  }
  // A new component and connection on the same thread, made before the old messages are
  // dispatched.
  SilentListener second;
  ComponentRef next;
  next.SetCredentials();
  RecordingSink nextSink;
  Attachment nextAttached(next.get(), &nextSink);
  Text host(u"127.0.0.1");
  ASSERT_EQ(next->Connect(*host, Long(second.Port())), S_OK);
  nextSink.events.clear();
  PumpFor(std::chrono::milliseconds(150));

  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(sink.references, 1u);
  // The new connection heard only its own (silent) peer.
  EXPECT_TRUE(nextSink.events.empty());
  EXPECT_EQ(next.State(), Connecting);
  EXPECT_EQ(next.Get(&IbvkSFTPCom::get_RemoteIdentification), "");
  EXPECT_EQ(next->Disconnect(), S_OK);
}

// Before the log-in is done the Timeout bounds the whole attempt, not only silence: a peer that
// sends a line every quarter of a second (text before its identification, which a client
// skips) for twice the Timeout still sees the attempt end with 1460 at the Timeout.
constexpr int kLines = 8;
constexpr auto kGap = std::chrono::milliseconds(250);

TEST(InactivityTimer, TalkBeforeTheIdentificationEndsAtTheTimeout) {
  SilentListener listener;
  std::atomic<int> sent{0};
  std::thread peer([&] {
    int server = listener.Accept(std::chrono::seconds(5));
    if (server < 0) return;
    for (int i = 0; i < kLines; ++i) {
      std::this_thread::sleep_for(kGap);
      const char line[] = "please wait\r\n";
      if (send(server, line, sizeof line - 1, MSG_NOSIGNAL) !=
          static_cast<ssize_t>(sizeof line - 1)) {
        return;  // the client has closed
      }
      ++sent;
    }
  });
  ComponentRef com;
  com.SetCredentials();
  com->put_Blocking(VARIANT_TRUE);
  com->put_Timeout(1);
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  Text host(u"127.0.0.1");
  const auto start = std::chrono::steady_clock::now();
  HRESULT hr = com->Connect(*host, Long(listener.Port()));
  const auto took = std::chrono::steady_clock::now() - start;
  int sentBeforeTheEnd = sent;
  peer.join();
  EXPECT_EQ(hr, ErrorStatus(1460));
  EXPECT_LT(sentBeforeTheEnd, kLines) << "the peer's talk held the attempt past the Timeout";
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(com.State(), Disconnected);
}

}  // namespace
}  // namespace bvk::test
