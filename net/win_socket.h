// WinSocket: the base of the connection object. It owns one TCP client socket, a hidden window
// on which the socket's events arrive as window messages, and the connection's timers. Every
// notification reaches the object on the thread that created it as a call of one of its
// virtual operations. While `deferring` is set (the host is inside an event that must not
// re-enter the SSH dispatcher) socket and timer notifications are queued and replayed later,
// in the order in which they arrived.
#pragma once

#include <deque>
#include <string>

#include "bvk/loop.h"
#include "platform/socket.h"

namespace bvk {

// Window messages of the connection window.
constexpr UINT WM_SOCKET_NOTIFY = WM_USER + 1;   // 1025: lParam = event | (error << 16)
constexpr UINT WM_SOCKET_REPLAY = WM_USER + 2;   // 1026: replay deferred notifications
constexpr UINT WM_SOCKET_PRIVATE = WM_USER + 4;  // 1028: private message, never deferred
constexpr UINT_PTR kInactivityTimer = 1;
// Runs once from the connect to the ready SFTP channel: whatever a server sends on the way (an
// identification line a byte at a time, say), the log-in takes no longer than the Timeout.
constexpr UINT_PTR kLoginTimer = 2;

class WinSocket {
 public:
  WinSocket();
  virtual ~WinSocket();
  WinSocket(const WinSocket&) = delete;
  WinSocket& operator=(const WinSocket&) = delete;

  // Notifications; the base class does nothing.
  virtual void OnReceive(int error);
  virtual void OnSend(int error);
  virtual void OnAccept(int error);
  virtual void OnConnect(int error);
  virtual void OnClose(int error);
  virtual void OnTimer(UINT_PTR timer);
  virtual void OnUserMessage(WPARAM first, LPARAM second);

  // The process-wide bookkeeping: objects alive now, and whether the first one has started the
  // sockets.
  static long CreationCount();
  static bool Started();

  HWND Window() const { return window_; }
  SOCKET Socket() const { return socket_; }

  // Creates the socket for `family` (AF_INET or AF_INET6); false when it cannot be made.
  bool CreateSocket(int family);
  // Requests FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE on the window (non-blocking from here).
  bool SelectNotifications();
  void CloseSocket();  // closing when there is none does nothing

  void StartTimer(int seconds, UINT_PTR timer = kInactivityTimer);
  void StopTimer(UINT_PTR timer = kInactivityTimer);

  // connect() to a ready address; the last socket error becomes the connect error.
  int ConnectAddress(const struct sockaddr* address, socklen_t length);
  // A dotted IPv4 address or a name resolved with the classic IPv4 lookup; an unresolvable
  // name sets the last error to 11001 and fails without connecting.
  int ConnectByName(const std::string& host, int port);
  int ConnectError() const { return connectError_; }
  void SetConnectError(int error) { connectError_ = error; }

  // Posts a socket notification to the own window, delivered like one from the socket.
  void PostNotification(int event, int error = 0);
  // Posts the private message; OnUserMessage receives it on a later turn of the loop.
  void PostUserMessage(WPARAM first, LPARAM second);

  // Deferral around host events.
  void BeginDeferral() { deferring_ = true; }
  void EndDeferral();  // clears the flag and posts the replay message when something waits
  bool Deferring() const { return deferring_; }
  size_t DeferredCount() const { return deferred_.size(); }

 private:
  static LRESULT WindowProcedure(HWND window, UINT message, WPARAM first, LPARAM second);
  LRESULT HandleMessage(HWND window, UINT message, WPARAM first, LPARAM second);

  HWND window_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  bool deferring_ = false;
  std::deque<MSG> deferred_;
  int connectError_ = 0;
};

// The socket side of Connect: the family and, when possible, a ready address.
struct ConnectTarget {
  int family = 0;            // AF_INET or AF_INET6
  bool haveAddress = false;  // false: connect by name (through the proxy driver)
  struct sockaddr_storage address {};
  socklen_t length = 0;
};
// ProxyNone with a dotted IPv4 host: that address. Otherwise with useIPv6 and a first
// address-information result of family AF_INET6: that address. Otherwise by name over IPv4.
ConnectTarget ChooseConnectTarget(const std::string& host, int port, bool proxyNone, bool useIPv6);

}  // namespace bvk
