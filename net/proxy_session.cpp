// The connection driver of the connection object.
#include "net/proxy_session.h"

#include <utility>

#include "platform/socket.h"

namespace bvk {

ProxySession::ProxySession(Owner& owner, SessionSettings session, const ProxySettings& proxy)
    : SshSession(owner, std::move(session)), type_(proxy.type), port_(proxy.port) {
  hostname_.Set(proxy.hostname);
  login_.Set(proxy.login);
  password_.Set(proxy.password);
}

int ProxySession::ConnectThroughDriver(const std::string& host, int port) {
  if (type_ != ProxyNone) {
    // No proxy handshake is spoken here: going straight to the server would bypass the
    // proxy the host asked for, so the attempt fails instead.
    SetConnectError(BVK_WSAEAFNOSUPPORT);
    return SOCKET_ERROR;
  }
  int result = ConnectByName(host, port);
  SetConnectError(result == 0 ? 0 : BvkSocketLastError());
  return result;
}

}  // namespace bvk
