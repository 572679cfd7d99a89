// Keepalive against the private sshd: through a relay that freezes the link once the log-in is
// done, the connection ends with 30110 within Interval x (CountMax + 1) and a margin, long
// before the inactivity Timeout; straight to the server, an idle connection with keepalive on
// stays up, as every probe is answered.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/integration/client.h"
#include "tests/support/message_pump.h"
#include "tests/support/peer_relay.h"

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

TEST(KeepAlive, AFrozenLinkEndsTheConnectionWithItsOwnCode) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  // First the bytes the server sends up to an established connection, then the same log-in
  // with the link frozen right after them.
  uint64_t loginBytes = 0;
  {
    CutRelay relay;
    ASSERT_TRUE(relay.Start(sshd->port(), {}));
    Client client;
    client.Apply({.login = sshd->login(), .password = sshd->password()});
    ASSERT_EQ(client.ConnectNonBlocking(relay.port()), 0);
    loginBytes = relay.serverBytes();
    client.com->Disconnect();
  }
  CutRelay relay;
  ASSERT_TRUE(relay.Start(sshd->port(), {.kind = CutKind::Stall, .after = loginBytes}));
  KeepAliveClient client(kInterval, kCountMax);
  client.Apply({.login = sshd->login(), .password = sshd->password()});
  ASSERT_EQ(client.ConnectNonBlocking(relay.port()), 0);
  const Clock::time_point established = Clock::now();
  ASSERT_TRUE(
      PumpUntil([&] { return client.Count(DISPID_EVENT_Disconnected) > 0; }, milliseconds(15000)));
  const auto took = Clock::now() - established;
  EXPECT_LT(took, std::chrono::seconds(kInterval * (kCountMax + 1) + 2));
  EXPECT_GE(took, std::chrono::seconds(kInterval * kCountMax));
  EXPECT_TRUE(relay.cut());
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
  EXPECT_GE(client.Connection()->MessagesSent(SSH_MSG_GLOBAL_REQUEST), 1u);
  client.SendRealPath();
  EXPECT_TRUE(client.AwaitReplies(1));
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

}  // namespace
}  // namespace bvk::test
