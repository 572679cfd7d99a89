// A host that lets go of its last reference to the component inside any one event of a Connect
// attempt, a Disconnect or a running operation: the method that raised the event returns the
// generic failure (or success, when it had already returned), nothing more is delivered, and
// nothing touches the freed component (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "component/errors.h"
#include "tests/component/component_host.h"
#include "tests/support/case_names.h"
#include "tests/support/listener.h"

namespace bvk::test {
namespace {

enum class Target { Refused, Unresolvable, SilentTimeout, SilentThenDisconnect };

struct ReleaseCase {
  const char* name;
  Target target;
  bool blocking;
  size_t releaseAt;  // the event (counting from 0) whose handler lets go
  HRESULT result;    // what Connect (or Disconnect) returns
};
using ::bvk::test::PrintTo;

// The events of each attempt, in order:
//   Refused / SilentTimeout: StateChange, Connected, Disconnected, StateChange
//   Unresolvable:            StateChange, StateChange
//   SilentThenDisconnect:    StateChange (inside Connect), StateChange, Disconnected (inside
//                            Disconnect)
const ReleaseCase kCases[] = {
    {"RefusedNonBlockingFirstStateChange", Target::Refused, false, 0, E_FAIL},
    {"RefusedNonBlockingConnected", Target::Refused, false, 1, S_OK},
    {"RefusedNonBlockingDisconnected", Target::Refused, false, 2, S_OK},
    {"RefusedNonBlockingLastStateChange", Target::Refused, false, 3, S_OK},
    {"RefusedBlockingFirstStateChange", Target::Refused, true, 0, E_FAIL},
    {"RefusedBlockingConnected", Target::Refused, true, 1, E_FAIL},
    {"RefusedBlockingDisconnected", Target::Refused, true, 2, E_FAIL},
    {"RefusedBlockingLastStateChange", Target::Refused, true, 3, E_FAIL},
    {"UnresolvableFirstStateChange", Target::Unresolvable, false, 0, E_FAIL},
    {"UnresolvableSecondStateChange", Target::Unresolvable, false, 1, E_FAIL},
    {"UnresolvableBlockingSecondStateChange", Target::Unresolvable, true, 1, E_FAIL},
    {"TimeoutBlockingConnected", Target::SilentTimeout, true, 1, E_FAIL},
    {"TimeoutBlockingDisconnected", Target::SilentTimeout, true, 2, E_FAIL},
    {"TimeoutBlockingLastStateChange", Target::SilentTimeout, true, 3, E_FAIL},
    {"DisconnectStateChange", Target::SilentThenDisconnect, false, 1, E_FAIL},
    {"DisconnectDisconnected", Target::SilentThenDisconnect, false, 2, E_FAIL},
};

class ReleaseInsideEvent : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseInsideEvent, NothingFollowsAndTheCallerStops) {
  const ReleaseCase& c = GetParam();
  RefusingPort refusing;
  SilentListener silent;
  auto com = std::make_unique<ComponentRef>();
  com->SetCredentials();
  (*com)->put_Blocking(c.blocking ? VARIANT_TRUE : VARIANT_FALSE);
  (*com)->put_Timeout(c.target == Target::SilentTimeout ? 1 : 30);
  RecordingSink sink;
  Attachment attached(com->get(), &sink);
  attached.DropPoint();  // the host's one reference is the ComponentRef
  IbvkSFTPCom* raw = com->get();
  bool released = false;
  sink.onEvent = [&](DISPID, DISPPARAMS*) {
    if (released || sink.events.size() != c.releaseAt + 1) return;
    released = true;
    com->Forget();
    raw->Release();
  };

  std::u16string host = c.target == Target::Unresolvable ? u"-no-such-host-" : u"127.0.0.1";
  int port = c.target == Target::Refused ? refusing.Port() : silent.Port();
  Text hostText(host);
  HRESULT hr = raw->Connect(*hostText, Long(port));
  if (c.target == Target::SilentThenDisconnect) {
    ASSERT_EQ(hr, S_OK);
    ASSERT_FALSE(released);
    hr = raw->Disconnect();
  }
  if (!c.blocking) {
    EXPECT_TRUE(PumpUntil([&] { return released; }));
  }
  PumpFor(std::chrono::milliseconds(100));  // anything still queued for the freed component

  EXPECT_TRUE(released);
  EXPECT_EQ(hr, c.result);
  EXPECT_EQ(sink.events.size(), c.releaseAt + 1) << "events after the host let go";
  EXPECT_EQ(sink.references, 1u);  // the destroyed component gave the sink back
}

INSTANTIATE_TEST_SUITE_P(Events, ReleaseInsideEvent, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same through the host's callback object, which the component holds and releases while
// the callback still runs.
class ReleasingNotify final : public IbvkSFTPNotify {
 public:
  ULONG references = 1;
  int calls = 0;
  IbvkSFTPCom* toRelease = nullptr;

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
  ULONG Release() override { return --references; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT Connected(IbvkSFTPCom* owner, SHORT, BSTR) override { return Let(owner); }
  HRESULT Disconnected(IbvkSFTPCom*) override { return Count(); }
  HRESULT StateChange(IbvkSFTPCom*, StatesEnum) override { return Count(); }
  HRESULT HostFingerprint(IbvkSFTPCom*, BSTR, VARIANT_BOOL*) override { return Count(); }
  HRESULT Progress(IbvkSFTPCom*, LONG, LONG) override { return Count(); }
  HRESULT ListItems(IbvkSFTPCom*, BSTR) override { return Count(); }
  HRESULT Done(IbvkSFTPCom*, SHORT, BSTR) override { return Count(); }
  HRESULT Attributes(IbvkSFTPCom*, LONG, LONG, LONG, LONG, DATE, DATE) override { return Count(); }
  HRESULT CryptoInformation(IbvkSFTPCom*, BSTR, BSTR, BSTR, BSTR, BSTR, VARIANT_BOOL*) override {
    return Count();
  }
  HRESULT Progress64(IbvkSFTPCom*, LONG, LONG, LONG, LONG) override { return Count(); }
  HRESULT Attributes64(IbvkSFTPCom*, LONG, LONG, LONG, LONG, LONG, DATE, DATE) override {
    return Count();
  }
  HRESULT AttributesData(IbvkSFTPCom*, ISftpItems*) override { return Count(); }
  HRESULT LoginChallenge(IbvkSFTPCom*, BSTR, BSTR*) override { return Count(); }
  HRESULT LoopItem(IbvkSFTPCom*, BSTR*, BSTR*, DirItemTypes, VARIANT_BOOL*) override {
    return Count();
  }
  HRESULT LoopError(IbvkSFTPCom*, BSTR, BSTR, DirItemTypes, LONG*, BSTR) override {
    return Count();
  }
  HRESULT RemoteData(IbvkSFTPCom*, VARIANT) override { return Count(); }

 private:
  HRESULT Count() {
    ++calls;
    return S_OK;
  }
  HRESULT Let(IbvkSFTPCom* owner) {
    ++calls;
    EXPECT_EQ(owner, toRelease);
    if (toRelease != nullptr) toRelease->Release();
    toRelease = nullptr;
    return S_OK;
  }
};

TEST(ReleaseInsideNotification, BlockingConnectStopsAndTheCallbackIsGivenBack) {
  RefusingPort refusing;
  ReleasingNotify notify;
  ComponentRef com;
  com.SetCredentials();
  com->put_Blocking(VARIANT_TRUE);
  ASSERT_EQ(com->putref_Notification(&notify), S_OK);
  notify.toRelease = com.get();
  IbvkSFTPCom* raw = com.get();
  com.Forget();
  Text host(u"127.0.0.1");
  EXPECT_EQ(raw->Connect(*host, Long(refusing.Port())), E_FAIL);
  PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(notify.calls, 2);  // StateChange, then Connected, where the host let go
  EXPECT_EQ(notify.references, 1u);
}

// A blocking operation whose Done (delivered by Disconnect from host code) is where the host
// lets go: the waiting call returns the generic failure.
TEST(ReleaseInsideEvent, DoneOfABlockingOperation) {
  SilentListener listener;
  auto com = std::make_unique<ComponentRef>();
  com->SetCredentials();
  RecordingSink sink;
  Attachment attached(com->get(), &sink);
  attached.DropPoint();
  Text host(u"127.0.0.1");
  ASSERT_EQ((*com)->Connect(*host, Long(listener.Port())), S_OK);
  ASSERT_TRUE(com->Inside().ConnectionResult(0));
  (*com)->put_Blocking(VARIANT_TRUE);
  ASSERT_TRUE(com->Inside().BeginOperation(Executing));
  SftpComponent& inside = com->Inside();
  IbvkSFTPCom* raw = com->get();
  sink.events.clear();
  sink.onEvent = [&](DISPID id, DISPPARAMS*) {
    if (id != DISPID_EVENT_Done) return;
    com->Forget();
    raw->Release();
  };
  HostWindow trigger;
  trigger.onMessage = [&](UINT message, WPARAM, LPARAM) {
    if (message == WM_USER + 60) raw->Disconnect();
  };
  BvkPostMessage(trigger.Handle(), WM_USER + 60, 0, 0);
  EXPECT_EQ(inside.CompletionWait(), E_FAIL);
  PumpFor(std::chrono::milliseconds(50));
  // StateChange to Disconnected, then Done(30027) where the host let go: no Disconnected.
  EXPECT_EQ(sink.Ids(), (std::vector<DISPID>{DISPID_EVENT_StateChange, DISPID_EVENT_Done}));
  EXPECT_EQ(sink.references, 1u);
}

}  // namespace
}  // namespace bvk::test
