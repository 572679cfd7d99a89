// SshPacketCodec: the binary packet protocol of RFC 4253 §6 in both directions, without I/O.
//
// The session builds each outgoing message in the codec (BeginPacket, Put..., SendPacket or
// EncodePacket), which pads, compresses, authenticates and encrypts it into the raw output
// queue; the session hands that queue to its socket. Received bytes go in with FeedRaw in
// whatever pieces the socket delivers; NextMessage decodes the next whole packet into the
// incoming packet buffer, where the Get... readers take its fields.
//
// Each direction has a current cipher, MAC and compression flag, and a pending set that the
// negotiation creates and the key exchange keys. Activation installs the pending set: both
// directions at once (ActivateNewKeys, at the server's NEWKEYS), or each direction at its own
// RFC 4253 §7.3 moment (ActivateOutgoingKeys right after our NEWKEYS has been encoded,
// ActivateIncomingKeys when the server's NEWKEYS arrives), which keeps traffic correct when
// other packets are sent during a re-exchange.
//
// The codec also hands out the component's cryptographically secure random bytes.
#pragma once

#include <openssl/bn.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "ssh/cipher_suite.h"
#include "ssh/ssh_messages.h"

namespace bvk {

// Where SendPacket and FlushOutput offer the raw output: typically the session's socket.
class RawSender {
 public:
  virtual ~RawSender() = default;
  // Offers `length` bytes; returns how many were taken (0 or negative: none).
  virtual int SendRaw(const uint8_t* bytes, uint32_t length) = 0;
};

class SshPacketCodec {
 public:
  // RFC 4253 §6.1: the packet length field, as accepted from the server.
  static constexpr uint32_t kMinPacketLength = 5;
  static constexpr uint32_t kMaxPacketLength = 262144;
  // RFC 4253 §6: padding is at least four bytes.
  static constexpr uint32_t kMinPadding = 4;
  // Padding unit while no cipher is active (and the smallest one ever used).
  static constexpr uint32_t kPlainBlockSize = 8;
  // Longest payload a compressed packet may inflate to; beyond it the input is invalid.
  static constexpr uint32_t kMaxInflatedPayload = 262144;
  // zlib works in output steps of this size.
  static constexpr uint32_t kCompressionStep = 4096;
  // NextMessage results besides message numbers.
  static constexpr uint8_t kNoMessage = 0;
  static constexpr uint8_t kInvalidInput = 255;

  SshPacketCodec();
  virtual ~SshPacketCodec();
  SshPacketCodec(const SshPacketCodec&) = delete;
  SshPacketCodec& operator=(const SshPacketCodec&) = delete;

  // Building. BeginPacket starts a message; the Put... calls append its fields.
  void BeginPacket(uint8_t messageNumber);
  void PutByte(uint8_t value) { outgoing_.PutByte(value); }
  void PutUint32(uint32_t value) { outgoing_.PutUint32(value); }
  void PutString(const void* bytes, uint32_t n) { outgoing_.PutString(bytes, n); }
  void PutString(std::string_view bytes) { outgoing_.PutString(bytes); }
  void PutText(const char* text) { outgoing_.PutText(text); }
  void PutMpint(const BIGNUM* value) { outgoing_.PutMpint(value); }
  // The message under construction (5 header bytes, message number, fields so far).
  ByteBuffer& OutgoingPacket() { return outgoing_; }

  // Encodes the message into the raw output and starts the next one. False when it cannot
  // be encoded (no message begun, a library failure, a buffer limit); nothing is queued then.
  bool EncodePacket();
  // EncodePacket, then offers the whole raw output to `sender` once and keeps what it does
  // not take. Returns EncodePacket's result.
  bool SendPacket(RawSender& sender);
  // Offers the raw output to `sender` once; returns the bytes it took.
  uint32_t FlushOutput(RawSender& sender);
  // Encoded bytes not yet taken by the socket; the session removes what it sent (Skip).
  ByteBuffer& RawOutput() { return rawOutput_; }

  // Receiving.
  void FeedRaw(const void* bytes, uint32_t n) { rawInput_.Append(bytes, n); }
  // Room for `n` received bytes at the end of the raw input, to receive into directly; null
  // when the input cannot grow by that much. EndReceive keeps the first `used` of them.
  uint8_t* BeginReceive(uint32_t n) {
    reservedInput_ = rawInput_.Reserve(n) != nullptr ? n : 0;
    return reservedInput_ != 0 ? rawInput_.MutableData() + rawInput_.Length() - n : nullptr;
  }
  void EndReceive(uint32_t used) {
    rawInput_.DropTail(reservedInput_ - std::min(used, reservedInput_));
    reservedInput_ = 0;
  }
  // Bytes received and not yet decoded.
  uint32_t PendingInput() const { return rawInput_.Length(); }
  // Gives back the room the raw input and output grew to in a bulk transfer, where they are
  // empty now.
  void ReleaseIdleBuffers() {
    rawInput_.ReleaseStorage(kKeptRoom);
    rawOutput_.ReleaseStorage(kKeptRoom);
  }
  static constexpr uint32_t kKeptRoom = 128 * 1024;
  // Decodes the next packet, consuming IGNORE and DEBUG messages (and packets numbered 0) on
  // the way. Returns its message number (1 to 254) with the payload length after it,
  // kNoMessage when no whole packet has arrived yet, kInvalidInput when the input breaks the
  // protocol; the caller then ends the connection.
  uint8_t NextMessage(uint32_t* payloadLength = nullptr);
  uint8_t GetByte() { return incoming_.GetByte(); }
  uint32_t GetUint32() { return incoming_.GetUint32(); }
  bool GetString(std::string& out) { return incoming_.GetString(out); }
  bool GetStringView(std::string_view& out) { return incoming_.GetStringView(out); }
  uint32_t GetMpint(BIGNUM* value) { return incoming_.GetMpint(value); }
  // The unread remainder of the current payload, not consumed.
  std::string_view Rest() const { return incoming_.View(); }
  ByteBuffer& IncomingPayload() { return incoming_; }

  // Key switching. The pending objects are created by the negotiation, keyed by the key
  // exchange through the accessors, and owned by the codec from here on.
  void SetPendingOutgoingCipher(std::unique_ptr<SshCipher> cipher);
  void SetPendingIncomingCipher(std::unique_ptr<SshCipher> cipher);
  void SetPendingOutgoingMac(std::unique_ptr<SshMac> mac);
  void SetPendingIncomingMac(std::unique_ptr<SshMac> mac);
  void SetPendingOutgoingCompression(bool on);
  void SetPendingIncomingCompression(bool on);
  SshCipher* PendingOutgoingCipher() { return pendingOutgoingCipher_.get(); }
  SshCipher* PendingIncomingCipher() { return pendingIncomingCipher_.get(); }
  SshMac* PendingOutgoingMac() { return pendingOutgoingMac_.get(); }
  SshMac* PendingIncomingMac() { return pendingIncomingMac_.get(); }
  bool PendingOutgoingCompression() const { return pendingOutgoingCompression_; }
  bool PendingIncomingCompression() const { return pendingIncomingCompression_; }

  // Installs the pending set of each direction that has one (both when neither has).
  // `compressionLevel` (1 to 9) is the deflate level for outgoing compression.
  void ActivateNewKeys(int compressionLevel);
  // Installs the pending outgoing cipher, MAC and compression; a fresh deflate stream when
  // compression is on and 1 <= compressionLevel <= 9 (otherwise packets go out uncompressed).
  void ActivateOutgoingKeys(int compressionLevel);
  // Installs the pending incoming cipher, MAC and compression, with a fresh inflate stream.
  void ActivateIncomingKeys();
  // zlib@openssh.com: the pending compression of a direction (set above) starts only once
  // Authenticated() has been called; set before the activation it belongs to.
  void SetPendingDelayedCompression(bool outgoing, bool incoming);
  // The server accepted the user (USERAUTH_SUCCESS handled): delayed compression starts, for
  // the next packet each way, and in every later key exchange at once.
  void Authenticated();
  // Strict key exchange (kex-strict-*-v00@openssh.com): from now on each activation restarts
  // its direction's sequence number at 0.
  void SetStrictKex(bool on) { strictKex_ = on; }
  bool StrictKex() const { return strictKex_; }
  // While set, any message other than KEXINIT, NEWKEYS, the method's own (30 to 49) and
  // DISCONNECT breaks the input, IGNORE and DEBUG included.
  void SetTransportOnly(bool on) { transportOnly_ = on; }
  // Whether the server's keys have been taken into use (the first key exchange has ended).
  bool EncryptionOn() const { return incomingEncrypted_; }
  bool OutgoingEncrypted() const { return outgoingEncrypted_; }

  const SshCipher& OutgoingCipher() const { return *outgoingCipher_; }
  const SshCipher& IncomingCipher() const { return *incomingCipher_; }
  const SshMac& OutgoingMac() const { return *outgoingMac_; }
  const SshMac& IncomingMac() const { return *incomingMac_; }
  bool OutgoingCompression() const { return outgoingCompression_ && deflateReady_; }
  bool IncomingCompression() const { return incomingCompression_; }
  uint32_t OutgoingSequence() const { return outgoingSequence_; }
  uint32_t IncomingSequence() const { return incomingSequence_; }

  // Fills `out` with `n` bytes from the library's secure generator (in the component's own
  // library context). False when the generator fails; `out` must not be used then.
  static bool RandomBytes(uint8_t* out, uint32_t n);

 private:
  enum class Step { kNeedMore, kPacket, kInvalid };

  // Random padding, taken from a pool filled by RandomBytes so that the generator runs once
  // per many packets instead of once per packet; every pool byte is used once.
  bool PaddingBytes(uint8_t* out, uint32_t n);

  static bool KeyExchangeMessage(uint8_t number);
  void StartDeflate();
  Step DecodeOne(uint8_t& messageNumber);
  bool LengthOutside() const;
  static bool LengthAcceptable(uint32_t length, uint32_t blocked, uint32_t block);
  Step DecodeFirstBlock();
  Step FinishPacket();
  Step DecodeLengthOutside();
  Step CheckPadding();
  bool Deflate();
  bool Inflate();
  void EndDeflate();
  void EndInflate();

  ByteBuffer rawInput_;
  ByteBuffer rawOutput_;
  ByteBuffer incoming_;
  ByteBuffer outgoing_;
  ByteBuffer scratch_;
  static constexpr uint32_t kPaddingPoolSize = 4096;
  std::array<uint8_t, kPaddingPoolSize> paddingPool_{};
  uint32_t paddingPoolLeft_ = 0;  // unused bytes at the pool's start
  uint32_t reservedInput_ = 0;    // room BeginReceive added to the raw input

  std::unique_ptr<SshCipher> outgoingCipher_;
  std::unique_ptr<SshCipher> incomingCipher_;
  std::unique_ptr<SshMac> outgoingMac_;
  std::unique_ptr<SshMac> incomingMac_;
  bool outgoingCompression_ = false;
  bool incomingCompression_ = false;
  bool outgoingEncrypted_ = false;
  bool incomingEncrypted_ = false;

  std::unique_ptr<SshCipher> pendingOutgoingCipher_;
  std::unique_ptr<SshCipher> pendingIncomingCipher_;
  std::unique_ptr<SshMac> pendingOutgoingMac_;
  std::unique_ptr<SshMac> pendingIncomingMac_;
  bool pendingOutgoingCompression_ = false;
  bool pendingIncomingCompression_ = false;
  // A direction is armed once something of its pending set was given since its activation.
  bool outgoingArmed_ = false;
  bool incomingArmed_ = false;
  bool pendingOutgoingDelayed_ = false;
  bool pendingIncomingDelayed_ = false;
  bool outgoingWaitsForAuth_ = false;
  bool incomingWaitsForAuth_ = false;
  bool authenticated_ = false;
  bool strictKex_ = false;
  bool transportOnly_ = false;
  int deflateLevel_ = 0;

  z_stream deflateStream_{};
  z_stream inflateStream_{};
  bool deflateReady_ = false;
  bool inflateReady_ = false;

  uint32_t outgoingSequence_ = 0;
  uint32_t incomingSequence_ = 0;
  // Packet length of the packet whose first block is already decrypted; 0 when none.
  uint32_t pendingLength_ = 0;
  // Set by the first invalid input; NextMessage reports kInvalidInput from then on.
  bool broken_ = false;
};

}  // namespace bvk
