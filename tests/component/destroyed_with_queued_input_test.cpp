// A component released while its connection's real socket notifications wait in the thread's
// queue (the peer has sent bytes and closed, the loop has already turned that into messages):
// none of them reaches anything afterwards, also not a component created right after whose
// connection may get the same socket number.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "net/win_socket.h"
#include "tests/component/component_host.h"
#include "tests/support/listener.h"

namespace bvk::test {
namespace {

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

}  // namespace
}  // namespace bvk::test
