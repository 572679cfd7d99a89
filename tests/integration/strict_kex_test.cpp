// Strict key exchange against a scripted peer: a server that asks for it (and so gets it, since
// the client always offers it) and then lets a message slip in before or during the first
// exchange — what a man in the middle does to shift the sequence numbers and drop a later
// message unnoticed — is refused with 30011. Without the server's marker the same bytes are
// harmless and the exchange goes on. (That the sequence numbers restart at each NEWKEYS is
// what every connection to the stock sshd shows: it agrees to strict key exchange.)
#include <gtest/gtest.h>

#include <string>

#include "base/byte_buffer.h"
#include "tests/integration/client.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_tcp.h"

namespace bvk::test {
namespace {

constexpr uint8_t kIgnore = 2;
constexpr uint8_t kUnimplemented = 3;
constexpr uint8_t kDebug = 4;

// One packet in the clear: length, padding length, payload, zero padding to 8 bytes.
std::string PlainPacket(std::string_view payload) {
  uint32_t padding = 8 - (payload.size() + 5) % 8;
  if (padding < 4) padding += 8;
  ByteBuffer packet;
  packet.PutUint32(static_cast<uint32_t>(payload.size() + padding + 1));
  packet.PutByte(static_cast<uint8_t>(padding));
  packet.Append(payload);
  packet.Append(std::string(padding, '\0'));
  return std::string(packet.View());
}

std::string Message(uint8_t number) {
  ByteBuffer payload;
  payload.PutByte(number);
  if (number == kIgnore) payload.PutString("inserted");
  if (number == kUnimplemented) payload.PutUint32(0);
  if (number == kDebug) {
    payload.PutByte(0);
    payload.PutString("inserted");
    payload.PutString("");
  }
  return std::string(payload.View());
}

std::string ServerKexInit(bool strict) {
  ByteBuffer payload;
  payload.PutByte(20);
  payload.Append(std::string(16, 'c'));
  for (const char* list :
       {strict ? "curve25519-sha256,kex-strict-s-v00@openssh.com" : "curve25519-sha256",
        "ssh-ed25519", "aes128-ctr", "aes128-ctr", "hmac-sha2-256", "hmac-sha2-256", "none", "none",
        "", ""}) {
    payload.PutString(list);
  }
  payload.PutByte(0);
  payload.PutUint32(0);
  return std::string(payload.View());
}

struct InsertionCase {
  const char* name;
  bool strict;
  uint8_t inserted;
  bool beforeKexInit;
  bool refused;
};
using ::bvk::test::PrintTo;

class StrictKex : public ::testing::TestWithParam<InsertionCase> {};

TEST_P(StrictKex, InsertedMessageDuringTheFirstExchange) {
  const InsertionCase& c = GetParam();
  std::string greeting = "SSH-2.0-scripted\r\n";
  std::string inserted = PlainPacket(Message(c.inserted));
  if (c.beforeKexInit) greeting += inserted;
  greeting += PlainPacket(ServerKexInit(c.strict));
  if (!c.beforeKexInit) greeting += inserted;
  TcpPeer peer;
  ASSERT_TRUE(peer.Start({.greeting = greeting}));

  Client client;
  client.Apply({.login = "nobody", .password = "x"});
  if (c.refused) {
    EXPECT_EQ(client.ConnectNonBlocking(peer.port()), kErrorInvalidData);
    EXPECT_EQ(client.com.State(), Disconnected);
    // Refused before the client answered: nothing but its identification line went out.
    if (c.beforeKexInit) {
      std::string line(kClientIdentificationLine);
      PumpUntil([&] { return peer.received().size() >= line.size(); }, kPumpLimit);
      EXPECT_EQ(peer.received(), line);
    }
    return;
  }
  // Accepted: the client answers with its KEXINIT and its ECDH value and waits for the reply
  // that this peer never sends.
  client.com->put_Blocking(VARIANT_FALSE);
  Text host(u"127.0.0.1");
  ASSERT_EQ(client.com->Connect(*host, Long(peer.port())), S_OK);
  auto answered = [&] {
    return peer.received().size() > kClientIdentificationLine.size() + 1000;
  };
  EXPECT_TRUE(PumpUntil(answered, kPumpLimit));
  EXPECT_EQ(client.com.State(), Connecting);
  EXPECT_EQ(client.Count(DISPID_EVENT_Connected), 0u);
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Insertions, StrictKex,
    ::testing::Values(InsertionCase{"IgnoreBeforeKexInit", true, kIgnore, true, true},
                      InsertionCase{"DebugBeforeKexInit", true, kDebug, true, true},
                      InsertionCase{"IgnoreAfterKexInit", true, kIgnore, false, true},
                      InsertionCase{"UnimplementedAfterKexInit", true, kUnimplemented, false,
                                    true},
                      // The same bytes from a server that did not ask for strict key exchange.
                      InsertionCase{"IgnoreBeforeKexInitNotStrict", false, kIgnore, true, false},
                      InsertionCase{"IgnoreAfterKexInitNotStrict", false, kIgnore, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
