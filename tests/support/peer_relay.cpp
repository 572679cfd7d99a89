/*
 * One background thread accepts a client, connects it to the upstream port and copies bytes both
 * ways until a side ends, the cut point is reached or a stop is asked for. Start stores the
 * settings before it creates that thread, and Stop joins the thread before closing the
 * descriptors, so these need no lock. The counters and the cut flag are read by the test while the
 * thread runs, and are atomic for that reason.
 */
#include "tests/support/peer_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/support/listener.h"

namespace bvk::test {
namespace {

constexpr int kPollMilliseconds = 100;
constexpr size_t kChunk = 16384;

int ConnectUpstream(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error; without it SIGPIPE would end the
    // test process. A send may also take only part of the data, hence the loop.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Lingering with a time of zero makes close drop unsent data and send RST instead of FIN.
void ResetAndClose(int fd) {
  linger abortive{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(fd);
}

}  // namespace

const char* CutKindName(CutKind kind) {
  switch (kind) {
    case CutKind::None:
      return "None";
    case CutKind::Fin:
      return "Fin";
    case CutKind::Reset:
      return "Reset";
    case CutKind::Stall:
      return "Stall";
  }
  return "?";
}

bool CutRelay::Start(int upstreamPort, CutPoint cut) {
  Stop();
  point_ = cut;
  upstreamPort_ = upstreamPort;
  cut_ = false;
  int port = 0;
  listener_ = ListenOnLoopback(8, port);
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "relay: cannot listen: " << strerror(errno);
    Stop();
    return false;
  }
  port_ = port;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void CutRelay::Stop() {
  if (wake_[1] >= 0) {
    char byte = 0;
    // Nobody reads this byte, so it stays in the pipe: Relay sees it and breaks, then Serve sees
    // the same byte and returns.
    ssize_t ignored = write(wake_[1], &byte, 1);
    (void)ignored;
  }
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void CutRelay::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, kPollMilliseconds) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) Relay(client);
  }
}

void CutRelay::Relay(int client) {
  serverBytes_ = 0;
  clientBytes_ = 0;
  int server = ConnectUpstream(upstreamPort_);
  if (server < 0) {
    close(client);
    return;
  }
  bool stalled = false;
  char buffer[kChunk];
  for (;;) {
    // After a stall neither socket is asked for data, and only the wake pipe ends the connection.
    pollfd fds[3] = {{client, static_cast<short>(stalled ? 0 : POLLIN), 0},
                     {server, static_cast<short>(stalled ? 0 : POLLIN), 0},
                     {wake_[0], POLLIN, 0}};
    if (poll(fds, 3, kPollMilliseconds) < 0 && errno != EINTR) break;
    if (fds[2].revents != 0) break;
    bool ended = false;
    for (int side = 0; side < 2 && !ended && !stalled; ++side) {
      if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const bool fromServer = side == 1;
      int from = fromServer ? server : client;
      int to = fromServer ? client : server;
      ssize_t n = recv(from, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the sender closed its direction. The relay then closes both sockets, so
      // half-closed connections are not passed on.
      if (n <= 0) {
        ended = true;
        break;
      }
      std::atomic<uint64_t>& counted = fromServer ? serverBytes_ : clientBytes_;
      size_t pass = static_cast<size_t>(n);
      // With after = 700, 600 bytes counted and 300 just received, 600 + 300 reaches 700, so 100
      // bytes pass and 200 are dropped. With after = 0 the first data in that direction triggers
      // the cut and none of it is forwarded.
      const bool cutsHere = point_.kind != CutKind::None && !cut_ &&
                            point_.fromServer == fromServer &&
                            counted + static_cast<uint64_t>(n) >= point_.after;
      if (cutsHere) pass = static_cast<size_t>(point_.after - counted);
      if (pass > 0 && !SendAll(to, buffer, pass)) {
        ended = true;
        break;
      }
      counted += pass;
      if (!cutsHere) continue;
      // Set before the sockets close, so a test that sees its connection end already finds cut()
      // true.
      cut_ = true;
      if (point_.kind == CutKind::Stall) {
        stalled = true;
      } else if (point_.kind == CutKind::Reset) {
        ResetAndClose(client);
        close(server);
        return;
      } else {
        shutdown(client, SHUT_RDWR);
        close(client);
        close(server);
        return;
      }
    }
    if (ended) break;
  }
  close(client);
  close(server);
}

}  // namespace bvk::test
