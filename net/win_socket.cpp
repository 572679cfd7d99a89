// WinSocket: one TCP client socket, the hidden window its notifications arrive on, its timers,
// and the deferral that holds socket and timer notifications back while the host is inside an
// event.
#include "net/win_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace bvk {

namespace {

// Bookkeeping shared by every connection object of the process. The sockets need no start-up
// here; the count and the flag are kept so that the first object still marks the start.
struct ProcessState {
  std::mutex lock;
  long creationCount = 0;
  bool started = false;
};

// A plain static, not a heap object: a host that unloads the module must not leave it behind.
ProcessState& Process() {
  static ProcessState state;
  return state;
}

constexpr LPARAM kEventMask = 0xFFFF;
constexpr int kErrorShift = 16;

LPARAM NotificationValue(int event, int error) {
  return (static_cast<LPARAM>(event) & kEventMask) |
         (static_cast<LPARAM>(error & 0xFFFF) << kErrorShift);
}

}  // namespace

WinSocket::WinSocket() {
  {
    ProcessState& process = Process();
    std::lock_guard<std::mutex> guard(process.lock);
    ++process.creationCount;
    if (process.creationCount == 1 && !process.started) process.started = true;
  }
  deferring_ = false;
  window_ = BvkCreateWindow(&WinSocket::WindowProcedure, this);
}

WinSocket::~WinSocket() {
  // Messages still queued for the window find no object from here on.
  if (window_ != nullptr) {
    BvkSetWindowUserData(window_, nullptr);
    BvkDestroyWindow(window_);
    window_ = nullptr;
  }
  CloseSocket();
  {
    ProcessState& process = Process();
    std::lock_guard<std::mutex> guard(process.lock);
    --process.creationCount;
  }
  deferred_.clear();
}

long WinSocket::CreationCount() {
  ProcessState& process = Process();
  std::lock_guard<std::mutex> guard(process.lock);
  return process.creationCount;
}

bool WinSocket::Started() {
  ProcessState& process = Process();
  std::lock_guard<std::mutex> guard(process.lock);
  return process.started;
}

void WinSocket::OnReceive(int) {}
void WinSocket::OnSend(int) {}
void WinSocket::OnAccept(int) {}
void WinSocket::OnConnect(int) {}
void WinSocket::OnClose(int) {}
void WinSocket::OnTimer(UINT_PTR) {}
void WinSocket::OnUserMessage(WPARAM, LPARAM) {}

bool WinSocket::CreateSocket(int family) {
  CloseSocket();
  socket_ = BvkSocket(family);
  if (socket_ == INVALID_SOCKET) return false;
  // Every SSH message leaves as its own send; a small one (a window adjustment, a READ) must
  // not wait for the peer's delayed acknowledgement of the one before it.
  int noDelay = 1;
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return true;
}

bool WinSocket::SelectNotifications() {
  constexpr long kEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;  // 0x33
  if (socket_ == INVALID_SOCKET) {
    BvkSetSocketLastError(BVK_WSAENOTSOCK);
    return false;
  }
  return BvkAsyncSelect(socket_, window_, WM_SOCKET_NOTIFY, kEvents) == 0;
}

void WinSocket::CloseSocket() {
  if (socket_ == INVALID_SOCKET) return;
  BvkCloseSocket(socket_);
  socket_ = INVALID_SOCKET;
}

void WinSocket::StartTimer(int seconds, UINT_PTR timer) {
  // Seconds beyond what a period holds are clamped, not wrapped into a short period.
  int64_t periodMs = std::clamp<int64_t>(int64_t{seconds} * 1000, 0, UINT32_MAX);
  BvkSetTimer(window_, timer, static_cast<UINT>(periodMs));
}

void WinSocket::StopTimer(UINT_PTR timer) { BvkKillTimer(window_, timer); }

int WinSocket::ConnectAddress(const struct sockaddr* address, socklen_t length) {
  int result = BvkConnect(socket_, address, length);
  connectError_ = result == 0 ? 0 : BvkSocketLastError();
  return result;
}

int WinSocket::ConnectByName(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  uint32_t ip = 0;
  if (!BvkParseDottedIPv4(host.c_str(), &ip) && !BvkResolveIPv4(host.c_str(), &ip)) {
    BvkSetSocketLastError(BVK_WSAHOST_NOT_FOUND);
    connectError_ = BVK_WSAHOST_NOT_FOUND;
    return SOCKET_ERROR;
  }
  address.sin_addr.s_addr = ip;
  return ConnectAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

void WinSocket::PostNotification(int event, int error) {
  BvkPostMessage(window_, WM_SOCKET_NOTIFY, 0, NotificationValue(event, error));
}

void WinSocket::PostUserMessage(WPARAM first, LPARAM second) {
  BvkPostMessage(window_, WM_SOCKET_PRIVATE, first, second);
}

void WinSocket::EndDeferral() {
  deferring_ = false;
  if (!deferred_.empty()) BvkPostMessage(window_, WM_SOCKET_REPLAY, 0, 0);
}

LRESULT WinSocket::WindowProcedure(HWND window, UINT message, WPARAM first, LPARAM second) {
  auto* self = static_cast<WinSocket*>(BvkGetWindowUserData(window));
  if (self == nullptr) return BvkDefWindowProc(window, message, first, second);
  return self->HandleMessage(window, message, first, second);
}

// Every virtual call below may destroy this object: nothing touches a member after one.
LRESULT WinSocket::HandleMessage(HWND window, UINT message, WPARAM first, LPARAM second) {
  switch (message) {
    case WM_SOCKET_NOTIFY: {
      if (deferring_) {
        deferred_.push_back(MSG{window, message, first, second});
        return 1;
      }
      int event = static_cast<int>(second & kEventMask);
      int error = static_cast<int>((second >> kErrorShift) & 0xFFFF);
      switch (event) {
        case FD_READ:
          OnReceive(error);
          break;
        case FD_WRITE:
          OnSend(error);
          break;
        case FD_ACCEPT:
          OnAccept(error);
          break;
        case FD_CONNECT:
          OnConnect(error);
          break;
        case FD_CLOSE:
          OnClose(error);
          break;
        default:  // not a single event this object knows
          break;
      }
      return 1;
    }
    case WM_TIMER:
      if (deferring_) {
        // A timer has at most one tick pending, also while held: a host that stays inside an
        // event for a long time must not grow the queue with every period.
        for (const MSG& held : deferred_) {
          if (held.message == WM_TIMER && held.wParam == first) return 1;
        }
        deferred_.push_back(MSG{window, message, first, second});
        return 1;
      }
      OnTimer(first);
      return 1;
    case WM_SOCKET_REPLAY:
      // Reposted behind what already waits, in the order the messages first arrived.
      if (deferring_) return 1;
      while (!deferred_.empty()) {
        MSG held = deferred_.front();
        deferred_.pop_front();
        BvkPostMessage(held.hwnd, held.message, held.wParam, held.lParam);
      }
      return 1;
    case WM_SOCKET_PRIVATE:
      OnUserMessage(first, second);
      return 1;
    default:
      return BvkDefWindowProc(window, message, first, second);
  }
}

ConnectTarget ChooseConnectTarget(const std::string& host, int port, bool proxyNone, bool useIPv6) {
  ConnectTarget target;
  uint16_t networkPort = htons(static_cast<uint16_t>(port));
  uint32_t ip = 0;
  if (proxyNone && BvkParseDottedIPv4(host.c_str(), &ip)) {
    auto* in = reinterpret_cast<sockaddr_in*>(&target.address);
    in->sin_family = AF_INET;
    in->sin_port = networkPort;
    in->sin_addr.s_addr = ip;
    target.family = AF_INET;
    target.haveAddress = true;
    target.length = sizeof(sockaddr_in);
    return target;
  }
  if (useIPv6) {
    sockaddr_storage first{};
    socklen_t length = 0;
    if (BvkResolveFirstAddress(host.c_str(), &first, &length) && first.ss_family == AF_INET6 &&
        length == sizeof(sockaddr_in6)) {
      std::memcpy(&target.address, &first, length);
      reinterpret_cast<sockaddr_in6*>(&target.address)->sin6_port = networkPort;
      target.family = AF_INET6;
      target.haveAddress = true;
      target.length = length;
      return target;
    }
  }
  target.family = AF_INET;  // by name over IPv4
  return target;
}

}  // namespace bvk
