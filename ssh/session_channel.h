// SessionChannel: the one "session" channel of RFC 4254 that carries the SFTP subsystem. It
// opens the channel, asks for the "sftp" subsystem, keeps the flow control of both windows,
// sends queued bytes as CHANNEL_DATA as far as the server's window and maximum packet allow,
// and hands the bytes of incoming CHANNEL_DATA to its Host as they come; what they mean is the
// business of the protocol reading them.
//
// The object does no I/O. The session hands it the payload of each channel message with the
// read offset just past the message number; what it sends goes out through its Host as
// payloads that start with the message number. Every handler returns a HandlerResult.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/byte_channel.h"
#include "ssh/handler_result.h"
#include "ssh/ssh_messages.h"

namespace bvk {

class SessionChannel {
 public:
  // Most data one CHANNEL_DATA carries, whatever maximum packet the server announces: the
  // packet stays within the 262,144 bytes SSH implementations accept, and within what one
  // append to the packet being built may hold (a larger one would be cut off unsent).
  static constexpr uint32_t kMaxDataPerMessage = 0x3F000;

  static constexpr uint32_t kLocalChannel = 0;
  static constexpr uint32_t kDefaultBufferSize = 32768;
  static constexpr uint32_t kMaxLocalPacket = 32768;
  // The largest data message asked for with the large window: its packet stays within the
  // longest packet the codec takes.
  static constexpr uint32_t kLargeLocalMaxPacket = 128 * 1024;
  // RFC 4254 §5.2: a window never exceeds 2^32 - 1.
  static constexpr uint64_t kMaxWindow = 0xFFFFFFFF;
  // The window offered when many requests are in flight: one window per round trip caps a
  // download, and 16 MiB carries about 320 MB/s at 50 ms. The server's replies still answer
  // our requests only, so what is held stays bounded by the requests in flight.
  static constexpr uint32_t kLargeLocalWindow = 16 * 1024 * 1024;
  // A large window is topped up each time this share of it has been used.
  static constexpr uint32_t kLargeWindowPieces = 8;

  enum State : int32_t {
    kTransport = 0,          // authentication phase: no channel yet
    kSubsystemStarting = 3,  // channel open, "sftp" requested, the subsystem's handshake under way
    kSftpReady = 6,          // the subsystem has answered: the connection is established
    kClosed = 7,             // closed by the server
  };

  class Host {
   public:
    virtual ~Host() = default;
    // Sends one message; `payload` starts with the message number.
    virtual void SendPayload(const ByteBuffer& payload) = 0;
    // Sends one message made of `head` (starting with the message number) followed by
    // `body`: channel data goes out without first being joined to its header.
    virtual void SendSplitPayload(std::string_view head, std::string_view body) {
      ByteBuffer joined;
      joined.Append(head);
      joined.Append(body);
      SendPayload(joined);
    }
    // Sends one message that may travel together with the next one: it leaves with the next
    // message sent, and at the latest once the message being handled has been handled.
    virtual void SendPayloadSoon(const ByteBuffer& payload) { SendPayload(payload); }
    // The server started the subsystem: its protocol may send its first bytes.
    virtual void SubsystemStarted() = 0;
    // The bytes of one CHANNEL_DATA, their window already counted: kHandlerContinue,
    // kHandlerStop, an error number, or kReaderReady when the subsystem's handshake has been
    // answered.
    virtual HandlerResult ChannelData(std::string_view data) = 0;
    // The subsystem has answered its handshake: report the connection as established and let
    // queued output flow. False when the component or the session no longer exists afterwards.
    virtual bool SubsystemReady() = 0;
    // The server closed the channel and CLOSE and DISCONNECT have been sent back: tear the
    // connection down once this message has been handled (not from inside this call).
    virtual void ChannelClosedByServer() = 0;
  };

  // `bufferSize` is the effective buffer size B (0 stands for the default of 32,768): the
  // local window is 2 × B, the local maximum packet min(B, 32,768). A `largeWindow` above
  // 2 × B replaces that window (for many requests in flight) and is adjusted each time an
  // eighth of it has been used.
  SessionChannel(Host& host, uint32_t bufferSize, uint32_t largeWindow = 0);
  SessionChannel(const SessionChannel&) = delete;
  SessionChannel& operator=(const SessionChannel&) = delete;

  // After USERAUTH_SUCCESS: CHANNEL_OPEN "session".
  void OpenChannel();

  // Message handlers; `message` is read from just past the message number.
  HandlerResult OnChannelOpenConfirmation(ByteBuffer& message);
  HandlerResult OnChannelOpenFailure(ByteBuffer& message);
  HandlerResult OnChannelWindowAdjust(ByteBuffer& message);
  HandlerResult OnChannelData(ByteBuffer& message);
  HandlerResult OnChannelExtendedData(ByteBuffer& message);
  HandlerResult OnChannelEof(ByteBuffer& message);
  HandlerResult OnChannelClose(ByteBuffer& message);
  HandlerResult OnChannelRequest(ByteBuffer& message);
  HandlerResult OnChannelSuccess(ByteBuffer& message);
  HandlerResult OnChannelFailure(ByteBuffer& message);

  // Sends what the window allows of the outgoing SFTP bytes (after what waits ahead of them)
  // and appends the rest to the channel output. False (nothing sent or appended) when the
  // output buffer cannot hold that rest.
  bool Write(const void* bytes, uint32_t length);
  // Sends as much of the channel output as the server's window and maximum packet allow.
  void SendChannelData();

  State ChannelState() const { return state_; }
  uint32_t RemoteChannel() const { return remoteChannel_; }
  uint32_t RemoteWindow() const { return static_cast<uint32_t>(remoteWindow_); }
  uint32_t RemoteMaxPacket() const { return remoteMaxPacket_; }
  int64_t LocalWindow() const { return localWindow_; }
  uint32_t LocalMaxPacket() const { return localMaxPacket_; }
  uint32_t PendingOutput() const { return channelOutput_.Length(); }
  // A transfer has ended: the output gives back what it grew to, as far as it is empty.
  void ReleaseIdleBuffers();
  static constexpr uint32_t kKeptRoom = 64 * 1024;
  bool RemoteWindowOpen() const { return remoteWindow_ > 0; }

 private:
  bool ChannelOpen() const;  // open and not closed by the server
  void SendSubsystemRequest();
  void ConsumeLocalWindow(uint32_t length);
  // How many of `length` bytes the window and maximum packet let go out now.
  uint32_t SendableNow(uint32_t length) const;
  // Sends `length` bytes in as many CHANNEL_DATA as the server's limits need; the caller has
  // made sure the window allows them.
  void SendWithinWindow(const uint8_t* bytes, uint32_t length);

  Host& host_;
  State state_ = kTransport;
  uint32_t remoteChannel_ = 0;
  uint64_t remoteWindow_ = 0;
  uint32_t remoteMaxPacket_ = 0;
  uint32_t fullLocalWindow_;  // 2 × B, or the large window
  int64_t localWindow_;       // may go below 0 only when the server overruns it
  int64_t adjustBelow_ = 0;   // a large window is adjusted once it falls below this
  uint32_t localMaxPacket_;
  bool openSent_ = false;

  ByteBuffer channelOutput_;  // bytes waiting for the server's window
};

}  // namespace bvk
