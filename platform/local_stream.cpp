/*
 * Runs a non-blocking Unix-domain socket as if it blocked, with a deadline on the waiting.
 * Transfers try the system call first and sleep in poll only when the kernel reports that it would
 * block, so data that is ready moves even after the deadline. A failed Open leaves no descriptor
 * behind, whereas a failed transfer keeps the socket open with the stream possibly stopped
 * mid-message.
 */
#include "platform/local_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bvk {

namespace {

constexpr const char* kTimedOut = "no answer in time";

std::string ErrnoText(int error) { return strerror(error); }

}  // namespace

LocalStream::~LocalStream() { Close(); }

void LocalStream::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// The remaining time is recomputed on each pass, so interrupted polls cannot stretch the wait. It
// is truncated to whole milliseconds: 0.9 ms left counts as passed.
bool LocalStream::WaitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_, events, 0};
    // The cap keeps the count within poll's int; a capped wait that expires just loops again.
    int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the next call reports the error itself
  }
}

bool LocalStream::Open(const std::string& path, Clock::time_point deadline, std::string* why) {
  Close();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, leaving room for the terminating zero from
  // the zeroed address.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *why = "not a usable socket path";
    return false;
  }
  memcpy(address.sun_path, path.data(), path.size());
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *why = ErrnoText(errno);
    return false;
  }
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // Saved now because later calls may overwrite errno.
  int error = errno;
  if (error == EINPROGRESS || error == EAGAIN) {
    if (!WaitFor(POLLOUT, deadline)) {
      *why = kTimedOut;
      Close();
      return false;
    }
    socklen_t size = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == 0) return true;
  }
  *why = ErrnoText(error);
  Close();
  return false;
}

bool LocalStream::WriteAll(const void* bytes, size_t length, Clock::time_point deadline,
                           std::string* why) {
  const char* next = static_cast<const char*>(bytes);
  while (length > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a process-killing SIGPIPE.
    ssize_t sent = send(fd_, next, length, MSG_NOSIGNAL);
    if (sent > 0) {
      // Partial sends are normal: if 6 of 10 bytes go out, the next pass offers the last 4.
      next += sent;
      length -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(POLLOUT, deadline)) {
        *why = kTimedOut;
        return false;
      }
      continue;
    }
    *why = sent < 0 ? ErrnoText(errno) : "the connection closed";
    return false;
  }
  return true;
}

// On failure, bytes already received stay in the caller's buffer, and their count is not reported.
bool LocalStream::ReadExactly(void* bytes, size_t length, Clock::time_point deadline,
                              std::string* why) {
  char* next = static_cast<char*>(bytes);
  while (length > 0) {
    ssize_t got = recv(fd_, next, length, 0);
    if (got > 0) {
      next += got;
      length -= static_cast<size_t>(got);
      continue;
    }
    // Since length is above zero here, zero means end of stream.
    if (got == 0) {
      *why = "the connection closed before the answer was complete";
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(POLLIN, deadline)) {
        *why = kTimedOut;
        return false;
      }
      continue;
    }
    *why = ErrnoText(errno);
    return false;
  }
  return true;
}

}  // namespace bvk
