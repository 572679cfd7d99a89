// The connection driver of the connection object: where to connect, the proxy handshake on the
// socket's notifications, and the hand-over to the SSH session.
#include "net/proxy_session.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "base/error_numbers.h"
#include "net/http_connect.h"
#include "net/socks.h"
#include "platform/socket.h"

namespace bvk {

ProxySession::ProxySession(Owner& owner, SessionSettings session, const ProxySettings& proxy)
    : SshSession(owner, std::move(session)), type_(proxy.type), port_(proxy.port) {
  hostname_.Set(proxy.hostname);
  login_.Set(proxy.login);
  password_.Set(proxy.password);
  workstation_.Set(proxy.workstation);
}

ProxySession::~ProxySession() {
  *alive_ = false;
  pendingOutput_.Wipe();
  replyBuffer_.Wipe();
}

bool ProxySession::PrepareHandshake(const std::string& host, uint16_t port) {
  const std::string& login = login_.Ansi();
  switch (type_) {
    case ProxySocks4: {
      uint32_t address = 0;
      if (!BvkResolveIPv4(host.c_str(), &address)) {
        SetConnectError(BVK_WSAEINVAL);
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
  SetConnectError(kErrorProxyTextUnfit);
  return false;
}

int ProxySession::ConnectToHost(const std::string& host, int port) {
  replyBuffer_.Reset();
  if (type_ == ProxyNone) {
    int result = ConnectByName(host, port);
    SetConnectError(result == 0 ? 0 : BvkSocketLastError());
    return result;
  }
  // Anything else would go straight to the server and bypass the proxy the host asked for.
  if (type_ < ProxySocks4 || type_ > ProxyWEBNtlmAuth) {
    SetConnectError(kErrorUnknownProxyType);
    return SOCKET_ERROR;
  }
  if (hostname_.Empty()) {
    SetConnectError(kErrorNoProxyHostname);
    return SOCKET_ERROR;
  }
  if (!PrepareHandshake(host, static_cast<uint16_t>(port))) return SOCKET_ERROR;
  subState_ = 1;
  int result = ConnectByName(hostname_.Ansi(), static_cast<int>(port_));
  SetConnectError(result == 0 ? 0 : BvkSocketLastError());
  return result;
}

// ---------------------------------------------------------------------------------------------
// Notifications
// ---------------------------------------------------------------------------------------------

void ProxySession::OnConnect(int error) {
  if (!connectPending_) return;
  if (error == 0) connectPending_ = false;
  // With a handshake, a successful connect to the proxy is only its start: the request goes
  // out on the writable notification that follows.
  if (handshake_ == nullptr || error != 0) SshSession::OnConnect(error);
}

void ProxySession::OnSend(int error) {
  if (!HandshakeRuns()) {
    SshSession::OnSend(error);
    return;
  }
  if (Socket() == INVALID_SOCKET || error != 0) return;
  if (!started_) StartHandshake();
  SendPending();
}

void ProxySession::OnReceive(int error) {
  if (!HandshakeRuns()) {
    SshSession::OnReceive(error);
    return;
  }
  if (Socket() == INVALID_SOCKET) return;
  if (!started_) StartHandshake();
  ReadReply();
}

void ProxySession::OnClose(int error) {
  connectPending_ = true;
  if (!HandshakeRuns()) {
    SshSession::OnClose(error);
    return;
  }
  if (Socket() == INVALID_SOCKET) return;
  // What the proxy sent before it closed is still readable and may say why, or even open the
  // tunnel (a relay that closes at once behind the server's first bytes).
  std::shared_ptr<bool> alive = alive_;
  while (ReadReply()) {
  }
  if (!*alive || Socket() == INVALID_SOCKET) return;
  if (!HandshakeRuns()) {
    if (subState_ == kTunnelOpen) SshSession::OnClose(error);
    return;
  }
  SshSession::OnConnect(kErrorProxyClosed);  // ends the attempt
}

int ProxySession::Receive(void* buffer, int length, int flags) {
  if (replyBuffer_.Length() == 0 || length <= 0) return SshSession::Receive(buffer, length, flags);
  uint32_t n = std::min<uint32_t>(replyBuffer_.Length(), static_cast<uint32_t>(length));
  replyBuffer_.Read(buffer, n);
  // The session reads again on its next turn, from here or from the socket.
  PostNotification(FD_READ, 0);
  return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------
// The handshake
// ---------------------------------------------------------------------------------------------

void ProxySession::StartHandshake() {
  started_ = true;
  handshake_->Start(pendingOutput_);
  subState_ = handshake_->SubState();
}

bool ProxySession::SendPending() {
  while (pendingOutput_.Length() > 0) {
    int sent = BvkSend(Socket(), pendingOutput_.Data(), static_cast<int>(pendingOutput_.Length()));
    if (sent <= 0) {
      int error = BvkSocketLastError();
      if (error == kErrorWouldBlock) return true;  // the rest goes on the next writable one
      FailAttempt(error != 0 ? error : kErrorProxyClosed);
      return false;
    }
    pendingOutput_.Skip(static_cast<uint32_t>(sent));
  }
  pendingOutput_.Wipe();
  return true;
}

bool ProxySession::ReadReply() {
  char chunk[kReplyChunk];
  int n = SshSession::Receive(chunk, sizeof chunk, 0);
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
      replyBuffer_.Append(input.substr(consumed));
      HandOver(0);
      return false;
  }
  return false;
}

void ProxySession::HandOver(int error) {
  subState_ = kTunnelOpen;
  handshake_.reset();  // with whatever it held of the credentials
  pendingOutput_.Wipe();
  std::shared_ptr<bool> alive = alive_;
  // From here the SSH session runs as on a direct connection: it reads the server's
  // identification first, beginning with the bytes that came behind the proxy's reply.
  SshSession::OnConnect(error);
  if (!*alive) return;
  SshSession::OnSend(error);
}

void ProxySession::FailAttempt(int code) {
  BvkSetSocketLastError(code);
  pendingOutput_.Wipe();
  SshSession::OnConnect(code);  // ends the attempt; this object is destroyed
}

}  // namespace bvk
