// A host program as any other: loads the module with dlopen, takes the class factory from its
// entry point, creates the component and drives it only late-bound, with an event sink of its
// own on the component's connection point.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bvkSFTP.h"
#include "tests/support/host_dispatch.h"
#include "tests/support/host_variant.h"
#include "tests/support/stub_dispatch.h"

namespace {

using bvk::host::Bool;
using bvk::host::I2;
using bvk::host::I4;
using bvk::host::LateBound;
using bvk::host::Outcome;
using bvk::host::Str;
using bvk::host::Text;

// The decimal component code goes into the low 16 bits of a failure HRESULT: 30039 is 0x7557, so
// it becomes 0x800A7557. A code above 65535 would spill into the bits above.
constexpr HRESULT ComponentError(int code) { return BVK_HR(0x800A0000u | unsigned(code)); }

// A port on 127.0.0.1 where nothing listens: bound once to learn a free number, then closed.
int RefusingPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, which asks the kernel for any free one; getsockname then
  // tells which number it chose. listen is never called, so nobody accepts on it.
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// The host's event sink: records every event with its arguments in natural order.
class EventSink final : public bvk::test::StubDispatch {
 public:
  EventSink() : StubDispatch(DIID__IbvkSFTPComEvents) {}
  struct Event {
    DISPID id;
    std::vector<VARTYPE> types;
    std::vector<LONG> numbers;  // integer arguments, 0 for others
  };

  HRESULT Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    EXPECT_EQ(IID_NULL, iid);
    EXPECT_EQ(DISPATCH_METHOD, flags);
    Event event{id, {}, {}};
    // rgvarg holds the arguments last first, so counting down restores natural order: with cArgs 2
    // it visits rgvarg[1], then rgvarg[0]. Testing before the decrement lets the unsigned index
    // stop at zero and skips the loop when there are none.
    for (UINT i = params->cArgs; i-- > 0;) {
      const VARIANT& v = params->rgvarg[i];
      event.types.push_back(v.vt);
      event.numbers.push_back(v.vt == VT_I4 ? v.lVal : v.vt == VT_I2 ? v.iVal : 0);
    }
    events.push_back(event);
    return S_OK;
  }

  // Gives the earliest event with this id, or null if none came. The pointer leads into events and
  // can dangle once another event is recorded.
  const Event* Find(DISPID id) const {
    for (const Event& e : events) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }

  std::vector<Event> events;
};

class HostProgram : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp at once, and GoogleTest still runs TearDown, which is why the
  // members start as null and are tested there before use.
  void SetUp() override {
    module = dlopen(BVK_MODULE_PATH, RTLD_NOW);
    ASSERT_NE(nullptr, module) << dlerror();
    getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<CanUnloadNow>(dlsym(module, "DllCanUnloadNow"));
    ASSERT_NE(nullptr, getClassObject);
    ASSERT_NE(nullptr, canUnloadNow);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, getClassObject(CLSID_bvkSFTPCom, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IDispatch,
                                            reinterpret_cast<void**>(&component)));
    factory->Release();
  }

  void TearDown() override {
    if (component != nullptr) {
      // Zero here means that the test gave back every reference it took, including those from
      // QueryInterface; a leaked one fails the test that leaked it.
      EXPECT_EQ(0u, component->Release());
    }
    if (canUnloadNow != nullptr) {
      // Asked after the component is gone, since a living one keeps the module in use, and before
      // dlclose, after which this function pointer leads nowhere.
      EXPECT_EQ(S_OK, canUnloadNow());
    }
    if (module != nullptr) dlclose(module);
  }

  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  using CanUnloadNow = HRESULT (*)();
  void* module = nullptr;
  GetClassObject getClassObject = nullptr;
  CanUnloadNow canUnloadNow = nullptr;
  IDispatch* component = nullptr;
};

TEST_F(HostProgram, AFreshComponentReadsItsDefaults) {
  LateBound host(component);
  struct Case {
    std::u16string name;
    VARTYPE type;
    LONG number;
  } cases[] = {
      {u"Port", VT_I4, 22},          {u"Timeout", VT_I2, 120},   {u"ProxyPort", VT_I4, 1080},
      {u"Authentication", VT_I4, 1}, {u"Blocking", VT_BOOL, 0},  {u"BufferSize", VT_I4, 0},
      {u"State", VT_I4, 0},          {u"Compression", VT_I2, 0}, {u"LastError", VT_I2, 0},
      {u"UseIPv6", VT_BOOL, 0},      {u"ProxyType", VT_I4, 0},   {u"Encryption", VT_I4, 0},
  };
  for (const Case& c : cases) {
    Outcome got = host.Get(c.name);
    ASSERT_EQ(S_OK, got.hr) << Text(c.name);
    EXPECT_EQ(c.type, got.result.vt) << Text(c.name);
    // VT_I2 and VT_BOOL are both 16 bits wide and share storage in the VARIANT's union, so iVal
    // reads either; only VT_I4 needs lVal.
    LONG number = c.type == VT_I4 ? got.result.lVal : got.result.iVal;
    EXPECT_EQ(c.number, number) << Text(c.name);
  }
  // Written in lower case here and as Version below: names are looked up without regard to case.
  Outcome version = host.Get(u"version");
  ASSERT_EQ(VT_BSTR, version.result.vt);
  EXPECT_EQ("3.2.0.58", Text(version.result.bstrVal));
  // Writing the version reports success yet changes nothing, as the next read shows.
  EXPECT_EQ(S_OK, host.Put(u"Version", Str(u"9.9")).hr);
  EXPECT_EQ("3.2.0.58", Text(host.Get(u"Version").result.bstrVal));

  Outcome notification = host.Get(u"Notification");
  EXPECT_EQ(S_OK, notification.hr);
  EXPECT_EQ(VT_DISPATCH, notification.result.vt);
  EXPECT_EQ(nullptr, notification.result.pdispVal);
}

TEST_F(HostProgram, WritesAndTheirRefusalsTravelLateBound) {
  LateBound host(component);
  // A host may hand numbers as text: the member receives them converted.
  ASSERT_EQ(S_OK, host.Put(u"Port", Str(u"2222")).hr);
  EXPECT_EQ(2222, host.Get(u"Port").result.lVal);
  ASSERT_EQ(S_OK, host.Put(u"Compression", I4(9)).hr);

  // One above the highest level. Invoke itself returns DISP_E_EXCEPTION, and the component's code
  // and text travel in the exception record.
  Outcome refused = host.Put(u"Compression", I4(10));
  EXPECT_EQ(DISP_E_EXCEPTION, refused.hr);
  EXPECT_EQ(ComponentError(30039), refused.exception.scode);
  EXPECT_EQ("Compression level should be between 0 and 9.",
            Text(refused.exception.bstrDescription));
  // The refused 10 left the 9 written before it in place, while LastError kept the reason.
  EXPECT_EQ(9, host.Get(u"Compression").result.iVal);
  EXPECT_EQ(30039, host.Get(u"LastError").result.iVal);

  // Text that is no number fails in the conversion, so the answer is a type mismatch with the
  // argument's index and not a component exception.
  Outcome mismatch = host.Put(u"Port", Str(u"twenty-two"));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, mismatch.hr);
  EXPECT_EQ(0u, mismatch.argError);

  Outcome text = host.Get(u"ErrorText", {I4(30039)});
  ASSERT_EQ(S_OK, text.hr);
  EXPECT_EQ("Compression level should be between 0 and 9.", Text(text.result.bstrVal));

  EXPECT_EQ(DISP_E_UNKNOWNNAME, host.Call(u"Reboot").hr);
  EXPECT_EQ(DISPID_ABOUTBOX, host.Id(u"About"));
  EXPECT_EQ(S_OK, host.Call(u"about").hr);
}

TEST_F(HostProgram, TheComponentAnswersTheInterfacesOfItsClassOnly) {
  struct Case {
    const char* what;
    const IID* iid;
    bool answered;
  } cases[] = {
      {"IUnknown", &IID_IUnknown, true},
      {"IDispatch", &IID_IDispatch, true},
      {"IbvkSFTPCom", &IID_IbvkSFTPCom, true},
      {"IbvkSFTPCom2", &IID_IbvkSFTPCom2, true},
      {"ISupportErrorInfo", &IID_ISupportErrorInfo, true},
      {"IConnectionPointContainer", &IID_IConnectionPointContainer, true},
      {"IProvideClassInfo", &IID_IProvideClassInfo, false},
      {"IEnumVARIANT", &IID_IEnumVARIANT, false},
      {"ISftpItems", &IID_ISftpItems, false},
      {"the event interface", &DIID__IbvkSFTPComEvents, false},
  };
  for (const Case& c : cases) {
    // Starts as a non-null marker, so that the null expected after a refusal must have been
    // written by QueryInterface.
    void* answer = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.answered ? S_OK : E_NOINTERFACE, component->QueryInterface(*c.iid, &answer))
        << c.what;
    if (c.answered) {
      // Each answer carries a reference of its own; without this Release the count checked in
      // TearDown would not reach zero.
      static_cast<IUnknown*>(answer)->Release();
    } else {
      EXPECT_EQ(nullptr, answer) << c.what;
    }
  }
  // The dispatch side of IbvkSFTPCom is the same object as IDispatch.
  void* dual = nullptr;
  ASSERT_EQ(S_OK, component->QueryInterface(IID_IbvkSFTPCom, &dual));
  EXPECT_EQ(static_cast<void*>(component), dual);
  static_cast<IUnknown*>(dual)->Release();
}

TEST_F(HostProgram, NotificationTakesOnlyTheCallbackInterface) {
  LateBound host(component);
  EventSink notACallback;
  Outcome refused = host.PutRef(u"Notification", &notACallback);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, refused.hr);
  EXPECT_EQ(0u, refused.argError);
  // Still at the count it started with: the refused object was not kept.
  EXPECT_EQ(1u, notACallback.references);
  EXPECT_EQ(S_OK, host.PutRef(u"Notification", nullptr).hr);
  // The property is written by reference only, so a plain put finds no member to call.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, host.Put(u"Notification", I4(0)).hr);
}

TEST_F(HostProgram, ABlockingConnectToAClosedPortFailsWithItsEvents) {
  LateBound host(component);
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(S_OK, component->QueryInterface(IID_IConnectionPointContainer,
                                            reinterpret_cast<void**>(&container)));
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID__IbvkSFTPComEvents, &point));
  container->Release();
  EventSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));

  // In blocking mode Connect returns only when the attempt has ended, so the events are already
  // recorded by then and the test needs no message loop.
  ASSERT_EQ(S_OK, host.Put(u"Blocking", Bool(true)).hr);
  ASSERT_EQ(S_OK, host.Put(u"Login", Str(u"tester")).hr);
  ASSERT_EQ(S_OK, host.Put(u"Password", Str(u"secret")).hr);
  ASSERT_EQ(S_OK, host.Put(u"Timeout", I2(10)).hr);
  const int port = RefusingPort();
  Outcome connect = host.Call(u"Connect", {Str(u"127.0.0.1"), I4(port)});
  EXPECT_EQ(DISP_E_EXCEPTION, connect.hr);
  EXPECT_EQ(ComponentError(10061), connect.exception.scode);
  EXPECT_EQ(10061, host.Get(u"LastError").result.iVal);
  EXPECT_EQ(0, host.Get(u"State").result.lVal);
  EXPECT_EQ(port, host.Get(u"Port").result.lVal);  // Connect's arguments set the properties

  // Find returns the first StateChange, the one raised as connecting began, and not a later one.
  const EventSink::Event* change = sink.Find(DISPID_EVENT_StateChange);
  ASSERT_NE(nullptr, change);
  ASSERT_EQ(std::vector<VARTYPE>{VT_I4}, change->types);
  EXPECT_EQ(Disconnected, change->numbers[0]);  // the state left when connecting began
  const EventSink::Event* connected = sink.Find(DISPID_EVENT_Connected);
  ASSERT_NE(nullptr, connected);
  ASSERT_EQ((std::vector<VARTYPE>{VT_I2, VT_BSTR}), connected->types);
  EXPECT_EQ(10061, connected->numbers[0]);

  // The sink lives on this function's stack, so it must be detached before the test returns and
  // before TearDown releases the component.
  EXPECT_EQ(S_OK, point->Unadvise(cookie));
  point->Release();
  EXPECT_EQ(1u, sink.references);  // the component gave back every reference it took
}

}  // namespace
