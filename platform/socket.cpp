// Non-blocking TCP sockets whose readiness the owning thread's loop turns into window messages,
// with Windows Sockets error numbers.
//
// Each selected socket keeps a small state: where it is in its life (connecting, connected,
// finished) and which notifications are armed. A notification is posted once and re-armed only
// by the call that consumes it (a receive re-arms FD_READ, a send that would block re-arms
// FD_WRITE), so a socket never floods the queue and the poll never spins on readiness that was
// already reported.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

enum class Phase {
  Fresh,       // created, no connect started
  Connecting,  // connect under way: waiting for its outcome
  Connected,
  Finished,  // the connect failed: nothing more to report
};

struct SocketRecord {
  uint64_t thread = 0;  // the thread whose loop watches the socket (the window's owner)
  HWND window = nullptr;
  UINT message = 0;
  long events = 0;
  Phase phase = Phase::Fresh;
  bool readArmed = true;
  bool writeArmed = false;
  bool peerClosed = false;  // FD_CLOSE has been reported (or would have been)
  // The first hard error a receive or send took from the socket. Taking it clears the
  // socket's own pending error, so the FD_CLOSE that follows reports this one instead.
  int lostWith = 0;
};

struct SocketTable {
  std::mutex mutex;
  std::unordered_map<int, SocketRecord> sockets;
};

SocketTable& Sockets() {
  static SocketTable* table = new SocketTable;  // outlives thread-exit clean-up
  return *table;
}

thread_local int lastError = 0;

struct ErrorPair {
  int errnoValue;
  int socketError;
};

// errno -> Windows Sockets number. The first entry for a Windows Sockets number is the errno it
// maps back to.
constexpr ErrorPair kErrorTable[] = {
    {EINTR, BVK_WSAEINTR},
    {ENOTSOCK, BVK_WSAENOTSOCK},
    {EBADF, BVK_WSAENOTSOCK},
    {EACCES, BVK_WSAEACCES},
    {EPERM, BVK_WSAEACCES},
    {EFAULT, BVK_WSAEFAULT},
    {EINVAL, BVK_WSAEINVAL},
    {EMFILE, BVK_WSAEMFILE},
    {ENFILE, BVK_WSAEMFILE},
    {EWOULDBLOCK, BVK_WSAEWOULDBLOCK},
    {EAGAIN, BVK_WSAEWOULDBLOCK},
    {EINPROGRESS, BVK_WSAEWOULDBLOCK},
    {EALREADY, BVK_WSAEALREADY},
    {EMSGSIZE, BVK_WSAEMSGSIZE},
    {EAFNOSUPPORT, BVK_WSAEAFNOSUPPORT},
    {EADDRINUSE, BVK_WSAEADDRINUSE},
    {EADDRNOTAVAIL, BVK_WSAEADDRNOTAVAIL},
    {ENETDOWN, BVK_WSAENETDOWN},
    {ENETUNREACH, BVK_WSAENETUNREACH},
    {ENETRESET, BVK_WSAENETRESET},
    {ECONNABORTED, BVK_WSAECONNABORTED},
    {ECONNRESET, BVK_WSAECONNRESET},
    {ENOBUFS, BVK_WSAENOBUFS},
    {ENOMEM, BVK_WSAENOBUFS},
    {EISCONN, BVK_WSAEISCONN},
    {ENOTCONN, BVK_WSAENOTCONN},
    {ESHUTDOWN, BVK_WSAESHUTDOWN},
    {EPIPE, BVK_WSAESHUTDOWN},
    {ETIMEDOUT, BVK_WSAETIMEDOUT},
    {ECONNREFUSED, BVK_WSAECONNREFUSED},
    {EHOSTDOWN, BVK_WSAEHOSTDOWN},
    {EHOSTUNREACH, BVK_WSAEHOSTUNREACH},
};

int FailWith(int errnoValue) {
  lastError = BvkSocketErrorFromErrno(errnoValue);
  return SOCKET_ERROR;
}

int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

int BytesWaiting(int fd) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0) return 0;
  return count;
}

void Notify(int fd, const SocketRecord& record, long event, int error) {
  if ((record.events & event) == 0) return;
  LPARAM value = static_cast<LPARAM>(event) | (static_cast<LPARAM>(error & 0xFFFF) << 16);
  BvkPostMessage(record.window, record.message, static_cast<WPARAM>(fd), value);
}

void ReportConnectOutcome(int fd, SocketRecord& record, short revents) {
  int error = PendingError(fd);
  if (error == 0 && (revents & POLLOUT) && !(revents & (POLLERR | POLLHUP))) {
    record.phase = Phase::Connected;
    record.readArmed = true;
    record.writeArmed = false;
    Notify(fd, record, FD_CONNECT, 0);
    Notify(fd, record, FD_WRITE, 0);  // a new connection has room
    return;
  }
  if (error == 0) error = ECONNREFUSED;  // hung up without saying why
  record.phase = Phase::Finished;
  Notify(fd, record, FD_CONNECT, BvkSocketErrorFromErrno(error));
}

// Why the connection ended: the socket's pending error, else the one a receive or send took.
int CloseError(int fd, const SocketRecord& record) {
  int error = PendingError(fd);
  return error != 0 ? error : record.lostWith;
}

void ReportConnectedReadiness(int fd, SocketRecord& record, short revents) {
  if (revents & POLLERR) {
    int error = CloseError(fd, record);
    record.peerClosed = true;
    Notify(fd, record, FD_CLOSE, BvkSocketErrorFromErrno(error != 0 ? error : ECONNRESET));
    return;
  }
  // Readable without a hang-up means bytes are waiting; after one, only asking tells.
  const bool hungUp = (revents & (POLLRDHUP | POLLHUP)) != 0;
  if ((revents & POLLIN) && record.readArmed && (!hungUp || BytesWaiting(fd) > 0)) {
    record.readArmed = false;
    Notify(fd, record, FD_READ, 0);
  }
  if ((revents & POLLOUT) && record.writeArmed) {
    record.writeArmed = false;
    Notify(fd, record, FD_WRITE, 0);
  }
  if (hungUp && !record.peerClosed) {
    // Data still waiting was reported above and stays readable after the close.
    record.peerClosed = true;
    Notify(fd, record, FD_CLOSE, BvkSocketErrorFromErrno(CloseError(fd, record)));
  }
}

bool Watched(const SocketRecord& record) { return record.window != nullptr && record.events != 0; }

}  // namespace

namespace bvk::socket_loop {

void CollectPolls(uint64_t thread, std::vector<pollfd>& fds) {
  SocketTable& table = Sockets();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto& [fd, record] : table.sockets) {
    if (record.thread != thread || !Watched(record)) continue;
    if (record.phase == Phase::Connecting) {
      fds.push_back(pollfd{fd, POLLOUT, 0});
    } else if (record.phase == Phase::Connected && !record.peerClosed) {
      short events = POLLRDHUP;
      if (record.readArmed && (record.events & FD_READ)) events |= POLLIN;
      if (record.writeArmed && (record.events & FD_WRITE)) events |= POLLOUT;
      fds.push_back(pollfd{fd, events, 0});
    } else if (record.phase == Phase::Connected && record.readArmed && BytesWaiting(fd) > 0) {
      // After the peer's close poll() always reports the socket readable; what is left to read
      // is asked for directly instead.
      record.readArmed = false;
      Notify(fd, record, FD_READ, 0);
    }
  }
}

void HandleReadiness(const pollfd* fds, size_t count) {
  SocketTable& table = Sockets();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    auto found = table.sockets.find(fds[i].fd);
    if (found == table.sockets.end() || !Watched(found->second)) continue;
    SocketRecord& record = found->second;
    if (record.phase == Phase::Connecting) {
      ReportConnectOutcome(fds[i].fd, record, fds[i].revents);
    } else if (record.phase == Phase::Connected) {
      ReportConnectedReadiness(fds[i].fd, record, fds[i].revents);
    }
  }
}

bool NotifiesWithin(uint64_t thread, UINT min, UINT max) {
  SocketTable& table = Sockets();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (const auto& [fd, record] : table.sockets) {
    if (record.thread != thread || !Watched(record)) continue;
    if ((min == 0 && max == 0) || (record.message >= min && record.message <= max)) return true;
  }
  return false;
}

void ForgetThread(uint64_t thread) {
  SocketTable& table = Sockets();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::erase_if(table.sockets,
                [thread](const auto& entry) { return entry.second.thread == thread; });
}

}  // namespace bvk::socket_loop

extern "C" {

SOCKET BvkSocket(int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    FailWith(errno);
    return INVALID_SOCKET;
  }
  SocketTable& table = Sockets();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.sockets[fd] = SocketRecord{};
  return fd;
}

int BvkAsyncSelect(SOCKET socket, HWND window, UINT message, long events) {
  uint64_t owner = 0;
  if (events != 0) {
    owner = BvkGetWindowThreadId(window);
    if (owner == 0) {
      lastError = BVK_WSAEINVAL;
      return SOCKET_ERROR;
    }
  }
  int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return FailWith(errno);
  SocketTable& table = Sockets();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto [entry, added] = table.sockets.try_emplace(socket);
  SocketRecord& record = entry->second;
  if (added) {
    // A socket made elsewhere (an accepted one, say): connected if it has a peer.
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
      record.phase = Phase::Connected;
      record.writeArmed = true;
    }
  }
  record.thread = owner;
  record.window = events != 0 ? window : nullptr;
  record.message = message;
  record.events = events;
  return 0;
}

int BvkConnect(SOCKET socket, const struct sockaddr* address, socklen_t length) {
  int result = connect(socket, address, length);
  int error = result == 0 ? 0 : errno;
  if (result != 0 && error != EINPROGRESS) return FailWith(error);
  {
    // Finished or under way, the outcome is reported by the loop as FD_CONNECT.
    SocketTable& table = Sockets();
    std::lock_guard<std::mutex> lock(table.mutex);
    SocketRecord& record = table.sockets[socket];
    record.phase = Phase::Connecting;
    record.peerClosed = false;
  }
  if (result == 0) {
    lastError = 0;
    return 0;
  }
  lastError = BVK_WSAEWOULDBLOCK;
  return SOCKET_ERROR;
}

namespace {

bool IsHardError(int error) {
  return error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != EINVAL &&
         error != EFAULT && error != EMSGSIZE;
}

void RememberLoss(SocketRecord& record, int error) {
  if (record.lostWith == 0 && IsHardError(error)) record.lostWith = error;
}

int SendWithFlags(SOCKET socket, const void* data, int length, int flags) {
  if (length < 0) {
    lastError = BVK_WSAEINVAL;
    return SOCKET_ERROR;
  }
  ssize_t sent = send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL | flags);
  if (sent >= 0) return static_cast<int>(sent);
  int error = errno;
  {
    SocketTable& table = Sockets();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.sockets.find(socket);
    if (found != table.sockets.end()) {
      // Room coming back is worth one FD_WRITE.
      if (error == EAGAIN || error == EWOULDBLOCK) found->second.writeArmed = true;
      RememberLoss(found->second, error);
    }
  }
  return FailWith(error);
}

}  // namespace

int BvkSend(SOCKET socket, const void* data, int length) {
  return SendWithFlags(socket, data, length, 0);
}

int BvkSendFollowed(SOCKET socket, const void* data, int length) {
  return SendWithFlags(socket, data, length, MSG_MORE);
}

// A receive of fewer bytes than this is a message exchange rather than a bulk stream.
constexpr ssize_t kQuickAckBelow = 16 * 1024;

int BvkRecv(SOCKET socket, void* data, int length) {
  if (length < 0) {
    lastError = BVK_WSAEINVAL;
    return SOCKET_ERROR;
  }
  ssize_t got = recv(socket, data, static_cast<size_t>(length), 0);
  int error = got < 0 ? errno : 0;
  if (got > 0 && got < kQuickAckBelow) {
    // Acknowledge at once: a server that writes two messages back to back (a global request,
    // then the channel confirmation the client waits for) holds the second until the first is
    // acknowledged, and the kernel's delayed acknowledgement would add about 40 ms to that
    // round trip. The kernel leaves quick mode by itself, so it is asked again per receive.
    // Only small receives ask: in a bulk stream the kernel acknowledges every other segment
    // anyway, and an acknowledgement per receive there costs the receiver time for nothing.
    int quick = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
  }
  {
    // Every receive re-arms FD_READ: the loop reports again if data remains. A receive that
    // filled the caller's buffer has most likely left data behind; that is reported at once,
    // saving the loop a poll that could only say so.
    SocketTable& table = Sockets();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.sockets.find(socket);
    if (found != table.sockets.end()) {
      SocketRecord& record = found->second;
      record.readArmed = true;
      if (got < 0) RememberLoss(record, error);
      if (got > 0 && got == length && Watched(record) && (record.events & FD_READ) != 0 &&
          !record.peerClosed && BytesWaiting(socket) > 0) {
        record.readArmed = false;
        Notify(socket, record, FD_READ, 0);
      }
    }
  }
  if (got >= 0) return static_cast<int>(got);
  return FailWith(error);
}

int BvkCloseSocket(SOCKET socket) {
  {
    SocketTable& table = Sockets();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.sockets.erase(socket);
  }
  if (close(socket) != 0) return FailWith(errno);
  return 0;
}

int BvkSocketLastError(void) { return lastError; }

void BvkSetSocketLastError(int code) { lastError = code; }

int BvkSocketErrorFromErrno(int errnoValue) {
  if (errnoValue == 0) return 0;
  for (const ErrorPair& pair : kErrorTable) {
    if (pair.errnoValue == errnoValue) return pair.socketError;
  }
  return BVK_WSAEINVAL;  // nothing closer to say
}

int BvkErrnoFromSocketError(int code) {
  for (const ErrorPair& pair : kErrorTable) {
    if (pair.socketError == code) return pair.errnoValue;
  }
  if (code == BVK_WSAEINPROGRESS) return EINPROGRESS;
  if (code == BVK_WSAEBADF) return EBADF;
  return 0;
}

int BvkParseDottedIPv4(const char* text, uint32_t* address) {
  if (text == nullptr || *text == '\0') return 0;
  // inet_aton ignores whatever follows a space; a host name with one is no address.
  for (const char* c = text; *c != '\0'; ++c) {
    if (std::isspace(static_cast<unsigned char>(*c))) return 0;
  }
  in_addr parsed;
  if (inet_aton(text, &parsed) == 0) return 0;
  if (address != nullptr) *address = parsed.s_addr;
  return 1;
}

int BvkResolveIPv4(const char* name, uint32_t* address) {
  if (name != nullptr && *name != '\0') {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &results) == 0 && results != nullptr) {
      uint32_t first = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
      freeaddrinfo(results);
      if (address != nullptr) *address = first;
      return 1;
    }
  }
  lastError = BVK_WSAHOST_NOT_FOUND;
  return 0;
}

int BvkResolveFirstAddress(const char* name, struct sockaddr_storage* address, socklen_t* length) {
  if (name == nullptr || *name == '\0') return 0;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  addrinfo* results = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &results) != 0 || results == nullptr) return 0;
  bool fits = results->ai_addrlen <= sizeof(sockaddr_storage);
  if (fits) {
    if (address != nullptr) {
      *address = sockaddr_storage{};
      std::memcpy(address, results->ai_addr, results->ai_addrlen);
    }
    if (length != nullptr) *length = results->ai_addrlen;
  }
  freeaddrinfo(results);
  return fits ? 1 : 0;
}

}  // extern "C"
