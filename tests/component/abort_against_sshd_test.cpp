// Abort called from the host's handler of an event a blocking Connect raises on its way through
// a real sshd's handshake: before the connection is ready the call fails with 30033, leaves no
// connection behind and delivers nothing more than the way back to Disconnected; from inside
// Connected the connection is already made, so the call succeeds and stays connected.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

struct AbortCase {
  const char* name;
  DISPID event;
  HRESULT result;
  StatesEnum state;
};
void PrintTo(const AbortCase& c, std::ostream* out) { *out << c.name; }

const AbortCase kCases[] = {
    {"HostFingerprint", DISPID_EVENT_HostFingerprint, ErrorStatus(30033), Disconnected},
    {"CryptoInformation", DISPID_EVENT_CryptoInformation, ErrorStatus(30033), Disconnected},
    {"Connected", DISPID_EVENT_Connected, S_OK, Connected},
};

class AbortInsideHandshake : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortInsideHandshake, EndsTheBlockingConnectAsTheWaitFindsIt) {
  const AbortCase& c = GetParam();
  SshdPeer& sshd = SharedSshd();
  Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  client.inside = [&](DISPID id) {
    if (id == c.event) client.com->Abort();
  };
  EXPECT_EQ(client.ConnectBlocking(sshd.port()), c.result) << sshd.log();
  EXPECT_EQ(client.com.State(), c.state);
  size_t events = client.sink.events.size();
  PumpFor(milliseconds(200));
  EXPECT_EQ(client.sink.events.size(), events) << "events after the call returned";
  if (c.state == Disconnected) {
    EXPECT_EQ(client.Connection(), nullptr);
    EXPECT_EQ(client.com.LastError(), 30033);
    EXPECT_EQ(client.Count(DISPID_EVENT_Connected), 0u);
    EXPECT_EQ(client.Ids().back(), DISPID_EVENT_StateChange);
  } else {
    EXPECT_NE(client.Connection(), nullptr);
    EXPECT_EQ(client.com->Disconnect(), S_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Events, AbortInsideHandshake, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
