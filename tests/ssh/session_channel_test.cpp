// The session channel in memory, with the SFTP packet stream reading it as the session wires
// them: the messages it sends, both windows, and SFTP packets cut from channel data however
// the server splits it.
#include "ssh/session_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "sftp/sftp_packet_stream.h"
#include "sftp/sftp_protocol.h"
#include "tests/support/case_names.h"

namespace bvk {
namespace {

using test::PrintTo;

using Ch = SessionChannel;
constexpr uint32_t kServerChannel = 7;

std::string Str(ByteBuffer& b) {
  std::string s;
  EXPECT_TRUE(b.GetString(s));
  return s;
}

// One message the channel sent, with its fields read in order.
struct Sent {
  uint8_t type = 0;
  std::string bytes;  // the payload after the type byte
};

struct Reply {
  uint8_t type;
  std::string body;
  bool operator==(const Reply&) const = default;
};

class RecordingHost : public SessionChannel::Host,
                      public ByteChannel,
                      public SftpPacketStream::Host {
 public:
  // SessionChannel::Host: the channel's bytes go to the stream, as the session passes them.
  void SubsystemStarted() override { stream.ChannelOpened(); }
  HandlerResult ChannelData(std::string_view data) override { return stream.ChannelBytes(data); }
  // ByteChannel: the stream writes into the channel under test.
  bool Write(const void* bytes, uint32_t length) override {
    return channel != nullptr && channel->Write(bytes, length);
  }
  bool RemoteWindowOpen() const override { return true; }
  uint64_t UnsentBytes() const override { return 0; }
  void ReleaseIdleBuffers() override {}
  uint32_t RemoteMaxPacket() const override { return 32768; }
  uint32_t LocalMaxPacket() const override { return 32768; }
  bool LenientStatus() const override { return false; }

  void SendPayload(const ByteBuffer& payload) override {
    Sent s;
    s.type = payload.Data()[0];
    s.bytes.assign(payload.View().substr(1));
    sent.push_back(s);
  }
  bool SubsystemReady() override {
    ++established;
    return alive;
  }
  bool DispatchReply(SftpReply& reply) override {
    EXPECT_TRUE(reply.Complete());
    EXPECT_EQ(reply.body.Length(), reply.length - 1);
    replies.push_back({reply.type, std::string(reply.body.View())});
    if (onReply) onReply();
    return alive;
  }
  void ChannelClosedByServer() override { ++closed; }

  std::vector<Sent> Take(uint8_t type) {
    std::vector<Sent> out;
    for (const Sent& s : sent) {
      if (s.type == type) out.push_back(s);
    }
    return out;
  }
  // The data bytes of every CHANNEL_DATA sent, joined, and the size of each piece.
  std::string SentData(std::vector<uint32_t>* pieces = nullptr) {
    std::string all;
    for (const Sent& s : Take(SSH_MSG_CHANNEL_DATA)) {
      ByteBuffer r;
      r.Append(s.bytes);
      EXPECT_EQ(r.GetUint32(), kServerChannel);
      std::string d = Str(r);
      if (pieces) pieces->push_back(static_cast<uint32_t>(d.size()));
      all += d;
    }
    return all;
  }

  std::vector<Sent> sent;
  std::vector<Reply> replies;
  int established = 0;
  int closed = 0;
  bool alive = true;
  std::function<void()> onReply;
  SessionChannel* channel = nullptr;
  SftpPacketStream stream{*this, *this};
};

// Hands a message body (what follows the message number) to one handler, as the dispatcher
// does after reading the number.
HandlerResult Call(Ch& channel, HandlerResult (Ch::*handler)(ByteBuffer&),
                   std::string_view body = {}) {
  ByteBuffer m;
  m.Append(body);
  return (channel.*handler)(m);
}

std::string Body(const std::function<void(ByteBuffer&)>& build) {
  ByteBuffer m;
  build(m);
  return std::string(m.View());
}

std::string Confirmation(uint32_t window, uint32_t maxPacket) {
  return Body([&](ByteBuffer& m) {
    m.PutUint32(Ch::kLocalChannel);
    m.PutUint32(kServerChannel);
    m.PutUint32(window);
    m.PutUint32(maxPacket);
  });
}

std::string Data(std::string_view bytes) {
  return Body([&](ByteBuffer& m) {
    m.PutUint32(Ch::kLocalChannel);
    m.PutString(bytes);
  });
}

std::string Adjust(uint32_t amount) {
  return Body([&](ByteBuffer& m) {
    m.PutUint32(Ch::kLocalChannel);
    m.PutUint32(amount);
  });
}

std::string SftpPacket(uint8_t type, std::string_view body) {
  ByteBuffer b;
  b.PutUint32(static_cast<uint32_t>(body.size() + 1));
  b.PutByte(type);
  b.Append(body);
  return std::string(b.View());
}

const std::string kVersion = SftpPacket(sftp::SSH_FXP_VERSION, std::string("\0\0\0\3", 4));

// Opens the channel and completes the SFTP handshake; the host's record starts empty after.
void OpenToReady(Ch& channel, RecordingHost& host, uint32_t window = 0x200000,
                 uint32_t maxPacket = 0x8000) {
  channel.OpenChannel();
  ASSERT_EQ(Call(channel, &Ch::OnChannelOpenConfirmation, Confirmation(window, maxPacket)),
            kHandlerContinue);
  ASSERT_EQ(Call(channel, &Ch::OnChannelSuccess), kHandlerContinue);
  ASSERT_EQ(Call(channel, &Ch::OnChannelData, Data(kVersion)), kHandlerContinue);
  ASSERT_EQ(channel.ChannelState(), Ch::kSftpReady);
  host.sent.clear();
  host.established = 0;
}

struct OpenCase {
  uint32_t bufferSize;
  uint32_t window;
  uint32_t maxPacket;
  uint32_t largeWindow = 0;
};
void PrintTo(const OpenCase& c, std::ostream* out) { *out << "buffer size " << c.bufferSize; }

class ChannelOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ChannelOpenTest, AnnouncesWindowAndPacketFromBufferSize) {
  RecordingHost host;
  Ch channel(host, GetParam().bufferSize, GetParam().largeWindow);
  host.channel = &channel;
  channel.OpenChannel();
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].type, SSH_MSG_CHANNEL_OPEN);
  ByteBuffer r;
  r.Append(host.sent[0].bytes);
  EXPECT_EQ(Str(r), "session");
  EXPECT_EQ(r.GetUint32(), 0u);
  EXPECT_EQ(r.GetUint32(), GetParam().window);
  EXPECT_EQ(r.GetUint32(), GetParam().maxPacket);
  EXPECT_EQ(r.Length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    BufferSizes, ChannelOpenTest,
    ::testing::Values(OpenCase{0, 65536, 32768}, OpenCase{8192, 16384, 8192},
                      OpenCase{131072, 262144, 32768},
                      OpenCase{0, Ch::kLargeLocalWindow, Ch::kLargeLocalMaxPacket,
                               Ch::kLargeLocalWindow},
                      // A buffer size the host chose keeps its packets.
                      OpenCase{8192, Ch::kLargeLocalWindow, 8192, Ch::kLargeLocalWindow},
                      // A large window below 2 × B changes nothing.
                      OpenCase{131072, 262144, 32768, 100000}),
    [](const auto& info) {
      return "Buffer" + std::to_string(info.param.bufferSize) + "Large" +
             std::to_string(info.param.largeWindow);
    });

TEST(SessionChannelTest, HandshakeRequestsSftpSendsInitAndEstablishesOnVersion) {
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  channel.OpenChannel();
  EXPECT_EQ(Call(channel, &Ch::OnChannelOpenConfirmation, Confirmation(0x200000, 0x8000)),
            kHandlerContinue);
  EXPECT_EQ(channel.ChannelState(), Ch::kSubsystemStarting);
  auto requests = host.Take(SSH_MSG_CHANNEL_REQUEST);
  ASSERT_EQ(requests.size(), 1u);
  ByteBuffer r;
  r.Append(requests[0].bytes);
  EXPECT_EQ(r.GetUint32(), kServerChannel);
  EXPECT_EQ(Str(r), "subsystem");
  EXPECT_EQ(r.GetByte(), 1);  // want reply
  EXPECT_EQ(Str(r), "sftp");
  EXPECT_EQ(r.Length(), 0u);
  EXPECT_TRUE(host.Take(SSH_MSG_CHANNEL_DATA).empty());

  EXPECT_EQ(Call(channel, &Ch::OnChannelSuccess), kHandlerContinue);
  EXPECT_EQ(host.SentData(), std::string("\0\0\0\5\1\0\0\0\3", 9));  // SFTP INIT, version 3
  EXPECT_EQ(host.established, 0);

  // The VERSION reply establishes the connection and is not handed on.
  EXPECT_EQ(Call(channel, &Ch::OnChannelData, Data(kVersion)), kHandlerContinue);
  EXPECT_EQ(channel.ChannelState(), Ch::kSftpReady);
  EXPECT_EQ(host.established, 1);
  EXPECT_TRUE(host.replies.empty());
  std::string status = SftpPacket(101, std::string(8, '\0'));
  EXPECT_EQ(Call(channel, &Ch::OnChannelData, Data(status)), kHandlerContinue);
  EXPECT_EQ(host.replies, (std::vector<Reply>{{101, std::string(8, '\0')}}));
  EXPECT_EQ(host.established, 1);
}

TEST(SessionChannelTest, VersionSplitIsCompletedAfterEstablishment) {
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  channel.OpenChannel();
  Call(channel, &Ch::OnChannelOpenConfirmation, Confirmation(0x200000, 0x8000));
  Call(channel, &Ch::OnChannelSuccess);
  std::string version = SftpPacket(sftp::SSH_FXP_VERSION, std::string("\0\0\0\3ext\0", 8));
  for (size_t at = 0; at < version.size(); at += 3) {
    EXPECT_EQ(Call(channel, &Ch::OnChannelData, Data(version.substr(at, 3))), kHandlerContinue);
    EXPECT_EQ(host.established, at + 3 >= 5 ? 1 : 0) << at;
  }
  EXPECT_EQ(host.replies, (std::vector<Reply>{{sftp::SSH_FXP_VERSION, version.substr(5)}}));
}

TEST(SessionChannelTest, RefusalsEndTheAttemptWithTheirCodes) {
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  EXPECT_EQ(Call(channel, &Ch::OnChannelOpenFailure), 30029);
  EXPECT_EQ(Call(channel, &Ch::OnChannelFailure), 30016);
}

// A confirmation cut off anywhere would leave a window or maximum packet of zero: it ends the
// attempt, and no subsystem request goes out on a channel number that was never read.
TEST(SessionChannelTest, TruncatedOpenConfirmationIsInvalidData) {
  std::string whole = Confirmation(0x200000, 0x8000);
  for (size_t length = 0; length < whole.size(); ++length) {
    RecordingHost host;
    Ch channel(host, 0);
    host.channel = &channel;
    channel.OpenChannel();
    EXPECT_EQ(Call(channel, &Ch::OnChannelOpenConfirmation, whole.substr(0, length)), 30011)
        << length;
    EXPECT_TRUE(host.Take(SSH_MSG_CHANNEL_REQUEST).empty()) << length;
    EXPECT_EQ(channel.ChannelState(), Ch::kTransport) << length;
  }
}

TEST(SessionChannelTest, HostGoneAtEstablishmentStops) {
  RecordingHost host;
  host.alive = false;
  Ch channel(host, 0);
  host.channel = &channel;
  channel.OpenChannel();
  Call(channel, &Ch::OnChannelOpenConfirmation, Confirmation(0x200000, 0x8000));
  EXPECT_EQ(Call(channel, &Ch::OnChannelData, Data(kVersion)), kHandlerStop);
}

// Channel open and subsystem started, SFTP INIT sent: the next data is the server's first.
void StartSubsystem(Ch& channel, uint32_t window = 0x200000, uint32_t maxPacket = 0x8000) {
  channel.OpenChannel();
  ASSERT_EQ(Call(channel, &Ch::OnChannelOpenConfirmation, Confirmation(window, maxPacket)),
            kHandlerContinue);
  ASSERT_EQ(Call(channel, &Ch::OnChannelSuccess), kHandlerContinue);
}

// Local window: data the server sends uses it up; once less than one maximum packet is left,
// one WINDOW_ADJUST restores the full window.
struct LocalWindowCase {
  const char* name;
  uint32_t bufferSize;
  std::vector<uint32_t> dataSizes;
  bool extended;                      // sent as EXTENDED_DATA (stderr) instead
  std::vector<uint32_t> adjustments;  // WINDOW_ADJUST amounts expected, in order
  int64_t windowAfter;
  uint32_t largeWindow = 0;
};

class LocalWindowTest : public ::testing::TestWithParam<LocalWindowCase> {};

TEST_P(LocalWindowTest, AdjustsBelowOneMaximumPacket) {
  const LocalWindowCase& c = GetParam();
  RecordingHost host;
  Ch channel(host, c.bufferSize, c.largeWindow);
  host.channel = &channel;
  StartSubsystem(channel);
  // The whole stream is one long SFTP packet, so every split of it is valid SFTP input.
  uint32_t total = std::accumulate(c.dataSizes.begin(), c.dataSizes.end(), 0u);
  std::string stream = SftpPacket(sftp::SSH_FXP_VERSION, std::string(total - 5, 'v'));
  size_t at = 0;
  for (uint32_t size : c.dataSizes) {
    std::string piece = stream.substr(at, size);
    at += size;
    if (c.extended) {
      ByteBuffer m;
      m.PutUint32(Ch::kLocalChannel);
      m.PutUint32(1);  // SSH_EXTENDED_DATA_STDERR
      m.PutString(piece);
      EXPECT_EQ(channel.OnChannelExtendedData(m), kHandlerContinue);
    } else {
      EXPECT_EQ(Call(channel, &Ch::OnChannelData, Data(piece)), kHandlerContinue);
    }
  }
  std::vector<uint32_t> adjustments;
  for (const Sent& s : host.Take(SSH_MSG_CHANNEL_WINDOW_ADJUST)) {
    ByteBuffer r;
    r.Append(s.bytes);
    EXPECT_EQ(r.GetUint32(), kServerChannel);
    adjustments.push_back(r.GetUint32());
    EXPECT_EQ(r.Length(), 0u);
  }
  EXPECT_EQ(adjustments, c.adjustments);
  EXPECT_EQ(channel.LocalWindow(), c.windowAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LocalWindowTest,
    ::testing::Values(
        LocalWindowCase{"DefaultsRefillAfter33000", 0, {16500, 16500}, false, {33000}, 65536},
        LocalWindowCase{"ExactlyOnePacketLeftWaits", 0, {32000, 768}, false, {}, 32768},
        LocalWindowCase{"OneByteLessRefills", 0, {32000, 769}, false, {32769}, 65536},
        LocalWindowCase{
            "RepeatedRefills", 8192, {8193, 8193, 8193}, false, {8193, 8193, 8193}, 16384},
        LocalWindowCase{"ServerOverrunIsMadeGood", 8192, {20000}, false, {20000}, 16384},
        LocalWindowCase{"ExtendedDataSharesTheWindow", 0, {33000}, true, {33000}, 65536},
        // A large window is topped up as soon as more than an eighth of it is used, so the
        // server always has nearly all of it.
        LocalWindowCase{
            "LargeWindowEighthUsedWaits", 0, {65536, 65536}, false, {}, 917504, 1048576},
        LocalWindowCase{"LargeWindowPastAnEighthRefills",
                        0,
                        {65536, 65536, 1},
                        false,
                        {131073},
                        1048576,
                        1048576}),
    [](const auto& info) { return std::string(info.param.name); });

// Remote window and maximum packet: queued bytes go out in pieces no larger than either, the
// rest waits for WINDOW_ADJUST, and nothing is lost or reordered.
struct RemoteWindowCase {
  const char* name;
  uint32_t window;
  uint32_t maxPacket;
  uint32_t queued;
  std::vector<uint32_t> firstPieces;
  uint32_t adjust;
  std::vector<uint32_t> laterPieces;
};

class RemoteWindowTest : public ::testing::TestWithParam<RemoteWindowCase> {};

TEST_P(RemoteWindowTest, SendsWithinWindowAndFlushesOnAdjust) {
  const RemoteWindowCase& c = GetParam();
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  OpenToReady(channel, host, c.window, c.maxPacket);
  // The INIT (9 bytes) has already used part of the window.
  uint32_t windowNow = channel.RemoteWindow();
  ASSERT_EQ(windowNow, c.window - 9);
  std::string payload(c.queued, '\0');
  for (uint32_t i = 0; i < c.queued; ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(channel.Write(payload.data(), c.queued));

  std::vector<uint32_t> pieces;
  std::string first = host.SentData(&pieces);
  EXPECT_EQ(pieces, c.firstPieces);
  EXPECT_EQ(channel.PendingOutput(), c.queued - first.size());
  host.sent.clear();

  EXPECT_EQ(Call(channel, &Ch::OnChannelWindowAdjust, Adjust(c.adjust)), kHandlerContinue);
  pieces.clear();
  std::string later = host.SentData(&pieces);
  EXPECT_EQ(pieces, c.laterPieces);
  EXPECT_EQ(first + later, payload.substr(0, first.size() + later.size()));
}

constexpr uint32_t kCap = Ch::kMaxDataPerMessage;

INSTANTIATE_TEST_SUITE_P(
    Windows, RemoteWindowTest,
    ::testing::Values(
        // 10,000 bytes of window: 10,000 go out, 40,000 wait; the adjustment releases them.
        RemoteWindowCase{"WindowExhausted", 10009, 32768, 50000, {10000}, 40000, {32768, 7232}},
        RemoteWindowCase{"MaximumPacketSplits", 100009, 4096, 10000, {4096, 4096, 1808}, 1, {}},
        RemoteWindowCase{"ClosedWindowSendsNothing", 9, 32768, 100, {}, 60, {60}},
        // A server that announces no useful limit still gets messages of bounded size.
        RemoteWindowCase{"HugeMaximumPacketIsCapped",
                         0x180009,
                         0xFFFFFFFF,
                         0x180000,
                         {kCap, kCap, kCap, kCap, kCap, kCap, 0x180000 - 6 * kCap},
                         0,
                         {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionChannelTest, RemoteWindowNeverPassesTheProtocolLimit) {
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  OpenToReady(channel, host, 0xFFFFFFF0u);
  Call(channel, &Ch::OnChannelWindowAdjust, Adjust(0x100));
  EXPECT_EQ(channel.RemoteWindow(), 0xFFFFFFFFu);
}

TEST(SessionChannelTest, DataQueuedBeforeTheChannelOpensWaitsForIt) {
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  channel.OpenChannel();
  ASSERT_TRUE(channel.Write("abc", 3));
  EXPECT_TRUE(host.Take(SSH_MSG_CHANNEL_DATA).empty());
  Call(channel, &Ch::OnChannelOpenConfirmation, Confirmation(100, 100));
  Call(channel, &Ch::OnChannelWindowAdjust, Adjust(1));
  EXPECT_EQ(host.SentData(), "abc");
}

// Incoming SFTP packets reach the reply dispatch whole and in order, however the channel data
// is cut.
std::vector<Reply> ThreeReplies() {
  return {{102, std::string("\0\0\0\1\0\0\0\2hh", 10)},
          {103, std::string("\0\0\0\2\0\0\x10\0", 8) + std::string(4096, 'd')},
          {101, std::string("\0\0\0\3\0\0\0\0", 8)}};
}

class SftpCuttingTest : public ::testing::TestWithParam<std::vector<uint32_t>> {};

TEST_P(SftpCuttingTest, EverySplitGivesTheSamePackets) {
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  OpenToReady(channel, host);
  std::string stream;
  for (const Reply& r : ThreeReplies()) stream += SftpPacket(r.type, r.body);
  // The chunk sizes repeat until the stream is used up.
  const std::vector<uint32_t>& sizes = GetParam();
  for (size_t at = 0, i = 0; at < stream.size(); ++i) {
    uint32_t size = sizes[i % sizes.size()];
    ASSERT_EQ(Call(channel, &Ch::OnChannelData, Data(stream.substr(at, size))), kHandlerContinue);
    at += size;
  }
  EXPECT_EQ(host.replies, ThreeReplies());
  EXPECT_EQ(host.established, 0);
}

INSTANTIATE_TEST_SUITE_P(Splits, SftpCuttingTest,
                         ::testing::Values(std::vector<uint32_t>{100000},  // all in one
                                           std::vector<uint32_t>{1},
                                           std::vector<uint32_t>{4, 1},  // header tails
                                           std::vector<uint32_t>{5, 3, 2},
                                           std::vector<uint32_t>{19, 4},
                                           std::vector<uint32_t>{1500, 7}),
                         [](const ::testing::TestParamInfo<std::vector<uint32_t>>& info) {
                           std::string name = "Chunks";
                           for (size_t i = 0; i < info.param.size(); ++i)
                             name += (i ? "_" : "") + std::to_string(info.param[i]);
                           return name;
                         });

TEST(SessionChannelTest, HeaderTailWaitsForTheNextData) {
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  OpenToReady(channel, host);
  std::string packet = SftpPacket(101, std::string(8, 's'));
  EXPECT_EQ(Call(channel, &Ch::OnChannelData, Data(packet.substr(0, 4))), kHandlerContinue);
  EXPECT_TRUE(host.replies.empty());
  EXPECT_EQ(Call(channel, &Ch::OnChannelData, Data(packet.substr(4))), kHandlerContinue);
  EXPECT_EQ(host.replies, (std::vector<Reply>{{101, std::string(8, 's')}}));
}

// A length the client would never ask for, or no type byte at all, ends the connection before
// any body is collected for it.
struct LengthCase {
  uint32_t length;
  HandlerResult result;
};
void PrintTo(const LengthCase& c, std::ostream* out) { *out << "length " << c.length; }

class SftpLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(SftpLengthTest, LengthsOutsideTheLimitAreRefused) {
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  OpenToReady(channel, host);
  ByteBuffer header;
  header.PutUint32(GetParam().length);
  header.PutByte(103);
  header.Append(std::string(100, 'x'));
  EXPECT_EQ(Call(channel, &Ch::OnChannelData, Data(header.View())), GetParam().result);
  EXPECT_TRUE(host.replies.empty());
  if (GetParam().result == kHandlerContinue) {
    ASSERT_NE(host.stream.CurrentReply(), nullptr);
    EXPECT_EQ(host.stream.CurrentReply()->remaining, GetParam().length - 1 - 100);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SftpLengthTest,
    ::testing::Values(LengthCase{0, 30011},
                      LengthCase{SftpPacketStream::kMaxPacketLength, kHandlerContinue},
                      LengthCase{SftpPacketStream::kMaxPacketLength + 1, 30011},
                      LengthCase{0xFFFFFFFF, 30011}),
    [](const auto& info) { return "Length" + std::to_string(info.param.length); });

TEST(SessionChannelTest, HostGoneDuringReplyDispatchStopsAtOnce) {
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  OpenToReady(channel, host);
  host.alive = false;
  std::string two = SftpPacket(101, "aaaa") + SftpPacket(101, "bbbb");
  EXPECT_EQ(Call(channel, &Ch::OnChannelData, Data(two)), kHandlerStop);
  EXPECT_EQ(host.replies.size(), 1u);
}

TEST(SessionChannelTest, ReplyDispatchMaySendTheNextRequest) {
  // The reply handler of the SFTP layer answers by queueing its next request at once.
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  OpenToReady(channel, host);
  Ch* self = &channel;
  host.onReply = [self] { ASSERT_TRUE(self->Write("next", 4)); };
  std::string two = SftpPacket(102, "h1") + SftpPacket(102, "h2");
  EXPECT_EQ(Call(channel, &Ch::OnChannelData, Data(two)), kHandlerContinue);
  EXPECT_EQ(host.replies.size(), 2u);
  EXPECT_EQ(host.SentData(), "nextnext");
}

// Checks that the reply it is handling is unchanged once its onReply hook has run.
class ReplyCheckingHost : public RecordingHost {
 public:
  bool DispatchReply(SftpReply& reply) override {
    Reply before{reply.type, std::string(reply.body.View())};
    bool alive = RecordingHost::DispatchReply(reply);
    EXPECT_EQ((Reply{reply.type, std::string(reply.body.View())}), before);
    return alive;
  }
};

TEST(SessionChannelTest, DataFedDuringReplyDispatchLeavesThatReplyIntact) {
  // The host's reply handling may pump messages, so the channel is fed again from inside the
  // dispatch; the reply being handled must stay whole until its handler returns.
  ReplyCheckingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  OpenToReady(channel, host);
  Ch* self = &channel;
  host.onReply = [&host, self] {
    if (host.replies.size() != 1) return;
    std::string nested = SftpPacket(102, std::string(5000, 'b'));
    EXPECT_EQ(Call(*self, &Ch::OnChannelData, Data(nested)), kHandlerContinue);
  };
  std::string outer = SftpPacket(101, "aaaa") + SftpPacket(103, "cccc");
  EXPECT_EQ(Call(channel, &Ch::OnChannelData, Data(outer)), kHandlerContinue);
  // The nested call takes the bytes in stream order: the rest of the outer message first.
  EXPECT_EQ(host.replies,
            (std::vector<Reply>{{101, "aaaa"}, {103, "cccc"}, {102, std::string(5000, 'b')}}));
}

TEST(SessionChannelTest, ReplyOutlivesTheChannelDestroyedDuringItsDispatch) {
  // Handling a reply may end the connection, and with it the channel; the reply in the host's
  // hands stays readable until its handler returns.
  ReplyCheckingHost host;
  auto channel = std::make_unique<Ch>(host, 0);
  host.channel = channel.get();
  OpenToReady(*channel, host);
  host.onReply = [&] {
    channel.reset();
    host.channel = nullptr;
    host.alive = false;
  };
  EXPECT_EQ(Call(*channel, &Ch::OnChannelData, Data(SftpPacket(101, std::string(6000, 'r')))),
            kHandlerStop);
  EXPECT_EQ(host.replies, (std::vector<Reply>{{101, std::string(6000, 'r')}}));
}

struct RequestCase {
  const char* name;
  uint8_t wantReply;
  size_t failures;
};

class ServerRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ServerRequestTest, RequestsAreRefusedWhenAnAnswerIsWanted) {
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  OpenToReady(channel, host);
  ByteBuffer m;
  m.PutUint32(Ch::kLocalChannel);
  m.PutString("exit-status");
  m.PutByte(GetParam().wantReply);
  m.PutUint32(0);
  EXPECT_EQ(channel.OnChannelRequest(m), kHandlerContinue);
  auto failures = host.Take(SSH_MSG_CHANNEL_FAILURE);
  ASSERT_EQ(failures.size(), GetParam().failures);
  EXPECT_EQ(host.sent.size(), GetParam().failures);
  if (!failures.empty()) {
    ByteBuffer r;
    r.Append(failures[0].bytes);
    EXPECT_EQ(r.GetUint32(), kServerChannel);
    EXPECT_EQ(r.Length(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(WantReply, ServerRequestTest,
                         ::testing::Values(RequestCase{"Wanted", 1, 1},
                                           RequestCase{"NotWanted", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionChannelTest, ServerCloseIsAnsweredAndEndsSending) {
  RecordingHost host;
  Ch channel(host, 0);
  host.channel = &channel;
  OpenToReady(channel, host);
  ByteBuffer eof;
  eof.PutUint32(0);
  EXPECT_EQ(channel.OnChannelEof(eof), kHandlerContinue);
  EXPECT_TRUE(host.sent.empty());
  ByteBuffer close;
  close.PutUint32(0);
  EXPECT_EQ(channel.OnChannelClose(close), kHandlerContinue);
  EXPECT_EQ(channel.ChannelState(), Ch::kClosed);
  EXPECT_EQ(host.closed, 1);
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0].type, SSH_MSG_CHANNEL_CLOSE);
  ByteBuffer c;
  c.Append(host.sent[0].bytes);
  EXPECT_EQ(c.GetUint32(), kServerChannel);
  EXPECT_EQ(host.sent[1].type, SSH_MSG_DISCONNECT);
  ByteBuffer d;
  d.Append(host.sent[1].bytes);
  EXPECT_EQ(d.GetUint32(), 11u);
  EXPECT_EQ(Str(d), "Session closed ok");
  EXPECT_EQ(Str(d), "en");
  EXPECT_EQ(d.Length(), 0u);

  host.sent.clear();
  channel.Write("late", 4);
  EXPECT_TRUE(host.sent.empty());
}

}  // namespace
}  // namespace bvk
