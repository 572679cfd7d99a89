// The SSH session, with authentication and the session channel, against real servers on
// loopback: a private OpenSSH sshd and a scripted AsyncSSH server. The product's SshSession
// runs on the thread's message loop with a test owner in place of the component, and carries
// SFTP traffic large enough to use up both windows.
#include "ssh/ssh_session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net/socket_transport.h"
#include "sftp/sftp_packet_stream.h"
#include "ssh/ssh_session.h"
#include "tests/support/case_names.h"
#include "tests/support/message_pump.h"
#include "tests/support/peer_process.h"
#include "tests/support/peer_sshd.h"

namespace bvk {
namespace {

using test::PrintTo;

using std::chrono::milliseconds;
using test::PeerKeyType;

// Bounds a single wait and not a whole test: each RunUntil call and each line read from the
// scripted server gets its own 20 seconds, so a stalled window shows as kStepTimedOut instead of a
// hanging run.
constexpr milliseconds kStepTimeout(20000);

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
constexpr uint32_t kOpenWriteCreateTruncate = 0x02 | 0x08 | 0x10;

// Results of Connect and RunUntil besides the session's own error codes.
constexpr int kPending = -1;
constexpr int kStepTimedOut = -4;
constexpr int kClosedByServer = -5;

// The body is copied out of the view the stream hands over, since tests read replies after the
// loop has returned. It starts with the request id; the packet's length and type are no longer in
// it.
struct CopiedReply {
  uint8_t type;
  std::string body;
};

// Owns one SshSession as the component does: it destroys the session when the attempt fails
// or the connection closes, lets queued output flow when the socket is writable, and keeps the
// inactivity timer on the socket's window.
class LoopbackSession : public SshSession::Owner,
                        public SftpPacketStream::Host,
                        private SocketTransport::Ticks {
 public:
  // The session is built first because the stream takes a reference to it; only then can the
  // stream be registered as the reader of the channel's bytes.
  explicit LoopbackSession(AuthSettings settings, uint32_t bufferSize = 0) {
    SessionSettings session;
    session.auth = std::move(settings);
    session.bufferSize = bufferSize;
    session_ = std::make_unique<SshSession>(*this, std::move(session));
    stream_ = std::make_unique<SftpPacketStream>(*this, *session_);
    session_->SetChannelReader(stream_.get());
  }

  std::function<bool(std::string_view, std::string&)> onChallenge;

  // Connects and runs until the SFTP connection is established or fails; the error code (0 on
  // success).
  int Connect(int port) {
    auto socket = std::make_unique<SocketTransport>();
    if (!socket->CreateSocket(AF_INET) || !socket->SelectNotifications()) return -2;
    // The raw pointer is taken before Attach moves ownership into the session. It must also be set
    // before the timer is first started, because RestartInactivityTimer does nothing while it is
    // null.
    socket_ = socket.get();
    socket_->SetTicks(this);
    RestartInactivityTimer();
    // A non-blocking connect reports would-block while the connection is still being set up, so
    // that error is no failure; the outcome arrives later through the message loop.
    if (socket_->ConnectByName("127.0.0.1", port) != 0 &&
        socket_->ConnectError() != kErrorWouldBlock) {
      return -3;
    }
    session_->Attach(std::move(socket), false);
    // result_ starts at kPending and turns 0 in ConnectionResult. The predicate need not look for
    // errors, because RunUntil tests Failure() itself.
    return RunUntil([this] { return result_ == 0; });
  }

  // Pumps messages until `done` holds; the error code of a failure, else 0.
  int RunUntil(const std::function<bool()>& done) {
    // Failure() is tested before `done`, so the predicate is not evaluated once an error has ended
    // the session. After the wait a failure again takes precedence over the timeout.
    bool held = test::PumpUntil([&] { return Failure() != 0 || done(); }, kStepTimeout);
    if (Failure() != 0) return Failure();
    return held ? 0 : kStepTimedOut;
  }

  // SFTP: one packet of `type` whose body is built by `build`.
  void SendSftp(uint8_t type, const std::function<void(ByteBuffer&)>& build) {
    ByteBuffer body;
    build(body);
    ByteBuffer packet;
    // The SFTP length counts the type byte and the body but not itself: REALPATH "." has a body of
    // 4 + 4 + 1 = 9 bytes and goes out with length 10.
    packet.PutUint32(body.Length() + 1);
    packet.PutByte(type);
    packet.Append(body.Data(), body.Length());
    ASSERT_NE(session_, nullptr);
    ASSERT_TRUE(session_->QueueOutput(packet.Data(), packet.Length()));
  }

  // Waits for `count` more SFTP replies.
  int AwaitReplies(size_t count) {
    // The target is relative to the replies already held, so call this straight after the sends
    // with no pumping in between: with 3 held, a count of 2 waits for 5.
    size_t target = replies.size() + count;
    return RunUntil([&] { return replies.size() >= target; });
  }

  std::vector<CopiedReply> replies;
  const SshSession& session() const { return *session_; }
  const SessionChannel& channel() const { return session_->Channel(); }
  uint64_t windowAdjustsSent() const {
    return session_->Stats().messagesSent[SSH_MSG_CHANNEL_WINDOW_ADJUST];
  }
  uint64_t windowAdjustsReceived() const {
    return session_->Stats().messagesReceived[SSH_MSG_CHANNEL_WINDOW_ADJUST];
  }

 private:
  // kPending and 0 are no failure. A positive code wins over a closed connection: 30015 followed
  // by a close stays 30015, while a close during kPending gives kClosedByServer.
  int Failure() const { return result_ > 0 ? result_ : closed_ ? kClosedByServer : 0; }

  // SshSession::Owner.
  bool ConnectionResult(int code) override {
    // A failed attempt destroys the session inside its own callback, so the session must not use
    // its members after a call with a nonzero code returns.
    result_ = code;
    if (code != 0) EndSession();
    return true;
  }
  bool ConnectionClosed(int) override {
    closed_ = true;
    EndSession();
    return true;
  }
  // The session owns the socket, so the borrowed pointer is cleared along with it; otherwise a
  // later RestartInactivityTimer would reach a destroyed socket.
  void EndSession() {
    socket_ = nullptr;
    session_.reset();
  }
  void TimerTick(UINT_PTR) override { TimerExpired(); }
  void ChannelWritable() override {
    if (session_ != nullptr) session_->FlushOutput();
  }
  bool EndOperation(int code) override {
    result_ = code;
    return true;
  }
  // An expiry marks the test as failed but does not end the wait, which runs on until its
  // condition, a failure or kStepTimeout.
  bool TimerExpired() override {
    ADD_FAILURE() << "inactivity timer expired";
    return true;
  }
  bool DispatchReply(SftpReply& reply) override {
    replies.push_back({reply.type, std::string(reply.body.View())});
    return true;
  }
  bool HostFingerprint(std::string_view, bool&) override { return true; }
  bool CryptoInformation(const struct CryptoInformation&, bool&) override { return true; }
  bool LoginChallenge(std::string_view prompt, std::string& response) override {
    return onChallenge ? onChallenge(prompt, response) : true;
  }
  void RemoteIdentification(std::string_view) override {}
  void NegotiatedCompression(int) override {}
  void RestartInactivityTimer() override {
    if (socket_ != nullptr) socket_->StartTimer(120);
  }

  std::unique_ptr<SshSession> session_;
  std::unique_ptr<SftpPacketStream> stream_;  // cuts the channel's bytes into replies
  SocketTransport* socket_ = nullptr;         // owned by the session
  int result_ = kPending;
  bool closed_ = false;
};

std::string ReadString(ByteBuffer& b) {
  std::string s;
  EXPECT_TRUE(b.GetString(s));
  return s;
}

// One sshd serves a whole test suite, and each test opens its own session to it. The derived
// suites share the static pointer, so teardown resets it to null before the next suite starts its
// own server.
class SshdFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new test::SshdPeer();
    // A server that did not start is reduced to null, so SetUp fails each test with a message
    // before the body can use the pointer.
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
  // The key cases set this to false on purpose: with a wrong password, even KeyFirstUnderBoth can
  // reach SFTP only through its key.
  bool rightPassword;
  int result;
};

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
  // A NAME body holds the request id, the number of entries and then the entries: id 1 comes back,
  // one entry follows, and its path must be the server's root.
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

// Repeatable pseudo-random bytes, so that lost, repeated or swapped blocks show in a comparison.
// The bulk test uses seed 1 for the download and 2 for the upload. Bits 23 to 30 are taken because
// the low bits of such a generator repeat after few steps.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return bytes;
}

std::string OpenHandle(LoopbackSession& session, const std::string& path, uint32_t flags) {
  session.SendSftp(kFxpOpen, [&](ByteBuffer& b) {
    b.PutUint32(2);
    b.PutString(path);
    b.PutUint32(flags);
    b.PutUint32(0);
  });
  EXPECT_EQ(session.AwaitReplies(1), 0);
  EXPECT_EQ(session.replies.back().type, kFxpHandle);
  ByteBuffer reply;
  reply.Append(session.replies.back().body);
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
  // Rounds up: the Defaults size of 3146962 bytes needs 97 reads, 96 full ones and a last one that
  // returns 4690 bytes. They are queued together, before any reply is awaited, to put the local
  // window under load.
  size_t reads = (content.size() + kRead - 1) / kRead;
  for (size_t i = 0; i < reads; ++i) {
    session.SendSftp(kFxpRead, [&](ByteBuffer& b) {
      b.PutUint32(static_cast<uint32_t>(100 + i));
      b.PutString(handle);
      b.PutUint64(i * kRead);
      b.PutUint32(kRead);
    });
  }
  size_t first = session.replies.size();
  ASSERT_EQ(session.AwaitReplies(reads), 0);
  std::string received;
  for (size_t i = first; i < session.replies.size(); ++i) {
    ASSERT_EQ(session.replies[i].type, kFxpData);
    ByteBuffer data;
    data.Append(session.replies[i].body);
    // The contents are joined in order of arrival, so the replies must keep the order of the
    // requests: the third DATA reply has to carry id 102.
    EXPECT_EQ(data.GetUint32(), 100 + (i - first));
    received += ReadString(data);
  }
  // A boolean comparison keeps megabytes of content out of the failure message.
  EXPECT_TRUE(received == content) << "downloaded bytes differ";
  EXPECT_GT(session.windowAdjustsSent(), 0u);

  std::string upload = Pattern(c.size, 2);
  std::string up = OpenHandle(session, sshd_->RootPath(name + ".up"), kOpenWriteCreateTruncate);
  constexpr uint32_t kWrite = 32768;
  // For the Defaults size this gives 97 writes; the last one carries 1234 bytes, because substr
  // stops at the end of the string.
  size_t writes = (upload.size() + kWrite - 1) / kWrite;
  for (size_t i = 0; i < writes; ++i) {
    session.SendSftp(kFxpWrite, [&](ByteBuffer& b) {
      b.PutUint32(static_cast<uint32_t>(500 + i));
      b.PutString(up);
      b.PutUint64(i * kWrite);
      b.PutString(std::string_view(upload).substr(i * kWrite, kWrite));
    });
  }
  first = session.replies.size();
  ASSERT_EQ(session.AwaitReplies(writes), 0);
  for (size_t i = first; i < session.replies.size(); ++i) {
    ASSERT_EQ(session.replies[i].type, kFxpStatus);
    ByteBuffer status;
    status.Append(session.replies[i].body);
    status.GetUint32();
    EXPECT_EQ(status.GetUint32(), 0u);  // SSH_FX_OK
  }
  // The CLOSE is acknowledged before the file is read back, so the comparison below sees the
  // finished upload.
  session.SendSftp(kFxpClose, [&](ByteBuffer& b) {
    b.PutUint32(900);
    b.PutString(up);
  });
  ASSERT_EQ(session.AwaitReplies(1), 0);
  // The upload of about 600 KiB fits into the server's 2 MiB window, so no WINDOW_ADJUST can be
  // demanded there; the one of 3 MiB cannot finish without it.
  if (c.size > 2 * 1024 * 1024) {
    EXPECT_GT(session.windowAdjustsReceived(), 0u);
  }
  EXPECT_EQ(session.channel().PendingOutput(), 0u);
  EXPECT_LE(session.session().Stats().largestChannelData, session.channel().RemoteMaxPacket());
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
  // The server announces itself with a line such as "PORT 40022", from which substr(5) takes the
  // number. If spawning or reading fails, or the line differs, port_ stays -1 and the tests stop
  // at their ASSERT_GT.
  explicit ScriptedServer(const std::string& mode) {
    std::string error;
    std::string script = std::string(BVK_SOURCE_DIR) + "/tests/ssh/auth_server.py";
    started_ = process_.Spawn({test::kSystemPython, script, mode}, dir_.Path("stderr"), {}, &error);
    std::string line;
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
  // Declared before process_ and so destroyed after it, because the process writes its stderr to a
  // file in this directory.
  test::PeerTempDir dir_{"bvk-auth-server"};
  test::PeerProcess process_;
  bool started_ = false;
  int port_ = -1;
};

struct ChallengeCase {
  const char* name;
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
    if (prompt == "Token: " && !c.tokenFromHost.empty()) response = c.tokenFromHost;
    return true;
  };
  EXPECT_EQ(session.Connect(server.port()), c.result) << server.log();
  EXPECT_EQ(prompts, (std::vector<std::string>{"Password: ", "Token: "}));
  // The server prints the answers it received joined by "|", so this checks what went over the
  // wire and not just what the handler was shown.
  EXPECT_EQ(server.NextLine(), "ANSWERS " + c.answersSeen);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KeyboardInteractiveServerTest,
    ::testing::Values(ChallengeCase{"TwoLines", "first\n424242", "", "first|424242", 0},
                      ChallengeCase{"HandlerReplacesToken", "first\nwrong", "424242",
                                    "first|424242", 0},
                      ChallengeCase{"WrongAnswers", "first\nwrong", "", "first|wrong", 30015}),
    [](const auto& info) { return std::string(info.param.name); });

// The login has to succeed first, because a subsystem is requested on a channel opened after
// authentication. The refusal then surfaces as Connect's result, distinct from the 30015 of a
// failed login.
TEST(ScriptedServerTest, RefusedSubsystemEndsWith30016) {
  ScriptedServer server("nosftp");
  ASSERT_GT(server.port(), 0) << server.log();
  LoopbackSession session({"tester", "pw", authPassword, ""});
  EXPECT_EQ(session.Connect(server.port()), 30016) << server.log();
}

}  // namespace
}  // namespace bvk
