// SocketTransport: the TCP socket as a byte transport. The socket's notifications arrive on
// its window (WinSocket) and go to whoever the transport's events are set to: the proxy
// connector while a tunnel is being opened, the SSH session afterwards. Bytes handed back with
// PutBack (what came behind a proxy's last reply) are read before the socket's own. The
// window's timers are the connection's, not the stream's: their ticks go to the Ticks receiver.
#pragma once

#include <string_view>

#include "base/byte_buffer.h"
#include "base/byte_transport.h"
#include "net/win_socket.h"

namespace bvk {

class SocketTransport : public WinSocket, public ByteTransport {
 public:
  SocketTransport() = default;
  ~SocketTransport() override;

  // ByteTransport.
  void SetEvents(Events* events) override { events_ = events; }
  int Receive(void* buffer, int length) override;
  int Send(const void* bytes, int length, bool more) override;
  int LastError() const override;
  bool Open() const override { return Socket() != INVALID_SOCKET; }
  void Close() override { CloseSocket(); }
  void NotifyLater(Later event, int error) override;

  // Bytes to be read before anything more from the socket.
  void PutBack(std::string_view bytes) { putBack_.Append(bytes); }
  // Where the ticks of the window's timers go; the receiver may destroy this object.
  class Ticks {
   public:
    virtual ~Ticks() = default;
    virtual void TimerTick(UINT_PTR timer) = 0;
  };
  void SetTicks(Ticks* ticks) { ticks_ = ticks; }

 private:
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnConnect(int error) override;
  void OnClose(int error) override;
  void OnTimer(UINT_PTR timer) override;

  Events* events_ = nullptr;
  ByteBuffer putBack_;
  Ticks* ticks_ = nullptr;
};

}  // namespace bvk
