// A blocking call's wait sleeps until something arrives for the thread, whatever it is: a
// message another thread posts to one of the host's windows wakes it and is handled there,
// even when no socket or timer of the connection would wake it for a long time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "component/errors.h"
#include "tests/component/component_host.h"
#include "tests/support/listener.h"

namespace bvk::test {
namespace {

constexpr UINT kWakeMessage = WM_USER + 77;
constexpr UINT_PTR kWatchdogTimer = 9;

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
    if (message == WM_TIMER && first == kWatchdogTimer) {
      BvkKillTimer(window.Handle(), kWatchdogTimer);
      watchdogFired = true;
      com->Abort();
    }
  };
  BvkSetTimer(window.Handle(), kWatchdogTimer, 20000);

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

}  // namespace
}  // namespace bvk::test
