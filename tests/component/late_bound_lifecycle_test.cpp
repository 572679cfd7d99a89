// A host that knows the component only through dlopen, the class factory and late binding
// (GetIDsOfNames, Invoke), running its own message loop: Connect's refusals, a refused and an
// unresolvable attempt with their events in order and in their late-bound forms, the locked
// properties, the texts of ErrorText and StateText, and the exception a failure carries
// (code, description, and the registered source).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bvk/loop.h"
#include "bvkSFTP.h"
#include "tests/support/host_dispatch.h"
#include "tests/support/host_variant.h"
#include "tests/support/listener.h"
#include "tests/support/message_pump.h"
#include "tests/support/peer_process.h"
#include "tests/support/stub_dispatch.h"

namespace {

using bvk::host::Bool;
using bvk::host::I2;
using bvk::host::I4;
using bvk::host::LateBound;
using bvk::host::Missing;
using bvk::host::Outcome;
using bvk::host::Str;
using bvk::host::Text;

constexpr HRESULT ComponentError(int code) { return BVK_HR(0x800A0000u | unsigned(code)); }

// Every event with its argument kinds, integers and texts, first argument first.
class LateSink final : public bvk::test::StubDispatch {
 public:
  LateSink() : StubDispatch(DIID__IbvkSFTPComEvents) {}
  struct Event {
    DISPID id;
    std::vector<VARTYPE> types;
    // Unlike types, numbers and texts hold only the arguments of their kind, so their indexes do
    // not match: a Connected event gives two types, one number and one text.
    std::vector<LONG> numbers;
    std::vector<std::string> texts;
  };
  std::vector<Event> events;

  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    EXPECT_EQ(lcid, LOCALE_USER_DEFAULT);
    Event event{id, {}, {}, {}};
    for (UINT i = params->cArgs; i-- > 0;) {
      const VARIANT& v = params->rgvarg[i];
      event.types.push_back(v.vt);
      if (v.vt == VT_I4) event.numbers.push_back(v.lVal);
      if (v.vt == VT_I2) event.numbers.push_back(v.iVal);
      // The string belongs to the caller and need not outlive the call, so its text is copied.
      if (v.vt == VT_BSTR) event.texts.push_back(Text(v.bstrVal));
    }
    events.push_back(event);
    return S_OK;
  }
  std::vector<DISPID> Ids() const {
    std::vector<DISPID> ids;
    for (const Event& e : events) ids.push_back(e.id);
    return ids;
  }
};

// The host's own loop, bounded.
bool Pump(const std::function<bool()>& done,
          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return bvk::test::PumpUntil(done, limit);
}

// Gives each test a fresh component with a sink attached, a login and a password set, and a
// registry folder of its own. Setup goes from folder to module to component to sink, and TearDown
// undoes it in the reverse order.
class LateBoundHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = bvk::test::TemporaryRoot() + "/bvk-late-host-XXXXXX";
    // mkdtemp replaces the X characters in the string itself, so folder_ can take the name only
    // after it has succeeded.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    folder_ = pattern;
    // Set before the module is loaded and registers itself, so that the registration lands in the
    // folder TearDown deletes.
    setenv("BVK_REGISTRY", (folder_ + "/registry").c_str(), 1);
    module_ = dlopen(BVK_MODULE_PATH, RTLD_NOW);
    ASSERT_NE(nullptr, module_) << dlerror();
    using Entry = HRESULT (*)();
    auto registerServer = reinterpret_cast<Entry>(dlsym(module_, "DllRegisterServer"));
    ASSERT_NE(nullptr, registerServer);
    ASSERT_EQ(S_OK, registerServer());  // so that failures can name their source
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module_, "DllGetClassObject"));
    ASSERT_NE(nullptr, getClassObject);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, getClassObject(CLSID_bvkSFTPCom, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IDispatch,
                                            reinterpret_cast<void**>(&component_)));
    factory->Release();

    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(S_OK, component_->QueryInterface(IID_IConnectionPointContainer,
                                               reinterpret_cast<void**>(&container)));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IbvkSFTPComEvents, &point_));
    container->Release();
    ASSERT_EQ(S_OK, point_->Advise(&sink, &cookie_));

    LateBound host(component_);
    // Connect refuses with 30002 while no login is set, so the tests get theirs here and only the
    // refusal case takes it away.
    ASSERT_EQ(S_OK, host.Put(u"Login", Str(u"tester")).hr);
    ASSERT_EQ(S_OK, host.Put(u"Password", Str(u"secret")).hr);
  }

  void TearDown() override {
    // Advise gave the component a reference to the sink; Unadvise takes it back, which the count
    // of 1 below confirms.
    if (point_ != nullptr) {
      point_->Unadvise(cookie_);
      point_->Release();
    }
    if (component_ != nullptr) {
      EXPECT_EQ(0u, component_->Release());
    }
    EXPECT_EQ(1u, sink.references);
    if (module_ != nullptr) dlclose(module_);
    unsetenv("BVK_REGISTRY");
    std::filesystem::remove_all(folder_);
  }

  LateBound Host() const { return LateBound(component_); }
  LONG Number(const std::u16string& name) const {
    Outcome got = Host().Get(name);
    EXPECT_EQ(S_OK, got.hr);
    // Serves the 16-bit and the 32-bit integer properties: LastError and Compression come as
    // VT_I2, Port and State as VT_I4.
    return got.result.vt == VT_I2 ? got.result.iVal : got.result.lVal;
  }

  LateSink sink;
  IDispatch* component_ = nullptr;

 private:
  std::string folder_;
  void* module_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

TEST_F(LateBoundHost, ConnectRefusalsCarryTheirCodeAndText) {
  // No Hostname argument and none set.
  Outcome noHost = Host().Call(u"Connect");
  EXPECT_EQ(DISP_E_EXCEPTION, noHost.hr);
  EXPECT_EQ(ComponentError(30026), noHost.exception.scode);
  EXPECT_EQ("Please set Hostname property.", Text(noHost.exception.bstrDescription));

  struct Case {
    const char* name;
    std::u16string property;
    VARIANT value;
    int code;
    const char* text;
  };
  Case cases[] = {
      {"no login", u"Login", Str(u""), 30002, "Please set login, and password/privatekey first."},
      {"single DES", u"Encryption", I4(encDES), 30008, "Cannot use single DES with SSH2 protocol."},
      {"IPv6 with a proxy", u"UseIPv6", Bool(true), 30045,
       "You cannot use IPv6 with proxy support."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept so that the property can be put back after the case; otherwise the empty login would
    // still be there when the single DES case runs and could hide its refusal.
    Outcome before = Host().Get(c.property);
    ASSERT_EQ(S_OK, Host().Put(c.property, c.value).hr);
    // 30045 is about a combination, IPv6 together with a proxy, so this case has to set a second
    // property.
    if (c.code == 30045) {
      ASSERT_EQ(S_OK, Host().Put(u"ProxyType", I4(ProxySocks5)).hr);
    }
    Outcome refused = Host().Call(u"Connect", {Str(u"127.0.0.1"), I4(22)});
    EXPECT_EQ(DISP_E_EXCEPTION, refused.hr);
    EXPECT_EQ(ComponentError(c.code), refused.exception.scode);
    EXPECT_EQ(c.text, Text(refused.exception.bstrDescription));
    EXPECT_EQ("Brenvik.bvkSFTPCom.1", Text(refused.exception.bstrSource));
    EXPECT_EQ(c.code, Number(u"LastError"));
    EXPECT_EQ(0, Number(u"State"));
    VARIANT restore;
    // VariantCopy clears its target before it copies, so the target must be a valid empty VARIANT
    // first.
    VariantInit(&restore);
    VariantCopy(&restore, &before.result);
    ASSERT_EQ(S_OK, Host().Put(c.property, restore).hr);
    ASSERT_EQ(S_OK, Host().Put(u"ProxyType", I4(ProxyNone)).hr);
  }
  // The refusals come before the attempt begins, so the state stays 0 and no event is raised, not
  // even a StateChange.
  EXPECT_TRUE(sink.events.empty());
}

TEST_F(LateBoundHost, RefusedPortNonBlockingDeliversItsEventsInOrder) {
  bvk::test::RefusingPort refusing;
  Outcome connect = Host().Call(u"Connect", {Str(u"127.0.0.1"), I4(refusing.Port())});
  ASSERT_EQ(S_OK, connect.hr);
  EXPECT_EQ(Connecting, Number(u"State"));
  // The outcome is delivered by the host's message loop, so the test must pump until the state
  // falls back to Disconnected.
  ASSERT_TRUE(Pump([&] { return Number(u"State") == Disconnected; }));
  // The condition never comes true, so this pumps for the full 100 milliseconds and would catch a
  // late or repeated event.
  Pump([] { return false; }, std::chrono::milliseconds(100));  // nothing more may come
  ASSERT_EQ(sink.Ids(), (std::vector<DISPID>{DISPID_EVENT_StateChange, DISPID_EVENT_Connected,
                                             DISPID_EVENT_Disconnected, DISPID_EVENT_StateChange}));
  EXPECT_EQ(sink.events[0].types, std::vector<VARTYPE>{VT_I4});
  // StateChange carries the state being left: Disconnected as connecting begins, and Connecting at
  // the end.
  EXPECT_EQ(sink.events[0].numbers, std::vector<LONG>{Disconnected});
  EXPECT_EQ(sink.events[1].types, (std::vector<VARTYPE>{VT_I2, VT_BSTR}));
  EXPECT_EQ(sink.events[1].numbers, std::vector<LONG>{10061});
  EXPECT_EQ(sink.events[1].texts,
            std::vector<std::string>{"The requested connection has been refused by the remote "
                                     "host."});
  EXPECT_TRUE(sink.events[2].types.empty());
  EXPECT_EQ(sink.events[3].numbers, std::vector<LONG>{Connecting});
  EXPECT_EQ(10061, Number(u"LastError"));
}

TEST_F(LateBoundHost, UnresolvableNameFailsAtOnceWithTwoStateChanges) {
  // The port comes as text and is taken converted.
  Outcome connect = Host().Call(u"Connect", {Str(u"-no-such-host-"), Str(u"2222")});
  // The name fails while Connect is still running, so even without blocking the call itself
  // carries the error, no loop is pumped, and neither Connected nor Disconnected is raised.
  EXPECT_EQ(DISP_E_EXCEPTION, connect.hr);
  EXPECT_EQ(ComponentError(11001), connect.exception.scode);
  EXPECT_EQ("Host not found.", Text(connect.exception.bstrDescription));
  EXPECT_EQ(11001, Number(u"LastError"));
  // The arguments were stored as properties before the lookup failed, and they stay.
  EXPECT_EQ(2222, Number(u"Port"));
  EXPECT_EQ("-no-such-host-", Text(Host().Get(u"Hostname").result.bstrVal));
  EXPECT_EQ(sink.Ids(), (std::vector<DISPID>{DISPID_EVENT_StateChange, DISPID_EVENT_StateChange}));
  EXPECT_EQ(0, Number(u"State"));
}

TEST_F(LateBoundHost, LockedPropertiesWhileConnecting) {
  bvk::test::SilentListener listener;
  // A value to recognise later: the refused write of 1 must leave this 4 in place.
  ASSERT_EQ(S_OK, Host().Put(u"Compression", I2(4)).hr);
  // Returns with the attempt still open, and the test pumps no messages, so the writes below meet
  // a component that is connecting.
  ASSERT_EQ(S_OK, Host().Call(u"Connect", {Str(u"127.0.0.1"), I4(listener.Port())}).hr);
  struct Case {
    std::u16string property;
    VARIANT value;
    int code;
  } cases[] = {
      {u"Hostname", Str(u"elsewhere"), 30004},
      {u"Port", I4(1), 30005},
      {u"Compression", I2(1), 30038},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(Text(c.property));
    Outcome refused = Host().Put(c.property, c.value);
    EXPECT_EQ(ComponentError(c.code), refused.exception.scode);
    EXPECT_EQ(c.code, Number(u"LastError"));
  }
  EXPECT_EQ("127.0.0.1", Text(Host().Get(u"Hostname").result.bstrVal));
  EXPECT_EQ(listener.Port(), Number(u"Port"));
  EXPECT_EQ(4, Number(u"Compression"));
  // A second Connect is refused with 30001 while the first is under way; Disconnect then ends that
  // attempt, and the state is 0 again without any pumping.
  Outcome again = Host().Call(u"Connect");
  EXPECT_EQ(ComponentError(30001), again.exception.scode);
  EXPECT_EQ(S_OK, Host().Call(u"Disconnect").hr);
  EXPECT_EQ(0, Number(u"State"));
}

TEST_F(LateBoundHost, TextsOfErrorTextAndStateText) {
  struct ErrorCase {
    SHORT code;
    const char* text;
  } errors[] = {
      {10065, "Remote host is currently unreachable. "},
      {30039, "Compression level should be between 0 and 9."},
      {static_cast<SHORT>(33011), "Disconnect: By application."},
      {12345, ""},
      {-1, "Unrecognized Error."},
  };
  // 33011 does not fit a signed 16-bit SHORT and arrives as 33011 - 65536 = -32525, yet its text
  // is found. 12345 has no text and gives an empty one, while -1 gives the general message.
  for (const ErrorCase& c : errors) {
    Outcome got = Host().Get(u"ErrorText", {I2(c.code)});
    ASSERT_EQ(S_OK, got.hr) << c.code;
    EXPECT_EQ(c.text, Text(got.result.bstrVal)) << c.code;
  }
  struct StateCase {
    VARIANT argument;
    const char* text;
  } states[] = {
      {I4(2), "Sending authentication data"},
      {I4(8), "Unknown state"},
      {Str(u"6"), "Executing command on server"},
      {Missing(), "Disconnected from server"},
  };
  for (StateCase& c : states) {
    // The argument may be a number, text converted to one ("6" gives state 6), or an omitted
    // optional, which stands for the current state; 8 lies outside the known states.
    Outcome got = Host().Get(u"StateText", {c.argument});
    ASSERT_EQ(S_OK, got.hr) << c.text;
    EXPECT_EQ(c.text, Text(got.result.bstrVal));
  }
  Outcome current = Host().Get(u"StateText");
  EXPECT_EQ("Disconnected from server", Text(current.result.bstrVal));
}

}  // namespace
