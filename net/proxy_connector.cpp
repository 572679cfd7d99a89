// Where to connect, the proxy handshake on the socket's notifications, and the hand-over of
// the socket.
#include "net/proxy_connector.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "base/error_numbers.h"
#include "net/http_connect.h"
#include "net/socks.h"
#include "platform/socket.h"

namespace bvk {

ProxyConnector::ProxyConnector(Owner& owner, std::unique_ptr<SocketTransport> socket,
                               const ProxySettings& proxy)
    : owner_(owner),
      owned_(std::move(socket)),
      socket_(owned_.get()),
      type_(proxy.type),
      port_(proxy.port) {
  socket_->SetEvents(this);
  hostname_.Set(proxy.hostname);
  login_.Set(proxy.login);
  password_.Set(proxy.password);
  workstation_.Set(proxy.workstation);
}

ProxyConnector::~ProxyConnector() {
  *alive_ = false;
  if (owned_ != nullptr) owned_->SetEvents(nullptr);
  pendingOutput_.Wipe();
}

bool ProxyConnector::PrepareHandshake(const std::string& host, uint16_t port) {
  const std::string& login = login_.Ansi();
  switch (type_) {
    case ProxySocks4: {
      uint32_t address = 0;
      if (!BvkResolveIPv4(host.c_str(), &address)) {
        socket_->SetConnectError(BVK_WSAEINVAL);
        return false;
      }
      std::array<uint8_t, 4> bytes;
      std::memcpy(bytes.data(), &address, bytes.size());  // already in network order
      auto socks = std::make_unique<Socks4Handshake>();
      if (!socks->Prepare(port, bytes, login)) break;
      handshake_ = std::move(socks);
      return true;
    }
    case ProxySocks4a: {
      auto socks = std::make_unique<Socks4Handshake>();
      if (!socks->Prepare(port, Socks4Handshake::kSocks4aAddress, login, host)) break;
      handshake_ = std::move(socks);
      return true;
    }
    case ProxySocks5: {
      auto socks = std::make_unique<Socks5Handshake>();
      if (!socks->Prepare(host, port, login, password_.Ansi())) break;
      handshake_ = std::move(socks);
      return true;
    }
    case ProxyWEBStandard: {
      auto http = std::make_unique<HttpConnectHandshake>();
      if (!http->PrepareBasic(host, port, login, password_.Ansi())) break;
      handshake_ = std::move(http);
      return true;
    }
    case ProxyWEBNtlmAuth: {
      auto http = std::make_unique<HttpConnectHandshake>();
      if (!http->PrepareNtlm(host, port, login_.View(), password_.View(), workstation_.View())) {
        break;
      }
      handshake_ = std::move(http);
      return true;
    }
    default:
      return true;  // a relay has no handshake
  }
  socket_->SetConnectError(kErrorProxyTextUnfit);
  return false;
}

int ProxyConnector::ConnectToHost(const std::string& host, int port) {
  if (type_ == ProxyNone) {
    int result = socket_->ConnectByName(host, port);
    socket_->SetConnectError(result == 0 ? 0 : BvkSocketLastError());
    HandOverConnecting();
    return result;
  }
  // Anything else would go straight to the server and bypass the proxy the host asked for.
  if (type_ < ProxySocks4 || type_ > ProxyWEBNtlmAuth) {
    socket_->SetConnectError(kErrorUnknownProxyType);
    return SOCKET_ERROR;
  }
  if (hostname_.Empty()) {
    socket_->SetConnectError(kErrorNoProxyHostname);
    return SOCKET_ERROR;
  }
  if (!PrepareHandshake(host, static_cast<uint16_t>(port))) return SOCKET_ERROR;
  subState_ = 1;
  int result = socket_->ConnectByName(hostname_.Ansi(), static_cast<int>(port_));
  socket_->SetConnectError(result == 0 ? 0 : BvkSocketLastError());
  // A relay carries the stream as it is: the session takes the socket's notifications now.
  if (handshake_ == nullptr) HandOverConnecting();
  return result;
}

int ProxyConnector::ConnectAddress(const struct sockaddr* address, socklen_t length) {
  int result = socket_->ConnectAddress(address, length);
  HandOverConnecting();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Notifications
// ---------------------------------------------------------------------------------------------

// Only while the handshake runs: before it and after it the socket's notifications go to
// the session.

void ProxyConnector::TransportConnected(int error) {
  if (!connectPending_ || !socket_->Open()) return;
  if (error == 0) {
    // A successful connect to the proxy is only its start: the request goes out on the
    // writable notification that follows.
    connectPending_ = false;
    return;
  }
  owner_.AttemptFailed(error);  // destroys this object
}

void ProxyConnector::TransportWritable(int error) {
  if (!HandshakeRuns() || !socket_->Open() || error != 0) return;
  if (!started_) StartHandshake();
  SendPending();
}

void ProxyConnector::TransportReadable(int /*error*/) {
  if (!HandshakeRuns() || !socket_->Open()) return;
  if (!started_) StartHandshake();
  ReadReply();
}

void ProxyConnector::TransportClosed(int error) {
  connectPending_ = true;
  if (!HandshakeRuns() || !socket_->Open()) return;
  // What the proxy sent before it closed is still readable and may say why, or even open the
  // tunnel (a proxy that closes at once behind the server's first bytes).
  std::shared_ptr<bool> alive = alive_;
  while (ReadReply()) {
  }
  if (!*alive || !socket_->Open()) return;
  if (!HandshakeRuns()) {
    // The session took the socket and hears of the close on its next turn.
    if (subState_ == kTunnelOpen) socket_->NotifyLater(ByteTransport::Later::kClosed, error);
    return;
  }
  owner_.AttemptFailed(kErrorProxyClosed);  // destroys this object
}

// ---------------------------------------------------------------------------------------------
// The handshake
// ---------------------------------------------------------------------------------------------

void ProxyConnector::StartHandshake() {
  started_ = true;
  handshake_->Start(pendingOutput_);
  subState_ = handshake_->SubState();
}

bool ProxyConnector::SendPending() {
  while (pendingOutput_.Length() > 0) {
    int sent =
        socket_->Send(pendingOutput_.Data(), static_cast<int>(pendingOutput_.Length()), false);
    if (sent <= 0) {
      int error = socket_->LastError();
      if (error == kErrorWouldBlock) return true;  // the rest goes on the next writable one
      FailAttempt(error != 0 ? error : kErrorProxyClosed);
      return false;
    }
    pendingOutput_.Skip(static_cast<uint32_t>(sent));
  }
  pendingOutput_.Wipe();
  return true;
}

bool ProxyConnector::ReadReply() {
  char chunk[kReplyChunk];
  int n = socket_->Receive(chunk, sizeof chunk);
  if (n <= 0) return false;
  std::string_view input(chunk, static_cast<size_t>(n));
  size_t consumed = 0;
  ProxyHandshake::Status status = handshake_->Feed(input, consumed, pendingOutput_);
  subState_ = std::min(handshake_->SubState(), kTunnelOpen - 1);
  switch (status) {
    case ProxyHandshake::Status::kNeedMore:
      return SendPending();
    case ProxyHandshake::Status::kFailed:
      FailAttempt(handshake_->error());
      return false;
    case ProxyHandshake::Status::kOpen:
      HandOverOpen(input.substr(consumed));
      return false;
  }
  return false;
}

void ProxyConnector::HandOverConnecting() {
  owned_->SetEvents(nullptr);
  owner_.HandOver(std::move(owned_), false);
}

void ProxyConnector::HandOverOpen(std::string_view serverBytes) {
  subState_ = kTunnelOpen;
  handshake_.reset();  // with whatever it held of the credentials
  pendingOutput_.Wipe();
  // From here the SSH session runs as on a direct connection: it reads the server's
  // identification first, beginning with the bytes that came behind the proxy's reply.
  owned_->PutBack(serverBytes);
  owned_->SetEvents(nullptr);
  owner_.HandOver(std::move(owned_), true);  // may destroy this object
}

void ProxyConnector::FailAttempt(int code) {
  BvkSetSocketLastError(code);
  pendingOutput_.Wipe();
  owner_.AttemptFailed(code);  // destroys this object
}

}  // namespace bvk
