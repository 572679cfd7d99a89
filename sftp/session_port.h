// What the SFTP layer asks of the connection that carries its packets: a way to send them and
// the channel figures that size its blocks. The connection is the component's current one;
// without one nothing is sent and the figures are those of a closed channel.
#pragma once

#include <cstdint>

namespace bvk {

class ByteBuffer;
class SftpComponent;

// Hands one sealed SFTP packet to the session channel; false when there is no channel or its
// output cannot take the bytes.
bool SendSftpPacket(SftpComponent& component, const ByteBuffer& packet);
// The server's channel window has room (blocks handed over now go out at once).
bool SftpRemoteWindowOpen(SftpComponent& component);
// The server's maximum channel packet and ours.
uint32_t SftpRemoteMaxPacket(SftpComponent& component);
uint32_t SftpLocalMaxPacket(SftpComponent& component);
// The server is known to send failure statuses where others succeed (compatibility flag).
bool SftpLenientStatus(SftpComponent& component);

}  // namespace bvk
