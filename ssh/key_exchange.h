// The client side of the key exchange (RFC 4253 §7 and §8), without I/O. The session hands it
// the payloads of KEXINIT, the method's messages (30 to 49) and NEWKEYS; it answers through its
// Host with the payloads to send, the host-key and crypto-information questions for the host,
// and the keyed cipher and MAC objects of both directions. The method itself (Diffie-Hellman,
// group exchange, ECDH, X25519) is a KexMethod (kex_methods.h).
//
// One object serves the whole connection: every KEXINIT from the server starts a new exchange,
// while the session identifier stays that of the first.
//
// How a session glues it to the codec:
//   KeyExchange kex(host, std::string(kClientIdentification), version.serverIdentification(),
//                   version.compatibilityFlags());
//   message 20 -> kex.HandleServerKexInit(codec.Rest(), Encryption, Compression)
//   messages 30..49 -> kex.HandleKexMessage(number, codec.Rest());
//   message 21 -> kex.HandleNewKeys(...)
//   Host::SendPayload   -> BeginPacket(payload[0]), the rest appended, SendPacket
//   Host::NewKeysSent   -> the codec's pending slots, then ActivateOutgoingKeys(Compression)
//   Host::NewKeysReceived -> ActivateIncomingKeys; on the first exchange the service request
// While HoldsOutgoingTraffic() is true the session sends no channel data of its own.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/error_numbers.h"
#include "ssh/cipher_suite.h"
#include "ssh/handler_result.h"
#include "ssh/host_key.h"
#include "ssh/kex_methods.h"
#include "ssh/negotiation.h"
#include "ssh/ssh_messages.h"

namespace bvk {

constexpr uint32_t kSha1Length = 20;
// Legacy servers key hmac-sha1 with 16 bytes in both directions.
constexpr uint32_t kLegacyHmacSha1KeyLength = 16;

// The 1024-bit MODP group of RFC 2409 §6.2 with generator 2, as RFC 4253 §8.1 prescribes.
class DhGroup1 : public DhGroup {
 public:
  static constexpr int kExponentBits = 896;  // private exponents: top bit set

  DhGroup1();
};

// RFC 4253 §7.2: HASH(K || H || letter || session_id), extended by HASH(K || H || K1 || ...)
// until `length` bytes are there. `encodedSecret` is K as the method encodes it (an mpint, or a
// string for the hybrid methods); HASH is the method's.
void DeriveKey(std::string_view encodedSecret, std::string_view exchangeHash,
               std::string_view sessionId, char letter, uint32_t length, uint8_t* out,
               const char* hash = "SHA1");

// SHA-1 of the bytes; empty when the library fails.
std::string Sha1(std::string_view bytes);

// What the CryptoInformation event carries.
struct CryptoInformation {
  std::string protocol;    // "SSH2"
  std::string remoteName;  // the server's identification line
  std::string scCipher;    // server to client
  std::string csCipher;    // client to server
  std::string keys;        // host-key algorithm ("ssh-rsa", "rsa-sha2-512", ...)
};

// The keyed objects of both directions and the compression flags, for the codec's pending
// slots.
struct NewKeys {
  std::unique_ptr<SshCipher> cipherOut, cipherIn;
  std::unique_ptr<SshMac> macOut, macIn;
  bool compressOut = false;
  bool compressIn = false;
  // zlib@openssh.com: the direction's compression waits for the end of authentication.
  bool delayedOut = false;
  bool delayedIn = false;
};

class KeyExchange {
 public:
  // Handlers answer with a HandlerResult: go on, stop at once because the component went away
  // in an event, or the error code with which the attempt ends.
  static constexpr HandlerResult kContinue = kHandlerContinue;
  static constexpr HandlerResult kStop = kHandlerStop;

  class Host {
   public:
    virtual ~Host() = default;
    // Sends one message; `payload` starts with the message number.
    virtual void SendPayload(const ByteBuffer& payload) = 0;
    // The server's host-key blob, before HostFingerprint is raised for it.
    virtual void HostKeyOffered(std::string_view /*blob*/) {}
    // The server's host key has arrived: its algorithm and SHA-256 fingerprint, known to the
    // host before the HostFingerprint event.
    virtual void HostKeyReceived(const std::string& /*algorithm*/,
                                 const std::string& /*sha256Fingerprint*/) {}
    // The HostFingerprint event; `accept` starts true. False when the component is gone.
    virtual bool HostFingerprint(const std::string& fingerprint, bool& accept) = 0;
    // The host key has proved itself with its signature: the host's list of known keys may
    // still refuse it (an error code) or take it.
    virtual HandlerResult HostKeyVerified(std::string_view /*blob*/) { return kHandlerContinue; }
    // The CryptoInformation event (first exchange only); like HostFingerprint.
    virtual bool CryptoInformation(const CryptoInformation& information, bool& accept) = 0;
    // The client's NEWKEYS has been sent: RFC 4253 §7.3, everything the client sends from now
    // on uses these keys; what it receives does once the server's NEWKEYS has arrived.
    virtual void NewKeysSent(NewKeys keys) = 0;
    // The server's NEWKEYS has been handled (and, on the first exchange, CryptoInformation
    // accepted): the incoming direction switches now.
    virtual HandlerResult NewKeysReceived(bool firstExchange) = 0;
  };

  // The identification lines without their line ends (V_C, V_S) and the server's
  // compatibility flags.
  KeyExchange(Host& host, std::string clientIdentification, std::string serverIdentification,
              uint32_t compatibilityFlags);
  ~KeyExchange();
  KeyExchange(const KeyExchange&) = delete;
  KeyExchange& operator=(const KeyExchange&) = delete;

  // Message 20: choose the algorithms, answer with the client's KEXINIT and send the method's
  // first message. `compression` is the Compression property, set to 0 when the server lacks
  // zlib; `policy` the AlgorithmPolicy; `exact` the host's own lists, which replace the policy's
  // where they are not empty.
  HandlerResult HandleServerKexInit(std::string_view payload, int encryption, int& compression,
                                    int policy = kPolicyDefault,
                                    const ExactLists& exact = ExactLists());
  // Messages 30 to 49: the method's messages, the reply with the host key among them.
  HandlerResult HandleKexMessage(uint8_t number, std::string_view payload);
  // Message 31 (KEXDH_REPLY, KEX_ECDH_REPLY or GEX_GROUP).
  HandlerResult HandleKexDhReply(std::string_view payload) {
    return HandleKexMessage(SSH_MSG_KEXDH_REPLY, payload);
  }
  // Message 21.
  HandlerResult HandleNewKeys(std::string_view payload);

  // Between the client's KEXINIT and its NEWKEYS only transport messages may be sent
  // (RFC 4253 §7.1); the session holds other traffic back while this is true.
  bool HoldsOutgoingTraffic() const { return phase_ == Phase::kAwaitingReply; }
  bool InProgress() const { return phase_ != Phase::kIdle; }
  // H of the first exchange; empty before its reply has been verified.
  const std::string& SessionId() const { return sessionId_; }
  // The host-key algorithm of the last verified exchange ("ssh-rsa", "rsa-sha2-512", ...).
  const std::string& HostKeyName() const { return hostKeyName_; }
  // Its SHA-256 fingerprint text ("SHA256:...").
  const std::string& HostKeySha256() const { return hostKeySha256_; }
  // Strict key exchange was agreed in the first exchange: both sides listed their marker.
  bool StrictKex() const { return strictKex_; }
  // Why the last handler failed with kErrorInvalidData when no common algorithm was the
  // reason ("no common cipher; server offers ..."); empty otherwise.
  const std::string& FailureDescription() const { return failure_; }
  const NegotiatedAlgorithms& Negotiated() const { return negotiated_; }
  // H of the last verified exchange.
  const std::string& ExchangeHash() const { return exchangeHash_; }

 private:
  enum class Phase { kIdle, kAwaitingReply, kAwaitingNewKeys };

  HandlerResult StartMethod();
  HandlerResult HandleReply(std::string_view payload);
  HandlerResult AskHostFingerprint(std::string_view hostKeyBlob);
  bool VerifyHostSignature(const HostKey& hostKey, std::string_view signature) const;
  HandlerResult DeriveAndSendNewKeys(std::string_view encodedSecret);
  void EndExchange();

  Host& host_;
  std::string clientIdentification_;
  std::string serverIdentification_;
  uint32_t compatibilityFlags_;

  Phase phase_ = Phase::kIdle;
  bool firstExchangeDone_ = false;
  NegotiatedAlgorithms negotiated_;
  NewKeys pending_;  // created at KEXINIT, keyed at KEXDH_REPLY
  struct CryptoInformation cryptoInformation_;
  ByteBuffer hashInput_;
  std::unique_ptr<KexMethod> method_;
  std::string exchangeHash_;
  std::string sessionId_;
  std::string hostKeyName_;
  std::string hostKeySha256_;
  std::string failure_;
  bool strictKex_ = false;
  // The server sent a guessed first method message with a wrong guess: it is dropped.
  bool dropGuessedPacket_ = false;
};

}  // namespace bvk
