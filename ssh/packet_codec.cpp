#include "ssh/packet_codec.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

#include "base/crypto_context.h"

namespace bvk {

namespace {

// packet_length (uint32) and padding_length (byte) lead every packet.
constexpr uint32_t kHeaderLength = 5;
constexpr uint32_t kPacketLengthField = 4;
constexpr int kLowestDeflateLevel = 1;
constexpr int kHighestDeflateLevel = 9;

uint32_t LoadUint32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void StoreUint32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

}  // namespace

SshPacketCodec::SshPacketCodec()
    : outgoingCipher_(CreateCipher("none")),
      incomingCipher_(CreateCipher("none")),
      outgoingMac_(CreateMac("none")),
      incomingMac_(CreateMac("none")) {}

SshPacketCodec::~SshPacketCodec() {
  EndDeflate();
  EndInflate();
  OPENSSL_cleanse(paddingPool_.data(), paddingPool_.size());
}

bool SshPacketCodec::RandomBytes(uint8_t* out, uint32_t n) {
  if (n == 0) return true;
  return RAND_bytes_ex(CryptoContext(), out, n, 0) == 1;
}

bool SshPacketCodec::PaddingBytes(uint8_t* out, uint32_t n) {
  if (n > kPaddingPoolSize) return RandomBytes(out, n);
  if (paddingPoolLeft_ < n) {
    if (!RandomBytes(paddingPool_.data(), kPaddingPoolSize)) return false;
    paddingPoolLeft_ = kPaddingPoolSize;
  }
  paddingPoolLeft_ -= n;
  uint8_t* taken = paddingPool_.data() + paddingPoolLeft_;
  std::memcpy(out, taken, n);
  OPENSSL_cleanse(taken, n);
  return true;
}

void SshPacketCodec::BeginPacket(uint8_t messageNumber) {
  outgoing_.Reset();
  const uint8_t header[kHeaderLength] = {};
  outgoing_.Append(header, kHeaderLength);
  outgoing_.PutByte(messageNumber);
}

bool SshPacketCodec::EncodePacket() {
  if (outgoing_.Length() <= kHeaderLength) return false;  // no message begun
  const uint8_t messageNumber = outgoing_.Data()[kHeaderLength];
  const uint32_t block = outgoingEncrypted_ ? outgoingCipher_->BlockSize() : kPlainBlockSize;

  if (outgoingEncrypted_ && OutgoingCompression() && !Deflate()) return false;

  // RFC 4253 §6: header, payload and padding fill whole blocks; padding is 4 to block + 3.
  // Where the length field travels outside the encryption (encrypt-then-MAC, AEAD), the
  // blocks start after it.
  const uint32_t tagLength = outgoingEncrypted_ ? outgoingCipher_->TagLength() : 0;
  const bool encryptThenMac = outgoingEncrypted_ && outgoingMac_->EncryptThenMac();
  const uint32_t lengthOutside = tagLength != 0 || encryptThenMac ? kPacketLengthField : 0;
  const uint32_t unpadded = outgoing_.Length();
  uint32_t padding = block - (unpadded - lengthOutside) % block;
  if (padding < kMinPadding) padding += block;
  uint8_t* paddingBytes = outgoing_.Reserve(padding);
  if (paddingBytes == nullptr) return false;
  // The NEWKEYS packet is padded at random although it still travels in the clear.
  if (outgoingEncrypted_ || messageNumber == SSH_MSG_NEWKEYS) {
    if (!PaddingBytes(paddingBytes, padding)) return false;
  } else {
    std::memset(paddingBytes, 0, padding);
  }
  const uint32_t total = unpadded + padding;
  uint8_t* packet = outgoing_.MutableData();
  StoreUint32(packet, total - kPacketLengthField);
  packet[kPacketLengthField] = static_cast<uint8_t>(padding);

  if (tagLength != 0) {
    // The cipher seals the whole packet and appends its tag; there is no separate MAC.
    uint8_t* sealed = rawOutput_.Reserve(total + tagLength);
    if (sealed == nullptr) return false;
    if (!outgoingCipher_->Seal(outgoingSequence_, packet, sealed, total)) {
      rawOutput_.DropTail(total + tagLength);
      return false;
    }
    ++outgoingSequence_;
    outgoing_.Reset();
    return true;
  }

  // RFC 4253 §6.4: the MAC covers the sequence number and the unencrypted packet; an
  // encrypt-then-MAC one covers the length field and the encrypted rest instead.
  const uint32_t macLength = outgoingEncrypted_ ? outgoingMac_->MacLength() : 0;
  const uint8_t* mac = nullptr;
  if (macLength != 0 && !encryptThenMac) {
    mac = outgoingMac_->Compute(outgoingSequence_, packet, total);
    if (mac == nullptr) return false;
  }
  uint8_t* encrypted = rawOutput_.Reserve(total);
  if (encrypted == nullptr) return false;
  if (lengthOutside != 0) std::memcpy(encrypted, packet, lengthOutside);
  if (!outgoingCipher_->Encrypt(encrypted + lengthOutside, packet + lengthOutside,
                                total - lengthOutside)) {
    rawOutput_.DropTail(total);
    return false;
  }
  if (macLength != 0 && encryptThenMac) {
    mac = outgoingMac_->Compute(outgoingSequence_, encrypted, total);
    if (mac == nullptr) {
      rawOutput_.DropTail(total);
      return false;
    }
  }
  if (macLength != 0) {
    uint8_t* macBytes = rawOutput_.Reserve(macLength);
    if (macBytes == nullptr) {
      rawOutput_.DropTail(total);
      return false;
    }
    // The reserve may have moved the output; the MAC is the object's own buffer.
    std::memcpy(macBytes, mac, macLength);
  }
  ++outgoingSequence_;  // wraps modulo 2^32
  outgoing_.Reset();
  return true;
}

bool SshPacketCodec::SendPacket(RawSender& sender) {
  if (!EncodePacket()) return false;
  FlushOutput(sender);
  return true;
}

uint32_t SshPacketCodec::FlushOutput(RawSender& sender) {
  if (rawOutput_.Length() == 0) return 0;
  int taken = sender.SendRaw(rawOutput_.Data(), rawOutput_.Length());
  if (taken <= 0) return 0;
  uint32_t accepted = static_cast<uint32_t>(taken);
  if (accepted > rawOutput_.Length()) accepted = rawOutput_.Length();
  rawOutput_.Skip(accepted);
  return accepted;
}

uint8_t SshPacketCodec::NextMessage(uint32_t* payloadLength) {
  for (;;) {
    // Once the stream is out of step nothing after it can be trusted: the error sticks.
    if (broken_) return kInvalidInput;
    uint8_t messageNumber = 0;
    Step step = DecodeOne(messageNumber);
    if (step == Step::kNeedMore) return kNoMessage;
    if (step == Step::kInvalid) {
      broken_ = true;
      incoming_.Reset();
      return kInvalidInput;
    }
    // Under strict key exchange nothing but the exchange itself (and a DISCONNECT that ends
    // it) may arrive before the first NEWKEYS: an inserted IGNORE would shift the sequence
    // numbers unnoticed.
    if (transportOnly_ && !KeyExchangeMessage(messageNumber)) {
      broken_ = true;
      incoming_.Reset();
      return kInvalidInput;
    }
    // Number 0 is no message at all: handed out, it would read as "nothing yet" and hold back
    // the packets behind it until more bytes arrived.
    if (messageNumber == SSH_MSG_IGNORE || messageNumber == kNoMessage) continue;
    if (messageNumber == SSH_MSG_DEBUG) {
      // RFC 4253 §11.3: always_display, message, language tag; shown nowhere.
      std::string_view ignored;
      incoming_.GetByte();
      incoming_.GetStringView(ignored);
      incoming_.GetStringView(ignored);
      continue;
    }
    if (payloadLength != nullptr) *payloadLength = incoming_.Length();
    return messageNumber;
  }
}

bool SshPacketCodec::KeyExchangeMessage(uint8_t number) {
  return number == SSH_MSG_DISCONNECT || number == SSH_MSG_KEXINIT || number == SSH_MSG_NEWKEYS ||
         (number >= SSH_MSG_KEXDH_INIT && number <= kLastKexMethodMessage);
}

SshPacketCodec::Step SshPacketCodec::DecodeOne(uint8_t& messageNumber) {
  Step step = LengthOutside() ? DecodeLengthOutside() : Step::kPacket;
  if (!LengthOutside()) {
    if (pendingLength_ == 0) {
      Step first = DecodeFirstBlock();
      if (first != Step::kPacket) return first;
    }
    step = FinishPacket();
  }
  if (step != Step::kPacket) return step;
  step = CheckPadding();
  if (step != Step::kPacket) return step;
  messageNumber = incoming_.GetByte();
  return Step::kPacket;
}

bool SshPacketCodec::LengthOutside() const {
  return incomingEncrypted_ &&
         (incomingCipher_->TagLength() != 0 || incomingMac_->EncryptThenMac());
}

// Checks a packet length against the limits and the cipher's block: `blocked` bytes of the
// packet (all of it, or all but the length field) fill whole blocks.
bool SshPacketCodec::LengthAcceptable(uint32_t length, uint32_t blocked, uint32_t block) {
  if (length < kMinPacketLength || length > kMaxPacketLength) return false;
  return blocked >= block && blocked % block == 0;
}

// Decrypts one block straight into the packet buffer and checks the length it announces;
// the block stays decrypted while the rest of the packet arrives.
SshPacketCodec::Step SshPacketCodec::DecodeFirstBlock() {
  const uint32_t block = incomingCipher_->BlockSize();
  if (rawInput_.Length() < block) return Step::kNeedMore;
  incoming_.Reset();
  uint8_t* plain = incoming_.Reserve(block);
  if (plain == nullptr || !incomingCipher_->Decrypt(plain, rawInput_.Data(), block)) {
    return Step::kInvalid;
  }
  rawInput_.Skip(block);
  const uint32_t length = LoadUint32(plain);
  // RFC 4253 §6: the whole packet is a multiple of the block size. Checked here already, so
  // a broken length fails at once instead of after reading a packet's worth of garbage.
  if (!LengthAcceptable(length, length + kPacketLengthField, block)) return Step::kInvalid;
  pendingLength_ = length;
  return Step::kPacket;
}

SshPacketCodec::Step SshPacketCodec::FinishPacket() {
  const uint32_t block = incomingCipher_->BlockSize();
  const uint32_t macLength = incomingEncrypted_ ? incomingMac_->MacLength() : 0;
  const uint32_t rest = pendingLength_ + kPacketLengthField - block;
  if (rawInput_.Length() < rest + macLength) return Step::kNeedMore;
  pendingLength_ = 0;
  uint8_t* plain = incoming_.Reserve(rest);
  if (rest != 0 && (plain == nullptr || !incomingCipher_->Decrypt(plain, rawInput_.Data(), rest))) {
    return Step::kInvalid;
  }
  rawInput_.Skip(rest);
  if (macLength != 0) {
    if (!incomingMac_->Verify(incomingSequence_, incoming_.Data(), incoming_.Length(),
                              rawInput_.Data())) {
      return Step::kInvalid;
    }
    rawInput_.Skip(macLength);
  }
  ++incomingSequence_;  // every packet counts, with or without MAC
  return Step::kPacket;
}

// Encrypt-then-MAC and AEAD: the length is read (or, for ChaCha20, decrypted on its own)
// first; the packet is authenticated whole before anything of it is decrypted.
SshPacketCodec::Step SshPacketCodec::DecodeLengthOutside() {
  if (rawInput_.Length() < kPacketLengthField) return Step::kNeedMore;
  const uint32_t block = incomingCipher_->BlockSize();
  const uint32_t tagLength = incomingCipher_->TagLength();
  const uint32_t macLength = tagLength != 0 ? tagLength : incomingMac_->MacLength();
  uint32_t length = 0;
  if (tagLength != 0) {
    if (!incomingCipher_->PeekLength(incomingSequence_, rawInput_.Data(), length)) {
      return Step::kInvalid;
    }
  } else {
    length = LoadUint32(rawInput_.Data());
  }
  if (!LengthAcceptable(length, length, block)) return Step::kInvalid;
  const uint32_t total = length + kPacketLengthField;
  if (rawInput_.Length() < total + macLength) return Step::kNeedMore;
  incoming_.Reset();
  uint8_t* plain = incoming_.Reserve(total);
  if (plain == nullptr) return Step::kInvalid;
  if (tagLength != 0) {
    if (!incomingCipher_->Open(incomingSequence_, rawInput_.Data(), plain, total)) {
      return Step::kInvalid;
    }
  } else {
    if (!incomingMac_->Verify(incomingSequence_, rawInput_.Data(), total,
                              rawInput_.Data() + total)) {
      return Step::kInvalid;
    }
    std::memcpy(plain, rawInput_.Data(), kPacketLengthField);
    if (!incomingCipher_->Decrypt(plain + kPacketLengthField,
                                  rawInput_.Data() + kPacketLengthField, length)) {
      return Step::kInvalid;
    }
  }
  rawInput_.Skip(total + macLength);
  ++incomingSequence_;
  return Step::kPacket;
}

SshPacketCodec::Step SshPacketCodec::CheckPadding() {
  // RFC 4253 §6: at least four bytes of padding, and a payload of at least the message
  // number between header and padding.
  const uint32_t padding = incoming_.Data()[kPacketLengthField];
  if (padding < kMinPadding || padding + kHeaderLength >= incoming_.Length()) {
    return Step::kInvalid;
  }
  incoming_.Skip(kHeaderLength);
  incoming_.DropTail(padding);
  if (incomingEncrypted_ && incomingCompression_ && !Inflate()) return Step::kInvalid;
  return Step::kPacket;
}

void SshPacketCodec::SetPendingOutgoingCipher(std::unique_ptr<SshCipher> cipher) {
  pendingOutgoingCipher_ = std::move(cipher);
  outgoingArmed_ = true;
}

void SshPacketCodec::SetPendingIncomingCipher(std::unique_ptr<SshCipher> cipher) {
  pendingIncomingCipher_ = std::move(cipher);
  incomingArmed_ = true;
}

void SshPacketCodec::SetPendingOutgoingMac(std::unique_ptr<SshMac> mac) {
  pendingOutgoingMac_ = std::move(mac);
  outgoingArmed_ = true;
}

void SshPacketCodec::SetPendingIncomingMac(std::unique_ptr<SshMac> mac) {
  pendingIncomingMac_ = std::move(mac);
  incomingArmed_ = true;
}

void SshPacketCodec::SetPendingOutgoingCompression(bool on) {
  pendingOutgoingCompression_ = on;
  outgoingArmed_ = true;
}

void SshPacketCodec::SetPendingIncomingCompression(bool on) {
  pendingIncomingCompression_ = on;
  incomingArmed_ = true;
}

void SshPacketCodec::ActivateNewKeys(int compressionLevel) {
  const bool both = !outgoingArmed_ && !incomingArmed_;
  if (both || outgoingArmed_) ActivateOutgoingKeys(compressionLevel);
  if (both || incomingArmed_) ActivateIncomingKeys();
}

void SshPacketCodec::ActivateOutgoingKeys(int compressionLevel) {
  outgoingEncrypted_ = true;
  // An empty slot falls back to the plaintext objects rather than to nothing.
  outgoingCipher_ =
      pendingOutgoingCipher_ ? std::move(pendingOutgoingCipher_) : CreateCipher("none");
  outgoingMac_ = pendingOutgoingMac_ ? std::move(pendingOutgoingMac_) : CreateMac("none");
  // zlib@openssh.com waits for the end of authentication; after it, it starts at once.
  outgoingWaitsForAuth_ = pendingOutgoingCompression_ && pendingOutgoingDelayed_ && !authenticated_;
  outgoingCompression_ = pendingOutgoingCompression_ && !outgoingWaitsForAuth_;
  pendingOutgoingCompression_ = false;
  pendingOutgoingDelayed_ = false;
  outgoingArmed_ = false;
  deflateLevel_ = compressionLevel;
  if (strictKex_) outgoingSequence_ = 0;
  // RFC 4253 §6.2: the compression context starts afresh with every key exchange.
  StartDeflate();
}

void SshPacketCodec::ActivateIncomingKeys() {
  incomingEncrypted_ = true;
  incomingCipher_ =
      pendingIncomingCipher_ ? std::move(pendingIncomingCipher_) : CreateCipher("none");
  incomingMac_ = pendingIncomingMac_ ? std::move(pendingIncomingMac_) : CreateMac("none");
  incomingWaitsForAuth_ = pendingIncomingCompression_ && pendingIncomingDelayed_ && !authenticated_;
  incomingCompression_ = pendingIncomingCompression_ && !incomingWaitsForAuth_;
  pendingIncomingCompression_ = false;
  pendingIncomingDelayed_ = false;
  incomingArmed_ = false;
  if (strictKex_) incomingSequence_ = 0;
  EndInflate();
  inflateReady_ = inflateInit(&inflateStream_) == Z_OK;
}

void SshPacketCodec::SetPendingDelayedCompression(bool outgoing, bool incoming) {
  pendingOutgoingDelayed_ = outgoing;
  pendingIncomingDelayed_ = incoming;
}

void SshPacketCodec::Authenticated() {
  if (authenticated_) return;
  authenticated_ = true;
  if (outgoingWaitsForAuth_) {
    outgoingWaitsForAuth_ = false;
    outgoingCompression_ = true;
    StartDeflate();
  }
  if (incomingWaitsForAuth_) {
    incomingWaitsForAuth_ = false;
    incomingCompression_ = true;
    EndInflate();
    inflateReady_ = inflateInit(&inflateStream_) == Z_OK;
  }
}

void SshPacketCodec::StartDeflate() {
  EndDeflate();
  if (outgoingCompression_ && deflateLevel_ >= kLowestDeflateLevel &&
      deflateLevel_ <= kHighestDeflateLevel) {
    deflateReady_ = deflateInit(&deflateStream_, deflateLevel_) == Z_OK;
  }
}

void SshPacketCodec::EndDeflate() {
  if (deflateReady_) deflateEnd(&deflateStream_);
  deflateStream_ = z_stream{};
  deflateReady_ = false;
}

void SshPacketCodec::EndInflate() {
  if (inflateReady_) inflateEnd(&inflateStream_);
  inflateStream_ = z_stream{};
  inflateReady_ = false;
}

// Replaces everything after the 5 header bytes with its deflated form. Partial flush ends
// each packet's output on a byte boundary while the stream's history runs on.
bool SshPacketCodec::Deflate() {
  scratch_.Reset();
  deflateStream_.next_in = outgoing_.MutableData() + kHeaderLength;
  deflateStream_.avail_in = outgoing_.Length() - kHeaderLength;
  for (;;) {
    uint8_t* out = scratch_.Reserve(kCompressionStep);
    if (out == nullptr) return false;
    deflateStream_.next_out = out;
    deflateStream_.avail_out = kCompressionStep;
    int result = deflate(&deflateStream_, Z_PARTIAL_FLUSH);
    const uint32_t left = deflateStream_.avail_out;
    scratch_.DropTail(left);
    // Z_BUF_ERROR: the previous step had filled its area exactly and nothing was left.
    if (result == Z_BUF_ERROR) break;
    if (result != Z_OK) return false;
    if (left != 0) break;  // the flush is complete once output space is left over
  }
  outgoing_.DropTail(outgoing_.Length() - kHeaderLength);
  outgoing_.Append(scratch_.Data(), scratch_.Length());
  return outgoing_.Length() == kHeaderLength + scratch_.Length();
}

// Replaces the payload with its inflated form. Each packet was flushed by the sender, so
// inflate takes all of it; it ends with Z_BUF_ERROR once no further progress is possible.
bool SshPacketCodec::Inflate() {
  if (!inflateReady_) return false;
  scratch_.Reset();
  inflateStream_.next_in = incoming_.MutableData();
  inflateStream_.avail_in = incoming_.Length();
  for (;;) {
    uint8_t* out = scratch_.Reserve(kCompressionStep);
    if (out == nullptr) return false;
    inflateStream_.next_out = out;
    inflateStream_.avail_out = kCompressionStep;
    int result = inflate(&inflateStream_, Z_PARTIAL_FLUSH);
    scratch_.DropTail(inflateStream_.avail_out);
    if (result == Z_BUF_ERROR || result == Z_STREAM_END) break;
    // A damaged stream cannot be resynchronised: every later packet would be garbage too.
    if (result != Z_OK) return false;
    if (scratch_.Length() > kMaxInflatedPayload) return false;
  }
  if (scratch_.Length() == 0 || scratch_.Length() > kMaxInflatedPayload) return false;
  incoming_.Reset();
  incoming_.Append(scratch_.Data(), scratch_.Length());
  return true;
}

}  // namespace bvk
