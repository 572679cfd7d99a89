// ByteChannel and ChannelReader: one channel of a connection as the protocol running inside it
// sees it. The protocol writes bytes through the ByteChannel and sizes what it sends by its
// flow-control figures; the channel hands what arrives to its ChannelReader as bytes, cut
// wherever the peer cut them. The SSH session's channel is one such channel; tests put an
// in-memory one in its place.
#pragma once

#include <cstdint>
#include <string_view>

namespace bvk {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // Takes `length` bytes for sending, now or once the peer's window allows; false (nothing
  // taken) when the channel's output cannot hold them.
  virtual bool Write(const void* bytes, uint32_t length) = 0;
  // The peer's window has room: bytes written now go out at once.
  virtual bool RemoteWindowOpen() const = 0;
  // Bytes written that have not yet reached the system's socket.
  virtual uint64_t UnsentBytes() const = 0;
  // A burst has ended: buffers grown for it may be given back.
  virtual void ReleaseIdleBuffers() = 0;
  // The peer's maximum channel packet and ours.
  virtual uint32_t RemoteMaxPacket() const = 0;
  virtual uint32_t LocalMaxPacket() const = 0;
  // The peer is known to send failure statuses where others succeed.
  virtual bool LenientStatus() const = 0;
  // The peer's SSH identification line ("SSH-2.0-OpenSSH_9.2p1 Debian-2"); empty when unknown.
  virtual std::string_view ServerIdentification() const { return {}; }
};

// What a ChannelReader answers for the bytes it was handed: go on, stop at once without
// touching the channel or its connection (the reader's host released them), the reader's
// handshake has been answered (the connection is ready; bytes after that point wait for the
// next call), or a positive error number that ends the connection.
using ReaderResult = int32_t;
inline constexpr ReaderResult kReaderContinue = 0;
inline constexpr ReaderResult kReaderStop = -1;
inline constexpr ReaderResult kReaderReady = -2;

class ChannelReader {
 public:
  virtual ~ChannelReader() = default;
  // The channel carries the protocol now: the reader may write its first bytes.
  virtual void ChannelOpened() = 0;
  // Bytes from the peer, in order.
  virtual ReaderResult ChannelBytes(std::string_view data) = 0;
};

}  // namespace bvk
