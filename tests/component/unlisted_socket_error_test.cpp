// A connection attempt that fails with a socket error the error table lacks (10055, no buffer
// space), reported for the socket as the system reports a failed connect: the Connected event
// carries the code with an empty text; a blocking Connect fails with the code, and its error
// information describes it with the system's text, cut before any line break, while the
// component's stored error text stays the event's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "component/errors.h"
#include "net/proxy_session.h"
#include "platform/socket.h"
#include "tests/component/component_host.h"
#include "tests/support/listener.h"

namespace bvk::test {
namespace {

constexpr int kNoBufferSpace = 10055;

std::string TakeDescription() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return "(none)";
  BSTR text = nullptr;
  info->GetDescription(&text);
  info->Release();
  return Take(text);
}

TEST(UnlistedSocketError, TravelsWithTheSystemText) {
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
      if (id == DISPID_EVENT_StateChange && com.State() == Connecting) {
        com.Inside().Connection()->PostNotification(FD_CONNECT, kNoBufferSpace);
      }
    };
    Attachment attached(com.get(), &sink);
    Text host(u"127.0.0.1");
    SetErrorInfo(0, nullptr);
    HRESULT hr = com->Connect(*host, Long(listener.Port()));
    if (blocking) {
      EXPECT_EQ(hr, ErrorStatus(kNoBufferSpace));
      EXPECT_EQ(TakeDescription(), systemText);
    } else {
      EXPECT_EQ(hr, S_OK);
      ASSERT_TRUE(PumpUntil([&] { return com.State() == Disconnected; }));
    }
    EXPECT_EQ(com.LastError(), kNoBufferSpace);
    EXPECT_EQ(com.Inside().ErrorTextValue(), "");
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[1].id, DISPID_EVENT_Connected);
    EXPECT_EQ(sink.events[1].numbers, std::vector<LONG>{kNoBufferSpace});
    EXPECT_EQ(sink.events[1].texts, std::vector<std::string>{""});
    EXPECT_EQ(com.Inside().Connection(), nullptr);
  }
}

}  // namespace
}  // namespace bvk::test
