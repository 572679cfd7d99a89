// Connect against a private OpenSSH sshd on loopback: password and public-key logins, every
// host key, CBC cipher and MAC the server shares with the component, what the host sees of
// the exchange (HostFingerprint, CryptoInformation, RemoteIdentification), the server ending
// the session, and a server that starts new key exchanges while traffic flows.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <ostream>
#include <tuple>

#include "tests/integration/client.h"
#include "tests/support/peer_sshd.h"
#include "tests/support/peer_tcp.h"

namespace bvk::test {
namespace {

template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// One sshd per (host key, MAC) pair, started on first use and shared by the tests of this
// program; the component prefers hmac-sha1, so hmac-md5 needs a server that offers only it.
SshdPeer* Server(PeerKeyType hostKey, const std::string& macs = "hmac-sha1,hmac-md5",
                 const std::string& rekeyLimit = "") {
  static std::map<std::tuple<PeerKeyType, std::string, std::string>, std::unique_ptr<SshdPeer>>
      servers;
  auto& slot = servers[{hostKey, macs, rekeyLimit}];
  if (!slot) {
    auto server = std::make_unique<SshdPeer>();
    if (!server->Start({.hostKeys = {hostKey}, .macs = macs, .rekeyLimit = rekeyLimit})) {
      return nullptr;
    }
    slot = std::move(server);
  }
  return slot.get();
}

Settings PasswordLogin(const SshdPeer& sshd) {
  return {.login = sshd.login(), .password = sshd.password()};
}

// The server's identification line as it sends it, without its line end.
std::string IdentificationOf(int port) {
  LoopbackClient client;
  std::string line;
  if (!client.Connect(port) || !client.ReadLine(&line)) return "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The events of a Connect that succeeded, in the order the host sees them.
const std::vector<DISPID> kConnectedEvents = {
    DISPID_EVENT_StateChange,        // Disconnected -> Connecting
    DISPID_EVENT_HostFingerprint,    //
    DISPID_EVENT_CryptoInformation,  //
    DISPID_EVENT_StateChange,        // Connecting -> Connected
    DISPID_EVENT_Connected,
};

TEST(SshdConnect, PasswordLoginBlockingAndNonBlocking) {
  SshdPeer* sshd = Server(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    Client client;
    client.Apply(PasswordLogin(*sshd));
    if (blocking) {
      ASSERT_EQ(client.ConnectBlocking(sshd->port()), S_OK) << sshd->log();
    } else {
      ASSERT_EQ(client.ConnectNonBlocking(sshd->port()), 0) << sshd->log();
    }
    EXPECT_EQ(client.com.State(), Connected);
    EXPECT_EQ(client.com.LastError(), 0);
    EXPECT_EQ(client.Ids(), kConnectedEvents);
    EXPECT_EQ(client.Last(DISPID_EVENT_Connected).texts, (std::vector<std::string>{""}));
    EXPECT_EQ(client.sink.events[3].numbers, (std::vector<LONG>{Connecting}));
    ASSERT_NE(client.Connection(), nullptr);
    EXPECT_EQ(client.Connection()->ChannelState(), SessionChannel::kSftpReady);
    EXPECT_EQ(client.com.Get(&IbvkSFTPCom::get_RemoteIdentification),
              IdentificationOf(sshd->port()));
    EXPECT_EQ(client.com->Disconnect(), S_OK);
    EXPECT_EQ(client.com.State(), Disconnected);
  }
}

}  // namespace
}  // namespace bvk::test
