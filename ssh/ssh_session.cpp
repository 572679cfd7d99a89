// The notifications of the SSH connection.
#include "ssh/ssh_session.h"

#include "component/sftp_component.h"

namespace bvk {
namespace {

constexpr int kReceiveChunk = 4096;

}  // namespace

void SshSession::RestartInactivityTimer() {
  StopTimer(kInactivityTimer);
  StartTimer(component_.TimeoutSeconds(), kInactivityTimer);
}

// Notifications that were queued before Disconnect closed the socket belong to a connection
// that is over; they must neither restart the timer nor report the close a second time.

void SshSession::OnReceive(int /*error*/) {
  if (Socket() == INVALID_SOCKET) return;
  RestartInactivityTimer();
  // Nothing interprets the server's bytes yet; take them so the socket reports again.
  char chunk[kReceiveChunk];
  BvkRecv(Socket(), chunk, sizeof chunk);
}

void SshSession::OnConnect(int error) {
  if (Socket() == INVALID_SOCKET) return;
  if (error != 0) component_.ConnectionResult(error);  // destroys this session
}

void SshSession::OnClose(int error) {
  if (Socket() == INVALID_SOCKET) return;
  component_.ConnectionClosed(error);  // destroys this session
}

void SshSession::OnTimer(UINT_PTR timer) {
  if (timer != kInactivityTimer || Socket() == INVALID_SOCKET) return;
  component_.TimerExpired();  // may destroy this session
}

void SshSession::FlushOutput() {
  // No output is queued before the SSH channel carries data.
}

}  // namespace bvk
