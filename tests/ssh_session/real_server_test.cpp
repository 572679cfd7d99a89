// Authentication and the session channel against real servers on loopback: a private OpenSSH
// sshd and a scripted AsyncSSH server. A small blocking driver joins the transport objects
// (identification, codec, key exchange) with UserAuth and SessionChannel through one switch
// over the message numbers, and runs SFTP traffic large enough to use up both windows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ssh/key_exchange.h"
#include "ssh/packet_codec.h"
#include "ssh/session_channel.h"
#include "ssh/user_auth.h"
#include "ssh/version_exchange.h"
#include "tests/support/peer_process.h"
#include "tests/support/peer_sshd.h"

namespace bvk {
namespace {

// Table cases print as their names in test listings.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

using std::chrono::milliseconds;
using test::PeerKeyType;

// Limits one wait for input, not a whole test: each call of Receive starts a new 20 seconds.
constexpr milliseconds kStepTimeout(20000);
// Added to the reason code of a server's DISCONNECT, so reason 2 is reported as 33002 and cannot
// be mistaken for the driver's own negative codes.
constexpr int kDisconnectBase = 33000;

// SFTP version 3 packets the tests send and read.
constexpr uint8_t kFxpOpen = 3;
constexpr uint8_t kFxpClose = 4;
constexpr uint8_t kFxpRead = 5;
constexpr uint8_t kFxpWrite = 6;
constexpr uint8_t kFxpRealPath = 16;
constexpr uint8_t kFxpStatus = 101;
constexpr uint8_t kFxpHandle = 102;
constexpr uint8_t kFxpData = 103;
constexpr uint8_t kFxpName = 104;
constexpr uint32_t kOpenRead = 0x01;
// Write, create and truncate, together 0x1a. Without the create bit, opening an upload target that
// does not exist yet would fail.
constexpr uint32_t kOpenWriteCreateTruncate = 0x02 | 0x08 | 0x10;

// Owns a copy of one reply, so tests can read it after the callback that delivered it has
// returned. The body still begins with the request id.
struct CopiedReply {
  uint8_t type;
  std::string body;
};

// Runs one client connection on the test's own thread. The socket is read only inside Connect and
// RunUntil; handlers called from Dispatch call back into the host methods below, which send
// synchronously or record state for the waiting loop.
class LoopbackSession : public KeyExchange::Host,
                        public UserAuth::Host,
                        public SessionChannel::Host,
                        public RawSender {
 public:
  LoopbackSession(AuthSettings settings, uint32_t bufferSize = 0)
      : auth_(*this, std::move(settings)), channel_(*this, bufferSize) {}
  ~LoopbackSession() override {
    if (fd_ >= 0) close(fd_);
  }

  // Set it before Connect, because the login runs in there. The response arrives holding the
  // default answer, and leaving it alone keeps that default. When no handler is set,
  // LoginChallenge returns true and changes nothing.
  std::function<bool(std::string_view, std::string&)> onChallenge;

  // Connects and runs until the SFTP connection is established or fails; the error code (0 on
  // success).
  int Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Negative codes come from the driver itself: -2 for a failed connect, -3 for no input during
    // identification, -4 for no input later, and -5 for a channel closed by the server.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -2;
    SendAll(kClientIdentificationLine.data(), kClientIdentificationLine.size());
    while (version_.status() == VersionExchange::Status::kNeedMore) {
      std::string bytes;
      if (!Receive(bytes)) return -3;
      version_.Feed(bytes);
    }
    if (version_.status() != VersionExchange::Status::kAccepted) return version_.error();
    // Built only now because it takes the server's line and compatibility flags, and before any
    // packet is dispatched because KEXINIT goes straight to kex_.
    kex_ = std::make_unique<KeyExchange>(*this, std::string(kClientIdentification),
                                         version_.serverIdentification(),
                                         version_.compatibilityFlags());
    // The read that ended the identification may already hold the start of the first packet.
    // Dropping those bytes would lose the packet boundaries for the rest of the connection.
    codec_.FeedRaw(version_.PacketBytes().data(),
                   static_cast<uint32_t>(version_.PacketBytes().size()));
    // Each handler starts the next step: key exchange, NewKeysReceived requesting the service,
    // authentication, OpenChannel on success, and finally SftpEstablished, which sets established_
    // and ends this wait.
    return RunUntil([this] { return established_; });
  }

  // Pumps messages until `done` holds; the error code of a failure, else 0.
  int RunUntil(const std::function<bool()>& done) {
    // An error is sticky: once error_ is set, every later RunUntil returns it without reading. The
    // condition is tested before each message, so packets still buffered in codec_ stay there for
    // the next call.
    while (error_ == 0 && !done()) {
      uint8_t number = codec_.NextMessage();
      if (number == SshPacketCodec::kNoMessage) {
        std::string bytes;
        if (!Receive(bytes)) return error_ = -4;
        codec_.FeedRaw(bytes.data(), static_cast<uint32_t>(bytes.size()));
        continue;
      }
      HandlerResult result = Dispatch(number, codec_.IncomingPayload());
      // A host callback may have set error_ during Dispatch, as ChannelClosedByServer does;
      // kHandlerContinue leaves that value in place.
      if (result != kHandlerContinue) error_ = result;
    }
    return error_;
  }

  // The dispatcher: one handler per message number.
  HandlerResult Dispatch(uint8_t number, ByteBuffer& m) {
    int compression = 0;
    switch (number) {
      case SSH_MSG_DISCONNECT:
        return kDisconnectBase + static_cast<int>(m.GetUint32());
      case SSH_MSG_SERVICE_ACCEPT:
        return auth_.OnServiceAccept(m);
      case SSH_MSG_KEXINIT:
        return kex_->HandleServerKexInit(m.View(), 0, compression);
      case SSH_MSG_NEWKEYS:
        return kex_->HandleNewKeys(m.View());
      case SSH_MSG_KEXDH_REPLY:
        return kex_->HandleKexDhReply(m.View());
      case SSH_MSG_USERAUTH_FAILURE:
        return auth_.OnUserAuthFailure(m);
      case SSH_MSG_USERAUTH_SUCCESS:
        auth_.OnUserAuthSuccess(m);
        // This is where login and channel are joined. A server takes channel messages only after
        // authentication, so the channel must not be opened earlier.
        channel_.OpenChannel();
        return kHandlerContinue;
      case SSH_MSG_USERAUTH_BANNER:
        return auth_.OnUserAuthBanner(m);
      case SSH_MSG_USERAUTH_PK_OK:
        // Message number 60 is shared: it means PK_OK under public key authentication and
        // INFO_REQUEST under keyboard-interactive. One handler therefore receives both and has to
        // know which method is running.
        return auth_.OnUserAuth60(m);
      case SSH_MSG_CHANNEL_OPEN_CONFIRMATION:
        return channel_.OnChannelOpenConfirmation(m);
      case SSH_MSG_CHANNEL_OPEN_FAILURE:
        return channel_.OnChannelOpenFailure(m);
      case SSH_MSG_CHANNEL_WINDOW_ADJUST:
        ++windowAdjustsReceived;
        return channel_.OnChannelWindowAdjust(m);
      case SSH_MSG_CHANNEL_DATA:
        return channel_.OnChannelData(m);
      case SSH_MSG_CHANNEL_EXTENDED_DATA:
        return channel_.OnChannelExtendedData(m);
      case SSH_MSG_CHANNEL_EOF:
        return channel_.OnChannelEof(m);
      case SSH_MSG_CHANNEL_CLOSE:
        return channel_.OnChannelClose(m);
      case SSH_MSG_CHANNEL_REQUEST:
        return channel_.OnChannelRequest(m);
      case SSH_MSG_CHANNEL_SUCCESS:
        return channel_.OnChannelSuccess(m);
      case SSH_MSG_CHANNEL_FAILURE:
        return channel_.OnChannelFailure(m);
      // Reported by the codec in place of a message number when the input cannot be decoded; it
      // ends the run.
      case SshPacketCodec::kInvalidInput:
        return kErrorInvalidData;
    }
    return kHandlerContinue;  // everything else is ignored
  }

  // SFTP: one packet of `type` whose body is built by `build`.
  void SendSftp(uint8_t type, const std::function<void(ByteBuffer&)>& build) {
    ByteBuffer body;
    build(body);
    ByteBuffer packet;
    // The length counts the type byte and the body but not itself. REALPATH "." has a body of 4 +
    // 4 + 1 = 9 bytes, so the field holds 10 and the packet takes 14.
    packet.PutUint32(body.Length() + 1);
    packet.PutByte(type);
    packet.Append(body.Data(), body.Length());
    // The channel keeps what the server's window does not yet allow and sends it as WINDOW_ADJUST
    // messages arrive, so callers may queue many packets before reading. A failed assertion leaves
    // only this function, not the test.
    ASSERT_TRUE(channel_.Write(packet.Data(), packet.Length()));
  }

  // Waits for `count` more SFTP replies.
  int AwaitReplies(size_t count) {
    // Counts from the replies already stored. Sending never reads the socket, so a test can send a
    // batch first and call this afterwards.
    size_t target = replies.size() + count;
    return RunUntil([&] { return replies.size() >= target; });
  }

  // Kept in order of arrival and never cleared; tests remember the size before a batch and index
  // from there.
  std::vector<CopiedReply> replies;
  int windowAdjustsReceived = 0;
  int windowAdjustsSent = 0;
  uint64_t channelDataBytesSent = 0;
  uint32_t largestChannelData = 0;
  SessionChannel& channel() { return channel_; }

 private:
  // KeyExchange::Host, UserAuth::Host, SessionChannel::Host.
  void SendPayload(const ByteBuffer& payload) override {
    ByteBuffer copy;
    copy.Append(payload.Data(), payload.Length());
    // GetByte consumes the message number, which BeginPacket takes separately, so the copy then
    // holds just the rest. The payload itself is const and cannot be read this way.
    uint8_t number = copy.GetByte();
    if (number == SSH_MSG_CHANNEL_WINDOW_ADJUST) ++windowAdjustsSent;
    if (number == SSH_MSG_CHANNEL_DATA) {
      // CHANNEL_DATA has 9 bytes ahead of its data: message number (1), channel number (4) and
      // data length (4). A payload of 32777 bytes thus carries 32768.
      uint32_t n = payload.Length() - 9;
      channelDataBytesSent += n;
      largestChannelData = std::max(largestChannelData, n);
    }
    codec_.BeginPacket(number);
    codec_.OutgoingPacket().Append(copy.Data(), copy.Length());
    ASSERT_TRUE(codec_.SendPacket(*this));
  }
  bool HostFingerprint(const std::string&, bool&) override { return true; }
  bool CryptoInformation(const struct CryptoInformation&, bool&) override { return true; }
  void NewKeysSent(NewKeys keys) override {
    // Keys for both directions arrive together but take effect separately. All are stored as
    // pending first, then only the outgoing side is switched, because the server may still send
    // packets under the old keys until its own NEWKEYS.
    codec_.SetPendingOutgoingCipher(std::move(keys.cipherOut));
    codec_.SetPendingIncomingCipher(std::move(keys.cipherIn));
    codec_.SetPendingOutgoingMac(std::move(keys.macOut));
    codec_.SetPendingIncomingMac(std::move(keys.macIn));
    codec_.SetPendingOutgoingCompression(false);
    codec_.SetPendingIncomingCompression(false);
    codec_.ActivateOutgoingKeys(0);
  }
  int32_t NewKeysReceived(bool firstExchange) override {
    // The server's NEWKEYS has been read, so its next packet uses the new keys; they must be
    // active before NextMessage looks at it.
    codec_.ActivateIncomingKeys();
    // Only the first exchange leads to a login. A later rekeying must not restart authentication
    // in a running session.
    if (firstExchange) auth_.RequestService();
    return 0;
  }
  // Needs kex_, which is null until Connect has accepted the server's identification;
  // authentication starts well after that.
  std::string_view SessionIdentifier() const override { return kex_->SessionId(); }
  uint32_t CompatibilityFlags() const override { return version_.compatibilityFlags(); }
  bool LoginChallenge(std::string_view prompt, std::string& response) override {
    return onChallenge ? onChallenge(prompt, response) : true;
  }
  bool SftpEstablished() override {
    established_ = true;
    return true;
  }
  bool DispatchSftpReply(SftpReply& reply) override {
    replies.push_back({reply.type, std::string(reply.body.View())});
    return true;
  }
  void ChannelClosedByServer() override { error_ = -5; }

  // RawSender: a blocking socket takes everything.
  int SendRaw(const uint8_t* bytes, uint32_t length) override {
    // SendAll loops until everything is written, so the codec sees either the full length or -1,
    // never a partial send.
    return SendAll(bytes, length) ? static_cast<int>(length) : -1;
  }

  bool SendAll(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
      // send may take fewer bytes than offered, hence the loop. Without MSG_NOSIGNAL, writing to a
      // connection the server has closed would raise SIGPIPE and end the test program.
      ssize_t n = send(fd_, p, length, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  bool Receive(std::string& bytes) {
    pollfd ready{fd_, POLLIN, 0};
    // A timeout gives 0 and an error -1, and both count as failure. A false result from Receive
    // therefore means timeout, socket error or, from recv returning 0, an orderly close by the
    // server.
    if (poll(&ready, 1, static_cast<int>(kStepTimeout.count())) != 1) return false;
    char buffer[32768];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    bytes.assign(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  VersionExchange version_;
  SshPacketCodec codec_;
  std::unique_ptr<KeyExchange> kex_;
  UserAuth auth_;
  SessionChannel channel_;
  bool established_ = false;
  int error_ = 0;
};

std::string ReadString(ByteBuffer& b) {
  std::string s;
  EXPECT_TRUE(b.GetString(s));
  return s;
}

// Shares one sshd among the tests of a suite. A failed start leaves sshd_ null, and SetUp then
// fails each test with a message. The pointer is reset at the end because both derived suites use
// the same static member.
class SshdFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new test::SshdPeer();
    if (!sshd_->Start()) {
      delete sshd_;
      sshd_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(sshd_, nullptr) << "sshd did not start"; }

  static test::SshdPeer* sshd_;
};
test::SshdPeer* SshdFixture::sshd_ = nullptr;

struct LoginCase {
  const char* name;
  AuthenticationsEnum authentication;
  int key;  // -1: none, else PeerKeyType
  // The key cases pass false, so a successful login there cannot have come from the password.
  bool rightPassword;
  int result;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from SshdFixture.
class SshdLoginTest : public SshdFixture, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(SshdLoginTest, ReachesSftpOrFailsWithItsCode) {
  const LoginCase& c = GetParam();
  std::string key =
      c.key < 0 ? std::string() : sshd_->clientKey(static_cast<PeerKeyType>(c.key)).privatePem;
  LoopbackSession session(
      {sshd_->login(), c.rightPassword ? sshd_->password() : "wrong", c.authentication, key});
  EXPECT_EQ(session.Connect(sshd_->port()), c.result) << sshd_->log();
  if (c.result != 0) return;
  // REALPATH "." comes back as one NAME.
  session.SendSftp(kFxpRealPath, [](ByteBuffer& b) {
    b.PutUint32(1);
    b.PutString(".");
  });
  ASSERT_EQ(session.AwaitReplies(1), 0);
  EXPECT_EQ(session.replies.back().type, kFxpName);
  ByteBuffer name;
  name.Append(session.replies.back().body);
  // The two ones are different fields: first the request id sent above, then the number of names
  // in the reply.
  EXPECT_EQ(name.GetUint32(), 1u);
  EXPECT_EQ(name.GetUint32(), 1u);
  EXPECT_EQ(ReadString(name), sshd_->root());
}

INSTANTIATE_TEST_SUITE_P(
    Logins, SshdLoginTest,
    ::testing::Values(LoginCase{"Password", authPassword, -1, true, 0},
                      LoginCase{"WrongPassword", authPassword, -1, false, 30015},
                      LoginCase{"RsaKey", authPubkey, static_cast<int>(PeerKeyType::Rsa), false, 0},
                      LoginCase{"DsaKey", authPubkey, static_cast<int>(PeerKeyType::Dss), false, 0},
                      LoginCase{"KeyFirstUnderBoth", authBoth, static_cast<int>(PeerKeyType::Rsa),
                                false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // A fixed seed gives the same bytes on every run, with unsigned overflow wrapping as defined.
  // Download and upload use seeds 1 and 2, so one file's content cannot pass for the other's.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    // Takes bits 23 to 30 of the state, since the low bits of such a generator repeat after short
    // periods.
    c = static_cast<char>(x >> 23);
  }
  return bytes;
}

std::string OpenHandle(LoopbackSession& session, const std::string& path, uint32_t flags) {
  session.SendSftp(kFxpOpen, [&](ByteBuffer& b) {
    b.PutUint32(2);
    b.PutString(path);
    b.PutUint32(flags);
    // Attribute flags of zero: no attribute fields follow.
    b.PutUint32(0);
  });
  EXPECT_EQ(session.AwaitReplies(1), 0);
  EXPECT_EQ(session.replies.back().type, kFxpHandle);
  ByteBuffer reply;
  reply.Append(session.replies.back().body);
  // Skips the request id; the handle string comes next.
  reply.GetUint32();
  return ReadString(reply);
}

// Many READs in flight make the server send far more than the local window; many WRITEs in
// flight exceed the server's window. Both must flow to the end with the bytes intact.
struct BulkCase {
  const char* name;
  uint32_t bufferSize;
  size_t size;
};

class SshdBulkTest : public SshdFixture, public ::testing::WithParamInterface<BulkCase> {};

TEST_P(SshdBulkTest, DownloadAndUploadThroughBothWindows) {
  const BulkCase& c = GetParam();
  LoopbackSession session({sshd_->login(), sshd_->password(), authPassword, ""}, c.bufferSize);
  ASSERT_EQ(session.Connect(sshd_->port()), 0) << sshd_->log();
  std::string name = std::string("bulk-") + c.name;

  std::string content = Pattern(c.size, 1);
  sshd_->WriteRootFile(name + ".down", content);
  std::string handle = OpenHandle(session, sshd_->RootPath(name + ".down"), kOpenRead);
  constexpr uint32_t kRead = 32732;
  // Rounds up so that the tail is read too: 3146962 bytes need 97 reads, the last of which returns
  // 4690 bytes.
  size_t reads = (content.size() + kRead - 1) / kRead;
  for (size_t i = 0; i < reads; ++i) {
    session.SendSftp(kFxpRead, [&](ByteBuffer& b) {
      b.PutUint32(static_cast<uint32_t>(100 + i));
      b.PutString(handle);
      b.PutUint64(i * kRead);
      b.PutUint32(kRead);
    });
  }
  // The reply to OPEN is already stored, so the first DATA reply is at index 1 and must carry id
  // 100.
  size_t first = session.replies.size();
  ASSERT_EQ(session.AwaitReplies(reads), 0);
  std::string received;
  for (size_t i = first; i < session.replies.size(); ++i) {
    ASSERT_EQ(session.replies[i].type, kFxpData);
    ByteBuffer data;
    data.Append(session.replies[i].body);
    // The pieces are joined in order of arrival, so the ids must come back in the order sent. A
    // DATA reply shorter than requested would leave a gap and show up in the comparison below.
    EXPECT_EQ(data.GetUint32(), 100 + (i - first));
    received += ReadString(data);
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of content.
  EXPECT_TRUE(received == content) << "downloaded bytes differ";
  EXPECT_GT(session.windowAdjustsSent, 0);

  std::string upload = Pattern(c.size, 2);
  std::string up = OpenHandle(session, sshd_->RootPath(name + ".up"), kOpenWriteCreateTruncate);
  constexpr uint32_t kWrite = 32768;
  size_t writes = (upload.size() + kWrite - 1) / kWrite;
  for (size_t i = 0; i < writes; ++i) {
    session.SendSftp(kFxpWrite, [&](ByteBuffer& b) {
      b.PutUint32(static_cast<uint32_t>(500 + i));
      b.PutString(up);
      b.PutUint64(i * kWrite);
      // substr stops at the end of the string, so the last write is shorter: for 3146962 bytes, 96
      // full blocks are followed by one of 1234.
      b.PutString(std::string_view(upload).substr(i * kWrite, kWrite));
    });
  }
  first = session.replies.size();
  ASSERT_EQ(session.AwaitReplies(writes), 0);
  for (size_t i = first; i < session.replies.size(); ++i) {
    ASSERT_EQ(session.replies[i].type, kFxpStatus);
    ByteBuffer status;
    status.Append(session.replies[i].body);
    // The id is skipped because only success matters here; the order of the data is proved by
    // comparing the finished file.
    status.GetUint32();
    EXPECT_EQ(status.GetUint32(), 0u);  // SSH_FX_OK
  }
  session.SendSftp(kFxpClose, [&](ByteBuffer& b) {
    b.PutUint32(900);
    b.PutString(up);
  });
  ASSERT_EQ(session.AwaitReplies(1), 0);
  // Only a transfer above 2 MiB is sure to use up the server's window. The 614417 bytes of
  // "SmallBuffer" fit in it, so no adjustment can be demanded there.
  if (c.size > 2 * 1024 * 1024) {
    EXPECT_GT(session.windowAdjustsReceived, 0);
  }
  EXPECT_EQ(session.channel().PendingOutput(), 0u);
  // Every CHANNEL_DATA must respect the packet limit announced by the server, however large the
  // SFTP packet inside it is.
  EXPECT_LE(session.largestChannelData, session.channel().RemoteMaxPacket());
  EXPECT_TRUE(sshd_->ReadRootFile(name + ".up") == upload) << "uploaded bytes differ";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SshdBulkTest,
    ::testing::Values(
        // sshd grants a 2 MiB window: 3 MiB of writes must wait for its WINDOW_ADJUST.
        BulkCase{"Defaults", 0, 3 * 1024 * 1024 + 1234},
        // A small local window needs many WINDOW_ADJUSTs during the download.
        BulkCase{"SmallBuffer", 8192, 600 * 1024 + 17}),
    [](const auto& info) { return std::string(info.param.name); });

// The scripted AsyncSSH server: keyboard-interactive with chosen prompts, and a server that
// refuses the sftp subsystem.
class ScriptedServer {
 public:
  explicit ScriptedServer(const std::string& mode) {
    std::string error;
    std::string script = std::string(BVK_SOURCE_DIR) + "/tests/ssh_session/auth_server.py";
    started_ = process_.Spawn({test::kSystemPython, script, mode}, dir_.Path("stderr"), {}, &error);
    std::string line;
    // The script reports its port as a line such as "PORT 40123". If the start fails or another
    // line comes, port_ stays -1, which the tests check before connecting.
    if (started_ && process_.ReadLine(&line, kStepTimeout) && line.rfind("PORT ", 0) == 0) {
      port_ = std::stoi(line.substr(5));
    }
  }
  int port() const { return port_; }
  std::string NextLine() {
    std::string line;
    process_.ReadLine(&line, kStepTimeout);
    return line;
  }
  std::string log() const { return process_.StderrTail(); }

 private:
  // Declared before process_ so that it is destroyed after it: the directory with the stderr file
  // outlives the process writing there.
  test::PeerTempDir dir_{"bvk-auth-server"};
  test::PeerProcess process_;
  bool started_ = false;
  int port_ = -1;
};

struct ChallengeCase {
  const char* name;
  // Holds one answer per line, in the order of the prompts: "first\n424242" offers "first" for the
  // password and "424242" for the token.
  std::string password;
  std::string tokenFromHost;  // empty: the handler keeps the default
  std::string answersSeen;    // what the server received
  int result;
};

class KeyboardInteractiveServerTest : public ::testing::TestWithParam<ChallengeCase> {};

TEST_P(KeyboardInteractiveServerTest, PasswordLinesAndChallengeHandler) {
  const ChallengeCase& c = GetParam();
  ScriptedServer server("kbdint");
  ASSERT_GT(server.port(), 0) << server.log();
  LoopbackSession session({"tester", c.password, authKeyboardInteractive, ""});
  std::vector<std::string> prompts;
  session.onChallenge = [&](std::string_view prompt, std::string& response) {
    prompts.emplace_back(prompt);
    // In "HandlerReplacesToken" the default from the second line is "wrong"; the handler
    // overwrites it, and the server sees "first|424242".
    if (prompt == "Token: " && !c.tokenFromHost.empty()) response = c.tokenFromHost;
    return true;
  };
  EXPECT_EQ(session.Connect(server.port()), c.result) << server.log();
  // Holds for the rejected login as well: the prompts are answered once, with no second round
  // after a failure.
  EXPECT_EQ(prompts, (std::vector<std::string>{"Password: ", "Token: "}));
  EXPECT_EQ(server.NextLine(), "ANSWERS " + c.answersSeen);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KeyboardInteractiveServerTest,
    ::testing::Values(ChallengeCase{"TwoLines", "first\n424242", "", "first|424242", 0},
                      ChallengeCase{"HandlerReplacesToken", "first\nwrong", "424242",
                                    "first|424242", 0},
                      ChallengeCase{"WrongAnswers", "first\nwrong", "", "first|wrong", 30015}),
    [](const auto& info) { return std::string(info.param.name); });

// The login itself succeeds here; the distinct code separates a refused subsystem from a failed
// login, which gives 30015.
TEST(ScriptedServerTest, RefusedSubsystemEndsWith30016) {
  ScriptedServer server("nosftp");
  ASSERT_GT(server.port(), 0) << server.log();
  LoopbackSession session({"tester", "pw", authPassword, ""});
  EXPECT_EQ(session.Connect(server.port()), 30016) << server.log();
}

}  // namespace
}  // namespace bvk
