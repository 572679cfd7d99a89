// Asynchronous sockets against real listeners on loopback: which notifications arrive, when,
// and how often; error numbers and name lookups.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/message_pump.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The message number that ties sockets to windows: tests pass it to BvkAsyncSelect, and
// Probe::Procedure records only messages that carry it. kNotify + 1 therefore serves as an
// unrelated message.
constexpr UINT kNotify = WM_USER + 1;

// One recorded notification. Comparing whole lists of these checks the order and the absence of
// extras as well as the contents.
struct Event {
  long event;
  int error;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{event " << e.event << ", error " << e.error << "}";
}

// A window that records the socket notifications it receives.
struct Probe {
  HWND window = nullptr;
  std::vector<Event> events;
  // The window keeps the address of this object as its user data, so a Probe must stay where it
  // was built; hence no copying.
  Probe() { window = BvkCreateWindow(&Procedure, this); }
  ~Probe() { BvkDestroyWindow(window); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  static LRESULT Procedure(HWND window, UINT message, WPARAM, LPARAM second) {
    auto* self = static_cast<Probe*>(BvkGetWindowUserData(window));
    // The user data may be null, and other messages may arrive; neither is recorded.
    if (self == nullptr || message != kNotify) return 0;
    // The low 16 bits hold the event and the next 16 the error. For example 0x27460020 splits into
    // event 0x20 and error 0x2746, which is 10054.
    self->events.push_back(Event{second & 0xFFFF, static_cast<int>((second >> 16) & 0xFFFF)});
    return 1;
  }

  size_t Count(long event) const {
    size_t n = 0;
    for (const Event& e : events) n += e.event == event ? 1 : 0;
    return n;
  }
};

using bvk::test::DispatchWaiting;
using bvk::test::PumpUntil;

// Pumps for a short while, so that a notification that should not come has had its chance.
void PumpBriefly() { bvk::test::PumpFor(50ms); }

// A listening socket on a loopback address with a free port.
struct Listener {
  int fd = -1;
  int family;
  sockaddr_storage address{};
  socklen_t length = 0;

  explicit Listener(int family_ = AF_INET) : family(family_) {
    // The listening end uses plain system sockets, so the tests observe the Bvk calls from an
    // independent peer.
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET) {
      // The port stays 0 from the zeroed storage, which makes bind choose a free one. getsockname
      // below writes the chosen port back into address, where clients find it.
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof(sockaddr_in6);
    }
    // Any failure leaves fd at -1, which tests check or use to skip. The socket is closed here
    // because the destructor ignores -1.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd, 4) != 0) {
      if (fd >= 0) close(fd);
      fd = -1;
      return;
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&address); }

  // Accepts the next connection, waiting at most five seconds.
  int Accept() const {
    pollfd p{fd, POLLIN, 0};
    // A timeout gives 0 and an error -1; both end as -1 instead of blocking in accept4.
    if (poll(&p, 1, 5000) != 1) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
};

// A client socket selected on a probe window and connected to a listener.
struct Client {
  // The destructor body closes the socket before this member is destroyed, so the window outlives
  // the socket that notifies it.
  Probe probe;
  SOCKET socket = INVALID_SOCKET;
  int peer = -1;

  explicit Client(const Listener& listener) {
    socket = BvkSocket(listener.family);
    if (socket == INVALID_SOCKET) return;
    // Selected before connecting, so the outcome of the connect cannot be missed.
    BvkAsyncSelect(socket, probe.window, kNotify, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    // Would-block is the usual answer of a connect still in progress. Any other error returns
    // early and leaves peer at -1, which tests assert against.
    if (BvkConnect(socket, listener.Address(), listener.length) == SOCKET_ERROR &&
        BvkSocketLastError() != BVK_WSAEWOULDBLOCK) {
      return;
    }
    peer = listener.Accept();
  }
  ~Client() {
    if (socket != INVALID_SOCKET) BvkCloseSocket(socket);
    // Tests that close the peer themselves set it to -1, or this would close the descriptor number
    // a second time, perhaps after it had been reused.
    if (peer >= 0) close(peer);
  }
  bool Connected() {
    // Waits for FD_WRITE because it follows FD_CONNECT; once it is recorded, both are.
    return PumpUntil([&] { return probe.Count(FD_WRITE) > 0; });
  }
};

TEST(Socket, ConnectReportsConnectThenWriteOnce) {
  Listener listener;
  ASSERT_GE(listener.fd, 0);
  Client client(listener);
  ASSERT_GE(client.peer, 0);
  ASSERT_TRUE(client.Connected());
  // The list is compared only after extra pumping, so a repeated notification would show up.
  PumpBriefly();
  EXPECT_EQ(client.probe.events, (std::vector<Event>{{FD_CONNECT, 0}, {FD_WRITE, 0}}));
  // Sends that succeed re-arm nothing.
  ASSERT_EQ(BvkSend(client.socket, "hello", 5), 5);
  PumpBriefly();
  EXPECT_EQ(client.probe.Count(FD_WRITE), 1u);
  // Zeroed and longer than the five bytes received, so the text is terminated for the comparison.
  char got[8] = {};
  ASSERT_EQ(recv(client.peer, got, sizeof got, 0), 5);
  EXPECT_STREQ(got, "hello");
}

TEST(Socket, IPv6LoopbackConnects) {
  Listener listener(AF_INET6);
  if (listener.fd < 0) GTEST_SKIP() << "no IPv6 loopback here";
  Client client(listener);
  ASSERT_GE(client.peer, 0);
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.probe.events.front(), (Event{FD_CONNECT, 0}));
}

TEST(Socket, ReadIsReportedAgainAfterEachReceiveWhileDataRemains) {
  Listener listener;
  Client client(listener);
  ASSERT_TRUE(client.Connected());
  ASSERT_EQ(write(client.peer, "abcdef", 6), 6);
  ASSERT_TRUE(PumpUntil([&] { return client.probe.Count(FD_READ) == 1; }));
  // Not repeated while nobody reads, even as more data arrives.
  ASSERT_EQ(write(client.peer, "gh", 2), 2);
  PumpBriefly();
  EXPECT_EQ(client.probe.Count(FD_READ), 1u);

  char buffer[16];
  std::string received;
  // Eight bytes read three at a time come as 3, 3 and 2. The first two receives leave data and
  // raise the FD_READ count to 2 and then 3; the last empties the socket and adds none. The round
  // number is thus the count expected.
  for (int round = 2; round <= 4; ++round) {
    int got = BvkRecv(client.socket, buffer, 3);
    ASSERT_GT(got, 0);
    received.append(buffer, got);
    if (received.size() < 8) {
      ASSERT_TRUE(PumpUntil([&] { return client.probe.Count(FD_READ) == size_t(round); }));
    }
  }
  EXPECT_EQ(received, "abcdefgh");
  // Everything read: the receive that emptied the socket brings no further FD_READ.
  PumpBriefly();
  EXPECT_EQ(client.probe.Count(FD_READ), 3u);
  // An empty but open connection fails with would-block. A result of 0 is kept for the end of the
  // stream.
  EXPECT_EQ(BvkRecv(client.socket, buffer, sizeof buffer), SOCKET_ERROR);
  EXPECT_EQ(BvkSocketLastError(), BVK_WSAEWOULDBLOCK);
}

TEST(Socket, PeerCloseIsReportedOnceAndLeftDataStaysReadable) {
  Listener listener;
  Client client(listener);
  ASSERT_TRUE(client.Connected());
  ASSERT_EQ(write(client.peer, "bye", 3), 3);
  close(client.peer);
  client.peer = -1;
  // The close is reported while the three bytes are still unread, after the single FD_READ that
  // announced them.
  ASSERT_TRUE(PumpUntil([&] { return client.probe.Count(FD_CLOSE) == 1; }));
  PumpBriefly();
  EXPECT_EQ(client.probe.Count(FD_CLOSE), 1u);
  EXPECT_EQ(client.probe.events.back(), (Event{FD_CLOSE, 0}));
  EXPECT_EQ(client.probe.Count(FD_READ), 1u);

  char buffer[8];
  // Takes "by" and leaves "e", so one more FD_READ is due.
  ASSERT_EQ(BvkRecv(client.socket, buffer, 2), 2);
  // Data left after the close is still announced, then the end reads as 0.
  ASSERT_TRUE(PumpUntil([&] { return client.probe.Count(FD_READ) == 2; }));
  ASSERT_EQ(BvkRecv(client.socket, buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 'e');
  EXPECT_EQ(BvkRecv(client.socket, buffer, sizeof buffer), 0);
  PumpBriefly();
  EXPECT_EQ(client.probe.Count(FD_READ), 2u);
  EXPECT_EQ(client.probe.Count(FD_CLOSE), 1u);
}

TEST(Socket, ResetIsReportedAsCloseWithItsError) {
  Listener listener;
  Client client(listener);
  ASSERT_TRUE(client.Connected());
  // Lingering switched on with a zero timeout makes close reset the connection instead of ending
  // it in order.
  linger abort{1, 0};
  ASSERT_EQ(setsockopt(client.peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  close(client.peer);
  client.peer = -1;
  ASSERT_TRUE(PumpUntil([&] { return client.probe.Count(FD_CLOSE) == 1; }));
  PumpBriefly();
  EXPECT_EQ(client.probe.Count(FD_CLOSE), 1u);
  EXPECT_EQ(client.probe.events.back(), (Event{FD_CLOSE, BVK_WSAECONNRESET}));
}

TEST(Socket, RefusedConnectIsReportedWithItsErrorOnly) {
  sockaddr_in closed{};
  socklen_t length = sizeof closed;
  {
    // A port that was free a moment ago and has no listener.
    Listener probePort;
    ASSERT_GE(probePort.fd, 0);
    // Copies the address with its port while the listener lives. Leaving the block closes the
    // listener, so connecting there is refused.
    std::memcpy(&closed, &probePort.address, sizeof closed);
  }
  Probe probe;
  SOCKET s = BvkSocket(AF_INET);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(BvkAsyncSelect(s, probe.window, kNotify, 0x33), 0);
  int result = BvkConnect(s, reinterpret_cast<sockaddr*>(&closed), length);
  ASSERT_EQ(result, SOCKET_ERROR);
  // Even a refused connect starts as would-block; the refusal arrives later, in the notification.
  ASSERT_EQ(BvkSocketLastError(), BVK_WSAEWOULDBLOCK);
  ASSERT_TRUE(PumpUntil([&] { return !probe.events.empty(); }));
  PumpBriefly();
  EXPECT_EQ(probe.events, (std::vector<Event>{{FD_CONNECT, BVK_WSAECONNREFUSED}}));
  EXPECT_EQ(BvkCloseSocket(s), 0);
}

TEST(Socket, WriteComesBackAfterASendWouldBlock) {
  Listener listener;
  Client client(listener);
  ASSERT_TRUE(client.Connected());
  int small = 4096;
  // Small buffers on both ends make the sends block after little data. The system call accepts
  // client.socket directly, since it is an ordinary descriptor.
  setsockopt(client.socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(client.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::vector<char> chunk(65536, 'x');
  size_t sent = 0;
  bool blocked = false;
  // The limit keeps the test finite if sending never blocks: at most 10000 times 65536 bytes.
  for (int i = 0; i < 10000 && !blocked; ++i) {
    int n = BvkSend(client.socket, chunk.data(), static_cast<int>(chunk.size()));
    if (n == SOCKET_ERROR) {
      ASSERT_EQ(BvkSocketLastError(), BVK_WSAEWOULDBLOCK);
      blocked = true;
    } else {
      // A send may take only part of the chunk, so the actual count is added up. The drain below
      // must reach exactly this total.
      sent += n;
    }
  }
  ASSERT_TRUE(blocked);
  PumpBriefly();
  EXPECT_EQ(client.probe.Count(FD_WRITE), 1u);  // no room yet
  // The peer drains everything; room comes back once.
  std::vector<char> sink(65536);
  size_t drained = 0;
  pollfd readable{client.peer, POLLIN, 0};
  // The five second limit on each wait turns missing data into a failed comparison instead of a
  // hang.
  while (drained < sent && poll(&readable, 1, 5000) == 1) {
    ssize_t n = recv(client.peer, sink.data(), sink.size(), 0);
    if (n <= 0) break;
    drained += n;
  }
  ASSERT_EQ(drained, sent);
  // The send that failed with would-block is what re-armed FD_WRITE: one report from the connect
  // and one from the regained room make 2.
  ASSERT_TRUE(PumpUntil([&] { return client.probe.Count(FD_WRITE) == 2; }));
  PumpBriefly();
  EXPECT_EQ(client.probe.Count(FD_WRITE), 2u);
}

TEST(Socket, NotificationsReachHostsThatOnlyPeek) {
  Listener listener;
  Client client(listener);
  ASSERT_GE(client.peer, 0);
  auto deadline = steady_clock::now() + 5s;
  // The deadline ends the loop if peeking never delivers; the expectations below then fail.
  while (client.probe.Count(FD_WRITE) == 0 && steady_clock::now() < deadline) {
    DispatchWaiting();  // peeking only, never waiting
  }
  EXPECT_EQ(client.probe.Count(FD_CONNECT), 1u);
  EXPECT_EQ(client.probe.Count(FD_WRITE), 1u);
}

// A queued-only peek takes what waits and leaves the sockets alone; the next plain peek or
// wait reports them.
TEST(Socket, QueuedOnlyPeekLeavesReadinessForTheNextLook) {
  Listener listener;
  Client client(listener);
  ASSERT_GE(client.peer, 0);
  ASSERT_TRUE(PumpUntil([&] { return client.probe.Count(FD_WRITE) == 1; }));
  ASSERT_EQ(write(client.peer, "x", 1), 1);
  pollfd readable{client.socket, POLLIN, 0};
  // Waits until the byte has really arrived. Otherwise the empty peek that follows could merely
  // mean that it was still on its way.
  ASSERT_EQ(poll(&readable, 1, 5000), 1);
  MSG message;
  EXPECT_FALSE(BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE | BVK_PM_QUEUED_ONLY));
  // An ordinary posted message proves that the queued-only peek does look at the queue and passes
  // over just the socket.
  ASSERT_EQ(BvkPostMessage(client.probe.window, kNotify + 1, 7, 0), TRUE);
  ASSERT_TRUE(BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE | BVK_PM_QUEUED_ONLY));
  EXPECT_EQ(message.message, kNotify + 1u);
  EXPECT_EQ(client.probe.Count(FD_READ), 0u);
  ASSERT_TRUE(BvkPeekMessage(&message, nullptr, kNotify, kNotify, PM_REMOVE));
  // Peeking only takes the message out; dispatching it is what lets the probe record it.
  BvkDispatchMessage(&message);
  EXPECT_EQ(client.probe.Count(FD_READ), 1u);
}

// A receive that fills its buffer while more waits is followed by FD_READ at once; one that
// takes everything, or less than asked, leaves the next report to the loop's poll.
TEST(Socket, AFullReceiveWithMoreWaitingReportsReadAtOnce) {
  Listener listener;
  Client client(listener);
  ASSERT_GE(client.peer, 0);
  ASSERT_TRUE(PumpUntil([&] { return client.probe.Count(FD_WRITE) == 1; }));
  ASSERT_EQ(write(client.peer, "abcdef", 6), 6);
  ASSERT_TRUE(PumpUntil([&] { return client.probe.Count(FD_READ) == 1; }));
  struct Step {
    int ask;
    int got;
    bool reportedAtOnce;
  };
  // Six bytes are waiting. Asking for 2 leaves 4 and asking for 3 leaves 1, so both report at
  // once; the last 1 leaves nothing.
  const Step steps[] = {{2, 2, true}, {3, 3, true}, {1, 1, false}};
  MSG message;
  for (const Step& step : steps) {
    char buffer[8];
    ASSERT_EQ(BvkRecv(client.socket, buffer, step.ask), step.got);
    // The queued-only flag keeps the peek from polling the socket, so a message found here was
    // posted by the receive itself. Removing it without dispatch clears the queue for the next
    // step and leaves the probe's count unchanged.
    EXPECT_EQ(BvkPeekMessage(&message, nullptr, kNotify, kNotify, PM_REMOVE | BVK_PM_QUEUED_ONLY),
              step.reportedAtOnce ? TRUE : FALSE)
        << step.ask;
  }
  ASSERT_EQ(write(client.peer, "gh", 2), 2);
  char buffer[8];
  pollfd readable{client.socket, POLLIN, 0};
  ASSERT_EQ(poll(&readable, 1, 5000), 1);
  // Asks for 8 and gets 2: a short receive, so nothing is queued at once.
  ASSERT_EQ(BvkRecv(client.socket, buffer, sizeof buffer), 2);
  EXPECT_FALSE(BvkPeekMessage(&message, nullptr, kNotify, kNotify, PM_REMOVE | BVK_PM_QUEUED_ONLY));
  // Armed again by the receives: the next data is reported by the loop.
  ASSERT_EQ(write(client.peer, "i", 1), 1);
  // Counted after the write, yet nothing is missed, because the probe records only when messages
  // are dispatched.
  size_t before = client.probe.Count(FD_READ);
  ASSERT_TRUE(PumpUntil([&] { return client.probe.Count(FD_READ) == before + 1; }));
}

TEST(Socket, NotificationsOnlyForTheEventsAskedFor) {
  Listener listener;
  Probe probe;
  SOCKET s = BvkSocket(AF_INET);
  // FD_READ and FD_WRITE are left out. The byte written below must stay unannounced and, although
  // unread, must not hold back FD_CLOSE.
  ASSERT_EQ(BvkAsyncSelect(s, probe.window, kNotify, FD_CONNECT | FD_CLOSE), 0);
  BvkConnect(s, listener.Address(), listener.length);
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(PumpUntil([&] { return probe.Count(FD_CONNECT) == 1; }));
  ASSERT_EQ(write(peer, "x", 1), 1);
  close(peer);
  ASSERT_TRUE(PumpUntil([&] { return probe.Count(FD_CLOSE) == 1; }));
  EXPECT_EQ(probe.events, (std::vector<Event>{{FD_CONNECT, 0}, {FD_CLOSE, 0}}));
  BvkCloseSocket(s);
}

TEST(Socket, ClosedSocketIsForgottenButQueuedNotificationsStay) {
  Listener listener;
  Client client(listener);
  ASSERT_GE(client.peer, 0);
  // Let the loop post the connect notifications without dispatching them.
  MSG message;
  auto deadline = steady_clock::now() + 5s;
  // PM_NOREMOVE looks without taking, so the notification is still queued when the socket is
  // closed.
  while (!BvkPeekMessage(&message, client.probe.window, kNotify, kNotify, PM_NOREMOVE) &&
         steady_clock::now() < deadline) {
    BvkWaitMessage(10);
  }
  ASSERT_EQ(BvkCloseSocket(client.socket), 0);
  client.socket = INVALID_SOCKET;
  // Data sent after the close must bring no FD_READ, while the notification queued earlier is
  // still delivered.
  ASSERT_EQ(write(client.peer, "late", 4), 4);
  PumpBriefly();
  ASSERT_FALSE(client.probe.events.empty());
  EXPECT_EQ(client.probe.Count(FD_READ), 0u);
  EXPECT_EQ(client.probe.Count(FD_CLOSE), 0u);
}

TEST(Socket, CallsOnABadSocketFailWithNotASocket) {
  char byte = 0;
  struct Case {
    const char* name;
    std::function<int()> call;
  };
  const Case cases[] = {
      {"send", [&] { return BvkSend(-1, &byte, 1); }},
      {"recv", [&] { return BvkRecv(-1, &byte, 1); }},
      {"close", [] { return BvkCloseSocket(-1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared first, so the number checked afterwards must come from this very call.
    BvkSetSocketLastError(0);
    EXPECT_EQ(c.call(), SOCKET_ERROR);
    EXPECT_EQ(BvkSocketLastError(), BVK_WSAENOTSOCK);
  }
  // Selecting on a window that does not exist is refused.
  SOCKET s = BvkSocket(AF_INET);
  // A handle with all bits set stands for a window that does not exist.
  EXPECT_EQ(BvkAsyncSelect(s, reinterpret_cast<HWND>(~uintptr_t{0}), kNotify, 0x33), SOCKET_ERROR);
  EXPECT_EQ(BvkSocketLastError(), BVK_WSAEINVAL);
  BvkCloseSocket(s);
}

TEST(Socket, ErrnoValuesMapToWindowsSocketsNumbers) {
  // Several errno values share one number, such as EPIPE and ESHUTDOWN with 10058, so the mapping
  // cannot be reversed exactly.
  const std::pair<int, int> cases[] = {
      {0, 0},
      {EWOULDBLOCK, 10035},
      {EAGAIN, 10035},
      {EINPROGRESS, 10035},
      {EINTR, 10004},
      {EBADF, 10038},
      {ENOTSOCK, 10038},
      {EACCES, 10013},
      {EFAULT, 10014},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},
      {ENETUNREACH, 10051},
      {ENETRESET, 10052},
      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},
      {ENOTCONN, 10057},
      {EPIPE, 10058},
      {ESHUTDOWN, 10058},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {EHOSTDOWN, 10064},
      {EHOSTUNREACH, 10065},
  };
  for (auto [errnoValue, expected] : cases) {
    SCOPED_TRACE(errnoValue);
    EXPECT_EQ(BvkSocketErrorFromErrno(errnoValue), expected);
    // And back to an errno that means the same.
    if (expected != 0) {
      // The round trip therefore compares socket numbers, not errno values: EINPROGRESS gives
      // 10035, and whichever errno comes back for it must give 10035 again.
      EXPECT_EQ(BvkSocketErrorFromErrno(BvkErrnoFromSocketError(expected)), expected);
    }
  }
  // Numbers without an errno counterpart, known or unknown, give 0.
  EXPECT_EQ(BvkErrnoFromSocketError(BVK_WSAHOST_NOT_FOUND), 0);
  EXPECT_EQ(BvkErrnoFromSocketError(30001), 0);
}

TEST(Socket, LastErrorIsKeptPerThread) {
  BvkSetSocketLastError(10061);
  int seenElsewhere = -1;
  // The new thread must start with 0 despite the value set here, and its own 10054 must not reach
  // this thread. Joining at once makes seenElsewhere ready to read.
  std::thread([&] {
    seenElsewhere = BvkSocketLastError();
    BvkSetSocketLastError(10054);
  }).join();
  EXPECT_EQ(seenElsewhere, 0);
  EXPECT_EQ(BvkSocketLastError(), 10061);
}

TEST(Socket, DottedAddressesAndLookups) {
  struct Case {
    const char* text;
    bool dotted;
    const char* address;  // when dotted
  };
  // Only four complete parts with nothing after them count as dotted; a trailing space, a fifth
  // part, a host name or an IPv6 address does not.
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"10.1.2.3", true, "10.1.2.3"},
      {"255.255.255.255", true, "255.255.255.255"},
      {"localhost", false, nullptr},
      {"", false, nullptr},
      {"1.2.3.4 ", false, nullptr},
      {"1.2.3.4.5", false, nullptr},
      {"::1", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 0;
    EXPECT_EQ(BvkParseDottedIPv4(c.text, &address) == 1, c.dotted);
    if (c.dotted) {
      // inet_addr returns network byte order, so the parsed address must be in that order too.
      EXPECT_EQ(address, inet_addr(c.address));
    }
  }

  uint32_t address = 0;
  ASSERT_EQ(BvkResolveIPv4("localhost", &address), 1);
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  ASSERT_EQ(BvkResolveIPv4("127.0.0.1", &address), 1);
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  // Names under .invalid are reserved and never resolve. The empty name must fail in the same way.
  for (const char* name : {"no-such-host.invalid", ""}) {
    SCOPED_TRACE(name);
    BvkSetSocketLastError(0);
    EXPECT_EQ(BvkResolveIPv4(name, &address), 0);
    EXPECT_EQ(BvkSocketLastError(), BVK_WSAHOST_NOT_FOUND);
  }

  sockaddr_storage storage{};
  socklen_t length = 0;
  // Both family and length depend on the address found, so a caller can hand the storage straight
  // to connect for IPv4 or IPv6.
  ASSERT_EQ(BvkResolveFirstAddress("::1", &storage, &length), 1);
  EXPECT_EQ(storage.ss_family, AF_INET6);
  EXPECT_EQ(length, sizeof(sockaddr_in6));
  ASSERT_EQ(BvkResolveFirstAddress("127.0.0.1", &storage, &length), 1);
  EXPECT_EQ(storage.ss_family, AF_INET);
  EXPECT_EQ(length, sizeof(sockaddr_in));
  EXPECT_EQ(BvkResolveFirstAddress("no-such-host.invalid", &storage, &length), 0);
}

}  // namespace
