// ServerConnection: the connection object the component makes for each Connect and destroys
// when the connection ends. It holds the socket, the proxy connector that opens the stream on
// it, and the SSH session that takes the socket over once the stream is there. The socket's
// window stays the connection's throughout: the component's timers and the deferral of
// notifications around host events live on it, whoever owns the socket.
#pragma once

#include <memory>
#include <string>

#include "net/proxy_connector.h"
#include "net/socket_transport.h"
#include "ssh/ssh_session.h"

namespace bvk {

// The socket's timer 3: the session's keepalive ticks (1 and 2 are the inactivity and log-in
// timers).
constexpr UINT_PTR kKeepAliveTimer = 3;

class ServerConnection : private ProxyConnector::Owner, private SocketTransport::Ticks {
 public:
  ServerConnection(SshSession::Owner& owner, SessionSettings settings, const ProxySettings& proxy);
  ~ServerConnection() override;
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  SshSession& Session() { return session_; }
  const SshSession& Session() const { return session_; }
  // The socket, also after the session took it over.
  SocketTransport& Socket() { return *socket_; }

  // The connect: see ProxyConnector.
  int ConnectToHost(const std::string& host, int port) {
    return connector_.ConnectToHost(host, port);
  }
  int ConnectAddress(const struct sockaddr* address, socklen_t length) {
    return connector_.ConnectAddress(address, length);
  }

 private:
  // ProxyConnector::Owner.
  void HandOver(std::unique_ptr<SocketTransport> socket, bool tunnelOpen) override;
  void AttemptFailed(int code) override;
  // SocketTransport::Ticks.
  void TimerTick(UINT_PTR timer) override;

  SshSession::Owner& owner_;
  SocketTransport* socket_;
  SshSession session_;
  ProxyConnector connector_;  // made after the session, gone before it
};

}  // namespace bvk
