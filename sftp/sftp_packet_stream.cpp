#include "sftp/sftp_packet_stream.h"

#include <algorithm>

#include "base/error_numbers.h"
#include "sftp/sftp_protocol.h"

namespace bvk {

void SftpPacketStream::ChannelOpened() {
  if (initSent_) return;
  initSent_ = true;
  ByteBuffer init;
  init.PutUint32(1 + 4);  // type byte and version
  init.PutByte(sftp::SSH_FXP_INIT);
  init.PutUint32(sftp::kProtocolVersion);
  channel_.Write(init.Data(), init.Length());
}

ReaderResult SftpPacketStream::ChannelBytes(std::string_view data) {
  // The middle of a long reply goes straight into its body. Its last byte always takes the
  // way through the input, so the reply completes (and is dispatched) in one place only.
  SftpReply* reply = current_.get();
  if (input_.Length() == 0 && reply != nullptr && reply->remaining > 1) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(data.size(), reply->remaining - 1));
    uint8_t* into = reply->body.Reserve(n);
    if (into == nullptr && n != 0) return kErrorInvalidData;
    CopyBytes(into, data.data(), n);
    reply->remaining -= n;
    data.remove_prefix(n);
  }
  uint8_t* where = input_.Reserve(static_cast<uint32_t>(data.size()));
  if (where == nullptr && !data.empty()) return kErrorInvalidData;
  CopyBytes(where, data.data(), data.size());
  return CutPackets();
}

bool SftpPacketStream::MoveIntoBody(SftpReply& reply) {
  uint32_t n = std::min(input_.Length(), reply.remaining);
  if (n == 0) return true;
  uint8_t* where = reply.body.Reserve(n);
  if (where == nullptr) return false;
  input_.Read(where, n);
  reply.remaining -= n;
  return true;
}

ReaderResult SftpPacketStream::CutPackets() {
  // The reply is looked up anew on every round: the host's reply dispatch may run a nested
  // message loop that feeds this stream again.
  for (;;) {
    SftpReply* reply = current_.get();
    if (reply != nullptr && !reply->Complete()) {
      if (input_.Length() == 0) return kReaderContinue;
    } else {
      // A header split across messages waits for the rest.
      if (input_.Length() < kHeaderLength) return kReaderContinue;
      uint32_t length = input_.GetUint32();
      // A packet without its type byte, or longer than any reply to our requests, is refused
      // before a body is collected for it.
      if (length == 0 || length > kMaxPacketLength) return kErrorInvalidData;
      // The finished reply's object is taken again, so its body keeps the room it grew to.
      if (current_ == nullptr) current_ = std::make_unique<SftpReply>();
      reply = current_.get();
      reply->body.Reset();
      reply->length = length;
      reply->type = input_.GetByte();
      reply->remaining = length - 1;
    }
    if (!MoveIntoBody(*reply)) return kErrorInvalidData;
    // The first packet is the server's VERSION: its extensions tell what the server offers.
    if (!versionKept_ && reply->Complete()) {
      versionKept_ = true;
      serverVersion_.assign(reply->body.View());
    }

    if (!established_) {
      // The server's first SFTP packet (its VERSION) establishes the session; that packet
      // itself is not examined.
      established_ = true;
      return kReaderReady;
    }
    if (reply->Complete() && !DispatchCurrent()) return kReaderStop;
  }
}

void SftpPacketStream::ReleaseBody(SftpReply& reply) {
  reply.body.Reset();  // a completed reply's bytes have been handled
  reply.body.ReleaseStorage(kKeptRoom);
}

void SftpPacketStream::ReleaseIdleBuffers() {
  input_.ReleaseStorage(kKeptRoom);
  if (current_ != nullptr && current_->Complete()) {
    ReleaseBody(*current_);
  } else {
    releaseReplyBody_ = true;
  }
  channel_.ReleaseIdleBuffers();
}

bool SftpPacketStream::DispatchCurrent() {
  // The reply leaves current_ while the host works on it: data fed to this stream by a nested
  // message loop starts a reply of its own instead of overwriting or freeing this one. The
  // local owner releases it without touching the stream, which may be gone by then.
  std::unique_ptr<SftpReply> handed = std::move(current_);
  ++repliesDispatched_;
  std::shared_ptr<bool> alive = alive_;
  if (!host_.DispatchReply(*handed) || !*alive) return false;
  if (releaseReplyBody_) {
    releaseReplyBody_ = false;
    ReleaseBody(*handed);
  }
  if (current_ == nullptr) current_ = std::move(handed);
  return true;
}

}  // namespace bvk
