// SftpChannelPort: what the SFTP client needs of the channel that carries its packets. The SSH
// session implements it; tests and fuzz targets put an in-memory channel in its place.
#pragma once

#include <cstdint>
#include <string_view>

namespace bvk {

class ByteBuffer;

class SftpChannelPort {
 public:
  virtual ~SftpChannelPort() = default;
  // Hands one sealed SFTP packet to the channel; false when its output cannot take the bytes.
  virtual bool SendSftpPacket(const ByteBuffer& packet) = 0;
  // The server's channel window has room (blocks handed over now go out at once).
  virtual bool RemoteWindowOpen() const = 0;
  // Bytes handed over that have not yet reached the system's socket (waiting for the window
  // or for the socket to take them).
  virtual uint64_t UnsentBytes() const { return 0; }
  // A transfer has ended: buffers grown for it may be given back.
  virtual void ReleaseIdleBuffers() {}
  // The server's maximum channel packet and ours.
  virtual uint32_t RemoteMaxPacket() const = 0;
  virtual uint32_t LocalMaxPacket() const = 0;
  // The server is known to send failure statuses where others succeed.
  virtual bool LenientStatus() const = 0;
  // The body of the server's VERSION after its type byte (the protocol version and the
  // extension pairs); empty until it has arrived whole.
  virtual std::string_view ServerVersion() const { return {}; }
  // The server's SSH identification line ("SSH-2.0-OpenSSH_9.2p1 Debian-2"); empty when
  // unknown.
  virtual std::string_view ServerIdentification() const { return {}; }
};

}  // namespace bvk
