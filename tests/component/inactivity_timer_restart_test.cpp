// The inactivity timer measures silence, not the length of the attempt: a peer that sends a
// line every quarter of a second (text before its identification, which a client skips) keeps
// a blocking Connect with Timeout 1 alive for twice that long; once it falls silent the
// attempt ends with 1460.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "component/errors.h"
#include "tests/component/component_host.h"
#include "tests/support/listener.h"

namespace bvk::test {
namespace {

constexpr int kLines = 8;
constexpr auto kGap = std::chrono::milliseconds(250);

TEST(InactivityTimer, TrafficRestartsItSilenceEndsTheAttempt) {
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
  HRESULT hr = com->Connect(*host, Long(listener.Port()));
  int sentBeforeTheEnd = sent;
  peer.join();
  EXPECT_EQ(hr, ErrorStatus(1460));
  EXPECT_EQ(sentBeforeTheEnd, kLines) << "the attempt timed out while the peer was still talking";
  EXPECT_EQ(com.State(), Disconnected);
}

}  // namespace
}  // namespace bvk::test
