// SshSession: the SSH-2 client connection on top of WinSocket. On every readable notification
// its dispatcher feeds the received bytes to the identification exchange and then to the packet
// codec, takes out each whole message and hands it to one small handler: the key exchange,
// user authentication or the session channel, which do no I/O of their own and answer through
// the Host interfaces this class implements. The writable notification flushes what the
// socket did not take.
//
// The session reports to its component through the component's named routines (connection
// result, connection closed, channel writable, completion, timer expiry, the SFTP reply
// dispatch and the events) and never outlives it: the component owns and destroys it. A
// routine that ends the connection destroys this object, and so may any host code that runs
// inside an event; every handler therefore returns at once, without touching a member, once
// the session's liveness token says it is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/win_socket.h"
#include "ssh/byte_buffer.h"
#include "ssh/handler_result.h"
#include "ssh/key_exchange.h"
#include "ssh/packet_codec.h"
#include "ssh/session_channel.h"
#include "ssh/user_auth.h"
#include "ssh/version_exchange.h"

namespace bvk {

class SftpComponent;

class SshSession : public WinSocket,
                   private KeyExchange::Host,
                   private UserAuth::Host,
                   private SessionChannel::Host,
                   private RawSender {
 public:
  // Bytes taken from the socket per readable notification once the packet stream runs.
  static constexpr int kReceiveChunk = 32768;
  // Raw output offered to the socket per send call.
  static constexpr uint32_t kSendChunk = 32768;
  // RFC 4253 §11.1: code = kDisconnectBase + reason.
  static constexpr int kDisconnectBase = 33000;

  explicit SshSession(SftpComponent& component);
  ~SshSession() override;

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnConnect(int error) override;
  void OnClose(int error) override;
  void OnTimer(UINT_PTR timer) override;
  // Reads from the socket; the identification exchange and the dispatcher receive through it.
  virtual int Receive(void* buffer, int length, int flags);

  // The SFTP packet layer hands each finished packet here; it is queued and flushed at once.
  // False (nothing queued) when the queue cannot hold it.
  bool QueueOutput(const void* bytes, uint32_t length);
  // Passes the plain output queue to the channel as far as it is open, then restarts the
  // inactivity timer.
  void FlushOutput();

  // (Re)starts the inactivity timer with the component's Timeout.
  void RestartInactivityTimer();

  int ChannelState() const { return channel_.ChannelState(); }
  // The channel's flow-control figures, for the SFTP layer's block sizes.
  const SessionChannel& Channel() const { return channel_; }
  uint32_t CompatibilityFlagsValue() const { return compatibilityFlags_; }
  // The codec, once the identification exchange has created it; null before.
  const SshPacketCodec* Codec() const { return codec_.get(); }
  // Messages held back while a key re-exchange is under way, in bytes.
  uint32_t HeldOutput() const { return heldPayloads_.Length(); }
  // How many key exchanges have completed on this connection.
  int CompletedKeyExchanges() const { return completedKeyExchanges_; }
  // Messages that waited for a re-exchange's NEWKEYS, over the whole connection.
  uint64_t HeldMessages() const { return heldMessages_; }
  // Complete SFTP packets handed to the reply dispatch (the VERSION reply is not).
  uint64_t SftpRepliesDispatched() const { return sftpRepliesDispatched_; }

 protected:
  SftpComponent& component_;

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
  // Ends the attempt with `code` through the component's connection-failure path.
  void Fail(int code);
  // Still here, with the socket open: a host that called Disconnect inside an event closed it.
  // Static, so that asking touches nothing of a session that is gone.
  static bool Survived(const SshSession* self, const Token& alive) {
    return *alive && self->Socket() != INVALID_SOCKET;
  }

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
  bool HostFingerprint(const std::string& fingerprint, bool& accept) override;
  HandlerResult HostKeyVerified(std::string_view blob) override;
  bool CryptoInformation(const struct CryptoInformation& information, bool& accept) override;
  void NewKeysSent(NewKeys keys) override;
  HandlerResult NewKeysReceived(bool firstExchange) override;
  std::string_view SessionIdentifier() const override;
  uint32_t CompatibilityFlags() const override { return compatibilityFlags_; }
  bool LoginChallenge(std::string_view prompt, std::string& response) override;
  bool SftpEstablished() override;
  bool DispatchSftpReply(SftpReply& reply) override;
  void ChannelClosedByServer() override;
  // RawSender: the socket.
  int SendRaw(const uint8_t* bytes, uint32_t length) override;

  Token alive_ = std::make_shared<bool>(true);

  // Transport.
  bool connectHandled_ = false;
  bool receivedOnce_ = false;
  bool writable_ = false;
  bool identificationDone_ = false;
  // The server's DISCONNECT has been handled and the teardown asked for: nothing more is read
  // or dispatched.
  bool closing_ = false;
  bool encodeFailed_ = false;
  int openBatches_ = 0;
  // Encoded output that waits for the next message sent or the end of the message handled.
  bool flushDue_ = false;
  uint32_t compatibilityFlags_ = 0;
  VersionExchange version_;
  std::unique_ptr<SshPacketCodec> codec_;
  std::unique_ptr<KeyExchange> kex_;
  int completedKeyExchanges_ = 0;
  // Messages other than transport ones that were due while the client's KEXINIT of a
  // re-exchange was out and its NEWKEYS not yet: each as uint32 length and payload.
  ByteBuffer heldPayloads_;
  uint64_t heldMessages_ = 0;
  uint64_t sftpRepliesDispatched_ = 0;

  // Authentication and the channel.
  std::unique_ptr<UserAuth> auth_;
  SessionChannel channel_;
  ByteBuffer plainOutput_;  // finished SFTP packets not yet passed to the channel
};

}  // namespace bvk
