// A server that stops answering but keeps sending IGNORE and DEBUG messages (the AsyncSSH
// peer's chatter mode): those carry nothing, so the inactivity timer runs out all the same. A
// connection attempt ends with the time-out; a download in progress ends when the timer
// closes the connection. Both within about Timeout, however long the chatter goes on.
#include <chrono>

#include "tests/integration/client.h"
#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_scripted.h"

namespace bvk::test {
namespace {

using std::chrono::steady_clock;

constexpr SHORT kShortTimeout = 2;
// The timer ticks in whole seconds; a little more for the tick that notices.
constexpr milliseconds kEndsWithin(kShortTimeout * 1000 + 2500);

struct Chatter {
  const char* name;
  const char* at;  // where the server stalls
  DISPID event;    // what ends the call
  LONG code;       // the code that event carries
};

using ::bvk::test::PrintTo;

class IdleChatter : public ::testing::TestWithParam<Chatter> {};

TEST_P(IdleChatter, TimeoutStillEndsTheCall) {
  const Chatter& c = GetParam();
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start({.chatterAt = c.at}));
  WriteLocal(peer.RootPath("file.bin"), RandomBytes(100000, 3));
  Client client;
  client.Apply({.login = peer.login(), .password = peer.password()});
  client.com->put_Timeout(kShortTimeout);
  auto start = steady_clock::now();
  if (c.event == DISPID_EVENT_Connected) {
    client.com->put_Blocking(VARIANT_FALSE);
    Text host(u"127.0.0.1");
    ASSERT_EQ(client.com->Connect(*host, Long(peer.port())), S_OK);
  } else {
    ASSERT_EQ(client.ConnectBlocking(peer.port()), S_OK) << peer.log();
    client.com->put_Blocking(VARIANT_FALSE);
    std::string local = LocalDir().Path("chatter.bin");
    auto l = Path(local), r = Path("/file.bin");
    start = steady_clock::now();
    ASSERT_EQ(client.com->GetFile(**l, **r), S_OK);
  }
  ASSERT_TRUE(PumpUntil([&] { return client.Count(c.event) > 0; }, kEndsWithin * 3))
      << "still going after " << (kEndsWithin * 3).count() << " ms";
  auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  EXPECT_EQ(client.Last(c.event).numbers.at(0), c.code);
  EXPECT_LT(took, kEndsWithin);
  EXPECT_GE(took, milliseconds(kShortTimeout * 1000 - 1000));
  EXPECT_TRUE(PumpUntil([&] { return client.com.State() == Disconnected; }, kPumpLimit));
  EXPECT_EQ(peer.Events("chatter").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stalls, IdleChatter,
                         ::testing::Values(
                             // The attempt ends with the time-out itself.
                             Chatter{"Login", "password", DISPID_EVENT_Connected, 1460},
                             // The timer closes the connection; the method it cut short ends as a
                             // disconnection ends a method.
                             Chatter{"Download", "read", DISPID_EVENT_Done, 30027}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
