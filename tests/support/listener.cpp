#include "listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace bvk::test {
namespace {

int BoundLoopbackSocket(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("bind");
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

SilentListener::SilentListener() {
  listener_ = BoundLoopbackSocket(&port_);
  if (listen(listener_, 16) != 0) throw std::runtime_error("listen");
}

SilentListener::~SilentListener() {
  for (int fd : accepted_) close(fd);
  close(listener_);
}

int SilentListener::Accept(std::chrono::milliseconds wait) {
  pollfd entry{listener_, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(wait.count())) != 1) return -1;
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) accepted_.push_back(fd);
  return fd;
}

RefusingPort::RefusingPort() { socket_ = BoundLoopbackSocket(&port_); }

RefusingPort::~RefusingPort() { close(socket_); }

}  // namespace bvk::test
