// The identification exchange, negotiation and key exchange against real servers (the private
// OpenSSH sshd, the AsyncSSH and paramiko peers), glued to the packet codec over a plain
// loopback socket: the server must accept the client's KEXINIT and public value, its signature
// must verify, and the keys of both directions must agree with its own, which SERVICE_REQUEST
// answered by SERVICE_ACCEPT shows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include "bvkSFTP.h"
#include "ssh/key_exchange.h"
#include "ssh/packet_codec.h"
#include "ssh/version_exchange.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_scripted.h"
#include "tests/support/peer_sshd.h"

namespace bvk {
namespace {

using test::PeerKeyType;

// RunUntil has no case for these numbers, so any of them that arrives ends its loop and is
// returned to the test, which then decides what it means.
constexpr uint8_t SSH_MSG_SERVICE_REQUEST = 5;
constexpr uint8_t SSH_MSG_SERVICE_ACCEPT = 6;
constexpr uint8_t SSH_MSG_USERAUTH_REQUEST = 50;
constexpr uint8_t SSH_MSG_USERAUTH_SUCCESS = 52;
constexpr uint8_t SSH_MSG_GLOBAL_REQUEST = 80;
constexpr uint8_t SSH_MSG_REQUEST_FAILURE = 82;
constexpr uint8_t SSH_MSG_IGNORE = 2;
// Handshake turns this into one deadline for the whole exchange, so a server that trickles bytes
// can't stretch the wait read by read.
constexpr auto kWait = std::chrono::seconds(15);

// A blocking loopback connection whose reads wait at most until a deadline.
class Connection : public RawSender {
 public:
  // A constructor can't return failure, so the outcome goes into connected_ and Handshake checks
  // it. If socket() itself fails, connect() on descriptor -1 fails too and connected_ stays false.
  explicit Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() override { close(fd_); }
  bool connected() const { return connected_; }

  // send() may take only part of the bytes, so the loop continues from where it stopped. On an
  // error the count returned is less than `length`. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a SIGPIPE that would end the test program.
  int SendRaw(const uint8_t* bytes, uint32_t length) override {
    uint32_t sent = 0;
    while (sent < length) {
      ssize_t n = send(fd_, bytes + sent, length - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<uint32_t>(n);
    }
    return static_cast<int>(sent);
  }
  // Up to `capacity` bytes; empty on close, error or deadline.
  std::string Receive(size_t capacity, std::chrono::steady_clock::time_point deadline) {
    // The cast drops fractions, so with 0.4 ms left the count is 0 and the deadline has passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd_, POLLIN, 0};
    // The check for zero or less must come before poll(), which takes a negative timeout as "wait
    // for ever".
    if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) != 1) return {};
    std::string bytes(capacity, '\0');
    ssize_t n = recv(fd_, bytes.data(), capacity, 0);
    // recv() gives 0 when the peer has closed and -1 on error; both become an empty string, which
    // callers treat as the end.
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The session's part, reduced to what the key exchange needs.
class Glue : public KeyExchange::Host {
 public:
  // Both are kept by reference and must outlive this object.
  Glue(SshPacketCodec& codec, Connection& connection) : codec_(codec), connection_(connection) {}

  // The first payload byte is the message number, which BeginPacket takes by itself; the remaining
  // Length() - 1 bytes follow as the body. The payload must not be empty, or that subtraction
  // would wrap.
  void SendPayload(const ByteBuffer& payload) override {
    codec_.BeginPacket(payload.Data()[0]);
    codec_.OutgoingPacket().Append(payload.Data() + 1, payload.Length() - 1);
    EXPECT_TRUE(codec_.SendPacket(connection_));
  }
  // Any host key is accepted here so that the exchange can go on; the tests compare the recorded
  // fingerprint with the peer's own key afterwards. Each call adds an entry, so a second exchange
  // leaves two.
  bool HostFingerprint(const std::string& fingerprint, bool& accept) override {
    fingerprints.push_back(fingerprint);
    accept = true;
    return true;
  }
  // The word `struct` is needed because this method hides the type of the same name inside the
  // class. A later exchange overwrites the stored information.
  bool CryptoInformation(const struct CryptoInformation& information, bool& accept) override {
    crypto = information;
    accept = true;
    return true;
  }
  // Keys for both directions arrive together but take effect at different times. The outgoing ones
  // are activated here, right after the client's NEWKEYS; the incoming ones stay pending until
  // NewKeysReceived, because the server may still send under the old keys until its own NEWKEYS.
  void NewKeysSent(NewKeys keys) override {
    codec_.SetPendingOutgoingCipher(std::move(keys.cipherOut));
    codec_.SetPendingIncomingCipher(std::move(keys.cipherIn));
    codec_.SetPendingOutgoingMac(std::move(keys.macOut));
    codec_.SetPendingIncomingMac(std::move(keys.macIn));
    codec_.SetPendingOutgoingCompression(keys.compressOut);
    codec_.SetPendingIncomingCompression(keys.compressIn);
    codec_.ActivateOutgoingKeys(compressionLevel);
  }
  HandlerResult NewKeysReceived(bool firstExchange) override {
    codec_.ActivateIncomingKeys();
    // Counts finished exchanges, while firstExchanges counts those flagged as the first; after one
    // rekey they must be 2 and 1.
    exchanges += 1;
    firstExchanges += firstExchange ? 1 : 0;
    return KeyExchange::kContinue;
  }

  std::vector<std::string> fingerprints;
  struct CryptoInformation crypto;
  int exchanges = 0;
  int firstExchanges = 0;
  int compressionLevel = 0;

 private:
  SshPacketCodec& codec_;
  Connection& connection_;
};

// A minimal client: it feeds socket bytes to the codec, hands key exchange messages to KeyExchange
// and leaves everything else to the test. Handshake must come first, since exchange() dereferences
// a pointer that is set only there.
class Client {
 public:
  explicit Client(int port) : connection_(port), glue_(codec_, connection_) {}

  // Identification, then messages until the first key exchange has ended.
  bool Handshake(int encryption, int compression = 0) {
    // Both choices are kept because a KEXINIT for a later exchange, handled in RunUntil, needs
    // them again.
    encryption_ = encryption;
    compression_ = compression;
    EXPECT_TRUE(connection_.connected());
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (identification_.status() == VersionExchange::Status::kNeedMore) {
      std::string bytes = connection_.Receive(VersionExchange::kReceiveChunk, deadline);
      if (bytes.empty()) return false;
      identification_.Feed(bytes);
    }
    // A refused version ends here, before the client has sent its own identification line.
    if (identification_.status() != VersionExchange::Status::kAccepted) return false;
    std::string_view line = kClientIdentificationLine;
    connection_.SendRaw(reinterpret_cast<const uint8_t*>(line.data()),
                        static_cast<uint32_t>(line.size()));
    // One read can bring the identification line and the start of the server's first packet
    // together. Those extra bytes must reach the codec before anything newly received, or it would
    // start in the middle of a packet.
    std::string_view early = identification_.PacketBytes();
    codec_.FeedRaw(early.data(), static_cast<uint32_t>(early.size()));
    // This can't be built earlier: it needs the server's identification, which enters the exchange
    // hash, and the compatibility flags drawn from it.
    exchange_ = std::make_unique<KeyExchange>(glue_, std::string(kClientIdentification),
                                              identification_.serverIdentification(),
                                              identification_.compatibilityFlags());
    return RunUntil(SSH_MSG_NEWKEYS, deadline) == SSH_MSG_NEWKEYS;
  }

  // Handles transport messages until `wanted` has been handled (or another message not of
  // the key exchange arrives); returns that message's number, 0 on failure.
  uint8_t RunUntil(uint8_t wanted, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      // The codec is asked before the socket is read, so messages already buffered are handled
      // without waiting. The socket is read only when no complete message is left.
      uint8_t number = codec_.NextMessage();
      if (number == SshPacketCodec::kNoMessage) {
        std::string bytes = connection_.Receive(32768, deadline);
        if (bytes.empty()) return 0;
        codec_.FeedRaw(bytes.data(), static_cast<uint32_t>(bytes.size()));
        continue;
      }
      // A copy for the handlers; the message also stays readable in the codec, which is how
      // ExpectServiceAccept can fetch its string after RunUntil returns.
      std::string payload(codec_.Rest());
      HandlerResult result = KeyExchange::kContinue;
      switch (number) {
        case SSH_MSG_KEXINIT:
          // Negotiation can change compression_: a requested level of 6 becomes 0 when the server
          // offers only "none".
          result = exchange_->HandleServerKexInit(payload, encryption_, compression_);
          // NewKeysSent passes this level to the codec, so it has to be stored before the keys are
          // switched.
          glue_.compressionLevel = compression_;
          // Strict key exchange restarts the sequence numbers at every NEWKEYS.
          codec_.SetStrictKex(exchange_->StrictKex());
          break;
        case SSH_MSG_KEXDH_REPLY:
          result = exchange_->HandleKexDhReply(payload);
          break;
        case SSH_MSG_NEWKEYS:
          result = exchange_->HandleNewKeys(payload);
          break;
        case SSH_MSG_EXT_INFO:  // the server's extensions, of no interest here
          break;
        default:
          // Passing 0 as `wanted` matches none of the handled messages, so the loop then runs
          // until the first message that isn't part of the key exchange.
          return number;
      }
      EXPECT_EQ(result, KeyExchange::kContinue) << "message " << int{number};
      if (result != KeyExchange::kContinue) return 0;
      if (number == wanted) return number;
    }
  }

  // Only for messages made up entirely of strings. Each gets a four-byte length in front, so a
  // 4096-byte string makes a payload of 1 + 4 + 4096 = 4101 bytes. Messages with other fields are
  // built through codec() and sent with SendCurrent.
  void Send(uint8_t number, std::initializer_list<std::string_view> strings) {
    codec_.BeginPacket(number);
    for (auto text : strings) codec_.PutString(text);
    EXPECT_TRUE(codec_.SendPacket(connection_));
  }

  void SendCurrent() { EXPECT_TRUE(codec_.SendPacket(connection_)); }

  SshPacketCodec& codec() { return codec_; }
  Glue& glue() { return glue_; }
  KeyExchange& exchange() { return *exchange_; }
  const VersionExchange& identification() const { return identification_; }
  int compression() const { return compression_; }

  // SERVICE_REQUEST answered by SERVICE_ACCEPT: both directions work on the new keys.
  void ExpectServiceAccept(const std::string& log) {
    Send(SSH_MSG_SERVICE_REQUEST, {"ssh-userauth"});
    ASSERT_EQ(RunUntil(0, std::chrono::steady_clock::now() + kWait), SSH_MSG_SERVICE_ACCEPT) << log;
    std::string service;
    ASSERT_TRUE(codec_.GetString(service));
    EXPECT_EQ(service, "ssh-userauth");
  }

 private:
  // The order of these members matters. glue_ holds references to connection_ and codec_, so they
  // come before it; exchange_ is built with glue_ as its host, so it comes later and is destroyed
  // first.
  Connection connection_;
  SshPacketCodec codec_;
  Glue glue_;
  VersionExchange identification_;
  std::unique_ptr<KeyExchange> exchange_;
  int encryption_ = encAny;
  int compression_ = 0;
};

// The label becomes the test's name. The MAC is the only one the server is set up with, so the
// negotiated name is known in advance.
struct ServerCase {
  const char* label;
  PeerKeyType hostKey;
  const char* mac;
};
using ::bvk::test::PrintTo;

class SshdExchangeTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(SshdExchangeTest, EveryCipherReachesServiceAccept) {
  const ServerCase& c = GetParam();
  test::SshdPeer sshd;
  ASSERT_TRUE(sshd.Start({.hostKeys = {c.hostKey}, .macs = c.mac}));
  struct CipherCase {
    int encryption;
    const char* cipher;
  } ciphers[] = {{enc3DES, "3des-cbc"},
                 {encAES128, "aes128-cbc"},
                 {encAES192, "aes192-cbc"},
                 {encAES256, "aes256-cbc"},
                 {encAny, "aes192-cbc"}};
  // One server takes all five connections, each with a fresh Client and so a full first exchange.
  // The encAny row pins the client's default choice, aes192-cbc.
  for (const auto& cipher : ciphers) {
    SCOPED_TRACE(cipher.cipher);
    Client client(sshd.port());
    ASSERT_TRUE(client.Handshake(cipher.encryption)) << sshd.log();
    EXPECT_TRUE(client.identification().serverIdentification().starts_with("SSH-2.0-OpenSSH_"));
    ASSERT_EQ(client.glue().fingerprints.size(), 1u);
    EXPECT_EQ(client.glue().fingerprints[0], sshd.fingerprint(c.hostKey));
    EXPECT_EQ(client.glue().crypto.csCipher, cipher.cipher);
    EXPECT_EQ(client.glue().crypto.scCipher, cipher.cipher);
    EXPECT_EQ(client.glue().crypto.keys, test::KeyTypeName(c.hostKey));
    EXPECT_EQ(client.glue().crypto.remoteName, client.identification().serverIdentification());
    // Read from the codec, not from the negotiation result, so it shows that the new outgoing keys
    // were really activated.
    EXPECT_EQ(client.codec().OutgoingMac().Name(), c.mac);

    client.ExpectServiceAccept(sshd.log());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SshdExchangeTest,
                         ::testing::Values(ServerCase{"RsaSha1", PeerKeyType::Rsa, "hmac-sha1"},
                                           ServerCase{"RsaMd5", PeerKeyType::Rsa, "hmac-md5"},
                                           ServerCase{"DssSha1", PeerKeyType::Dss, "hmac-sha1"},
                                           ServerCase{"DssMd5", PeerKeyType::Dss, "hmac-md5"}),
                         [](const auto& info) { return std::string(info.param.label); });

// The server starts a second exchange once enough data has passed after authentication;
// traffic keeps working on the new keys and the session identifier stays.
TEST(SshdExchangeTest, ServerStartedSecondExchange) {
  test::SshdPeer sshd;
  // 16K is 16384 bytes, and four of the filler messages below carry 4 × 4101 = 16404, so a few of
  // them are enough to reach the limit.
  ASSERT_TRUE(sshd.Start({.rekeyLimit = "16K"}));
  Client client(sshd.port());
  ASSERT_TRUE(client.Handshake(encAES128)) << sshd.log();
  // The session identifier is the hash of the first exchange. It's saved here to show later that
  // the second exchange produces a new hash but leaves the identifier alone.
  std::string sessionId = client.exchange().SessionId();
  auto deadline = std::chrono::steady_clock::now() + kWait;
  client.Send(SSH_MSG_SERVICE_REQUEST, {"ssh-userauth"});
  ASSERT_EQ(client.RunUntil(0, deadline), SSH_MSG_SERVICE_ACCEPT);
  SshPacketCodec& codec = client.codec();
  codec.BeginPacket(SSH_MSG_USERAUTH_REQUEST);
  codec.PutString(sshd.login());
  codec.PutString("ssh-connection");
  codec.PutString("password");
  // A false boolean: this is an ordinary login, not a password change.
  codec.PutByte(0);
  codec.PutString(sshd.password());
  client.SendCurrent();
  ASSERT_EQ(client.RunUntil(0, deadline), SSH_MSG_USERAUTH_SUCCESS) << sshd.log();

  // IGNORE messages count towards the server's limit. Its KEXINIT is answered while some of
  // them may still be on the way; during the exchange the client sends nothing of its own.
  std::string filler(4096, 'i');
  int sent = 0;
  // Each turn waits at most about 100 ms for messages. A return of 0 is no failure here: an
  // exchange that is only half done keeps its state and continues on the next turn. The cap of 64
  // messages, 262144 filler bytes, is sixteen times the limit.
  while (client.glue().exchanges < 2 && std::chrono::steady_clock::now() < deadline) {
    if (!client.exchange().InProgress() && sent < 64) {
      client.Send(SSH_MSG_IGNORE, {filler});
      ++sent;
    }
    // Other messages (the server's host-key announcement after login) are passed over.
    client.RunUntil(SSH_MSG_NEWKEYS,
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  }
  EXPECT_EQ(client.glue().exchanges, 2);
  EXPECT_EQ(client.glue().firstExchanges, 1);
  EXPECT_EQ(client.glue().fingerprints.size(), 2u);
  EXPECT_EQ(client.exchange().SessionId(), sessionId);
  EXPECT_NE(client.exchange().ExchangeHash(), sessionId);

  // A global request the server does not know is answered with REQUEST_FAILURE.
  codec.BeginPacket(SSH_MSG_GLOBAL_REQUEST);
  codec.PutString("unknown@example.com");
  // The want-reply flag; without it the server would stay silent and the wait below would run out.
  codec.PutByte(1);
  client.SendCurrent();
  EXPECT_EQ(client.RunUntil(0, std::chrono::steady_clock::now() + kWait), SSH_MSG_REQUEST_FAILURE)
      << sshd.log();
}

// What OpenSSH no longer has: blowfish-cbc, cast128-cbc and plain zlib, from AsyncSSH.
TEST(AsyncSshExchangeTest, LegacyCiphersAndZlib) {
  struct Case {
    const char* label;
    PeerKeyType hostKey;
    int encryption;
    const char* cipher;
    const char* mac;
    int compression;
  } cases[] = {
      {"BlowfishRsa", PeerKeyType::Rsa, encBLOWFISH, "blowfish-cbc", "hmac-md5", 0},
      {"CastDss", PeerKeyType::Dss, encCAST128, "cast128-cbc", "hmac-sha1", 0},
      {"ZlibBothWays", PeerKeyType::Rsa, encAES256, "aes256-cbc", "hmac-sha1", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::AsyncSshPeer server;
    // The server offers zlib in every case, so the client's level alone decides: 0 ends in no
    // compression, 6 in zlib both ways.
    ASSERT_TRUE(server.Start({.hostKeys = {c.hostKey},
                              .macs = {c.mac},
                              .compression = {"zlib", "none"},
                              .serverVersion = "SRT_4.2 bvk"}));
    Client client(server.port());
    ASSERT_TRUE(client.Handshake(c.encryption, c.compression)) << server.log();
    EXPECT_EQ(client.identification().serverIdentification(), "SSH-2.0-SRT_4.2 bvk");
    // The flag comes from the server's identification text, which is why this peer is given a
    // particular version string.
    EXPECT_EQ(client.identification().compatibilityFlags(), uint32_t{compatLenientStatus});
    EXPECT_EQ(client.glue().fingerprints.at(0), server.fingerprint(c.hostKey));
    EXPECT_EQ(client.glue().crypto.csCipher, c.cipher);
    EXPECT_EQ(client.glue().crypto.scCipher, c.cipher);
    EXPECT_EQ(client.compression(), c.compression);
    EXPECT_EQ(client.codec().OutgoingCompression(), c.compression != 0);
    EXPECT_EQ(client.codec().IncomingCompression(), c.compression != 0);
    client.ExpectServiceAccept(server.log());
  }
}

TEST(AsyncSshExchangeTest, ServerWithoutZlibTurnsCompressionOff) {
  test::AsyncSshPeer server;
  ASSERT_TRUE(server.Start({.compression = {"none"}}));
  Client client(server.port());
  // Asking for compression is a wish, not a condition: the handshake still succeeds and the level
  // drops to 0.
  ASSERT_TRUE(client.Handshake(encAny, 6)) << server.log();
  EXPECT_EQ(client.compression(), 0);
  EXPECT_FALSE(client.codec().OutgoingCompression());
  client.ExpectServiceAccept(server.log());
}

// Identification lines as servers really send them: banner lines first, 1.99, and 1.5.
TEST(ParamikoExchangeTest, IdentificationLines) {
  {
    test::ParamikoPeer server;
    // The second banner line contains "SSH-2.0" but doesn't begin with it, so it must be skipped
    // as well. Version 1.99 means the server also speaks protocol 2 and is accepted.
    ASSERT_TRUE(
        server.Start({.ident = "SSH-1.99-bvk_both",
                      .preIdent = "Welcome to the test host\r\nWe speak SSH-2.0 here\r\n"}));
    Client client(server.port());
    ASSERT_TRUE(client.Handshake(encAny)) << server.log();
    EXPECT_EQ(client.identification().serverIdentification(), "SSH-1.99-bvk_both");
    client.ExpectServiceAccept(server.log());
  }
  {
    test::ParamikoPeer server;
    ASSERT_TRUE(server.Start({.ident = "SSH-1.5-x"}));
    Client client(server.port());
    EXPECT_FALSE(client.Handshake(encAny));
    // Tells a refused version apart from a closed connection or a timeout, for which Handshake
    // also returns false.
    EXPECT_EQ(client.identification().error(), kErrorVersionMismatch);
  }
}

}  // namespace
}  // namespace bvk
