// SshSession: the SSH-2 client connection over a byte transport (a socket, a proxy's tunnel on
// one, or any other stream; base/byte_transport.h), which it owns once it is attached. On
// every readable notification its dispatcher feeds the received bytes to the identification
// exchange and then to the packet codec, takes out each whole message and hands it to one
// small handler: the key exchange, user authentication or the session channel, which do no I/O
// of their own and answer through the Host interfaces this class implements. The writable
// notification flushes what the transport did not take.
//
// The session reports to its owner through the Owner interface below (connection result,
// connection closed, channel writable, completion, timer expiry and the events); the bytes the
// channel carries go to its ChannelReader. It never outlives the owner: the owner destroys it.
// It takes its settings as a value when it is made; the inactivity timer is the owner's,
// restarted whenever traffic moves. A
// routine that ends the connection destroys this object, and so may any host code that runs
// inside an event; every handler therefore returns at once, without touching a member, once
// the session's liveness token says it is gone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/byte_channel.h"
#include "base/byte_transport.h"
#include "ssh/handler_result.h"
#include "ssh/keepalive.h"
#include "ssh/key_exchange.h"
#include "ssh/packet_codec.h"
#include "ssh/session_channel.h"
#include "ssh/user_auth.h"
#include "ssh/version_exchange.h"

namespace bvk {

// What the owner hands the session when it is made: what authentication sends, the cipher
// choice, the compression level asked for and the effective buffer size.
struct SessionSettings {
  AuthSettings auth;
  int encryption = encAny;
  int compression = 0;
  uint32_t bufferSize = 0;               // 0: the default
  uint32_t localWindow = 0;              // the channel's receive window; 0: 2 × the buffer size
  int algorithmPolicy = kPolicyDefault;  // AlgorithmPolicyEnum
  ExactLists exactLists;                 // CipherList, MacList, KexList, HostKeyList
  int keepAliveInterval = 0;             // seconds between keepalive probes; 0: none
  int keepAliveCountMax = 3;             // probes without an answer before the end
};

// What the session counts over the whole connection, for tests and diagnostics.
struct SessionStats {
  int completedKeyExchanges = 0;
  // Messages that waited for a re-exchange's NEWKEYS.
  uint64_t heldMessages = 0;
  // Messages of each number handed to the codec, and taken from it.
  std::array<uint64_t, 256> messagesSent{};
  std::array<uint64_t, 256> messagesReceived{};
  // The most data one CHANNEL_DATA has carried.
  uint32_t largestChannelData = 0;
};

// What a finished key exchange settled on, as the owner reports it.
struct KeyExchangeSummary {
  std::string kex;
  std::string hostKeyAlgorithm;
  std::string hostKeySha256;                         // "SHA256:..." as ssh-keygen -l prints it
  std::string macClientToServer, macServerToClient;  // "<implicit>" with an AEAD cipher
  std::string compressionClientToServer, compressionServerToClient;  // "none", "zlib", ...
};

class SshSession : private ByteTransport::Events,
                   private KeyExchange::Host,
                   private UserAuth::Host,
                   private SessionChannel::Host,
                   private RawSender,
                   public ByteChannel {
 public:
  // Bytes taken from the transport per readable notification once the packet stream runs: a
  // small first step, grown while each receive fills the room offered (a bulk transfer), so
  // a fast stream costs few receive calls and a quiet session keeps a small input buffer.
  static constexpr int kReceiveChunk = 32768;
  static constexpr int kLargeReceiveChunk = 128 * 1024;
  // Raw output offered to the transport per send call.
  static constexpr uint32_t kSendChunk = 256 * 1024;
  // RFC 4253 §11.1: code = kDisconnectBase + reason.
  static constexpr int kDisconnectBase = 33000;

  // What the session asks of the object that owns it. Each call that may run host code returns
  // the survived flag: false when the owner released itself, and with it this session, inside.
  class Owner {
   public:
    virtual ~Owner() = default;
    // The connection is ready for SFTP work (code 0), or the attempt failed with `code`; a
    // failure destroys the session.
    virtual bool ConnectionResult(int code) = 0;
    // The transport closed: 0 for an orderly close, else its error. Destroys the session.
    virtual bool ConnectionClosed(int code) = 0;
    // The transport took all queued output after the channel opened.
    virtual void ChannelWritable() = 0;
    // The server's DISCONNECT ends the SFTP operation under way with `code`.
    virtual bool EndOperation(int code) = 0;
    // A tick of the inactivity timer; may destroy the session.
    virtual bool TimerExpired() = 0;
    // Traffic moved: the inactivity timer starts again with the owner's time-out.
    virtual void RestartInactivityTimer() = 0;
    // The server's host-key blob as it arrives, before HostFingerprint.
    virtual void HostKeyOffered(std::string_view /*blob*/) {}
    // The HostFingerprint and CryptoInformation events: `accept` holds the host's answer.
    virtual bool HostFingerprint(std::string_view fingerprint, bool& accept) = 0;
    // The host key, its signature checked, against the owner's known keys: 0 or the error
    // that ends the attempt.
    virtual int CheckKnownHost(std::string_view /*blob*/) { return 0; }
    virtual bool CryptoInformation(const struct CryptoInformation& information, bool& accept) = 0;
    // The LoginChallenge event: `response` holds the default answer, which the host may replace.
    virtual bool LoginChallenge(std::string_view prompt, std::string& response) = 0;
    // The server's identification line, once accepted.
    virtual void RemoteIdentification(std::string_view line) = 0;
    // The negotiation turned compression off: the server does not offer it.
    virtual void NegotiatedCompression(int level) = 0;
    // The server's host key has arrived (before the HostFingerprint event): the negotiated
    // host-key algorithm and the key's SHA-256 fingerprint.
    virtual void HostKeyKnown(std::string_view /*algorithm*/,
                              std::string_view /*sha256Fingerprint*/) {}
    // A key exchange has ended (the server's NEWKEYS handled).
    virtual void KeyExchangeSettled(const KeyExchangeSummary& /*summary*/) {}
    // The attempt is about to fail with 30011 because a slot had no name in common: why, in
    // words ("no common cipher; server offers ..."), before ConnectionResult.
    virtual void FailureDescription(std::string_view /*text*/) {}
    // Right before LoginChallenge: which method asks, and how.
    virtual void LoginChallengeContext(const ChallengeContext& /*context*/) {}
    // The attempt is about to fail in authentication: what went wrong on the way (an agent
    // that did not answer ...), before ConnectionResult.
    virtual void AuthenticationNotes(std::string_view /*notes*/) {}
    // Calls KeepAliveTick every `seconds` from now on; 0 stops it.
    virtual void KeepAliveTimer(int /*seconds*/) {}
    // The description of the server's DISCONNECT, as it sent it.
    virtual void DisconnectReceived(std::string_view /*description*/) {}
  };

  SshSession(Owner& owner, SessionSettings settings);
  ~SshSession() override;

  // Takes the transport the connection runs over; its notifications come here from now on.
  // `streamOpen`: the stream is up already (a proxy's tunnel has just opened), so the session
  // starts at once as if it had been told Connected and Writable; may destroy the session.
  void Attach(std::unique_ptr<ByteTransport> transport, bool streamOpen);
  // The transport, once attached; null before.
  ByteTransport* Transport() const { return transport_.get(); }

  // The SFTP packet layer hands each finished packet here; it is queued and flushed at once.
  // False (nothing queued) when the queue cannot hold it.
  bool QueueOutput(const void* bytes, uint32_t length);
  // Passes the plain output queue to the channel as far as it is open, then restarts the
  // inactivity timer.
  void FlushOutput();

  // ByteChannel: the subsystem's bytes and the channel figures that size its blocks.
  bool Write(const void* bytes, uint32_t length) override { return QueueOutput(bytes, length); }
  bool RemoteWindowOpen() const override { return channel_.RemoteWindowOpen(); }
  uint64_t UnsentBytes() const override;
  void ReleaseIdleBuffers() override;
  uint32_t RemoteMaxPacket() const override { return channel_.RemoteMaxPacket(); }
  uint32_t LocalMaxPacket() const override { return channel_.LocalMaxPacket(); }
  bool LenientStatus() const override { return (compatibilityFlags_ & compatLenientStatus) != 0; }
  std::string_view ServerIdentification() const override {
    return version_.serverIdentification();
  }
  // Who reads what the channel carries; set before the channel opens, or null.
  void SetChannelReader(ChannelReader* reader) { reader_ = reader; }

  // (Re)starts the owner's inactivity timer.
  void RestartInactivityTimer() { owner_.RestartInactivityTimer(); }
  // A tick of the keepalive timer (Owner::KeepAliveTimer): a probe, or the end of a connection
  // that stopped answering, which destroys the session.
  void KeepAliveTick();

  int ChannelState() const { return channel_.ChannelState(); }
  // The channel's flow-control figures, for the SFTP layer's block sizes.
  const SessionChannel& Channel() const { return channel_; }
  // The codec, once the identification exchange has created it; null before.
  const SshPacketCodec* Codec() const { return codec_.get(); }
  // Sends DISCONNECT (reason 11) ahead of a close the host asked for, once the versions are
  // exchanged, so that the server sees an orderly end rather than a lost connection.
  void SendDisconnect();
  // The log-in has finished and SFTP is ready.
  bool Established() const { return established_; }
  // Messages held back while a key re-exchange is under way, in bytes.
  uint32_t HeldOutput() const { return heldPayloads_.Length(); }
  const SessionStats& Stats() const { return stats_; }
  // The server's server-sig-algs from its EXT_INFO (RFC 8308 §3.1), a comma-separated
  // name-list; empty when none came.
  const std::string& ServerSignatureAlgorithms() const override { return serverSigAlgs_; }

 private:
  using Token = std::shared_ptr<bool>;

  // The dispatcher's steps. ReceiveAndDispatch is true when the socket gave bytes.
  bool ReceiveAndDispatch(const Token& alive);
  // True once the server's line is accepted; `received` tells whether bytes came.
  bool ExchangeVersions(bool& received);
  void StartPacketStream();
  // Handles every whole message the codec holds; false when the session is gone.
  bool DispatchMessages(const Token& alive);
  HandlerResult HandleMessage(uint8_t number);
  HandlerResult HandleDisconnect(ByteBuffer& message);
  HandlerResult HandleKexInit(ByteBuffer& message);
  HandlerResult HandleUserAuthSuccess(ByteBuffer& message);
  // Strict key exchange (transport_extensions.cpp): checks that the server's KEXINIT came
  // first and arms the codec.
  bool KexInitCameFirst(std::string_view payload) const;
  // Creates the codec with the client's identification line as its first output.
  void SendIdentificationOnce();
  HandlerResult BeginStrictKex();
  HandlerResult HandleExtInfo(ByteBuffer& message);
  // What the finished exchange settled on, for the owner's IbvkSFTPCom2 results.
  void RecordNegotiatedNames();
  // Ends the attempt with `code` through the owner's connection-failure path.
  void Fail(int code);
  // Still here, with the transport open: a host that called Disconnect inside an event closed
  // it. Static, so that asking touches nothing of a session that is gone.
  static bool Survived(const SshSession* self, const Token& alive) {
    return *alive && self->TransportOpen();
  }
  bool TransportOpen() const { return transport_ != nullptr && transport_->Open(); }
  // Reads from the transport; the identification exchange and the dispatcher receive through
  // it.
  int Receive(void* buffer, int length);

  // ByteTransport::Events.
  void TransportConnected(int error) override;
  void TransportReadable(int error) override;
  void TransportWritable(int error) override;
  void TransportClosed(int error) override;

  // Output.
  // Packets encoded while a batch is open reach the socket together, in full chunks, when the
  // outermost batch closes. Opened only around code that runs no host callback.
  class OutputBatch {
   public:
    explicit OutputBatch(SshSession& session) : session_(session) { ++session_.openBatches_; }
    ~OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

   private:
    SshSession& session_;
  };
  bool HoldingTraffic() const;
  bool ChannelCarries() const;
  void EncodeAndSend(std::string_view head, std::string_view body = {});
  void FlushRawOutput();
  void ReleaseHeldPayloads();

  // KeyExchange::Host, UserAuth::Host and SessionChannel::Host.
  void SendPayload(const ByteBuffer& payload) override;
  void SendSplitPayload(std::string_view head, std::string_view body) override;
  void SendPayloadSoon(const ByteBuffer& payload) override;
  void HostKeyOffered(std::string_view blob) override;
  void HostKeyReceived(const std::string& algorithm, const std::string& sha256) override;
  bool HostFingerprint(const std::string& fingerprint, bool& accept) override;
  HandlerResult HostKeyVerified(std::string_view blob) override;
  bool CryptoInformation(const struct CryptoInformation& information, bool& accept) override;
  void NewKeysSent(NewKeys keys) override;
  HandlerResult NewKeysReceived(bool firstExchange) override;
  std::string_view SessionIdentifier() const override;
  uint32_t CompatibilityFlags() const override { return compatibilityFlags_; }
  bool LoginChallenge(std::string_view prompt, std::string& response) override;
  void LoginChallengeContext(const ChallengeContext& context) override {
    owner_.LoginChallengeContext(context);
  }
  void SubsystemStarted() override;
  HandlerResult ChannelData(std::string_view data) override;
  bool SubsystemReady() override;
  void ChannelClosedByServer() override;
  // RawSender: the transport.
  int SendRaw(const uint8_t* bytes, uint32_t length) override;

  Owner& owner_;
  // Until authentication takes them at the identification exchange.
  SessionSettings settings_;
  Token alive_ = std::make_shared<bool>(true);

  // Transport.
  std::unique_ptr<ByteTransport> transport_;
  bool connectHandled_ = false;
  bool receivedOnce_ = false;
  int receiveChunk_ = kReceiveChunk;  // room offered to the next receive
  bool writable_ = false;
  bool identificationDone_ = false;
  // The server's DISCONNECT has been handled and the teardown asked for: nothing more is read
  // or dispatched.
  bool closing_ = false;
  bool established_ = false;  // the log-in finished: SFTP is ready
  bool encodeFailed_ = false;
  int openBatches_ = 0;
  // Encoded output that waits for the next message sent or the end of the message handled.
  bool flushDue_ = false;
  uint32_t compatibilityFlags_ = 0;
  VersionExchange version_;
  std::unique_ptr<SshPacketCodec> codec_;
  std::unique_ptr<KeyExchange> kex_;
  // Messages other than transport ones that were due while the client's KEXINIT of a
  // re-exchange was out and its NEWKEYS not yet: each as uint32 length and payload.
  ByteBuffer heldPayloads_;
  SessionStats stats_;
  std::string serverSigAlgs_;
  KeepAlive keepAlive_;

  // Authentication and the channel.
  std::unique_ptr<UserAuth> auth_;
  SessionChannel channel_;
  ChannelReader* reader_ = nullptr;
  ByteBuffer plainOutput_;  // finished SFTP packets not yet passed to the channel
};

}  // namespace bvk
