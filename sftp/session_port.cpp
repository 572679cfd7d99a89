/*
 * Passes the SFTP layer's packets and channel questions on to the component's current connection.
 * Each function looks the connection up anew and keeps no pointer to it between calls; without one
 * it answers false or 0.
 */
#include "sftp/session_port.h"

#include "component/sftp_component.h"
#include "net/proxy_session.h"
#include "ssh/byte_buffer.h"
#include "ssh/version_exchange.h"

namespace bvk {

bool SendSftpPacket(SftpComponent& component, const ByteBuffer& packet) {
  ProxySession* session = component.Connection();
  return session != nullptr && session->QueueOutput(packet.Data(), packet.Length());
}

bool SftpRemoteWindowOpen(SftpComponent& component) {
  ProxySession* session = component.Connection();
  return session != nullptr && session->Channel().RemoteWindowOpen();
}

uint32_t SftpRemoteMaxPacket(SftpComponent& component) {
  ProxySession* session = component.Connection();
  // Code that sizes blocks from this figure must expect 0 before dividing or looping by it.
  return session != nullptr ? session->Channel().RemoteMaxPacket() : 0;
}

uint32_t SftpLocalMaxPacket(SftpComponent& component) {
  ProxySession* session = component.Connection();
  return session != nullptr ? session->Channel().LocalMaxPacket() : 0;
}

bool SftpLenientStatus(SftpComponent& component) {
  ProxySession* session = component.Connection();
  return session != nullptr && (session->CompatibilityFlagsValue() & compatLenientStatus) != 0;
}

}  // namespace bvk
