// The SSH connection: the dispatcher of the readable notification, the flushing of the
// writable one, and the glue between the protocol objects and the owner.
#include "ssh/ssh_session.h"

#include <algorithm>
#include <climits>

#include "base/secret_wipe.h"
#include "base/wire_reader.h"

namespace bvk {
namespace {

constexpr std::string_view kApplicationDisconnectText = "disconnected by application";

void WipeSecrets(AuthSettings& settings) {
  WipeSecret(settings.password);
  WipeSecret(settings.privateKey);
  WipeSecret(settings.passphrase);
  for (AuthSettings::ExtraKey& key : settings.extraKeys) {
    WipeSecret(key.bytes);
    WipeSecret(key.passphrase);
  }
  settings.extraKeys.clear();
}

}  // namespace

SshSession::SshSession(Owner& owner, SessionSettings settings)
    : owner_(owner),
      settings_(std::move(settings)),
      keepAlive_(settings_.keepAliveInterval, settings_.keepAliveCountMax),
      channel_(*this, settings_.bufferSize, settings_.localWindow) {}

SshSession::~SshSession() {
  *alive_ = false;
  if (transport_ != nullptr) transport_->SetEvents(nullptr);
  WipeSecrets(settings_.auth);
  plainOutput_.Wipe();
  heldPayloads_.Wipe();
}

void SshSession::Attach(std::unique_ptr<ByteTransport> transport, bool streamOpen) {
  transport_ = std::move(transport);
  transport_->SetEvents(this);
  if (!streamOpen) return;
  Token alive = alive_;
  TransportConnected(0);
  if (!*alive) return;
  TransportWritable(0);
}

int SshSession::Receive(void* buffer, int length) {
  return transport_ != nullptr ? transport_->Receive(buffer, length) : -1;
}

// ---------------------------------------------------------------------------------------------
// Notifications
// ---------------------------------------------------------------------------------------------

// Notifications that were queued before Disconnect closed the transport belong to a
// connection that is over; they must neither restart the timer nor report the close a second
// time.

void SshSession::TransportReadable(int error) {
  if (!TransportOpen() || closing_) return;
  Token alive = alive_;
  if (!connectHandled_) {
    TransportConnected(error);
    if (!Survived(this, alive)) return;
  }
  receivedOnce_ = true;
  // Only what carries something restarts the inactivity timer (identification lines and
  // messages other than IGNORE and DEBUG): a server that sends nothing else cannot hold a
  // connection attempt or a method open for ever.
  ReceiveAndDispatch(alive);
}

bool SshSession::ReceiveAndDispatch(const Token& alive) {
  if (!identificationDone_) {
    bool received = false;
    if (!ExchangeVersions(received)) return received;
    if (codec_->PendingInput() == 0) return true;
    DispatchMessages(alive);
    return true;
  }
  // Received straight into the codec's input.
  int n = 0;
  const int room = receiveChunk_;
  if (uint8_t* where = codec_->BeginReceive(static_cast<uint32_t>(room)); where != nullptr) {
    n = Receive(where, room);
    codec_->EndReceive(n > 0 ? static_cast<uint32_t>(n) : 0);
    if (n == room) {
      receiveChunk_ = std::min(room * 2, kLargeReceiveChunk);
    } else if (n >= 0 && n < kReceiveChunk / 2) {
      receiveChunk_ = kReceiveChunk;
    }
  } else {
    uint8_t chunk[kReceiveChunk];
    n = Receive(chunk, kReceiveChunk);
    if (n > 0) codec_->FeedRaw(chunk, static_cast<uint32_t>(n));
  }
  DispatchMessages(alive);
  return n > 0;
}

void SshSession::TransportWritable(int error) {
  if (!TransportOpen() || closing_) return;
  Token alive = alive_;
  if (error == 0) {
    writable_ = true;
    if (!receivedOnce_) {
      TransportReadable(0);
      if (!Survived(this, alive)) return;
    }
    FlushOutput();
    if (codec_ != nullptr) {
      FlushRawOutput();
      if (writable_ && codec_->RawOutput().Length() == 0 && !HoldingTraffic()) {
        OutputBatch batch(*this);
        channel_.SendChannelData();
      }
    }
  }
  bool channelRuns = channel_.ChannelState() == SessionChannel::kSftpReady ||
                     channel_.ChannelState() == SessionChannel::kClosed;
  if ((writable_ || error != 0) && channelRuns) owner_.ChannelWritable();
}

void SshSession::TransportConnected(int error) {
  if (!TransportOpen() || connectHandled_) return;
  if (error != 0) {
    Fail(error);  // destroys this session
    return;
  }
  connectHandled_ = true;
  receivedOnce_ = false;
  // Both sides may send their identification at once: ours goes out as soon as the connection
  // (or the proxy's tunnel) is up, so a connection the server never took fails with its reset
  // instead of waiting for a line that never comes.
  SendIdentificationOnce();
}

void SshSession::SendIdentificationOnce() {
  if (codec_ != nullptr) return;
  codec_ = std::make_unique<SshPacketCodec>();
  codec_->RawOutput().Append(kClientIdentificationLine);
  FlushRawOutput();
}

void SshSession::TransportClosed(int error) {
  if (!TransportOpen()) return;
  Token alive = alive_;
  // What the server sent before it closed is still readable, also after a reset, and its
  // last message (a DISCONNECT, say) tells why the connection ends. The peer has closed, so
  // this ends.
  while (!closing_ && ReceiveAndDispatch(alive)) {
    if (!Survived(this, alive)) return;
  }
  if (!Survived(this, alive)) return;
  if (!identificationDone_) {
    int code = version_.ErrorOnClose();
    if (code != 0) {
      Fail(code);  // destroys this session
      return;
    }
  }
  if (!established_ && !closing_) {
    // A server that closes before the log-in is done ends the attempt like any other failure
    // (Connected with the code, then Disconnected). An orderly close says so as a shut-down
    // connection rather than as no error at all.
    Fail(error != 0 ? error : kErrorShutDown);  // destroys this session
    return;
  }
  // After the server's DISCONNECT the socket's own error is only its consequence.
  owner_.ConnectionClosed(closing_ ? 0 : error);  // destroys this session
}

void SshSession::KeepAliveTick() {
  if (closing_) return;
  switch (keepAlive_.Tick()) {
    case KeepAlive::Step::kNothing:
      return;
    case KeepAlive::Step::kSendProbe: {
      // RFC 4254 §4: a global request with want-reply; no server knows this name, so the
      // answer is a REQUEST_FAILURE, which proves the server alive as well as a success.
      ByteBuffer request;
      request.PutByte(SSH_MSG_GLOBAL_REQUEST);
      request.PutString(KeepAlive::kRequestName);
      request.PutByte(1);
      SendPayload(request);
      return;
    }
    case KeepAlive::Step::kGiveUp:
      break;
  }
  owner_.KeepAliveTimer(0);
  if (!established_) {
    Fail(kErrorKeepAliveUnanswered);  // destroys this session
    return;
  }
  // As after a server's DISCONNECT: the operation under way ends with the code, then the
  // connection closes.
  Token alive = alive_;
  if (!owner_.EndOperation(kErrorKeepAliveUnanswered) || !Survived(this, alive)) return;
  owner_.ConnectionClosed(kErrorKeepAliveUnanswered);  // destroys this session
}

// ---------------------------------------------------------------------------------------------
// The dispatcher
// ---------------------------------------------------------------------------------------------

bool SshSession::ExchangeVersions(bool& received) {
  char chunk[VersionExchange::kReceiveChunk];
  int n = Receive(chunk, sizeof chunk);
  received = n > 0;
  if (n <= 0) return false;
  RestartInactivityTimer();  // the lines before the identification are bounded in number
  switch (version_.Feed(chunk, static_cast<size_t>(n))) {
    case VersionExchange::Status::kNeedMore:
      return false;
    case VersionExchange::Status::kFailed:
      Fail(version_.error());  // destroys this session
      received = false;
      return false;
    case VersionExchange::Status::kAccepted:
      break;
  }
  StartPacketStream();
  return true;
}

void SshSession::StartPacketStream() {
  // RFC 4253 §4.2: the client's line goes out ahead of every packet, unencrypted; it normally
  // left when the connection came up.
  SendIdentificationOnce();
  std::string_view packets = version_.PacketBytes();
  codec_->FeedRaw(packets.data(), static_cast<uint32_t>(packets.size()));
  owner_.RemoteIdentification(version_.serverIdentification());
  compatibilityFlags_ = version_.compatibilityFlags();
  KeyExchange::Host& kexHost = *this;
  UserAuth::Host& authHost = *this;
  kex_ = std::make_unique<KeyExchange>(kexHost, std::string(kClientIdentification),
                                       version_.serverIdentification(), compatibilityFlags_);
  auth_ = std::make_unique<UserAuth>(authHost, std::move(settings_.auth));
  WipeSecrets(settings_.auth);
  identificationDone_ = true;
}

bool SshSession::DispatchMessages(const Token& alive) {
  // The codec drops IGNORE and DEBUG: every message that comes out of it is real progress.
  bool restarted = false;
  for (;;) {
    uint8_t number = codec_->NextMessage();
    if (number == SshPacketCodec::kNoMessage) return true;
    if (!restarted) {
      RestartInactivityTimer();
      keepAlive_.Heard();
      restarted = true;
    }
    HandlerResult result = HandleMessage(number);
    if (*alive && flushDue_ && openBatches_ == 0) FlushRawOutput();
    if (!*alive || result == kHandlerStop) return false;
    if (result == kHandlerContinue && encodeFailed_) result = kErrorInvalidData;
    if (result != kHandlerContinue) {
      Fail(result);  // destroys this session
      return false;
    }
    if (!Survived(this, alive) || closing_) return false;
  }
}

HandlerResult SshSession::HandleMessage(uint8_t number) {
  ByteBuffer& message = codec_->IncomingPayload();
  ++stats_.messagesReceived[number];
  // Before the first NEWKEYS nothing is authenticated: a message of a later stage (a forged
  // USERAUTH_SUCCESS, say) would let an unverified peer skip the host-key check.
  bool beyondTransport = number >= kFirstNonTransportMessage || number == SSH_MSG_SERVICE_ACCEPT;
  if (beyondTransport && number != SshPacketCodec::kInvalidInput && !codec_->EncryptionOn()) {
    return kErrorInvalidData;
  }
  // The key-exchange method's own messages (RFC 4250 §4.1.2).
  if (number >= SSH_MSG_KEXDH_INIT && number <= kLastKexMethodMessage) {
    return kex_->HandleKexMessage(number, message.View());
  }
  switch (number) {
    case SSH_MSG_DISCONNECT:
      return HandleDisconnect(message);
    case SSH_MSG_SERVICE_ACCEPT:
      return auth_->OnServiceAccept(message);
    case SSH_MSG_KEXINIT:
      return HandleKexInit(message);
    case SSH_MSG_NEWKEYS:
      return kex_->HandleNewKeys(message.View());
    case SSH_MSG_EXT_INFO:
      return HandleExtInfo(message);
    case SSH_MSG_USERAUTH_FAILURE:
      return auth_->OnUserAuthFailure(message);
    case SSH_MSG_USERAUTH_SUCCESS:
      return HandleUserAuthSuccess(message);
    case SSH_MSG_USERAUTH_BANNER:
      return auth_->OnUserAuthBanner(message);
    case SSH_MSG_USERAUTH_PK_OK:  // also INFO_REQUEST
      return auth_->OnPkOkOrInfoRequest(message);
    case SSH_MSG_CHANNEL_OPEN_CONFIRMATION:
      return channel_.OnChannelOpenConfirmation(message);
    case SSH_MSG_CHANNEL_OPEN_FAILURE:
      return channel_.OnChannelOpenFailure(message);
    case SSH_MSG_CHANNEL_WINDOW_ADJUST: {
      OutputBatch batch(*this);
      return channel_.OnChannelWindowAdjust(message);
    }
    case SSH_MSG_CHANNEL_DATA:
      return channel_.OnChannelData(message);
    case SSH_MSG_CHANNEL_EXTENDED_DATA:
      // Dropped, but counted against the window: uncounted, it would close the window for
      // the SFTP data behind it.
      return channel_.OnChannelExtendedData(message);
    case SSH_MSG_CHANNEL_CLOSE:
      return channel_.OnChannelClose(message);
    case SSH_MSG_CHANNEL_REQUEST:
      return channel_.OnChannelRequest(message);
    case SSH_MSG_CHANNEL_SUCCESS:
      return channel_.OnChannelSuccess(message);
    case SSH_MSG_CHANNEL_FAILURE:
      return channel_.OnChannelFailure(message);
    case SshPacketCodec::kInvalidInput:
      return kErrorInvalidData;
    default:
      // UNIMPLEMENTED, GLOBAL_REQUEST, a server's CHANNEL_OPEN, CHANNEL_EOF and anything
      // unknown: ignored, and nothing is answered.
      return kHandlerContinue;
  }
}

HandlerResult SshSession::HandleDisconnect(ByteBuffer& message) {
  // RFC 4253 §11.1: the reason code becomes 33000 + reason; a reason too large for that stays
  // a positive code.
  WireReader reader(message);
  uint32_t reason = std::min<uint32_t>(reader.Uint32(), INT_MAX - kDisconnectBase);
  int code = kDisconnectBase + static_cast<int>(reason);
  std::string_view description = reader.StringView();
  owner_.DisconnectReceived(reader.Whole() ? description : std::string_view());
  if (channel_.ChannelState() < SessionChannel::kSubsystemStarting) return code;
  Token alive = alive_;
  if (!owner_.EndOperation(code) || !Survived(this, alive)) {
    return kHandlerStop;
  }
  // The owner tears the connection down on the close notification, outside this dispatch.
  closing_ = true;
  transport_->NotifyLater(ByteTransport::Later::kClosed, 0);
  return kHandlerStop;
}

HandlerResult SshSession::HandleKexInit(ByteBuffer& message) {
  int compression = settings_.compression;
  bool first = stats_.completedKeyExchanges == 0;
  if (first && !KexInitCameFirst(message.View())) return kErrorInvalidData;
  HandlerResult result =
      kex_->HandleServerKexInit(message.View(), settings_.encryption, compression,
                                settings_.algorithmPolicy, settings_.exactLists);
  if (result == kHandlerContinue && first) result = BeginStrictKex();
  // A server without zlib leaves the connection uncompressed, and the property says so.
  if (compression != settings_.compression) {
    settings_.compression = compression;
    owner_.NegotiatedCompression(compression);
  }
  return result;
}

HandlerResult SshSession::HandleUserAuthSuccess(ByteBuffer& message) {
  HandlerResult result = auth_->OnUserAuthSuccess(message);
  if (result != kHandlerContinue) return result;
  // zlib@openssh.com starts with the packets after this one, both ways.
  codec_->Authenticated();
  if (keepAlive_.Enabled()) owner_.KeepAliveTimer(keepAlive_.IntervalSeconds());
  channel_.OpenChannel();
  return kHandlerContinue;
}

void SshSession::Fail(int code) {
  if (code == kErrorInvalidData && kex_ != nullptr && !kex_->FailureDescription().empty()) {
    owner_.FailureDescription(kex_->FailureDescription());
  }
  if (auth_ != nullptr && !auth_->Authenticated() && !auth_->Notes().empty()) {
    owner_.AuthenticationNotes(auth_->Notes());
  }
  owner_.ConnectionResult(code);
}

// ---------------------------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------------------------

bool SshSession::HoldingTraffic() const { return kex_ != nullptr && kex_->HoldsOutgoingTraffic(); }

bool SshSession::ChannelCarries() const {
  // SFTP bytes travel only inside the channel: before it carries the subsystem they wait.
  return channel_.ChannelState() == SessionChannel::kSubsystemStarting ||
         channel_.ChannelState() == SessionChannel::kSftpReady;
}

bool SshSession::QueueOutput(const void* bytes, uint32_t length) {
  // With nothing queued ahead the channel takes the packet straight from the caller.
  if (plainOutput_.Length() == 0 && ChannelCarries() && length <= ByteBuffer::kMaxAppend) {
    bool taken = false;
    {
      OutputBatch batch(*this);
      taken = channel_.Write(bytes, length);
    }
    if (taken) {
      if (TransportOpen()) RestartInactivityTimer();
      return true;
    }
  }
  uint8_t* where = plainOutput_.Reserve(length);
  if (where == nullptr && length != 0) return false;
  CopyBytes(where, bytes, length);
  FlushOutput();
  return true;
}

void SshSession::ReleaseIdleBuffers() {
  receiveChunk_ = kReceiveChunk;
  channel_.ReleaseIdleBuffers();
  if (codec_ != nullptr) codec_->ReleaseIdleBuffers();
}

uint64_t SshSession::UnsentBytes() const {
  uint64_t unsent = uint64_t{plainOutput_.Length()} + channel_.PendingOutput();
  if (codec_ != nullptr) unsent += codec_->RawOutput().Length();
  return unsent;
}

void SshSession::FlushOutput() {
  {
    OutputBatch batch(*this);
    while (ChannelCarries() && plainOutput_.Length() > 0) {
      uint32_t piece = std::min(plainOutput_.Length(), ByteBuffer::kMaxAppend);
      if (!channel_.Write(plainOutput_.Data(), piece)) break;  // the channel output is full
      plainOutput_.Skip(piece);
    }
  }
  if (TransportOpen()) RestartInactivityTimer();
}

SshSession::OutputBatch::~OutputBatch() {
  if (--session_.openBatches_ == 0 && session_.flushDue_) session_.FlushRawOutput();
}

void SshSession::SendPayload(const ByteBuffer& payload) { SendSplitPayload(payload.View(), {}); }

void SshSession::SendDisconnect() {
  if (codec_ == nullptr || !identificationDone_ || closing_ || !TransportOpen()) return;
  // RFC 4253 §11.1: DISCONNECT is a transport message, allowed at any time, also in the
  // middle of a key exchange.
  ByteBuffer disconnect;
  disconnect.PutByte(SSH_MSG_DISCONNECT);
  disconnect.PutUint32(SSH_DISCONNECT_BY_APPLICATION);
  disconnect.PutString(kApplicationDisconnectText);
  disconnect.PutString("");
  EncodeAndSend(disconnect.View(), {});
  FlushRawOutput();
}

void SshSession::SendSplitPayload(std::string_view head, std::string_view body) {
  if (head.empty() || codec_ == nullptr) return;
  // RFC 4253 §7.1: between the client's KEXINIT and its NEWKEYS only transport messages go
  // out. Channel traffic waits here and follows the NEWKEYS under the new keys.
  if (static_cast<uint8_t>(head[0]) >= kFirstNonTransportMessage && HoldingTraffic()) {
    heldPayloads_.PutUint32(static_cast<uint32_t>(head.size() + body.size()));
    heldPayloads_.Append(head);
    heldPayloads_.Append(body);
    ++stats_.heldMessages;
    return;
  }
  EncodeAndSend(head, body);
}

void SshSession::SendPayloadSoon(const ByteBuffer& payload) {
  // Encoded now, flushed with the next message or after the message being handled.
  ++openBatches_;
  SendPayload(payload);
  --openBatches_;
}

void SshSession::EncodeAndSend(std::string_view head, std::string_view body) {
  uint8_t number = static_cast<uint8_t>(head[0]);
  ++stats_.messagesSent[number];
  // CHANNEL_DATA: number, recipient channel and data length ahead of the data.
  constexpr size_t kChannelDataHeader = 1 + 4 + 4;
  size_t length = head.size() + body.size();
  if (number == SSH_MSG_CHANNEL_DATA && length >= kChannelDataHeader) {
    stats_.largestChannelData =
        std::max(stats_.largestChannelData, static_cast<uint32_t>(length - kChannelDataHeader));
  }
  codec_->BeginPacket(number);
  codec_->OutgoingPacket().Append(head.substr(1));
  codec_->OutgoingPacket().Append(body);
  // A message that cannot be encoded is lost, and the stream with it: the dispatcher ends the
  // connection once the handler returns.
  if (!codec_->EncodePacket()) encodeFailed_ = true;
  flushDue_ = true;
  if (openBatches_ == 0) FlushRawOutput();
}

void SshSession::ReleaseHeldPayloads() {
  while (heldPayloads_.Length() > 0) {
    std::string_view payload;
    if (!heldPayloads_.GetStringView(payload) || payload.empty()) break;
    EncodeAndSend(payload);
  }
  heldPayloads_.Reset();
}

void SshSession::FlushRawOutput() {
  flushDue_ = false;
  // Until the transport refuses: only a refused send brings the next writable notification.
  ByteBuffer& raw = codec_->RawOutput();
  while (raw.Length() > 0) {
    uint32_t piece = std::min(raw.Length(), kSendChunk);
    // A piece with more behind it may wait for the next one: the segments on the wire then
    // follow the packets rather than the chunk size.
    int sent = TransportOpen()
                   ? transport_->Send(raw.Data(), static_cast<int>(piece), piece < raw.Length())
                   : -1;
    if (sent <= 0) {
      writable_ = false;
      return;
    }
    raw.Skip(static_cast<uint32_t>(sent));
  }
}

int SshSession::SendRaw(const uint8_t* bytes, uint32_t length) {
  if (!TransportOpen()) return -1;
  return transport_->Send(bytes, static_cast<int>(length), false);
}

// ---------------------------------------------------------------------------------------------
// What the key exchange, authentication and the channel ask of the session
// ---------------------------------------------------------------------------------------------

void SshSession::HostKeyOffered(std::string_view blob) { owner_.HostKeyOffered(blob); }

HandlerResult SshSession::HostKeyVerified(std::string_view blob) {
  return owner_.CheckKnownHost(blob);
}

void SshSession::HostKeyReceived(const std::string& algorithm, const std::string& sha256) {
  owner_.HostKeyKnown(algorithm, sha256);
}

bool SshSession::HostFingerprint(const std::string& fingerprint, bool& accept) {
  Token alive = alive_;
  return owner_.HostFingerprint(fingerprint, accept) && Survived(this, alive);
}

bool SshSession::CryptoInformation(const struct CryptoInformation& information, bool& accept) {
  Token alive = alive_;
  return owner_.CryptoInformation(information, accept) && Survived(this, alive);
}

void SshSession::NewKeysSent(NewKeys keys) {
  codec_->SetPendingOutgoingCipher(std::move(keys.cipherOut));
  codec_->SetPendingIncomingCipher(std::move(keys.cipherIn));
  codec_->SetPendingOutgoingMac(std::move(keys.macOut));
  codec_->SetPendingIncomingMac(std::move(keys.macIn));
  codec_->SetPendingOutgoingCompression(keys.compressOut);
  codec_->SetPendingIncomingCompression(keys.compressIn);
  codec_->SetPendingDelayedCompression(keys.delayedOut, keys.delayedIn);
  // RFC 4253 §7.3: everything after our NEWKEYS uses the new keys; what waited for it follows.
  codec_->ActivateOutgoingKeys(settings_.compression);
  ReleaseHeldPayloads();
}

HandlerResult SshSession::NewKeysReceived(bool firstExchange) {
  codec_->ActivateIncomingKeys();
  codec_->SetTransportOnly(false);
  ++stats_.completedKeyExchanges;
  RecordNegotiatedNames();
  if (firstExchange) auth_->RequestService();
  return kHandlerContinue;
}

std::string_view SshSession::SessionIdentifier() const { return kex_->SessionId(); }

bool SshSession::LoginChallenge(std::string_view prompt, std::string& response) {
  Token alive = alive_;
  return owner_.LoginChallenge(prompt, response) && Survived(this, alive);
}

void SshSession::SubsystemStarted() {
  if (reader_ != nullptr) reader_->ChannelOpened();
}

HandlerResult SshSession::ChannelData(std::string_view data) {
  if (reader_ == nullptr) return kHandlerContinue;
  Token alive = alive_;
  ReaderResult result = reader_->ChannelBytes(data);
  if (result == kReaderStop || !Survived(this, alive)) return kHandlerStop;
  return result;
}

bool SshSession::SubsystemReady() {
  Token alive = alive_;
  established_ = true;
  if (!owner_.ConnectionResult(0) || !Survived(this, alive)) return false;
  owner_.ChannelWritable();
  if (!Survived(this, alive)) return false;
  writable_ = true;
  return true;
}

void SshSession::ChannelClosedByServer() {
  // The rest of this read is still handled: a DISCONNECT that follows tells why.
  transport_->NotifyLater(ByteTransport::Later::kClosed, 0);
}

}  // namespace bvk
