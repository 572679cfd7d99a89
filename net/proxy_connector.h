// ProxyConnector: opens the byte stream to the SSH server for one Connect. It owns the socket
// until the stream is there: with no proxy, or a relay that needs no handshake, it starts the
// connect and hands the socket on at once; with a SOCKS or HTTP proxy it connects to the
// proxy, runs the handshake on the socket's notifications and hands the socket on once the
// proxy reports the tunnel open. Bytes that came with the proxy's last reply are put back into
// the socket, so the SSH session reads them first.
#pragma once

#include <memory>
#include <string>

#include "base/byte_buffer.h"
#include "base/byte_transport.h"
#include "bvkSFTP.h"
#include "net/proxy_handshake.h"
#include "net/socket_transport.h"
#include "platform/text.h"

namespace bvk {

struct ProxySettings {
  ProxyTypes type = ProxyNone;
  std::u16string_view hostname;
  LONG port = 0;
  std::u16string_view login;
  std::u16string_view password;
  std::u16string_view workstation;  // the name NTLM gives for this machine
};

class ProxyConnector : private ByteTransport::Events {
 public:
  // The proxy's reply is read in pieces of at most this size.
  static constexpr int kReplyChunk = 16384;

  class Owner {
   public:
    virtual ~Owner() = default;
    // The socket carries the stream to the SSH server from now on. `tunnelOpen`: a proxy has
    // just opened the tunnel, so the socket is connected and writable; otherwise the connect
    // is still under way and its notification goes to whoever takes the socket's events.
    virtual void HandOver(std::unique_ptr<SocketTransport> socket, bool tunnelOpen) = 0;
    // The attempt failed with `code` before the stream was there; may destroy the connector.
    virtual void AttemptFailed(int code) = 0;
  };

  ProxyConnector(Owner& owner, std::unique_ptr<SocketTransport> socket, const ProxySettings& proxy);
  ~ProxyConnector() override;

  // Starts the connection to `host`:`port`: straight to it with no proxy, otherwise to the
  // proxy, after preparing the handshake. Returns the connect result; the socket's connect
  // error holds the socket error (10035 while the connect is under way) or why no connect was
  // made.
  int ConnectToHost(const std::string& host, int port);
  // Without a proxy, to an address already resolved.
  int ConnectAddress(const struct sockaddr* address, socklen_t length);

  // 0 before ConnectToHost and always without a proxy, 1 to 3 while the handshake runs, 4
  // once the tunnel is open.
  int SubState() const { return subState_; }

 private:
  static constexpr int kTunnelOpen = ProxyHandshake::kOpenSubState;

  void TransportConnected(int error) override;
  void TransportReadable(int error) override;
  void TransportWritable(int error) override;
  void TransportClosed(int error) override;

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
  void HandOverOpen(std::string_view serverBytes);
  void HandOverConnecting();
  void FailAttempt(int code);

  Owner& owner_;
  std::unique_ptr<SocketTransport> owned_;  // until the hand-over
  SocketTransport* socket_;                 // the same socket, also after it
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
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bvk
