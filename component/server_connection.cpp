/*
 * Joins a connector, an SSH session and one socket: the connector opens the stream, HandOver
 * passes it to the session, and TimerTick routes the socket's timers to the session or the owner.
 * Calls that may destroy this object come last on their path, since no member can be used after
 * them.
 */
#include "component/server_connection.h"

#include <utility>

namespace bvk {

namespace {

// Saves the raw pointer before ownership moves on, so socket_ still reaches the socket once the
// connector holds it.
std::unique_ptr<SocketTransport> NewSocket(SocketTransport*& view) {
  auto socket = std::make_unique<SocketTransport>();
  view = socket.get();
  return socket;
}

}  // namespace

ServerConnection::ServerConnection(SshSession::Owner& owner, SessionSettings settings,
                                   const ProxySettings& proxy)
    : owner_(owner),
      session_(owner, std::move(settings)),
      connector_(*this, NewSocket(socket_), proxy) {
  socket_->SetTicks(this);
}

ServerConnection::~ServerConnection() { socket_->SetTicks(nullptr); }

void ServerConnection::HandOver(std::unique_ptr<SocketTransport> socket, bool tunnelOpen) {
  session_.Attach(std::move(socket), tunnelOpen);  // may destroy this object
}

void ServerConnection::AttemptFailed(int code) {
  owner_.ConnectionResult(code);  // destroys this object
}

void ServerConnection::TimerTick(UINT_PTR timer) {
  if (!socket_->Open()) return;
  if (timer == kKeepAliveTimer) {
    session_.KeepAliveTick();  // may destroy this object
    return;
  }
  if (timer == kLoginTimer) {
    socket_->StopTimer(kLoginTimer);  // it fires once
    if (session_.Established()) return;
  } else if (timer != kInactivityTimer) {
    return;
  }
  owner_.TimerExpired();  // may destroy this object
}

}  // namespace bvk
