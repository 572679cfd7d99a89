/*
 * Provides both ends of a raw TCP exchange on loopback: a scripted server and a client whose waits
 * are limited. TcpPeer runs one thread that polls a wake pipe, the listener and the accepted
 * connections, sends the greeting or trickle and records what arrives. That thread alone handles
 * the accepted descriptors; the received text is shared under a mutex and the connection count is
 * atomic. Stop has to wake and join the thread before the descriptors close. LoopbackClient keeps
 * its socket non-blocking and does its waiting in poll.
 */
#include "tests/support/peer_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/listener.h"

namespace bvk::test {
namespace {

constexpr size_t kReceivedLimit = 1 << 20;
constexpr int kMaxConnections = 64;

struct Connection {
  int fd;
  bool greeted;
};

// One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would end the test process.
void SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Milliseconds left until `deadline`; 0 once less than one is left.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

bool TcpPeer::Start(const TcpPeerOptions& options) {
  Stop();
  // Copied before the thread starts, so Serve can read the options without a lock.
  options_ = options;
  int port = 0;
  listener_ = ListenOnLoopback(16, port);
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "tcp peer: cannot listen: " << strerror(errno);
    // Closes whichever descriptors were opened; those still at -1 are skipped.
    Stop();
    return false;
  }
  port_ = port;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void TcpPeer::Stop() {
  // The byte is never read, it only makes the pipe readable. Joining comes before closing, so the
  // thread cannot poll a descriptor number that has been reused.
  if (thread_.joinable()) {
    char byte = 0;
    [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::string TcpPeer::received() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return received_;
}

void TcpPeer::Serve() {
  std::vector<Connection> open;
  for (;;) {
    // Slots 0 and 1 are fixed, so connection i sits at polled[i + 2].
    std::vector<pollfd> polled = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& c : open) polled.push_back({c.fd, POLLIN, 0});
    const size_t polledConnections = open.size();  // accept below may add more
    const bool trickling = !options_.trickle.empty();
    // The trickle is sent only when poll times out, so any traffic or new connection starts the
    // period again.
    const int wait = trickling ? static_cast<int>(options_.tricklePeriod.count()) : -1;
    const int ready = poll(polled.data(), polled.size(), wait);
    // After EINTR the revents are still 0, so the round does nothing and poll is called again.
    if (ready < 0 && errno != EINTR) break;
    if (polled[0].revents != 0) break;
    if (ready == 0 && trickling) {
      // One counter serves all connections: with "ab" everyone gets a, then b, and a late client
      // joins wherever the sequence stands.
      const std::string byte(1, options_.trickle[trickled_++ % options_.trickle.size()]);
      for (const auto& c : open) {
        if (c.greeted) SendAll(c.fd, byte);
      }
      continue;
    }
    if (polled[1].revents & POLLIN) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && open.size() < kMaxConnections) {
        // Counted before the greeting is sent, so a client that has read its greeting is already
        // included.
        ++connections_;
        Connection c{fd, false};
        if (!options_.waitForData) {
          SendAll(fd, options_.greeting);
          c.greeted = true;
        }
        if (c.greeted && options_.closeAfterGreeting) {
          // Such a connection never enters `open`, so nothing its client sends is recorded.
          close(fd);
        } else {
          open.push_back(c);
        }
      } else if (fd >= 0) {
        // Beyond the limit a connection is accepted and dropped; left pending, it would make each
        // poll return at once.
        close(fd);
      }
    }
    // Stops at the polled count: with two connections polled and a third just accepted, index 2
    // would read polled[4] of a four-entry list.
    for (size_t i = 0; i < polledConnections; ++i) {
      if (polled[i + 2].revents == 0) continue;
      char chunk[4096];
      ssize_t n = recv(open[i].fd, chunk, sizeof chunk, 0);
      bool closing = n <= 0;
      if (n > 0) {
        {
          std::lock_guard<std::mutex> guard(mutex_);
          // With 1048000 bytes stored, room is 576, so a chunk of 4096 adds only 576. Once full,
          // data is still read but dropped.
          size_t room = kReceivedLimit - std::min(kReceivedLimit, received_.size());
          received_.append(chunk, std::min(room, static_cast<size_t>(n)));
        }
        if (!open[i].greeted) {
          SendAll(open[i].fd, options_.greeting);
          open[i].greeted = true;
          closing = options_.closeAfterGreeting;
        }
      }
      if (closing) {
        close(open[i].fd);
        // Only marked here and erased after the loop, since erasing now would shift the indexes
        // away from `polled`.
        open[i].fd = -1;
      }
    }
    std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
  }
  for (const auto& c : open) close(c.fd);
}

bool LoopbackClient::Connect(int port, std::chrono::milliseconds timeout) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    Close();
    return false;
  }
  pollfd p{fd_, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  // A failed connect also makes the socket writable, so SO_ERROR decides. A timeout or an
  // interrupted poll counts as failure.
  if (poll(&p, 1, static_cast<int>(timeout.count())) != 1 ||
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    Close();
    return false;
  }
  return true;
}

bool LoopbackClient::Send(const std::string& data) {
  size_t done = 0;
  while (fd_ >= 0 && done < data.size()) {
    pollfd p{fd_, POLLOUT, 0};
    // The 5 seconds apply to each wait, not to the whole transfer.
    if (poll(&p, 1, 5000) != 1) return false;
    ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

bool LoopbackClient::Read(size_t size, std::string* data, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  data->clear();
  while (fd_ >= 0 && data->size() < size) {
    int left = MillisecondsLeft(deadline);
    if (left == 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, left) != 1) continue;
    char chunk[4096];
    // Never asks for more than is still missing, so later bytes stay in the socket for the next
    // call; ReadLine depends on this. On failure `data` keeps what had arrived.
    ssize_t n = recv(fd_, chunk, std::min(sizeof chunk, size - data->size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data->append(chunk, static_cast<size_t>(n));
  }
  return fd_ >= 0;
}

bool LoopbackClient::ReadLine(std::string* line, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  line->clear();
  std::string byte;
  while (line->size() < 65536) {
    int left = MillisecondsLeft(deadline);
    // Reads byte by byte to take nothing past the line feed. Each Read gets only the time left, so
    // the timeout covers the whole line.
    if (left == 0 || !Read(1, &byte, std::chrono::milliseconds(left))) return false;
    *line += byte;
    if (byte == "\n") return true;
  }
  return false;
}

bool LoopbackClient::WaitForClose(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0) {
    int left = MillisecondsLeft(deadline);
    if (left == 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, left) != 1) continue;
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    // A reset counts as closed, just like an orderly end. fd_ stays open until Close.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
  return false;
}

void LoopbackClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace bvk::test
