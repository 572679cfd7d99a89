// SshSession: the SSH-2 client connection on top of WinSocket. It reports to its component
// through the component's named routines (connection result, connection closed, timer
// expiry) and never outlives it: the component owns and destroys it.
//
// A routine that ends the connection destroys this object, so every handler returns at once
// after calling one.
#pragma once

#include "net/win_socket.h"

namespace bvk {

class SftpComponent;

class SshSession : public WinSocket {
 public:
  explicit SshSession(SftpComponent& component) : component_(component) {}
  ~SshSession() override = default;

  void OnReceive(int error) override;
  void OnConnect(int error) override;
  void OnClose(int error) override;
  void OnTimer(UINT_PTR timer) override;

  // Sends what waits in the output queue once the socket takes data again.
  void FlushOutput();

  // (Re)starts the inactivity timer with the component's Timeout.
  void RestartInactivityTimer();

 protected:
  SftpComponent& component_;
};

}  // namespace bvk
