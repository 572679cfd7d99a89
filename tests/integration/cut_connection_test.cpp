// Connection attempts to the private sshd broken at chosen points of the log-in by a relay:
// after a share of the server's bytes (or the client's), the connection is closed in order or
// reset. Every attempt ends soon after the cut with the socket's reason, 10054 for a reset and
// 10054 or 10058 for a close (a close that our next send runs into turns into a reset), never
// -1, reported as every failed attempt is (Connected with the code, then Disconnected), and
// leaves no connection behind; a cut inside the server's identification line ends
// with 30028, as any incomplete identification does.
#include <chrono>

#include "tests/integration/client.h"
#include "tests/support/peer_relay.h"

namespace bvk::test {
namespace {

using std::chrono::steady_clock;

constexpr milliseconds kNoticeWithin(3000);
constexpr uint64_t kIdentificationBytes = 32;  // "SSH-2.0-OpenSSH_" and its version

// The component's code in a failure status; -1 for "Unrecognized Error.".
int CodeOf(HRESULT hr) {
  if (hr == S_OK) return 0;
  if (static_cast<uint32_t>(hr) == 0xFFFFFFFFu) return -1;
  if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) != 0x800A0000u) return -2;
  return static_cast<int>(static_cast<uint32_t>(hr) & 0xFFFF);
}

struct Cut {
  CutKind kind;
  bool fromServer;
  double share;  // of that side's bytes in a whole log-in
  bool blocking;
};

void PrintTo(const Cut& c, std::ostream* out) {
  *out << CutKindName(c.kind) << (c.fromServer ? " server " : " client ") << c.share;
}

// The bytes each side sends in a whole log-in, measured once through an uncut relay.
struct LoginSize {
  uint64_t server = 0;
  uint64_t client = 0;
};

const LoginSize& MeasuredLogin(SshdPeer& sshd) {
  static LoginSize size = [&] {
    CutRelay relay;
    LoginSize measured;
    if (!relay.Start(sshd.port(), {})) return measured;
    Client client;
    client.Apply({.login = sshd.login(), .password = sshd.password()});
    EXPECT_EQ(client.ConnectBlocking(relay.port()), S_OK);
    measured = {relay.serverBytes(), relay.clientBytes()};
    client.com->Disconnect();
    return measured;
  }();
  return size;
}

class CutDuringLogin : public ::testing::TestWithParam<Cut> {};

TEST_P(CutDuringLogin, EndsWithTheSocketsReason) {
  const Cut& c = GetParam();
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  const LoginSize& whole = MeasuredLogin(*sshd);
  ASSERT_GT(whole.server, 1000u);
  const uint64_t total = c.fromServer ? whole.server : whole.client;
  const uint64_t after = std::max<uint64_t>(1, static_cast<uint64_t>(c.share * double(total)));

  CutRelay relay;
  ASSERT_TRUE(
      relay.Start(sshd->port(), {.kind = c.kind, .fromServer = c.fromServer, .after = after}));
  Client client;
  client.Apply({.login = sshd->login(), .password = sshd->password()});
  const auto start = steady_clock::now();
  int code = 0;
  if (c.blocking) {
    code = CodeOf(client.ConnectBlocking(relay.port()));
  } else {
    client.com->put_Blocking(VARIANT_FALSE);
    Text host(u"127.0.0.1");
    ASSERT_EQ(client.com->Connect(*host, Long(relay.port())), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return client.com.State() == Disconnected; }, kPumpLimit));
    code = client.Count(DISPID_EVENT_Connected) == 1
               ? client.Last(DISPID_EVENT_Connected).numbers.at(0)
               : -100;
    EXPECT_EQ(client.com.LastError(), code);
  }
  const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  ASSERT_TRUE(relay.cut()) << "cut after " << after << " of " << total;
  // A cut inside the server's identification line makes it no identification at all.
  const bool inIdentification = c.fromServer && after < kIdentificationBytes;
  if (inIdentification) {
    EXPECT_EQ(code, 30028);
  } else if (c.kind == CutKind::Reset) {
    EXPECT_EQ(code, 10054) << "cut after " << after << " of " << total;
  } else {
    EXPECT_TRUE(code == 10054 || code == 10058)
        << code << ", cut after " << after << " of " << total;
  }
  EXPECT_LT(took, kNoticeWithin);
  EXPECT_EQ(client.com.State(), Disconnected);
  EXPECT_EQ(client.Connection(), nullptr);
  // The attempt ends as every failed one does: Connected with the code, then Disconnected.
  EXPECT_EQ(client.Count(DISPID_EVENT_Connected), 1u);
  EXPECT_EQ(client.Count(DISPID_EVENT_Disconnected), 1u);
}

std::vector<Cut> Cuts() {
  std::vector<Cut> cuts;
  for (CutKind kind : {CutKind::Fin, CutKind::Reset}) {
    for (bool fromServer : {true, false}) {
      for (double share : {0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99}) {
        cuts.push_back({kind, fromServer, share, true});
      }
    }
    cuts.push_back({kind, true, 0.5, false});
  }
  return cuts;
}

INSTANTIATE_TEST_SUITE_P(Points, CutDuringLogin, ::testing::ValuesIn(Cuts()), [](const auto& info) {
  const Cut& c = info.param;
  return std::string(CutKindName(c.kind)) + (c.fromServer ? "Server" : "Client") +
         std::to_string(static_cast<int>(c.share * 100)) + (c.blocking ? "" : "NonBlocking");
});

}  // namespace
}  // namespace bvk::test
