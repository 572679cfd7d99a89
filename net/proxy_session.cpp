// The connection driver of the connection object.
#include "net/proxy_session.h"

#include "platform/socket.h"

namespace bvk {

ProxySession::ProxySession(SftpComponent& component, const ProxySettings& settings)
    : SshSession(component), type_(settings.type), port_(settings.port) {
  hostname_.Set(settings.hostname);
  login_.Set(settings.login);
  password_.Set(settings.password);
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
