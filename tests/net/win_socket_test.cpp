// WinSocket: notifications reaching the virtual operations, deferral and replay, the private
// message, destruction with messages still around, connecting, and the choice of address.
#include "net/win_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/message_pump.h"

namespace bvk {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Exercises WinSocket through Recorder, a subclass that writes each virtual operation it receives
// into a log of Call entries. Posting a notification only queues a message, so a test has to run
// DispatchWaiting or PumpUntil before the log can change. Between BeginDeferral and EndDeferral
// notifications are held inside the object and replayed later by a message of their own. The later
// tests use Listener, a real loopback peer, and check which address ChooseConnectTarget settles
// on.
struct Call {
  std::string what;
  long long first = 0;
  long long second = 0;
  // Lets EXPECT_EQ compare whole logs, so order, count and arguments are checked together.
  bool operator==(const Call&) const = default;
};

// Found by argument lookup because it shares Call's namespace; a failed comparison then prints
// entries such as receive(0, 0).
std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << c.what << "(" << c.first << ", " << c.second << ")";
}

// Records every operation into a log that outlives the object.
class Recorder : public WinSocket {
 public:
  // Only a reference is kept, so the log must be declared before the recorder in a test and is
  // then destroyed after it.
  explicit Recorder(std::vector<Call>& log) : log_(log) {}
  std::function<void(Recorder*)> onReceive;  // runs after the call is logged

  void OnReceive(int error) override {
    log_.push_back({"receive", error});
    // Must stay the last statement: the hook may delete this object, and no member may be touched
    // after that.
    if (onReceive) onReceive(this);
  }
  void OnSend(int error) override { log_.push_back({"send", error}); }
  void OnAccept(int error) override { log_.push_back({"accept", error}); }
  void OnConnect(int error) override { log_.push_back({"connect", error}); }
  void OnClose(int error) override { log_.push_back({"close", error}); }
  void OnTimer(UINT_PTR timer) override { log_.push_back({"timer", (long long)timer}); }
  void OnUserMessage(WPARAM first, LPARAM second) override {
    log_.push_back({"user", (long long)first, (long long)second});
  }

 private:
  std::vector<Call>& log_;
};

using test::DispatchWaiting;
using test::PumpUntil;

TEST(WinSocket, NotificationsReachTheOperationWithTheirError) {
  std::vector<Call> log;
  Recorder socket(log);
  ASSERT_TRUE(BvkIsWindow(socket.Window()));
  socket.PostNotification(FD_READ);
  socket.PostNotification(FD_WRITE);
  socket.PostNotification(FD_ACCEPT, 3);
  socket.PostNotification(FD_CONNECT, BVK_WSAECONNREFUSED);
  socket.PostNotification(FD_CLOSE, BVK_WSAECONNRESET);
  // Neither this nor the combined value below may reach an operation, so the expected log has six
  // entries for eight posts.
  socket.PostNotification(0x40);                // no such event
  socket.PostNotification(FD_READ | FD_CLOSE);  // not a single event
  socket.PostUserMessage(7, -8);
  DispatchWaiting();
  EXPECT_EQ(log, (std::vector<Call>{{"receive", 0},
                                    {"send", 0},
                                    {"accept", 3},
                                    {"connect", 10061},
                                    {"close", 10054},
                                    {"user", 7, -8}}));
}

TEST(WinSocket, DeferredNotificationsReplayInArrivalOrderBehindWhatWaits) {
  std::vector<Call> log;
  Recorder socket(log);
  socket.BeginDeferral();
  socket.PostNotification(FD_READ);      // A
  socket.PostNotification(FD_CLOSE, 5);  // B
  DispatchWaiting();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(socket.DeferredCount(), 2u);
  socket.PostNotification(FD_WRITE);  // C: already waiting when the replay is posted
  // Posts the replay instead of running it, so it queues up behind C. C is dispatched with
  // deferral already off and goes straight through, which gives send, receive, close.
  socket.EndDeferral();
  EXPECT_FALSE(socket.Deferring());
  DispatchWaiting();
  EXPECT_EQ(log, (std::vector<Call>{{"send", 0}, {"receive", 0}, {"close", 5}}));
  EXPECT_EQ(socket.DeferredCount(), 0u);
}

TEST(WinSocket, ReplayWhileDeferringDoesNothing) {
  std::vector<Call> log;
  Recorder socket(log);
  socket.BeginDeferral();
  socket.PostNotification(FD_READ);
  DispatchWaiting();
  socket.EndDeferral();
  socket.BeginDeferral();  // the host entered another deferring event before the replay ran
  DispatchWaiting();
  EXPECT_TRUE(log.empty());
  // The replay message was used up without effect, but the held notification is still there. The
  // next EndDeferral therefore has to post a new one.
  EXPECT_EQ(socket.DeferredCount(), 1u);
  socket.EndDeferral();
  DispatchWaiting();
  EXPECT_EQ(log, (std::vector<Call>{{"receive", 0}}));
}

TEST(WinSocket, EndingDeferralWithNothingHeldPostsNothing) {
  std::vector<Call> log;
  Recorder socket(log);
  socket.BeginDeferral();
  socket.EndDeferral();
  MSG message;
  // Looks at the queue without removing anything: an empty deferral must not leave a replay
  // message behind.
  EXPECT_FALSE(BvkPeekMessage(&message, socket.Window(), 0, 0, PM_NOREMOVE));
}

TEST(WinSocket, PrivateMessageIsDeliveredWhileDeferring) {
  std::vector<Call> log;
  Recorder socket(log);
  socket.BeginDeferral();
  socket.PostNotification(FD_READ);
  socket.PostUserMessage(1, 2);
  DispatchWaiting();
  // User messages pass at once, even ahead of a notification that was posted earlier and is now
  // held.
  EXPECT_EQ(log, (std::vector<Call>{{"user", 1, 2}}));
  EXPECT_EQ(socket.DeferredCount(), 1u);
}

TEST(WinSocket, TimerTicksAreDeferredAndStop) {
  std::vector<Call> log;
  Recorder socket(log);
  socket.StartTimer(0);  // raised to the loop's minimum period
  // A timer needs real time to pass, so this pumps until the first tick has been logged.
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 1; }));
  EXPECT_EQ(log[0], (Call{"timer", 1}));

  socket.BeginDeferral();
  ASSERT_TRUE(PumpUntil([&] { return socket.DeferredCount() >= 1; }));
  socket.StopTimer();
  EXPECT_EQ(log.size(), 1u);
  // Stopping the timer does not drop a tick that is already held; it is still replayed, so the
  // expected log size is built from this count.
  size_t held = socket.DeferredCount();
  socket.EndDeferral();
  DispatchWaiting();
  ASSERT_EQ(log.size(), 1 + held);
  for (const Call& call : log) EXPECT_EQ(call, (Call{"timer", 1}));
  // Stopped: no more ticks.
  BvkWaitMessage(30);
  DispatchWaiting();
  EXPECT_EQ(log.size(), 1 + held);
}

TEST(WinSocket, TimerHoldsOneTickWhateverTheTimeSpentDeferring) {
  std::vector<Call> log;
  Recorder socket(log);
  socket.BeginDeferral();
  socket.StartTimer(0);  // 10 ms: many periods pass while the host stays inside the event
  // About twenty periods fit into 200 ms, yet one held tick must stand for them all, or a long
  // event would be followed by a burst of ticks.
  auto until = steady_clock::now() + 200ms;
  while (steady_clock::now() < until) {
    DispatchWaiting();
    BvkWaitMessage(20);
  }
  socket.StopTimer();
  EXPECT_EQ(socket.DeferredCount(), 1u);
  socket.EndDeferral();
  DispatchWaiting();
  EXPECT_EQ(log, (std::vector<Call>{{"timer", 1}}));
}

TEST(WinSocket, DestroyedObjectHearsNothingMore) {
  std::vector<Call> log;
  auto socket = std::make_unique<Recorder>(log);
  HWND window = socket->Window();
  socket->BeginDeferral();
  socket->StartTimer(0);
  socket->PostNotification(FD_READ);
  DispatchWaiting();  // held
  ASSERT_EQ(socket->DeferredCount(), 1u);
  // Together with the held FD_READ and the running timer, this covers the places from which a call
  // could still come after the object is gone.
  socket->PostNotification(FD_CLOSE);  // still in the thread's queue
  socket->PostUserMessage(1, 1);
  socket.reset();
  EXPECT_FALSE(BvkIsWindow(window));
  BvkWaitMessage(30);
  DispatchWaiting();
  // A message taken off the queue just before the window went away finds nobody either.
  MSG stale{window, WM_SOCKET_NOTIFY, 0, FD_READ};
  // The window handle is no longer known, so the dispatch finds no object and returns 0.
  EXPECT_EQ(BvkDispatchMessage(&stale), 0);
  EXPECT_TRUE(log.empty());
}

TEST(WinSocket, ObjectDestroyedInsideANotificationSkipsTheRest) {
  std::vector<Call> log;
  // Allocated bare because the hook deletes it during the first notification; the FD_CLOSE still
  // queued must then be dropped.
  Recorder* socket = new Recorder(log);
  socket->onReceive = [](Recorder* self) { delete self; };
  socket->PostNotification(FD_READ);
  socket->PostNotification(FD_CLOSE);
  DispatchWaiting();
  EXPECT_EQ(log, (std::vector<Call>{{"receive", 0}}));
}

TEST(WinSocket, ClosingWithoutASocketOrTwiceDoesNothing) {
  std::vector<Call> log;
  Recorder socket(log);
  socket.CloseSocket();
  EXPECT_EQ(socket.Socket(), INVALID_SOCKET);
  ASSERT_TRUE(socket.CreateSocket(AF_INET));
  EXPECT_NE(socket.Socket(), INVALID_SOCKET);
  socket.CloseSocket();
  socket.CloseSocket();
  EXPECT_EQ(socket.Socket(), INVALID_SOCKET);
  // With the socket closed there is nothing to select on, so the call reports failure.
  EXPECT_FALSE(socket.SelectNotifications());
}

TEST(WinSocket, CreationCountFollowsTheObjects) {
  // Compared with a starting value, not with zero, so objects alive elsewhere in the program do
  // not matter.
  long before = WinSocket::CreationCount();
  {
    std::vector<Call> log;
    Recorder a(log);
    Recorder b(log);
    EXPECT_EQ(WinSocket::CreationCount(), before + 2);
    EXPECT_TRUE(WinSocket::Started());
  }
  EXPECT_EQ(WinSocket::CreationCount(), before);
  EXPECT_TRUE(WinSocket::Started());  // never cleared
}

// A listener on a loopback address with a free port.
struct Listener {
  // Stays -1 when any step of the set-up fails, which is how the test knows to skip.
  int fd = -1;
  int port = 0;
  explicit Listener(int family) {
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port in it is 0 and the system picks a free one; getsockname reads it back
    // below.
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof *in6;
    }
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd, 4) != 0) {
      if (fd >= 0) close(fd);
      fd = -1;
      return;
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  // Waits at most five seconds, so a connection that never arrives fails the test instead of
  // hanging it.
  int Accept() const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    return accept(fd, nullptr, nullptr);
  }
};

TEST(WinSocket, ConnectsByNameAndByChosenAddress) {
  struct Case {
    const char* name;
    int family;
    const char* host;
    bool proxyNone;
    bool useIPv6;
  };
  // The first two rows reach the same host by different routes: the proxyNone flag decides whether
  // the dotted address is ready at once or goes through ConnectByName.
  const Case cases[] = {
      {"dotted IPv4, ready address", AF_INET, "127.0.0.1", true, false},
      {"dotted IPv4 through the name path", AF_INET, "127.0.0.1", false, false},
      {"IPv4 name", AF_INET, "localhost", false, false},
      {"IPv6 address", AF_INET6, "::1", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener(c.family);
    // This leaves the whole test, not just the row. The IPv6 row stands last, so on a machine
    // without IPv6 loopback the others have already run.
    if (listener.fd < 0) GTEST_SKIP() << "no loopback listener for this family";
    std::vector<Call> log;
    Recorder socket(log);
    ConnectTarget target = ChooseConnectTarget(c.host, listener.port, c.proxyNone, c.useIPv6);
    ASSERT_EQ(target.family, c.family);
    ASSERT_TRUE(socket.CreateSocket(target.family));
    ASSERT_TRUE(socket.SelectNotifications());
    int result =
        target.haveAddress
            ? socket.ConnectAddress(reinterpret_cast<sockaddr*>(&target.address), target.length)
            : socket.ConnectByName(c.host, listener.port);
    // The socket does not block, so "would block" means the connection is under way and its result
    // will come as a notification.
    EXPECT_TRUE(result == 0 || socket.ConnectError() == BVK_WSAEWOULDBLOCK)
        << socket.ConnectError();
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // A successful connect is followed by a notification that the socket can be written to, in
    // that order.
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ(log[0], (Call{"connect", 0}));
    EXPECT_EQ(log[1], (Call{"send", 0}));
    // Closing the peer in an orderly way must arrive as a close with error 0.
    close(peer);
    ASSERT_TRUE(PumpUntil([&] { return log.back() == Call{"close", 0}; }));
  }
}

TEST(WinSocket, UnresolvableNameFailsWithHostNotFound) {
  std::vector<Call> log;
  Recorder socket(log);
  ASSERT_TRUE(socket.CreateSocket(AF_INET));
  ASSERT_TRUE(socket.SelectNotifications());
  // Cleared first, so the code read afterwards must have been set by this call.
  BvkSetSocketLastError(0);
  // The top-level name "invalid" is reserved and never resolves.
  EXPECT_EQ(socket.ConnectByName("no-such-host.invalid", 22), SOCKET_ERROR);
  EXPECT_EQ(BvkSocketLastError(), BVK_WSAHOST_NOT_FOUND);
  EXPECT_EQ(socket.ConnectError(), BVK_WSAHOST_NOT_FOUND);
  BvkWaitMessage(20);
  DispatchWaiting();
  EXPECT_TRUE(log.empty());  // nothing was started
}

TEST(WinSocket, ChooseConnectTargetPicksFamilyAndAddress) {
  struct Case {
    const char* name;
    const char* host;
    bool proxyNone;
    bool useIPv6;
    int family;
    bool haveAddress;
    const char* address;  // when there is one
  };
  // A dotted IPv4 host is ready at once unless a proxy is used, whatever the IPv6 setting. An IPv6
  // address is taken only with IPv6 on. In the remaining rows the result falls back to AF_INET
  // without an address, which leaves the lookup to ConnectByName. The "localhost" row with IPv6 on
  // expects the resolver to list an IPv4 address first.
  const Case cases[] = {
      {"dotted host without proxy", "127.0.0.1", true, false, AF_INET, true, "127.0.0.1"},
      {"dotted host without proxy, IPv6 on", "10.0.0.9", true, true, AF_INET, true, "10.0.0.9"},
      {"dotted host through a proxy", "127.0.0.1", false, false, AF_INET, false, nullptr},
      {"IPv6 first address", "::1", true, true, AF_INET6, true, "::1"},
      {"IPv6 off", "::1", true, false, AF_INET, false, nullptr},
      {"first address IPv4", "localhost", true, true, AF_INET, false, nullptr},
      {"name without IPv6", "localhost", true, false, AF_INET, false, nullptr},
      {"unresolvable name", "no-such-host.invalid", true, true, AF_INET, false, nullptr},
  };
  constexpr int kPort = 2222;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectTarget target = ChooseConnectTarget(c.host, kPort, c.proxyNone, c.useIPv6);
    EXPECT_EQ(target.family, c.family);
    ASSERT_EQ(target.haveAddress, c.haveAddress);
    // Without an address the length and the bytes mean nothing, so only the family is compared.
    if (!c.haveAddress) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (c.family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(&target.address);
      EXPECT_EQ(target.length, 16u);
      EXPECT_EQ(in->sin_family, AF_INET);
      // The port is stored in network order; 2222 is 0x08AE, so a missing conversion would show on
      // a little-endian machine.
      EXPECT_EQ(ntohs(in->sin_port), kPort);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(&target.address);
      EXPECT_EQ(target.length, 28u);
      EXPECT_EQ(in6->sin6_family, AF_INET6);
      EXPECT_EQ(ntohs(in6->sin6_port), kPort);
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    EXPECT_STREQ(text, c.address);
  }
}

}  // namespace
}  // namespace bvk
