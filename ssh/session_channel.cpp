#include "ssh/session_channel.h"

#include <algorithm>
#include <cstring>

#include "base/wire_reader.h"

namespace bvk {

namespace {

constexpr std::string_view kChannelTypeSession = "session";
constexpr std::string_view kRequestSubsystem = "subsystem";
constexpr std::string_view kSubsystemSftp = "sftp";
constexpr std::string_view kCloseDescription = "Session closed ok";
constexpr std::string_view kCloseLanguage = "en";
constexpr uint8_t kTrue = 1;
// CHANNEL_DATA ahead of its data: message number, recipient channel, data length.
constexpr uint32_t kDataHeaderLength = 1 + 4 + 4;

void StoreUint32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

uint32_t ClampWindow(uint64_t window) {
  return static_cast<uint32_t>(std::min<uint64_t>(window, SessionChannel::kMaxWindow));
}

}  // namespace

SessionChannel::SessionChannel(Host& host, uint32_t bufferSize, uint32_t largeWindow)
    : host_(host) {
  uint32_t b = bufferSize == 0 ? kDefaultBufferSize : bufferSize;
  fullLocalWindow_ = ClampWindow(uint64_t{2} * b);
  if (largeWindow > fullLocalWindow_) {
    fullLocalWindow_ = largeWindow;
    adjustBelow_ = largeWindow - largeWindow / kLargeWindowPieces;
  }
  localWindow_ = fullLocalWindow_;
  localMaxPacket_ = std::min(b, kMaxLocalPacket);
  // With a large window the server may also send large packets (unless the host chose a
  // buffer size): fewer packets to seal and open, fewer messages per byte on both sides.
  if (bufferSize == 0 && largeWindow > 0 && fullLocalWindow_ == largeWindow) {
    localMaxPacket_ = kLargeLocalMaxPacket;
  }
}

void SessionChannel::OpenChannel() {
  // A second USERAUTH_SUCCESS must not open a second channel under the same local number.
  if (openSent_) return;
  openSent_ = true;
  ByteBuffer open;
  open.PutByte(SSH_MSG_CHANNEL_OPEN);
  open.PutString(kChannelTypeSession);
  open.PutUint32(kLocalChannel);
  open.PutUint32(fullLocalWindow_);
  open.PutUint32(localMaxPacket_);
  host_.SendPayload(open);
}

void SessionChannel::SendSubsystemRequest() {
  ByteBuffer request;
  request.PutByte(SSH_MSG_CHANNEL_REQUEST);
  request.PutUint32(remoteChannel_);
  request.PutString(kRequestSubsystem);
  request.PutByte(kTrue);  // want reply: CHANNEL_SUCCESS starts SFTP, CHANNEL_FAILURE ends
  request.PutString(kSubsystemSftp);
  host_.SendPayload(request);
  state_ = kSubsystemStarting;
}

HandlerResult SessionChannel::OnChannelOpenConfirmation(ByteBuffer& message) {
  WireReader reader(message);
  reader.Uint32();  // recipient channel: ours, always 0
  uint32_t remoteChannel = reader.Uint32();
  uint32_t remoteWindow = reader.Uint32();
  uint32_t remoteMaxPacket = reader.Uint32();
  // A cut-off confirmation would leave the channel with a window or packet size of zero.
  if (!reader.Whole()) return kErrorInvalidData;
  remoteChannel_ = remoteChannel;
  remoteWindow_ = remoteWindow;
  remoteMaxPacket_ = remoteMaxPacket;
  SendSubsystemRequest();
  return kHandlerContinue;
}

HandlerResult SessionChannel::OnChannelOpenFailure(ByteBuffer&) { return kErrorOpenRefused; }

HandlerResult SessionChannel::OnChannelSuccess(ByteBuffer&) {
  if (state_ == kSubsystemStarting) {
    host_.SubsystemStarted();
  } else if (state_ == kTransport) {
    // A success ahead of the open confirmation still gets the subsystem started.
    SendSubsystemRequest();
  }
  return kHandlerContinue;
}

HandlerResult SessionChannel::OnChannelFailure(ByteBuffer&) { return kErrorSubsystemRefused; }

HandlerResult SessionChannel::OnChannelRequest(ByteBuffer& message) {
  // No request of the server (exit-status, keepalive, ...) is accepted.
  WireReader reader(message);
  reader.Uint32();
  reader.SkipString();  // request type
  if (reader.Byte() != 0) {
    ByteBuffer failure;
    failure.PutByte(SSH_MSG_CHANNEL_FAILURE);
    failure.PutUint32(remoteChannel_);
    host_.SendPayload(failure);
  }
  return kHandlerContinue;
}

HandlerResult SessionChannel::OnChannelEof(ByteBuffer&) { return kHandlerContinue; }

HandlerResult SessionChannel::OnChannelClose(ByteBuffer&) {
  if (state_ == kClosed) return kHandlerContinue;
  state_ = kClosed;
  ByteBuffer close;
  close.PutByte(SSH_MSG_CHANNEL_CLOSE);
  close.PutUint32(remoteChannel_);
  host_.SendPayload(close);
  ByteBuffer disconnect;
  disconnect.PutByte(SSH_MSG_DISCONNECT);
  disconnect.PutUint32(SSH_DISCONNECT_BY_APPLICATION);
  disconnect.PutString(kCloseDescription);
  disconnect.PutString(kCloseLanguage);
  host_.SendPayload(disconnect);
  host_.ChannelClosedByServer();
  return kHandlerContinue;
}

HandlerResult SessionChannel::OnChannelWindowAdjust(ByteBuffer& message) {
  WireReader reader(message);
  reader.Uint32();
  remoteWindow_ = std::min(remoteWindow_ + reader.Uint32(), kMaxWindow);
  if (channelOutput_.Length() != 0) SendChannelData();
  return kHandlerContinue;
}

void SessionChannel::ConsumeLocalWindow(uint32_t length) {
  // One WINDOW_ADJUST restores the full window once less than a maximum packet is left; a
  // large window is topped up each time one of its pieces is used, so it stays nearly full: a
  // server that sends it in bursts never waits for the adjustment to travel.
  localWindow_ -= length;
  if (localWindow_ >= std::max<int64_t>(localMaxPacket_, adjustBelow_)) return;
  ByteBuffer adjust;
  adjust.PutByte(SSH_MSG_CHANNEL_WINDOW_ADJUST);
  adjust.PutUint32(remoteChannel_);
  adjust.PutUint32(ClampWindow(static_cast<uint64_t>(fullLocalWindow_ - localWindow_)));
  // It may leave together with the request the data it answers is followed by.
  host_.SendPayloadSoon(adjust);
  localWindow_ = fullLocalWindow_;
}

bool SessionChannel::ChannelOpen() const {
  return state_ == kSubsystemStarting || state_ == kSftpReady;
}

HandlerResult SessionChannel::OnChannelExtendedData(ByteBuffer& message) {
  // RFC 4254 §5.2: extended data (stderr) shares the window; it is counted and dropped.
  WireReader reader(message);
  reader.Uint32();
  reader.Uint32();  // data type code
  std::string_view data = reader.StringView();
  if (!reader.Whole() || !ChannelOpen()) return kHandlerContinue;
  ConsumeLocalWindow(static_cast<uint32_t>(data.size()));
  return kHandlerContinue;
}

HandlerResult SessionChannel::OnChannelData(ByteBuffer& message) {
  WireReader reader(message);
  reader.Uint32();
  std::string_view data = reader.StringView();
  // Without an open channel there is nobody to receive data.
  if (!reader.Whole() || !ChannelOpen()) return kHandlerContinue;
  ConsumeLocalWindow(static_cast<uint32_t>(data.size()));
  HandlerResult result = host_.ChannelData(data);
  if (result != kReaderReady) return result;
  if (state_ != kSubsystemStarting) return kHandlerContinue;
  state_ = kSftpReady;
  return host_.SubsystemReady() ? kHandlerContinue : kHandlerStop;
}

void SessionChannel::ReleaseIdleBuffers() { channelOutput_.ReleaseStorage(kKeptRoom); }

bool SessionChannel::Write(const void* bytes, uint32_t length) {
  if (length == 0) return true;
  const auto* source = static_cast<const uint8_t*>(bytes);
  // With nothing waiting ahead, what the window takes goes out straight from the caller's
  // bytes; only the rest is copied into the channel output, before anything is sent, so a
  // refusal leaves nothing half done.
  const uint32_t direct = channelOutput_.Length() == 0 ? SendableNow(length) : 0;
  uint32_t before = channelOutput_.Length();
  for (uint32_t done = direct; done < length;) {
    uint32_t piece = std::min(length - done, ByteBuffer::kMaxAppend);
    uint8_t* where = channelOutput_.Reserve(piece);
    if (where == nullptr) {
      channelOutput_.DropTail(channelOutput_.Length() - before);
      return false;
    }
    CopyBytes(where, source + done, piece);
    done += piece;
  }
  if (direct != 0) SendWithinWindow(source, direct);
  SendChannelData();
  return true;
}

uint32_t SessionChannel::SendableNow(uint32_t length) const {
  // After the server's CLOSE nothing more may be sent on the channel (RFC 4254 §5.3); a server
  // that allows packets of 0 bytes gets nothing.
  if (!ChannelOpen() || remoteMaxPacket_ == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(length, remoteWindow_));
}

void SessionChannel::SendWithinWindow(const uint8_t* bytes, uint32_t length) {
  for (uint32_t done = 0; done < length;) {
    auto n = static_cast<uint32_t>(
        std::min<uint64_t>({length - done, remoteMaxPacket_, kMaxDataPerMessage}));
    uint8_t head[kDataHeaderLength];
    StoreUint32(head + 1, remoteChannel_);
    StoreUint32(head + 5, n);
    head[0] = SSH_MSG_CHANNEL_DATA;
    remoteWindow_ -= n;
    host_.SendSplitPayload({reinterpret_cast<const char*>(head), sizeof head},
                           {reinterpret_cast<const char*>(bytes + done), n});
    done += n;
  }
}

void SessionChannel::SendChannelData() {
  uint32_t n = SendableNow(channelOutput_.Length());
  if (n == 0) return;
  SendWithinWindow(channelOutput_.Data(), n);
  channelOutput_.Skip(n);
}

}  // namespace bvk
