// ProxySession: the connection object the component creates for each Connect. It keeps the
// proxy settings of that Connect and, when a proxy is set, connects to the proxy and runs its
// handshake on the raw socket before the SSH session sees a byte. Once the proxy reports the
// tunnel open, the socket is handed to the SSH session as if it had just connected to the
// server; bytes that came with the proxy's last reply are the first the session reads. With no
// proxy or a relay every notification goes straight to the SSH session.
#pragma once

#include <memory>
#include <string>

#include "base/byte_buffer.h"
#include "bvkSFTP.h"
#include "net/proxy_handshake.h"
#include "platform/text.h"
#include "ssh/ssh_session.h"

namespace bvk {

struct ProxySettings {
  ProxyTypes type = ProxyNone;
  std::u16string_view hostname;
  LONG port = 0;
  std::u16string_view login;
  std::u16string_view password;
  std::u16string_view workstation;  // the name NTLM gives for this machine
};

class ProxySession : public SshSession {
 public:
  // The proxy's reply is read in pieces of at most this size.
  static constexpr int kReplyChunk = 16384;

  ProxySession(Owner& owner, SessionSettings session, const ProxySettings& proxy);
  ~ProxySession() override;

  // Starts the connection to `host`:`port`: straight to it with no proxy, otherwise to the
  // proxy, after preparing the handshake. Returns the connect result; the connect error holds
  // the socket error (10035 while the connect is under way) or why no connect was made.
  int ConnectToHost(const std::string& host, int port);

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnConnect(int error) override;
  void OnClose(int error) override;
  // Serves the bytes that came behind the proxy's last reply before reading the socket.
  int Receive(void* buffer, int length, int flags) override;

  ProxyTypes Type() const { return type_; }
  const WideText& Hostname() const { return hostname_; }
  LONG Port() const { return port_; }
  const WideText& Login() const { return login_; }
  const WideText& Password() const { return password_; }
  // 0 before ConnectToHost and always without a proxy, 1 to 3 while the handshake runs, 4
  // once the tunnel is open.
  int SubState() const { return subState_; }

 private:
  bool HandshakeRuns() const { return handshake_ != nullptr && subState_ != kTunnelOpen; }
  // Makes the handshake for the proxy type; false with the connect error set.
  bool PrepareHandshake(const std::string& host, uint16_t port);
  void StartHandshake();
  // Sends the handshake's pending bytes as far as the socket takes them; false when the
  // attempt ended.
  bool SendPending();
  // Reads once from the socket and feeds the handshake; false when nothing was read or the
  // attempt ended or the tunnel opened.
  bool ReadReply();
  void HandOver(int error);
  void FailAttempt(int code);

  static constexpr int kTunnelOpen = ProxyHandshake::kOpenSubState;

  ProxyTypes type_;
  WideText hostname_;
  LONG port_;
  WideText login_;
  WideText password_;
  WideText workstation_;

  int subState_ = 0;
  bool connectPending_ = true;
  bool started_ = false;
  std::unique_ptr<ProxyHandshake> handshake_;
  ByteBuffer pendingOutput_;  // handshake bytes the socket has not taken; may hold credentials
  ByteBuffer replyBuffer_;    // the server's bytes that came with the proxy's last reply
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bvk
