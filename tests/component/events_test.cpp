// Event delivery: the late-bound forms, the choice of channel, sinks that come and go inside
// an event, a host that releases the component inside one, by-reference arguments and the
// deferral of the connection's notifications.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "component/errors.h"
#include "component/server_connection.h"
#include "tests/component/component_host.h"
#include "tests/sftp/sftp_session.h"
#include "tests/support/listener.h"

namespace bvk::test {
namespace {

// An early-bound Notification object: records the event's DISPID, its numbers and texts.
class RecordingNotify final : public IbvkSFTPNotify {
 public:
  std::vector<Received> events;
  // Kept apart from the numbers because a LONG would lose the fraction of a value such as 36526.5.
  // Each Attributes or Attributes64 event overwrites the pair, so it belongs to the latest one.
  std::vector<DATE> dates;
  // A plain pointer without a reference, meant for comparing with the component that raised the
  // event.
  IbvkSFTPCom* lastOwner = nullptr;
  // Starts at 1 for the test's own hold. The tests read it directly: 2 while the component holds
  // the object, 1 once it has let go.
  ULONG references = 1;

  // Answers for its own interface and the two it derives from, and counts a reference for each
  // success, as COM requires of the callee.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IbvkSFTPNotify) {
      *object = static_cast<IbvkSFTPNotify*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  // Does not delete at zero, because the object is a local variable of the test.
  ULONG Release() override { return --references; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Records nothing, so an entry in events proves that the component called the typed method and
  // did not go through late-bound Invoke.
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT Connected(IbvkSFTPCom* owner, SHORT code, BSTR text) override {
    return Record(owner, DISPID_EVENT_Connected, {code}, {text});
  }
  HRESULT Disconnected(IbvkSFTPCom* owner) override {
    return Record(owner, DISPID_EVENT_Disconnected, {}, {});
  }
  HRESULT StateChange(IbvkSFTPCom* owner, StatesEnum old) override {
    return Record(owner, DISPID_EVENT_StateChange, {old}, {});
  }
  // Writes its answer through the reference whatever the caller had preset, and then records the
  // event like the other handlers.
  HRESULT HostFingerprint(IbvkSFTPCom* owner, BSTR fingerprint, VARIANT_BOOL* accept) override {
    *accept = VARIANT_FALSE;
    return Record(owner, DISPID_EVENT_HostFingerprint, {}, {fingerprint});
  }
  HRESULT Progress(IbvkSFTPCom* owner, LONG position, LONG total) override {
    return Record(owner, DISPID_EVENT_Progress, {position, total}, {});
  }
  HRESULT ListItems(IbvkSFTPCom* owner, BSTR info) override {
    return Record(owner, DISPID_EVENT_ListItems, {}, {info});
  }
  HRESULT Done(IbvkSFTPCom* owner, SHORT code, BSTR text) override {
    return Record(owner, DISPID_EVENT_Done, {code}, {text});
  }
  HRESULT Attributes(IbvkSFTPCom* owner, LONG size, LONG uid, LONG gid, LONG permissions,
                     DATE access, DATE modification) override {
    dates = {access, modification};
    return Record(owner, DISPID_EVENT_Attributes, {size, uid, gid, permissions}, {});
  }
  HRESULT CryptoInformation(IbvkSFTPCom* owner, BSTR protocol, BSTR remote, BSTR sc, BSTR cs,
                            BSTR keys, VARIANT_BOOL*) override {
    return Record(owner, DISPID_EVENT_CryptoInformation, {}, {protocol, remote, sc, cs, keys});
  }
  HRESULT Progress64(IbvkSFTPCom* owner, LONG a, LONG b, LONG c, LONG d) override {
    return Record(owner, DISPID_EVENT_Progress64, {a, b, c, d}, {});
  }
  HRESULT Attributes64(IbvkSFTPCom* owner, LONG a, LONG b, LONG c, LONG d, LONG e, DATE access,
                       DATE modification) override {
    dates = {access, modification};
    return Record(owner, DISPID_EVENT_Attributes64, {a, b, c, d, e}, {});
  }
  HRESULT AttributesData(IbvkSFTPCom* owner, ISftpItems*) override {
    return Record(owner, DISPID_EVENT_AttributesData, {}, {});
  }
  HRESULT LoginChallenge(IbvkSFTPCom* owner, BSTR challenge, BSTR* response) override {
    // The string behind the reference is the caller's and is replaced in place, so the old one is
    // freed first. The caller later frees whichever string it finds there.
    SysFreeString(*response);
    *response = SysAllocString(u"early answer");
    return Record(owner, DISPID_EVENT_LoginChallenge, {}, {challenge});
  }
  HRESULT LoopItem(IbvkSFTPCom* owner, BSTR* local, BSTR* remote, DirItemTypes type,
                   VARIANT_BOOL*) override {
    // Reads the strings through the references at the time of the call, so the entry shows what
    // the component passed in.
    return Record(owner, DISPID_EVENT_LoopItem, {type}, {*local, *remote});
  }
  HRESULT LoopError(IbvkSFTPCom* owner, BSTR local, BSTR remote, DirItemTypes type, LONG* code,
                    BSTR text) override {
    return Record(owner, DISPID_EVENT_LoopError, {type, *code}, {local, remote, text});
  }
  HRESULT RemoteData(IbvkSFTPCom* owner, VARIANT data) override {
    // Keeps the type tag of the variant rather than its value: the 77 sent by EveryEvent is
    // recorded as VT_I4.
    return Record(owner, DISPID_EVENT_RemoteData, {data.vt}, {});
  }

 private:
  // Turns every notification into the same kind of entry, which lets tests compare by DISPID. The
  // strings are converted during the call because they belong to the caller and may be freed as
  // soon as the handler returns.
  HRESULT Record(IbvkSFTPCom* owner, DISPID id, std::vector<LONG> numbers,
                 std::vector<BSTR> texts) {
    lastOwner = owner;
    Received entry;
    entry.id = id;
    entry.numbers = std::move(numbers);
    for (BSTR text : texts) entry.texts.push_back(WideToAnsi(text));
    events.push_back(entry);
    return S_OK;
  }
};

// Raises one notification of each kind, with recognisable arguments.
struct EventCase {
  DISPID id;
  std::vector<VARTYPE> types;  // late-bound, first argument first
  // Passes on the result of the Raise method, which the tests using this table expect to be true.
  std::function<bool(SftpComponent&)> raise;
};

// Feeds both the late-bound and the early-bound test. By-reference arguments live in statics so
// that the lambdas can use them without captures after this function has returned. Each lambda
// sets its values again before raising, so neither order nor repetition matters.
std::vector<EventCase> EveryEvent() {
  static VARIANT_BOOL accept;
  static BSTR response;
  static BSTR local;
  static BSTR remote;
  static VARIANT_BOOL skip;
  static LONG code;
  const VARTYPE kBoolRef = VT_BYREF | VT_BOOL;
  const VARTYPE kTextRef = VT_BYREF | VT_BSTR;
  return {
      {DISPID_EVENT_Connected,
       {VT_I2, VT_BSTR},
       [](SftpComponent& c) { return c.RaiseConnected(10061, "refused"); }},
      {DISPID_EVENT_Disconnected, {}, [](SftpComponent& c) { return c.RaiseDisconnected(); }},
      {DISPID_EVENT_StateChange,
       {VT_I4},
       [](SftpComponent& c) { return c.RaiseStateChange(Connecting); }},
      {DISPID_EVENT_HostFingerprint,
       {VT_BSTR, kBoolRef},
       [](SftpComponent& c) {
         accept = VARIANT_TRUE;
         return c.RaiseHostFingerprint("aa:bb", &accept);
       }},
      {DISPID_EVENT_Progress,
       {VT_I4, VT_I4},
       [](SftpComponent& c) { return c.RaiseProgress(5, 10); }},
      {DISPID_EVENT_ListItems,
       {VT_BSTR},
       [](SftpComponent& c) { return c.RaiseListItems("file.txt"); }},
      {DISPID_EVENT_Done, {VT_I2, VT_BSTR}, [](SftpComponent& c) { return c.RaiseDone(0, ""); }},
      {DISPID_EVENT_Attributes,
       {VT_I4, VT_I4, VT_I4, VT_I4, VT_R8, VT_R8},
       [](SftpComponent& c) { return c.RaiseAttributes(1, 2, 3, 4, 36526.5, 36527.25); }},
      {DISPID_EVENT_CryptoInformation,
       {VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, kBoolRef},
       [](SftpComponent& c) {
         accept = VARIANT_TRUE;
         return c.RaiseCryptoInformation("SSH2", "srv", "aes128-cbc", "3des-cbc", "hmac-sha1",
                                         &accept);
       }},
      {DISPID_EVENT_Progress64,
       {VT_I4, VT_I4, VT_I4, VT_I4},
       [](SftpComponent& c) { return c.RaiseProgress64(1, 2, 3, 4); }},
      {DISPID_EVENT_Attributes64,
       {VT_I4, VT_I4, VT_I4, VT_I4, VT_I4, VT_R8, VT_R8},
       [](SftpComponent& c) { return c.RaiseAttributes64(1, 2, 3, 4, 5, 1.5, 2.5); }},
      {DISPID_EVENT_AttributesData,
       {VT_DISPATCH},
       [](SftpComponent& c) { return c.RaiseAttributesData(nullptr); }},
      {DISPID_EVENT_LoginChallenge,
       {VT_BSTR, kTextRef},
       [](SftpComponent& c) {
         // Allocated anew for each call, since a handler may free and replace it: RecordingNotify
         // turns "default" into "early answer". The free below then applies to whatever string the
         // variable holds by that time.
         response = SysAllocString(u"default");
         bool survived = c.RaiseLoginChallenge("Password:", &response);
         SysFreeString(response);
         return survived;
       }},
      {DISPID_EVENT_LoopItem,
       {kTextRef, kTextRef, VT_I4, kBoolRef},
       [](SftpComponent& c) {
         // Both paths go by reference and can be replaced by the handler, so they are real BSTRs,
         // freed after the call through the same variables.
         local = SysAllocString(u"/l");
         remote = SysAllocString(u"/r");
         skip = VARIANT_FALSE;
         bool survived = c.RaiseLoopItem(&local, &remote, typeFile, &skip);
         SysFreeString(local);
         SysFreeString(remote);
         return survived;
       }},
      {DISPID_EVENT_LoopError,
       {VT_BSTR, VT_BSTR, VT_I4, VT_BYREF | VT_I4, VT_BSTR},
       [](SftpComponent& c) {
         code = 30022;
         return c.RaiseLoopError(u"/l", u"/r", typeFile, &code, "open failed");
       }},
      {DISPID_EVENT_RemoteData,
       {VT_I4},
       [](SftpComponent& c) { return c.RaiseRemoteData(Long(77)); }},
  };
}

TEST(Events, LateBoundFormsOfEveryNotification) {
  ComponentRef com;
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  for (const EventCase& c : EveryEvent()) {
    SCOPED_TRACE(c.id);
    sink.events.clear();
    EXPECT_TRUE(c.raise(com.Inside()));
    // Exactly one entry shows that the event was delivered once. The check is fatal because the
    // next lines index the vector.
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].id, c.id);
    EXPECT_EQ(sink.events[0].types, c.types);
  }
}

TEST(Events, ArgumentsArriveInTheirOrder) {
  ComponentRef com;
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  LONG code = 5;
  EXPECT_TRUE(com.Inside().RaiseLoopError(u"/local", u"/remote", typeDirectory, &code, "why"));
  ASSERT_EQ(sink.events.size(), 1u);
  // The sink sorts arguments by kind, so order is checked within each kind. LoopError has three
  // texts, and its two numbers are the type and the value behind the code reference, 5.
  EXPECT_EQ(sink.events[0].texts, (std::vector<std::string>{"/local", "/remote", "why"}));
  EXPECT_EQ(sink.events[0].numbers, (std::vector<LONG>{typeDirectory, 5}));
  sink.events.clear();
  EXPECT_TRUE(com.Inside().RaiseAttributes(10, 20, 30, 40, 36526.5, 1.25));
  EXPECT_EQ(sink.events[0].numbers, (std::vector<LONG>{10, 20, 30, 40}));
  EXPECT_EQ(sink.events[0].doubles, (std::vector<double>{36526.5, 1.25}));
}

TEST(Events, NotificationTakesEveryEventInsteadOfTheSinks) {
  ComponentRef com;
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  RecordingNotify notify;
  ASSERT_EQ(com->putref_Notification(&notify), S_OK);
  // One reference is the test's own, the other was taken by the component when the property was
  // set.
  EXPECT_EQ(notify.references, 2u);
  for (const EventCase& c : EveryEvent()) {
    SCOPED_TRACE(c.id);
    notify.events.clear();
    EXPECT_TRUE(c.raise(com.Inside()));
    ASSERT_EQ(notify.events.size(), 1u);
    EXPECT_EQ(notify.events[0].id, c.id);
    EXPECT_EQ(notify.lastOwner, com.get());
  }
  // The sink stayed attached during the whole loop, so its empty list shows that an object set as
  // Notification replaces the sinks rather than joining them.
  EXPECT_TRUE(sink.events.empty());

  // The dates of Attributes reach the early-bound host as dates with the same number.
  EXPECT_TRUE(com.Inside().RaiseAttributes(1, 2, 3, 4, 36526.5, 36527.25));
  EXPECT_EQ(notify.dates, (std::vector<DATE>{36526.5, 36527.25}));

  IbvkSFTPNotify* read = nullptr;
  ASSERT_EQ(com->get_Notification(&read), S_OK);
  EXPECT_EQ(read, &notify);
  // get_Notification returned a counted reference. Without this release the count would not be
  // back at 1 below.
  read->Release();

  // Setting null drops the component's reference and hands delivery back to the sinks still
  // attached, as the Progress event that follows shows.
  ASSERT_EQ(com->putref_Notification(nullptr), S_OK);
  EXPECT_EQ(notify.references, 1u);
  EXPECT_TRUE(com.Inside().RaiseProgress(1, 2));
  EXPECT_EQ(sink.Ids(), (std::vector<DISPID>{DISPID_EVENT_Progress}));
}

TEST(Events, ByReferenceArgumentsComeBack) {
  ComponentRef com;
  RecordingSink sink;
  // Arguments are stored in reverse. LoopItem passes local, remote, type and skip, so args[0] is
  // skip, args[1] the type, args[2] remote and args[3] local. In LoopError args[0] is the text and
  // args[1] the code.
  sink.onEvent = [](DISPID id, DISPPARAMS* params) {
    VARIANT* args = params->rgvarg;  // last argument first
    switch (id) {
      case DISPID_EVENT_HostFingerprint:
        *args[0].pboolVal = VARIANT_FALSE;
        break;
      case DISPID_EVENT_LoginChallenge:
        // A by-reference string belongs to the caller. Overwriting the pointer without freeing the
        // old string would leak it.
        SysFreeString(*args[0].pbstrVal);
        *args[0].pbstrVal = SysAllocString(u"typed");
        break;
      case DISPID_EVENT_LoopItem:
        *args[0].pboolVal = VARIANT_TRUE;
        SysFreeString(*args[2].pbstrVal);
        *args[2].pbstrVal = SysAllocString(u"/renamed");
        break;
      case DISPID_EVENT_LoopError:
        *args[1].plVal = 0;
        break;
    }
  };
  Attachment attached(com.get(), &sink);
  SftpComponent& c = com.Inside();

  // Preset to the opposite of what the handler writes, so an answer that is not carried back shows
  // up as a failure.
  VARIANT_BOOL accept = VARIANT_TRUE;
  EXPECT_TRUE(c.RaiseHostFingerprint("aa", &accept));
  EXPECT_EQ(accept, VARIANT_FALSE);

  BSTR response = SysAllocString(u"default");
  EXPECT_TRUE(c.RaiseLoginChallenge("Code:", &response));
  EXPECT_EQ(Take(response), "typed");

  BSTR local = SysAllocString(u"/l");
  BSTR remote = SysAllocString(u"/r");
  VARIANT_BOOL skip = VARIANT_FALSE;
  EXPECT_TRUE(c.RaiseLoopItem(&local, &remote, typeFile, &skip));
  EXPECT_EQ(skip, VARIANT_TRUE);
  // The handler changed only the remote path, so the local one has to come back as it was;
  // mixed-up argument positions would fail here.
  EXPECT_EQ(Take(local), "/l");
  EXPECT_EQ(Take(remote), "/renamed");

  // The handler writes 0 over this 30022, and the caller has to see the change in its own
  // variable.
  LONG code = 30022;
  EXPECT_TRUE(c.RaiseLoopError(u"/l", u"/r", typeFile, &code, "failed"));
  EXPECT_EQ(code, 0);

  // A handler that leaves Accept alone accepts.
  sink.onEvent = nullptr;
  accept = VARIANT_TRUE;
  EXPECT_TRUE(c.RaiseCryptoInformation("a", "b", "c", "d", "e", &accept));
  EXPECT_EQ(accept, VARIANT_TRUE);
}

// A sink that fails changes nothing; both sinks see every event in attach order.
TEST(Events, TwoSinksBothReceive) {
  ComponentRef com;
  RecordingSink first;
  RecordingSink second;
  Attachment a(com.get(), &first);
  Attachment b(com.get(), &second);
  // Detaching goes by cookie, so two sinks on one connection point need different ones.
  EXPECT_NE(a.Cookie(), b.Cookie());
  EXPECT_TRUE(com.Inside().RaiseStateChange(Connecting));
  EXPECT_TRUE(com.Inside().RaiseDone(0, ""));
  const std::vector<DISPID> expected{DISPID_EVENT_StateChange, DISPID_EVENT_Done};
  EXPECT_EQ(first.Ids(), expected);
  EXPECT_EQ(second.Ids(), expected);
  EXPECT_EQ(first.references, 2u);  // held by the connection point only
}

TEST(Events, SinkDetachedInsideAnEventIsNotCalledAgain) {
  ComponentRef com;
  RecordingSink first;
  RecordingSink second;
  Attachment a(com.get(), &first);
  Attachment b(com.get(), &second);
  // first was attached first and is therefore called first. It removes second while the same event
  // is still being delivered, so delivery must look at the current list and not at a copy made
  // when the event began.
  first.onEvent = [&](DISPID, DISPPARAMS*) { b.Detach(); };
  EXPECT_TRUE(com.Inside().RaiseProgress(1, 2));
  EXPECT_EQ(first.events.size(), 1u);
  EXPECT_TRUE(second.events.empty());
  // The connection point gives up its reference at the detach itself, even in the middle of an
  // event.
  EXPECT_EQ(second.references, 1u);
  first.onEvent = nullptr;
  EXPECT_TRUE(com.Inside().RaiseProgress(3, 4));
  EXPECT_EQ(first.events.size(), 2u);
  EXPECT_TRUE(second.events.empty());

  // A sink that detaches itself; the freed slot is taken by the next one to attach.
  RecordingSink third;
  // The component is calling this very sink when it is removed, and has to get through the rest of
  // the event without it.
  first.onEvent = [&](DISPID, DISPPARAMS*) { a.Detach(); };
  EXPECT_TRUE(com.Inside().RaiseProgress(5, 6));
  Attachment c(com.get(), &third);
  // first had cookie 1, and its freed slot gives the same cookie to third. A cookie therefore
  // identifies a sink just as long as that sink stays attached.
  EXPECT_EQ(c.Cookie(), 1u);
  EXPECT_TRUE(com.Inside().RaiseProgress(7, 8));
  // The three events are (1, 2), (3, 4) and (5, 6). (7, 8) came after the detach and went to third
  // alone.
  EXPECT_EQ(first.events.size(), 3u);
  EXPECT_EQ(third.events.size(), 1u);
}

TEST(Events, UnknownCookiesAreRefused) {
  ComponentRef com;
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  EXPECT_EQ(attached.Point()->Unadvise(0), CONNECT_E_NOCONNECTION);
  // One sink is attached, so the next number has not been handed out yet. Zero is refused as well.
  EXPECT_EQ(attached.Point()->Unadvise(attached.Cookie() + 1), CONNECT_E_NOCONNECTION);
  IConnectionPointContainer* container = nullptr;
  com->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  IConnectionPoint* point = nullptr;
  // The early-bound interface is no connection point; such an object is set through the
  // Notification property instead.
  EXPECT_EQ(container->FindConnectionPoint(IID_IbvkSFTPNotify, &point), CONNECT_E_NOCONNECTION);
  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
  ULONG fetched = 0;
  IConnectionPoint* found[2] = {};
  // Two are requested and one exists, so Next answers S_FALSE and fetched says how many entries
  // are valid. The one it returns is the point the sink is attached to.
  EXPECT_EQ(points->Next(2, found, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(found[0], attached.Point());
  // Next hands out a counted reference for each entry it fills, so just the first one is released.
  found[0]->Release();
  points->Release();
  container->Release();
}

// The host lets go of its last reference inside Connected: the attempt's remaining events
// never come and nothing touches the freed component (the sanitizer build checks that).
TEST(Events, HostReleasingTheComponentInsideAnEvent) {
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking);
    RefusingPort refusing;
    auto com = std::make_unique<ComponentRef>();
    com->SetCredentials();
    (*com)->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE);
    RecordingSink sink;
    Attachment attached(com->get(), &sink);
    // The attachment's own hold on the connection point has to go, so that the Release in the
    // handler gives up the last reference.
    attached.DropPoint();
    // Needed because Forget empties the wrapper, while the handler still has to release the object
    // and Connect is called through this pointer.
    IbvkSFTPCom* raw = com->get();
    sink.onEvent = [&](DISPID id, DISPPARAMS*) {
      // Waits for Connected, so the StateChange that precedes it does not trigger the release, and
      // the release happens once.
      if (id != DISPID_EVENT_Connected) return;
      // Comes before the Release so that the wrapper no longer refers to a freed object. It also
      // makes get() return null, which the pumping loop below waits for.
      com->Forget();
      raw->Release();
    };
    Text host(u"127.0.0.1");
    HRESULT hr = raw->Connect(*host, Long(refusing.Port()));
    if (blocking) {
      // The component is gone when Connect returns, so the caller gets this general status and not
      // the one for the refused connection.
      EXPECT_EQ(hr, E_FAIL);
    } else {
      EXPECT_EQ(hr, S_OK);
      // Without blocking, Connect has already returned, and the release happens in a message
      // dispatched by this loop. The pumping after it gives messages that are still queued a
      // chance to arrive.
      EXPECT_TRUE(PumpUntil([&] { return com->get() == nullptr; }));
      PumpFor(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(sink.Ids(), (std::vector<DISPID>{DISPID_EVENT_StateChange, DISPID_EVENT_Connected}));
    // Back to the test's own reference: destroying the component also released the sink.
    EXPECT_EQ(sink.references, 1u);
  }
}

// Deferred notifications hold the connection's socket and timer messages back while the host
// runs; they are handled afterwards in the order they arrived.
TEST(Events, DeferralHoldsTheConnectionsMessagesUntilTheEventIsOver) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  Text host(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
  // Not an owning pointer. The connection ends with the failed attempt, so the pointer is used
  // only while that attempt is still open.
  ServerConnection* connection = com.Inside().Connection();
  ASSERT_NE(connection, nullptr);

  bool deferringInside = false;
  size_t eventsSeenInside = 0;
  sink.onEvent = [&](DISPID id, DISPPARAMS*) {
    if (id != DISPID_EVENT_HostFingerprint) return;
    deferringInside = connection->Socket().Deferring();
    // A: a failed connect with 10060; B: the same with 10061. Then a replay request while
    // still deferring, which must not release them.
    connection->Socket().PostNotification(FD_CONNECT, 10060);
    connection->Socket().PostNotification(FD_CONNECT, 10061);
    BvkPostMessage(connection->Socket().Window(), WM_SOCKET_REPLAY, 0, 0);
    // Long enough for the posted messages to be dispatched inside the handler, so an unchanged
    // event count means they were held and not merely late.
    PumpFor(std::chrono::milliseconds(100));
    eventsSeenInside = sink.events.size();
  };
  // Removes what Connect raised, so that the count of 1 taken inside the handler is the
  // fingerprint event alone.
  sink.events.clear();
  VARIANT_BOOL accept = VARIANT_TRUE;
  ASSERT_TRUE(com.Inside().RaiseHostFingerprint("aa:bb", &accept));
  EXPECT_TRUE(deferringInside);
  EXPECT_EQ(eventsSeenInside, 1u);  // only the fingerprint itself
  EXPECT_FALSE(connection->Socket().Deferring());

  // Not deferred: StateChange leaves the connection's messages flowing.
  bool deferringInStateChange = true;
  sink.onEvent = [&](DISPID id, DISPPARAMS*) {
    // Compares before using the pointer: the StateChange that ends the attempt also arrives here
    // and may find no connection.
    if (id == DISPID_EVENT_StateChange && com.Inside().Connection() == connection) {
      deferringInStateChange = connection->Socket().Deferring();
    }
  };
  ASSERT_TRUE(com.Inside().RaiseStateChange(Connecting));
  EXPECT_FALSE(deferringInStateChange);

  // A was handled first and ended the attempt; B found no connection left.
  ASSERT_TRUE(PumpUntil([&] { return com.State() == Disconnected; }));
  PumpFor(std::chrono::milliseconds(50));
  std::vector<LONG> connectedCodes;
  for (const Received& e : sink.events) {
    // The first number of Connected is its error code. Handling B first would give 10061, and
    // handling both would give two entries.
    if (e.id == DISPID_EVENT_Connected) connectedCodes.push_back(e.numbers[0]);
  }
  EXPECT_EQ(connectedCodes, (std::vector<LONG>{10060}));
  EXPECT_EQ(com.LastError(), 10060);
}

// A deferred event inside another one leaves the deferral to the outer event.
TEST(Events, NestedDeferredEventsKeepDeferring) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  RecordingSink sink;
  Attachment attached(com.get(), &sink);
  Text host(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
  ServerConnection* connection = com.Inside().Connection();
  bool deferringAfterInner = false;
  sink.onEvent = [&](DISPID id, DISPPARAMS*) {
    // The inner LoginChallenge reaches this same handler and must return at once, or the events
    // would nest without end.
    if (id != DISPID_EVENT_HostFingerprint) return;
    BSTR response = SysAllocString(u"");
    com.Inside().RaiseLoginChallenge("inner", &response);
    SysFreeString(response);
    // Read after the inner event has returned but with the outer one still running. If the inner
    // event simply switched deferral off, this would be false.
    deferringAfterInner = connection->Socket().Deferring();
  };
  VARIANT_BOOL accept = VARIANT_TRUE;
  ASSERT_TRUE(com.Inside().RaiseHostFingerprint("aa", &accept));
  EXPECT_TRUE(deferringAfterInner);
  // When the outermost event returns, the deferral ends with it.
  EXPECT_FALSE(connection->Socket().Deferring());
  EXPECT_EQ(com->Disconnect(), S_OK);
}

// Bytes a real peer sends while the host is inside an event and pumps messages: during the
// events that defer, the connection reads nothing until the handler has returned; during the
// others it reads them at once. The peer here sends the first thing an SSH server sends, its
// identification line, which the connection publishes in RemoteIdentification as soon as it
// has read it.
constexpr char kServerLine[] = "SSH-2.0-DeferralPeer\r\n";

struct InputCase {
  // Shown by SCOPED_TRACE, since the cases share one test body and a failure would not otherwise
  // name its event.
  const char* name;
  // The expected behaviour: true if the peer's bytes must stay unread until the handler has
  // returned.
  bool deferred;
  std::function<bool(SftpComponent&)> raise;
};

// The table has nine deferring events, then seven that leave input flowing. The static arguments
// serve the same purpose as in EveryEvent: they outlive this function and are set again before
// each use.
std::vector<InputCase> Cases() {
  static VARIANT_BOOL flag;
  static BSTR text;
  static BSTR other;
  static LONG code;
  return {
      {"Connected", true, [](SftpComponent& c) { return c.RaiseConnected(0, ""); }},
      {"Disconnected", true, [](SftpComponent& c) { return c.RaiseDisconnected(); }},
      {"HostFingerprint", true,
       [](SftpComponent& c) {
         flag = VARIANT_TRUE;
         return c.RaiseHostFingerprint("aa:bb", &flag);
       }},
      {"CryptoInformation", true,
       [](SftpComponent& c) {
         flag = VARIANT_TRUE;
         return c.RaiseCryptoInformation("SSH2", "peer", "a", "b", "c", &flag);
       }},
      {"AttributesData", true, [](SftpComponent& c) { return c.RaiseAttributesData(nullptr); }},
      {"LoginChallenge", true,
       [](SftpComponent& c) {
         text = SysAllocString(u"");
         bool survived = c.RaiseLoginChallenge("Token:", &text);
         SysFreeString(text);
         return survived;
       }},
      {"LoopItem", true,
       [](SftpComponent& c) {
         text = SysAllocString(u"/l");
         other = SysAllocString(u"/r");
         flag = VARIANT_FALSE;
         bool survived = c.RaiseLoopItem(&text, &other, typeFile, &flag);
         SysFreeString(text);
         SysFreeString(other);
         return survived;
       }},
      {"LoopError", true,
       [](SftpComponent& c) {
         code = 30022;
         return c.RaiseLoopError(u"/l", u"/r", typeFile, &code, "x");
       }},
      {"RemoteData", true, [](SftpComponent& c) { return c.RaiseRemoteData(Long(1)); }},
      {"StateChange", false, [](SftpComponent& c) { return c.RaiseStateChange(Disconnected); }},
      {"Progress", false, [](SftpComponent& c) { return c.RaiseProgress(1, 2); }},
      {"ListItems", false, [](SftpComponent& c) { return c.RaiseListItems("x"); }},
      {"Done", false, [](SftpComponent& c) { return c.RaiseDone(0, ""); }},
      {"Attributes", false,
       [](SftpComponent& c) { return c.RaiseAttributes(1, 2, 3, 4, 1.0, 2.0); }},
      {"Progress64", false, [](SftpComponent& c) { return c.RaiseProgress64(1, 0, 2, 0); }},
      {"Attributes64", false,
       [](SftpComponent& c) { return c.RaiseAttributes64(1, 0, 2, 3, 4, 1.0, 2.0); }},
  };
}

TEST(DeferredSocketInput, ReadOnlyAfterTheDeferringEventsAtOnceDuringTheOthers) {
  for (const InputCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Each case needs a new peer and component, because the identification is read once per
    // connection and the check starts from an empty one.
    SilentListener listener;
    ComponentRef com;
    com.SetCredentials();
    Text host(u"127.0.0.1");
    ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
    int server = listener.Accept(std::chrono::seconds(5));
    ASSERT_GE(server, 0);
    PumpFor(std::chrono::milliseconds(30));  // the connect completes; nothing to read yet
    ASSERT_EQ(com.Get(&IbvkSFTPCom::get_RemoteIdentification), "");

    RecordingSink sink;
    Attachment attached(com.get(), &sink);
    // Differs from both expected results, so a handler that is not called, or stops at its failed
    // write, cannot pass as a deferring one.
    std::string seenInside = "not called";
    sink.onEvent = [&](DISPID, DISPPARAMS*) {
      // The subtracted 1 leaves out the terminating zero, so the peer sends 22 bytes including the
      // line end. Inside the lambda, ASSERT leaves only the handler.
      ASSERT_EQ(write(server, kServerLine, sizeof kServerLine - 1),
                static_cast<ssize_t>(sizeof kServerLine - 1));
      // For an event that does not defer, this ends as soon as the line has been read. For a
      // deferring one it runs the full 300 ms, which shows that pumping alone does not get the
      // bytes read.
      PumpUntil([&] { return com.Get(&IbvkSFTPCom::get_RemoteIdentification) != ""; },
                std::chrono::milliseconds(300));
      seenInside = com.Get(&IbvkSFTPCom::get_RemoteIdentification);
    };
    ASSERT_TRUE(c.raise(com.Inside()));
    // Any later event would otherwise send the line again and overwrite seenInside before it is
    // checked.
    sink.onEvent = nullptr;
    EXPECT_EQ(seenInside, c.deferred ? "" : "SSH-2.0-DeferralPeer");
    // Afterwards the held input is read.
    EXPECT_TRUE(PumpUntil([&] { return com.Get(&IbvkSFTPCom::get_RemoteIdentification) != ""; }));
    // The published text has no line end, although the peer sent one.
    EXPECT_EQ(com.Get(&IbvkSFTPCom::get_RemoteIdentification), "SSH-2.0-DeferralPeer");
    EXPECT_EQ(com->Disconnect(), S_OK);
  }
}

// Host handlers that pump the thread's messages themselves (as a message box or a nested wait
// does) during transfers against a real sshd: replies that arrive while a Progress handler
// pumps are handled inside it, and still every block is written once, every Progress comes
// once and in order, and one Done ends each transfer.
// Pumps for a while from inside a handler, one level deep.
class PumpingHost {
 public:
  explicit PumpingHost(Client& client) {
    client.inside = [this](DISPID) {
      // Pumping can deliver further events to this same handler. They return here at once; without
      // the flag each would start a pump of its own and the calls would pile up.
      if (pumping_) return;
      pumping_ = true;
      PumpFor(std::chrono::milliseconds(20));
      pumping_ = false;
    };
  }

 private:
  bool pumping_ = false;
};

size_t CountOf(const std::vector<DISPID>& ids, DISPID id) {
  size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (DISPID each : ids) n += each == id;
  return n;
}

TEST(PumpingHandlers, TransfersEndAsWithoutPumping) {
  SshdPeer& sshd = SharedSshd();
  // The size is no multiple of either block size seen below, so both directions end with a shorter
  // block.
  const std::string bytes = RandomBytes(100000, 41);
  const std::string source = LocalDir().path() + "/pump-src.bin";
  const std::string back = LocalDir().path() + "/pump-back.bin";
  const std::string remote = sshd.RootPath("pump.bin");
  WriteLocal(source, bytes);

  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    SftpSession session(sshd);
    ASSERT_TRUE(session.connected());
    // Installed after the session is connected, so the handler pumps during the transfers and not
    // during the login.
    PumpingHost host(session);
    session.SetBlocking(blocking);
    auto l = Path(source), r = Path(remote);
    ASSERT_EQ(session.Run([&] { return session->PutFile(**l, **r); }), 0) << session.ErrorText();
    // The server runs on this machine, so its file can be read straight from disk, without using
    // the component under test.
    EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(bytes));
    // The upload reports 0 first and then the position after each block: three of 32768 bytes make
    // 98304, and the remaining 1696 complete 100000. A block counted twice or out of turn would
    // change the list.
    EXPECT_EQ(
        session.Numbers(DISPID_EVENT_Progress),
        (std::vector<std::vector<LONG>>{
            {0, 100000}, {32768, 100000}, {65536, 100000}, {98304, 100000}, {100000, 100000}}));
    // Leaves only the download's events for the Progress list and the Done count below.
    session.sink.events.clear();
    auto b = Path(back);
    ASSERT_EQ(session.Run([&] { return session->GetFile(**b, **r); }), 0) << session.ErrorText();
    EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(bytes));
    // The download has no entry for 0 and moves in steps of 32732: three make 98196, and the last
    // 1804 bytes complete the file.
    EXPECT_EQ(session.Numbers(DISPID_EVENT_Progress),
              (std::vector<std::vector<LONG>>{
                  {32732, 100000}, {65464, 100000}, {98196, 100000}, {100000, 100000}}));
    // Gives a surplus Done time to arrive before the count is taken.
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(CountOf(session.Ids(), DISPID_EVENT_Done), 1u);
    EXPECT_EQ(session.com.State(), Connected);
  }
}

}  // namespace
}  // namespace bvk::test
