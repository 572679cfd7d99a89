// Keepalive against the private sshd: with the server frozen once the log-in is done, the
// connection ends with 30110 within Interval x (CountMax + 1) and a margin, long
// before the inactivity Timeout; straight to the server, an idle connection with keepalive on
// stays up, as every probe is answered.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "tests/integration/client.h"
#include "tests/support/message_pump.h"

namespace bvk::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr LONG kInterval = 1;
constexpr LONG kCountMax = 2;

class KeepAliveClient : public Client {
 public:
  KeepAliveClient(LONG interval, LONG countMax) {
    IbvkSFTPCom2* second = nullptr;
    EXPECT_EQ(com->QueryInterface(IID_IbvkSFTPCom2, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(second->put_KeepAliveInterval(interval), S_OK);
    EXPECT_EQ(second->put_KeepAliveCountMax(countMax), S_OK);
    second->Release();
  }
};

TEST(KeepAlive, AFrozenServerEndsTheConnectionWithItsOwnCode) {
  // A server of its own: its session processes are stopped (SIGSTOP) once the log-in is done,
  // so the TCP connection stays open while nothing answers, as over a link that froze.
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  KeepAliveClient client(kInterval, kCountMax);
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  ASSERT_EQ(client.ConnectNonBlocking(sshd.port()), 0);
  ASSERT_GT(sshd.SignalSessions(SIGSTOP), 0);
  const Clock::time_point frozen = Clock::now();
  const bool ended =
      PumpUntil([&] { return client.Count(DISPID_EVENT_Disconnected) > 0; }, milliseconds(15000));
  const auto took = Clock::now() - frozen;
  sshd.SignalSessions(SIGCONT);
  ASSERT_TRUE(ended);
  EXPECT_LT(took, std::chrono::seconds(kInterval * (kCountMax + 1) + 2));
  EXPECT_GE(took, std::chrono::seconds(kInterval * kCountMax));
  EXPECT_EQ(client.Last(DISPID_EVENT_Done).numbers.at(0), kErrorKeepAliveUnanswered);
  EXPECT_EQ(client.com.LastError(), kErrorKeepAliveUnanswered);
}

TEST(KeepAlive, AnsweredProbesKeepAnIdleConnection) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  // One unanswered probe would end it at the tick after it; an answered one makes the next
  // tick quiet.
  KeepAliveClient client(kInterval, 1);
  client.Apply({.login = sshd->login(), .password = sshd->password()});
  ASSERT_EQ(client.ConnectNonBlocking(sshd->port()), 0);
  PumpUntil([] { return false; }, milliseconds(3500));
  EXPECT_EQ(client.com.State(), Connected);
  ASSERT_NE(client.Connection(), nullptr);
  EXPECT_GE(client.Connection()->Stats().messagesSent[SSH_MSG_GLOBAL_REQUEST], 1u);
  client.SendRealPath();
  EXPECT_TRUE(client.AwaitReplies(1));
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

}  // namespace
}  // namespace bvk::test
