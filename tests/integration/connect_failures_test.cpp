// Connect attempts that fail, against the private sshd and plain TCP listeners: each ends with
// its code and text in the Connected event and in the blocking call's result, leaves State
// Disconnected and no connection object behind.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "tests/integration/client.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_tcp.h"

namespace bvk::test {
namespace {

using test::PrintTo;

constexpr char kInvalidLogin[] = "Invalid username or password reported by server.";
constexpr char kAborted[] = "Aborted by user.";
constexpr char kInvalidData[] = "Invalid data received from remote server. Protocol error.";
constexpr char kNotSsh[] =
    "Invalid identification received from server. This is most probably not SSH server.";
constexpr char kVersionMismatch[] = "Protocol version mismatch error.";

// A peer that talks on and on before any identification: banner lines past every limit, or
// one line that never ends. Taken for something else than an SSH server, not waited for.
const std::string& EndlessBanner() {
  static const std::string banner = [] {
    std::string text;
    while (text.size() < 100000) text += "Welcome, this line is not the identification.\r\n";
    return text + "SSH-2.0-late\r\n";
  }();
  return banner;
}
const std::string& EndlessLine() {
  static const std::string line = std::string(100000, 'z') + "\r\nSSH-2.0-late\r\n";
  return line;
}

struct FailureCase {
  const char* name;
  // Against sshd unless a greeting is given: then a TCP listener sends it.
  std::string_view greeting{};
  bool closeAfterGreeting = false;
  bool wrongPassword = false;
  EncryptionsEnum encryption = encAny;
  bool declineFingerprint = false;
  bool declineCrypto = false;
  // CipherList, MacList, KexList, HostKeyList; empty ones stay at the default.
  const char16_t* lists[4] = {u"", u"", u"", u""};
  int code = 0;
  const char* text = "";
  // The description of the error information, when it says more than `text`.
  const char* description = nullptr;
};

const FailureCase kFailures[] = {
    {.name = "WrongPassword", .wrongPassword = true, .code = 30015, .text = kInvalidLogin},
    {.name = "FingerprintDeclined", .declineFingerprint = true, .code = 30033, .text = kAborted},
    {.name = "CryptoInformationDeclined", .declineCrypto = true, .code = 30033, .text = kAborted},
    // The code and texts stay those of 30011; the description says which slot had no match.
    {.name = "NoCommonCipher",
     .encryption = encCAST128,
     .code = 30011,
     .text = kInvalidData,
     .description = "no common cipher; server offers aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc,"
                    "aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,"
                    "aes256-gcm@openssh.com,chacha20-poly1305@openssh.com"},
    // The host's own lists fail the same way, the description quoting the server's list.
    {.name = "NoCommonCipherInTheList",
     .lists = {u"cast128-cbc,blowfish-cbc", u"", u"", u""},
     .code = 30011,
     .text = kInvalidData,
     .description = "no common cipher; server offers aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc,"
                    "aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,"
                    "aes256-gcm@openssh.com,chacha20-poly1305@openssh.com"},
    {.name = "NoCommonMacInTheList",
     .lists = {u"aes128-ctr", u"hmac-sha2-512-etm@openssh.com", u"", u""},
     .code = 30011,
     .text = kInvalidData,
     .description = "no common MAC; server offers hmac-sha1,hmac-md5"},
    {.name = "NoCommonKexInTheList",
     .lists = {u"", u"", u"ecdh-sha2-nistp521,diffie-hellman-group16-sha512", u""},
     .code = 30011,
     .text = kInvalidData,
     .description = "no common key exchange; server offers diffie-hellman-group1-sha1,"
                    "diffie-hellman-group14-sha1,diffie-hellman-group14-sha256,curve25519-sha256,"
                    "kex-strict-s-v00@openssh.com"},
    {.name = "NoCommonHostKeyInTheList",
     .lists = {u"", u"", u"", u"ssh-ed25519,ecdsa-sha2-nistp256"},
     .code = 30011,
     .text = kInvalidData,
     .description = "no common host key; server offers rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
    {.name = "HttpAnswerThenClose",
     .greeting = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
     .closeAfterGreeting = true,
     .code = 30028,
     .text = kNotSsh},
    {.name = "IdentificationWithoutVersion",
     .greeting = "SSH-X\r\n",
     .code = 30028,
     .text = kNotSsh},
    // A packet length no packet may have.
    {.name = "InvalidPacket",
     .greeting = "SSH-2.0-x\r\n\xff\xff\xff\xf0\x04\x14 first block and more",
     .code = 30011,
     .text = kInvalidData},
    // USERAUTH_SUCCESS in the clear, before any key exchange: an unverified peer must not get
    // past the host-key check this way.
    {.name = "AuthenticationSuccessBeforeKeyExchange",
     .greeting = std::string_view("SSH-2.0-x\r\n\0\0\0\x0c\x0a\x34\0\0\0\0\0\0\0\0\0\0", 27),
     .code = 30011,
     .text = kInvalidData},
    {.name = "EndlessBanner", .greeting = EndlessBanner(), .code = 30028, .text = kNotSsh},
    {.name = "EndlessLine", .greeting = EndlessLine(), .code = 30028, .text = kNotSsh},
    {.name = "SshOnePointFive",
     .greeting = "SSH-1.5-x\r\n",
     .code = 30012,
     .text = kVersionMismatch},
};

class ConnectFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConnectFailure, ReportsTheCodeAndLeavesNothing) {
  const FailureCase& c = GetParam();
  SshdPeer* sshd = nullptr;
  TcpPeer listener;
  Settings settings{.login = "nobody", .password = "x", .encryption = c.encryption};
  int port = 0;
  if (!c.greeting.empty()) {
    ASSERT_TRUE(listener.Start(
        {.greeting = std::string(c.greeting), .closeAfterGreeting = c.closeAfterGreeting}));
    port = listener.port();
  } else {
    sshd = Sshd(PeerKeyType::Rsa);
    ASSERT_NE(sshd, nullptr);
    port = sshd->port();
    settings.login = sshd->login();
    settings.password = c.wrongPassword ? "not-" + sshd->password() : sshd->password();
  }

  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    Client client;
    client.declineFingerprint = c.declineFingerprint;
    client.declineCrypto = c.declineCrypto;
    client.Apply(settings);
    SftpComponent& component = client.com.Inside();
    HRESULT(SftpComponent::*puts[])
    (BSTR) = {&SftpComponent::put_CipherList, &SftpComponent::put_MacList,
              &SftpComponent::put_KexList, &SftpComponent::put_HostKeyList};
    for (int slot = 0; slot < 4; ++slot) {
      Text list(c.lists[slot]);
      ASSERT_EQ((component.*puts[slot])(list.Bstr()), S_OK) << slot;
    }
    if (blocking) {
      EXPECT_EQ(client.ConnectBlocking(port), ErrorStatus(c.code));
      EXPECT_EQ(TakeErrorDescription(), c.description != nullptr ? c.description : c.text);
      EXPECT_EQ(client.com.Inside().ErrorTextValue(), c.text);
    } else {
      EXPECT_EQ(client.ConnectNonBlocking(port), c.code);
    }
    ASSERT_EQ(client.Count(DISPID_EVENT_Connected), 1u);
    EXPECT_EQ(client.Last(DISPID_EVENT_Connected).numbers, (std::vector<LONG>{c.code}));
    EXPECT_EQ(client.Last(DISPID_EVENT_Connected).texts, (std::vector<std::string>{c.text}));
    // Connected, then Disconnected, then the state back to Disconnected.
    std::vector<DISPID> ids = client.Ids();
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(std::vector<DISPID>(ids.end() - 3, ids.end()),
              (std::vector<DISPID>{DISPID_EVENT_Connected, DISPID_EVENT_Disconnected,
                                   DISPID_EVENT_StateChange}));
    EXPECT_EQ(client.com.State(), Disconnected);
    EXPECT_EQ(client.com.LastError(), c.code);
    EXPECT_EQ(client.Connection(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Attempts, ConnectFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that trickles its identification a byte at a time, with no line end or after
// "SSH-2.0-", never restarts the clock: the attempt ends with the time-out within Timeout and
// a second, counted from the connect.
struct TrickleCase {
  const char* name;
  const char* greeting;
  const char* trickle;
};

const TrickleCase kTrickles[] = {
    {"ByteAtATimeWithoutLineEnd", "", "x"},
    {"ByteAtATimeAfterTheVersion", "SSH-2.0-", "a"},
};

class TrickledIdentification : public ::testing::TestWithParam<TrickleCase> {};

TEST_P(TrickledIdentification, EndsWithinTheTimeout) {
  constexpr SHORT kTimeout = 2;
  const TrickleCase& c = GetParam();
  TcpPeer listener;
  ASSERT_TRUE(listener.Start({.greeting = c.greeting,
                              .trickle = c.trickle,
                              .tricklePeriod = std::chrono::milliseconds(300)}));
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    Client client;
    client.Apply({.login = "nobody", .password = "x"});
    client.com->put_Timeout(kTimeout);
    const auto start = std::chrono::steady_clock::now();
    if (blocking) {
      EXPECT_EQ(client.ConnectBlocking(listener.port()), ErrorStatus(kErrorTimeout));
    } else {
      EXPECT_EQ(client.ConnectNonBlocking(listener.port()), kErrorTimeout);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kTimeout + 1));
    EXPECT_EQ(client.com.State(), Disconnected);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, TrickledIdentification, ::testing::ValuesIn(kTrickles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
