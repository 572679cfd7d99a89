// SftpPacketStream: the SFTP packet layer of one channel. It sends the INIT once the channel
// carries the subsystem, takes the server's VERSION as the sign that SFTP runs, keeps that
// VERSION's body (the protocol version and extension pairs), cuts the incoming byte stream
// into whole packets for its Host, and passes the SFTP client's packets and the channel's
// figures through (it is the client's SftpChannelPort).
//
// Each SFTP session has its stream over its own channel, so several clients can work over
// channels of one connection. The stream does no I/O of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/byte_channel.h"
#include "sftp/sftp_channel_port.h"

namespace bvk {

// One incoming SFTP packet cut from channel data.
struct SftpReply {
  uint32_t length = 0;     // as received: counts the type byte and the body
  uint8_t type = 0;        // SFTP packet type
  ByteBuffer body;         // the length - 1 bytes after the type
  uint32_t remaining = 0;  // body bytes still missing; 0 when complete

  bool Complete() const { return remaining == 0; }
};

class SftpPacketStream final : public ChannelReader, public SftpChannelPort {
 public:
  static constexpr uint32_t kHeaderLength = 5;  // uint32 length, byte type
  // Longest SFTP packet accepted from the server. Our READs ask for at most 32 KiB and servers
  // keep their own packets far below this; a larger length ends the connection instead of
  // collecting a body of that size.
  static constexpr uint32_t kMaxPacketLength = 0x100000;
  // What the input and a reply body keep of the room they grew to once a transfer has ended.
  static constexpr uint32_t kKeptRoom = 64 * 1024;

  class Host {
   public:
    virtual ~Host() = default;
    // A complete SFTP packet for the reply dispatch. False when the host, the channel or this
    // stream no longer exists afterwards.
    virtual bool DispatchReply(SftpReply& reply) = 0;
  };

  SftpPacketStream(Host& host, ByteChannel& channel) : host_(host), channel_(channel) {}
  ~SftpPacketStream() override { *alive_ = false; }
  SftpPacketStream(const SftpPacketStream&) = delete;
  SftpPacketStream& operator=(const SftpPacketStream&) = delete;

  // ChannelReader: the INIT goes out when the channel opens; what arrives is cut into packets.
  void ChannelOpened() override;
  ReaderResult ChannelBytes(std::string_view data) override;

  // SftpChannelPort.
  bool SendSftpPacket(const ByteBuffer& packet) override {
    return channel_.Write(packet.Data(), packet.Length());
  }
  bool RemoteWindowOpen() const override { return channel_.RemoteWindowOpen(); }
  uint64_t UnsentBytes() const override { return channel_.UnsentBytes(); }
  // The input and the reply body give back what they grew to, as far as they are empty (the
  // reply being dispatched gives it back when its dispatch is over), and so does the channel.
  void ReleaseIdleBuffers() override;
  uint32_t RemoteMaxPacket() const override { return channel_.RemoteMaxPacket(); }
  uint32_t LocalMaxPacket() const override { return channel_.LocalMaxPacket(); }
  bool LenientStatus() const override { return channel_.LenientStatus(); }
  std::string_view ServerVersion() const override { return serverVersion_; }
  std::string_view ServerIdentification() const override {
    return channel_.ServerIdentification();
  }

  // The packet being collected or last completed; null before the first one and while the
  // host is handling a completed one.
  const SftpReply* CurrentReply() const { return current_.get(); }
  // Complete packets handed to the reply dispatch (the VERSION is not, unless it arrived
  // split, after the first part established the session).
  uint64_t RepliesDispatched() const { return repliesDispatched_; }

 private:
  static void ReleaseBody(SftpReply& reply);
  bool MoveIntoBody(SftpReply& reply);
  ReaderResult CutPackets();
  bool DispatchCurrent();  // false when the host released the stream

  Host& host_;
  ByteChannel& channel_;
  // Cleared when this stream is destroyed: a dispatch that ended the connection returns
  // without touching it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool initSent_ = false;
  bool established_ = false;
  bool versionKept_ = false;
  std::string serverVersion_;
  bool releaseReplyBody_ = false;  // the reply being dispatched gives its room back after
  ByteBuffer input_;               // channel data not yet cut into SFTP packets
  std::unique_ptr<SftpReply> current_;
  uint64_t repliesDispatched_ = 0;
};

}  // namespace bvk
