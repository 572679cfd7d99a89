// Connect against the scripted AsyncSSH server, for what OpenSSH cannot show: the legacy
// ciphers blowfish-cbc and cast128-cbc, keyboard-interactive with chosen prompts, a DISCONNECT
// during authentication, a refused subsystem, plain zlib compression, and the server ending an
// established session by closing the channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "tests/integration/client.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_scripted.h"

namespace bvk::test {
namespace {

using test::PrintTo;

Settings LoginOf(const AsyncSshPeer& server) {
  return {.login = server.login(), .password = server.password()};
}

struct LegacyCipherCase {
  const char* name;
  EncryptionsEnum encryption;
  const char* cipher;
};

class ScriptedCipher : public ::testing::TestWithParam<LegacyCipherCase> {};

TEST_P(ScriptedCipher, ConnectsAndCarriesSftp) {
  const LegacyCipherCase& c = GetParam();
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start());
  Client client;
  Settings settings = LoginOf(server);
  settings.encryption = c.encryption;
  client.Apply(settings);
  ASSERT_EQ(client.ConnectBlocking(server.port()), S_OK) << server.log();
  const std::vector<std::string>& crypto = client.Last(DISPID_EVENT_CryptoInformation).texts;
  ASSERT_EQ(crypto.size(), 5u);
  EXPECT_EQ(crypto[2], c.cipher);
  EXPECT_EQ(crypto[3], c.cipher);
  EXPECT_EQ(crypto[1], client.com.Get(&IbvkSFTPCom::get_RemoteIdentification));
  client.SendRealPath();
  EXPECT_TRUE(client.AwaitReplies(1));
  // The server agrees on what both sides used.
  std::vector<std::string> algorithms = server.Events("algorithms");
  ASSERT_EQ(algorithms.size(), 1u);
  EXPECT_EQ(algorithms[0].rfind(std::string(c.cipher) + "\t" + c.cipher + "\t", 0), 0u)
      << algorithms[0];
}

INSTANTIATE_TEST_SUITE_P(Legacy, ScriptedCipher,
                         ::testing::Values(LegacyCipherCase{"Blowfish", encBLOWFISH,
                                                            "blowfish-cbc"},
                                           LegacyCipherCase{"Cast128", encCAST128, "cast128-cbc"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two prompts; the server accepts the answers "one" and "two".
struct PromptCase {
  const char* name;
  const char* password;
  const char* replaceSecond;  // the LoginChallenge handler's answer to the second prompt
  HRESULT result;
  const char* serverSaw;  // the answers as the server received them
};

const PromptCase kPromptCases[] = {
    {"TwoLinesAnswerTwoPrompts", "one\ntwo", nullptr, S_OK, "one\ttwo"},
    {"HandlerReplacesAnAnswer", "one\nwrong", "two", S_OK, "one\ttwo"},
    {"WrongAnswers", "one\nwrong", nullptr, ErrorStatus(30015), "one\twrong"},
};

class ScriptedKeyboardInteractive : public ::testing::TestWithParam<PromptCase> {};

TEST_P(ScriptedKeyboardInteractive, AnswersEachPrompt) {
  const PromptCase& c = GetParam();
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start({.auth = {"keyboard-interactive"},
                            .kbdPrompts = {{"First: "}, {"Second: "}},
                            .kbdAnswers = {"one", "two"}}));
  Client client;
  client.Apply(
      {.login = server.login(), .password = c.password, .authentication = authKeyboardInteractive});
  if (c.replaceSecond != nullptr) {
    client.challenge = [&](const std::string& prompt, const std::string& given) {
      return prompt == "Second: " ? std::string(c.replaceSecond) : given;
    };
  }
  EXPECT_EQ(client.ConnectBlocking(server.port()), c.result) << server.log();
  EXPECT_EQ(server.Events("kbdint-response"),
            (std::vector<std::string>{server.login() + "\t" + c.serverSaw}));
  // The host saw each prompt with the line of Password that answers it by default.
  ASSERT_EQ(client.Count(DISPID_EVENT_LoginChallenge), 2u);
  std::vector<std::vector<std::string>> challenges;
  for (const Received& entry : client.sink.events) {
    if (entry.id == DISPID_EVENT_LoginChallenge) challenges.push_back(entry.texts);
  }
  std::string password = c.password;
  std::string second = password.substr(password.find('\n') + 1);
  EXPECT_EQ(challenges,
            (std::vector<std::vector<std::string>>{{"First: ", "one"}, {"Second: ", second}}));
}

INSTANTIATE_TEST_SUITE_P(Prompts, ScriptedKeyboardInteractive, ::testing::ValuesIn(kPromptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Attempts the server ends before the connection is established.
struct RefusalCase {
  const char* name;
  AsyncSshOptions options;
  int code;
  const char* text;                   // in the Connected event
  const char* description = nullptr;  // of the blocking call's error, when not the text
};

class ScriptedRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ScriptedRefusal, EndsTheAttempt) {
  const RefusalCase& c = GetParam();
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start(c.options));
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    Client client;
    client.Apply(LoginOf(server));
    if (blocking) {
      EXPECT_EQ(client.ConnectBlocking(server.port()), ErrorStatus(c.code)) << server.log();
      EXPECT_EQ(TakeErrorDescription(), c.description != nullptr ? c.description : c.text);
    } else {
      EXPECT_EQ(client.ConnectNonBlocking(server.port()), static_cast<SHORT>(c.code))
          << server.log();
    }
    EXPECT_EQ(client.Last(DISPID_EVENT_Connected).texts, (std::vector<std::string>{c.text}));
    EXPECT_EQ(client.Count(DISPID_EVENT_Disconnected), 1u);
    EXPECT_EQ(client.com.State(), Disconnected);
    // Codes travel as 16-bit values at the interface: 33011 reads as -32525.
    EXPECT_EQ(client.com.LastError(), static_cast<SHORT>(c.code));
    EXPECT_EQ(client.Connection(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Server, ScriptedRefusal,
    ::testing::Values(
        RefusalCase{"DisconnectDuringAuthentication",
                    {.disconnect = {.reason = 11, .text = "Not today", .at = "begin"}},
                    33011,
                    "Disconnect: By application."},
        RefusalCase{"DisconnectWithUnknownReason",
                    {.disconnect = {.reason = 99, .text = "Odd", .at = "password"}},
                    33099,
                    "",
                    "You system did not provide string representation of the error."},
        RefusalCase{"NoSftpSubsystem",
                    {.refuseSubsystem = true},
                    30016,
                    "SFTP subsystem on server unavailable."},
        RefusalCase{"SessionChannelRefused",
                    {.refuseSession = true},
                    30029,
                    "Protocol error. Could not open channel on the server."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedConnect, PlainZlibCompressesBothWays) {
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start({.compression = {"zlib", "none"}}));
  Client client;
  Settings settings = LoginOf(server);
  settings.compression = 6;
  client.Apply(settings);
  ASSERT_EQ(client.ConnectBlocking(server.port()), S_OK) << server.log();
  EXPECT_EQ(client.Compression(), 6);
  ASSERT_NE(client.Connection(), nullptr);
  EXPECT_TRUE(client.Connection()->Codec()->OutgoingCompression());
  EXPECT_TRUE(client.Connection()->Codec()->IncomingCompression());
  std::vector<std::string> algorithms = server.Events("algorithms");
  ASSERT_EQ(algorithms.size(), 1u);
  EXPECT_NE(algorithms[0].find("\tzlib\tzlib"), std::string::npos) << algorithms[0];
  // Long, repetitive requests and their answers pass through both streams.
  for (int i = 0; i < 20; ++i) client.SendRealPath(std::string(2000 + i * 300, 'a'));
  EXPECT_TRUE(client.AwaitReplies(20)) << server.log();
  EXPECT_EQ(client.com.State(), Connected);
}

// AsyncSSH starts a new key exchange after every few kilobytes; with zlib on, each exchange
// also starts both compression streams afresh on both sides.
TEST(ScriptedConnect, KeyExchangesUnderCompressionKeepTrafficFlowing) {
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start({.compression = {"zlib", "none"}, .rekeyBytes = 2000}));
  Client client;
  Settings settings = LoginOf(server);
  settings.compression = 9;
  client.Apply(settings);
  ASSERT_EQ(client.ConnectBlocking(server.port()), S_OK) << server.log();
  SshSession* session = client.Connection();
  ASSERT_NE(session, nullptr);
  uint64_t sent = 0;
  for (int round = 0; round < 40 && client.Connection() != nullptr; ++round) {
    for (int i = 0; i < 5; ++i, ++sent)
      client.SendRealPath(std::string(1500 + round * 10 + i, 'x'));
    PumpFor(milliseconds(10));
  }
  ASSERT_TRUE(client.AwaitReplies(sent)) << server.log();
  EXPECT_GE(session->Stats().completedKeyExchanges, 3);
  EXPECT_EQ(client.com.State(), Connected);
  RecordProperty("HeldMessages", std::to_string(session->Stats().heldMessages));
}

// The server closes the channel of an established session: the client answers with CLOSE and
// a DISCONNECT "Session closed ok" and the connection ends without an error.
TEST(ScriptedConnect, ServerClosingTheChannelDisconnects) {
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start({.logLevel = "DEBUG"}));
  Client client;
  client.Apply(LoginOf(server));
  ASSERT_EQ(client.ConnectNonBlocking(server.port()), 0) << server.log();
  client.sink.events.clear();
  server.CloseChannels();
  ASSERT_TRUE(PumpUntil([&] { return client.Count(DISPID_EVENT_Disconnected) > 0; }, kPumpLimit));
  EXPECT_EQ(client.Ids(),
            (std::vector<DISPID>{DISPID_EVENT_StateChange, DISPID_EVENT_Disconnected}));
  EXPECT_EQ(client.com.State(), Disconnected);
  EXPECT_EQ(client.com.LastError(), 0);
  EXPECT_EQ(client.Connection(), nullptr);
  // The server learns of the end from the client's DISCONNECT.
  EXPECT_TRUE(PumpUntil(
      [&] {
        return server.log().find("Received disconnect: Session closed ok (11)") !=
               std::string::npos;
      },
      kPumpLimit))
      << server.log();
}

// The host ends the attempt from inside each event the session raises on the way: by
// Disconnect, or by letting go of the component. The session stops at once, touches nothing
// that is gone, and nothing more arrives afterwards.
enum class HostAction { Disconnect, Release };

struct InsideCase {
  const char* name;
  DISPID event;
  HostAction action;
};

class ScriptedHostInsideEvent : public ::testing::TestWithParam<InsideCase> {};

TEST_P(ScriptedHostInsideEvent, EndsTheAttemptCleanly) {
  const InsideCase& c = GetParam();
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start(
      {.auth = {"keyboard-interactive"}, .kbdPrompts = {{"Token: "}}, .kbdAnswers = {"42"}}));
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    Client client;
    client.Apply(
        {.login = server.login(), .password = "42", .authentication = authKeyboardInteractive});
    bool acted = false;
    client.inside = [&](DISPID id) {
      if (id != c.event || acted) return;
      acted = true;
      if (c.action == HostAction::Disconnect) {
        EXPECT_EQ(client.com->Disconnect(), S_OK);
      } else {
        client.ReleaseComponent();
      }
    };
    HRESULT result = S_OK;
    if (blocking) {
      result = client.ConnectBlocking(server.port());
    } else {
      Text host(u"127.0.0.1");
      client.com->put_Blocking(VARIANT_FALSE);
      ASSERT_EQ(client.com->Connect(*host, Long(server.port())), S_OK);
      ASSERT_TRUE(PumpUntil([&] { return acted; }, kPumpLimit));
    }
    ASSERT_TRUE(acted);
    size_t events = client.sink.events.size();
    PumpFor(milliseconds(300));
    EXPECT_EQ(client.sink.events.size(), events) << "events after the host ended the attempt";
    if (c.action == HostAction::Release) {
      if (blocking) {
        EXPECT_EQ(result, E_FAIL);
      }
      continue;
    }
    EXPECT_EQ(client.com.State(), Disconnected);
    EXPECT_EQ(client.Count(DISPID_EVENT_Disconnected), 1u);
    // Only a Connected event that had already begun reports success; before it the attempt
    // simply ended.
    if (blocking) {
      EXPECT_EQ(result == S_OK, c.event == DISPID_EVENT_Connected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, ScriptedHostInsideEvent,
    ::testing::Values(
        InsideCase{"DisconnectInHostFingerprint", DISPID_EVENT_HostFingerprint,
                   HostAction::Disconnect},
        InsideCase{"DisconnectInCryptoInformation", DISPID_EVENT_CryptoInformation,
                   HostAction::Disconnect},
        InsideCase{"DisconnectInLoginChallenge", DISPID_EVENT_LoginChallenge,
                   HostAction::Disconnect},
        InsideCase{"DisconnectInConnected", DISPID_EVENT_Connected, HostAction::Disconnect},
        InsideCase{"ReleaseInHostFingerprint", DISPID_EVENT_HostFingerprint, HostAction::Release},
        InsideCase{"ReleaseInCryptoInformation", DISPID_EVENT_CryptoInformation,
                   HostAction::Release},
        InsideCase{"ReleaseInLoginChallenge", DISPID_EVENT_LoginChallenge, HostAction::Release},
        InsideCase{"ReleaseInConnected", DISPID_EVENT_Connected, HostAction::Release}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test

namespace bvk::test {
namespace {

constexpr char kConnectionLost[] = "Disconnect: Connection lost.";
constexpr int kConnectionLostCode = 33010;

// The server sends a DISCONNECT (reason 10) on its own, the channel still open, after the
// connection was established. The message ends the connection: first the operation ends with
// Done carrying the reason's code and text, then Disconnected follows. Idle, no method runs,
// so there is nothing for that Done to end but it still reports why the connection ends.
TEST(ScriptedConnect, ServerDisconnectWhileIdleEndsWithDoneThenDisconnected) {
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start({.dropMode = "message"}));
  Client client;
  client.Apply(LoginOf(server));
  ASSERT_EQ(client.ConnectNonBlocking(server.port()), 0) << server.log();
  client.sink.events.clear();
  server.DropConnections();
  ASSERT_TRUE(PumpUntil([&] { return client.Count(DISPID_EVENT_Disconnected) > 0; }, kPumpLimit))
      << server.log();
  // The server sent the DISCONNECT and closed no channel before it.
  std::string log = server.log();
  size_t sent = log.find("Sending disconnect: Dropped by the test server (10)");
  ASSERT_NE(sent, std::string::npos) << log;
  EXPECT_EQ(log.substr(0, sent).find("Closing channel\n"), std::string::npos) << log;
  EXPECT_EQ(client.Ids(), (std::vector<DISPID>{DISPID_EVENT_Done, DISPID_EVENT_StateChange,
                                               DISPID_EVENT_Disconnected}));
  EXPECT_EQ(client.Last(DISPID_EVENT_Done).numbers,
            (std::vector<LONG>{static_cast<SHORT>(kConnectionLostCode)}));
  EXPECT_EQ(client.Last(DISPID_EVENT_Done).texts, (std::vector<std::string>{kConnectionLost}));
  EXPECT_EQ(client.com.State(), Disconnected);
  EXPECT_EQ(client.com.LastError(), static_cast<SHORT>(kConnectionLostCode));
  EXPECT_EQ(client.Connection(), nullptr);
}

// The same DISCONNECT in the middle of a download: the download ends with the reason's code
// (also as the blocking call's result), not with 30027, and Disconnected follows.
TEST(ScriptedConnect, ServerDisconnectDuringADownloadEndsItWithTheReason) {
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    AsyncSshPeer server;
    ASSERT_TRUE(server.Start({.dropAfterBytes = 40000, .dropMode = "message"}));
    ASSERT_TRUE(WriteWholeFile(server.RootPath("big.bin"), std::string(200000, 'x')));
    PeerTempDir local("bvk-disconnect");
    Client client;
    client.Apply(LoginOf(server));
    ASSERT_EQ(client.ConnectNonBlocking(server.port()), 0) << server.log();
    client.sink.events.clear();
    client.com->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE);
    Text localFile(AnsiToWide(local.Path("big.bin")));
    Text remoteFile(u"/big.bin");
    HRESULT result = client.com->GetFile(*localFile, *remoteFile);
    if (blocking) {
      EXPECT_EQ(result, ErrorStatus(kConnectionLostCode));
      EXPECT_EQ(TakeErrorDescription(), kConnectionLost);
    } else {
      EXPECT_EQ(result, S_OK);
    }
    ASSERT_TRUE(PumpUntil([&] { return client.Count(DISPID_EVENT_Disconnected) > 0; }, kPumpLimit))
        << server.log();
    EXPECT_EQ(server.Events("drop"), (std::vector<std::string>{"message"}));
    ASSERT_EQ(client.Count(DISPID_EVENT_Done), 1u);
    EXPECT_EQ(client.Last(DISPID_EVENT_Done).numbers,
              (std::vector<LONG>{static_cast<SHORT>(kConnectionLostCode)}));
    EXPECT_EQ(client.Last(DISPID_EVENT_Done).texts, (std::vector<std::string>{kConnectionLost}));
    // Done comes before Disconnected, and Disconnected is the last event.
    std::vector<DISPID> ids = client.Ids();
    auto done = std::find(ids.begin(), ids.end(), DISPID_EVENT_Done);
    auto disconnected = std::find(ids.begin(), ids.end(), DISPID_EVENT_Disconnected);
    EXPECT_LT(done, disconnected);
    EXPECT_EQ(ids.back(), DISPID_EVENT_Disconnected);
    EXPECT_EQ(client.com.State(), Disconnected);
    EXPECT_EQ(client.Connection(), nullptr);
  }
}

// The server writes more stderr (CHANNEL_EXTENDED_DATA) on the SFTP channel than the client's
// whole window before its reply. Extended data uses up the same window, so the reply arrives
// only when the client counts it and adjusts the window; the stderr bytes themselves are
// dropped and the SFTP stream stays intact.
TEST(ScriptedConnect, ExtendedDataIsCountedAgainstTheWindow) {
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start({.stderrBeforeRealPath = 300000}));
  Client client;
  client.Apply(LoginOf(server));
  ASSERT_EQ(client.ConnectBlocking(server.port()), S_OK) << server.log();
  ASSERT_NE(client.Connection(), nullptr);
  // 300,000 bytes per reply, each more than four times the default window of 65,536.
  for (uint64_t replies = 1; replies <= 3; ++replies) {
    client.SendRealPath();
    ASSERT_TRUE(client.AwaitReplies(replies)) << server.log();
  }
  EXPECT_EQ(client.com.State(), Connected);
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

}  // namespace
}  // namespace bvk::test
