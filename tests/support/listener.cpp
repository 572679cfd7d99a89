/*
 * Opens loopback TCP sockets for tests: BindLoopback gets the port, ListenOnLoopback builds on it,
 * and the two classes keep their descriptors open until they are destroyed.
 */
#include "listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace bvk::test {

int BindLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // sin_port is still 0 here, so bind picks a free port and getsockname reads it back into
  // address.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // close may change errno, so the cause is kept across it.
    const int error = errno;
    if (fd >= 0) close(fd);
    errno = error;
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int ListenOnLoopback(int backlog, int& port) {
  int fd = BindLoopback(port);
  if (fd >= 0 && listen(fd, backlog) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

SilentListener::SilentListener() {
  listener_ = ListenOnLoopback(16, port_);
  if (listener_ < 0) throw std::runtime_error("listen on 127.0.0.1");
}

SilentListener::~SilentListener() {
  for (int fd : accepted_) close(fd);
  close(listener_);
}

// accept4 would block while no client waits, so poll sets the bound. The descriptor stays with the
// listener, which closes it; the caller must not.
int SilentListener::Accept(std::chrono::milliseconds wait) {
  pollfd entry{listener_, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(wait.count())) != 1) return -1;
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) accepted_.push_back(fd);
  return fd;
}

RefusingPort::RefusingPort() {
  socket_ = BindLoopback(port_);
  if (socket_ < 0) throw std::runtime_error("bind 127.0.0.1");
}

RefusingPort::~RefusingPort() { close(socket_); }

}  // namespace bvk::test
