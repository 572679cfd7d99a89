#include "net/socket_transport.h"

#include <algorithm>

#include "platform/socket.h"

namespace bvk {

SocketTransport::~SocketTransport() { putBack_.Wipe(); }

int SocketTransport::Receive(void* buffer, int length) {
  if (putBack_.Length() == 0 || length <= 0) return BvkRecv(Socket(), buffer, length);
  uint32_t n = std::min<uint32_t>(putBack_.Length(), static_cast<uint32_t>(length));
  putBack_.Read(buffer, n);
  // The reader reads again on its next turn, from here or from the socket.
  PostNotification(FD_READ, 0);
  return static_cast<int>(n);
}

int SocketTransport::Send(const void* bytes, int length, bool more) {
  if (Socket() == INVALID_SOCKET) return SOCKET_ERROR;
  // A piece with more behind it may wait in the system for the next one: the segments on the
  // wire then follow the packets rather than the pieces.
  return more ? BvkSendFollowed(Socket(), bytes, length) : BvkSend(Socket(), bytes, length);
}

int SocketTransport::LastError() const { return BvkSocketLastError(); }

void SocketTransport::NotifyLater(Later event, int error) {
  PostNotification(event == Later::kReadable ? FD_READ : FD_CLOSE, error);
}

// Each call below may destroy this object: nothing is touched after it.

void SocketTransport::OnReceive(int error) {
  if (events_ != nullptr) events_->TransportReadable(error);
}

void SocketTransport::OnSend(int error) {
  if (events_ != nullptr) events_->TransportWritable(error);
}

void SocketTransport::OnConnect(int error) {
  if (events_ != nullptr) events_->TransportConnected(error);
}

void SocketTransport::OnClose(int error) {
  if (events_ != nullptr) events_->TransportClosed(error);
}

void SocketTransport::OnTimer(UINT_PTR timer) {
  if (ticks_ != nullptr) ticks_->TimerTick(timer);
}

}  // namespace bvk
