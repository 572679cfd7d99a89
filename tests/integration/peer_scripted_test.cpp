// The scripted servers and the plain TCP peer, checked from outside: the bytes they put on
// the wire before encryption (identification line, KEXINIT name-lists), what the OpenSSH
// client sees of their login methods, faults and refusals, and raw SFTP replies read through
// `ssh -s sftp`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>
#include <random>
#include <thread>

#include "tests/support/peer_openssh.h"
#include "tests/support/peer_scripted.h"
#include "tests/support/peer_tcp.h"

namespace bvk::test {
namespace {

// Starts the scripted peers and looks at them with clients other than the component: a loopback
// socket for the bytes before encryption, the OpenSSH client for whole sessions. The session tests
// compare two sides, what the client printed and what the server recorded under an event name in
// Events(). Uint32At, Uint32 and SshString read and write SSH's big-endian numbers and
// length-prefixed strings for ReadKexInit and the raw SFTP test. Uint32At gives 0 when fewer than
// four bytes are left, which the bounds check in ReadKexInit then rejects.
uint32_t Uint32At(const std::string& data, size_t at) {
  if (at + 4 > data.size()) return 0;
  return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
         (uint32_t(uint8_t(data[at + 2])) << 8) | uint32_t(uint8_t(data[at + 3]));
}

// The braces build a string of exactly four characters, zero bytes included, and char() keeps the
// low eight bits: 300 becomes 00 00 01 2C.
std::string Uint32(uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// "odd" becomes 00 00 00 03 and the three letters; an empty text is four zero bytes.
std::string SshString(const std::string& text) { return Uint32(text.size()) + text; }

// The ten name-lists of the server's KEXINIT (RFC 4253 §7.1), read from the first binary
// packet after the identification lines.
struct KexInit {
  std::string ident;
  // In wire order, so a List value is the index. ReadKexInit appends and does not clear, so pass
  // it a fresh KexInit.
  std::vector<std::string> lists;
};

bool ReadKexInit(int port, KexInit* kex) {
  LoopbackClient client;
  if (!client.Connect(port)) return false;
  std::string line;
  do {  // banner lines may come first
    if (!client.ReadLine(&line)) return false;
  } while (line.compare(0, 4, "SSH-") != 0);
  kex->ident = line;
  std::string length, packet;
  // Nothing is encrypted yet, so four bytes of length are followed by that many bytes of packet.
  // The size test stands before packet[1], so a packet too short to hold the cookie is not
  // indexed. Message 20 is SSH_MSG_KEXINIT.
  if (!client.Send("SSH-2.0-bvk_check\r\n") || !client.Read(4, &length) ||
      !client.Read(Uint32At(length, 0), &packet) || packet.size() < 18 || packet[1] != 20) {
    return false;
  }
  size_t at = 1 + 1 + 16;  // padding length, message number, cookie
  // A list is a four-byte length and its text: "ssh-dss" moves at by 4 + 7 = 11. A length that
  // runs past the packet gives false. What follows the tenth list is left unread.
  for (int i = 0; i < 10; ++i) {
    uint32_t size = Uint32At(packet, at);
    if (at + 4 + size > packet.size()) return false;
    kex->lists.push_back(packet.substr(at + 4, size));
    at += 4 + size;
  }
  return true;
}

// Indexes into KexInit::lists, from 0 to 7, so the order must stay that of the packet. Out is
// client to server, In the way back; the last two lists, the languages, have no name here.
enum List { kKex, kHostKey, kCipherOut, kCipherIn, kMacOut, kMacIn, kCompOut, kCompIn };

TEST(ScriptedPeerWire, AsyncSshOffersWhatItWasGiven) {
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start({.hostKeys = {PeerKeyType::Dss},
                            .ciphers = {"blowfish-cbc", "cast128-cbc"},
                            .macs = {"hmac-md5"},
                            .compression = {"zlib", "none"},
                            .serverVersion = "2.1.0 test"}));
  KexInit kex;
  ASSERT_TRUE(ReadKexInit(server.port(), &kex)) << server.log();
  EXPECT_EQ(kex.ident, "SSH-2.0-2.1.0 test\r\n");
  // Compares the first 26 characters, the length of this name, so that the server may list further
  // entries after it.
  EXPECT_EQ(kex.lists[kKex].substr(0, 26), "diffie-hellman-group1-sha1") << kex.lists[kKex];
  EXPECT_EQ(kex.lists[kHostKey], "ssh-dss");
  EXPECT_EQ(kex.lists[kCipherOut], "blowfish-cbc,cast128-cbc");
  EXPECT_EQ(kex.lists[kCipherIn], "blowfish-cbc,cast128-cbc");
  EXPECT_EQ(kex.lists[kMacIn], "hmac-md5");
  EXPECT_EQ(kex.lists[kCompIn], "zlib,none");
}

TEST(ScriptedPeerWire, ParamikoSendsIdentificationAsWritten) {
  struct Case {
    const char* preIdent;
    const char* ident;
  } cases[] = {
      {"", "SSH-1.99-paramiko test"},
      {"a banner line\r\nand another\r\n", "SSH-2.0-SRT_1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ident);
    ParamikoPeer server;
    ASSERT_TRUE(server.Start({.hostKeys = {PeerKeyType::Rsa},
                              .ciphers = {"3des-cbc"},
                              .compression = {"zlib", "none"},
                              .ident = c.ident,
                              .preIdent = c.preIdent}));
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(server.port()));
    std::string expected = std::string(c.preIdent) + c.ident + "\r\n", got;
    // Reads exactly the expected length, 24 bytes for the first case (22 and CR LF), so an extra
    // banner line or a changed line end shows up as a difference.
    ASSERT_TRUE(client.Read(expected.size(), &got)) << server.log();
    EXPECT_EQ(got, expected);
    KexInit kex;
    // A second connection, because the first has already used up the identification; ReadKexInit
    // skips the banner lines itself.
    ASSERT_TRUE(ReadKexInit(server.port(), &kex)) << server.log();
    EXPECT_EQ(kex.lists[kHostKey], "ssh-rsa");
    EXPECT_EQ(kex.lists[kCipherOut], "3des-cbc");
    EXPECT_EQ(kex.lists[kCompOut], "zlib,none");
  }
  // A version this component must refuse is still sent as given.
  ParamikoPeer old;
  ASSERT_TRUE(old.Start({.ident = "SSH-1.5-x"}));
  LoopbackClient client;
  std::string line;
  ASSERT_TRUE(client.Connect(old.port()));
  ASSERT_TRUE(client.ReadLine(&line));
  EXPECT_EQ(line, "SSH-1.5-x\r\n");
}

// Keyboard-interactive with two prompts, public-key login, files through the SFTP root, a
// scripted fault, small NAME replies and a server-started second key exchange, all seen
// through the OpenSSH client.
TEST(ScriptedPeerSession, AsyncSshLoginsFilesAndFaults) {
  AsyncSshPeer server;
  ASSERT_TRUE(server.Start({.auth = {"keyboard-interactive", "publickey"},
                            .kbdPrompts = {{"First word: "}, {"Second word: "}},
                            .kbdAnswers = {"one", "two"},
                            .faults = {{.op = "open", .path = "secret", .code = 3}},
                            .namesPerReply = 7,
                            .rekeyBytes = 32768}));
  // More than three times rekeyBytes (100000 against 32768), so the download must pass the limit
  // for a new key exchange. The fixed seed gives the same bytes in every run.
  std::string data(100000, '\0');
  std::mt19937 generator(7);
  for (auto& c : data) c = char(generator());
  ASSERT_TRUE(WriteWholeFile(server.RootPath("served.bin"), data));
  ASSERT_TRUE(WriteWholeFile(server.RootPath("secret"), "hidden"));
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(WriteWholeFile(server.RootPath("f" + std::to_string(i)), ""));
  PeerTempDir local("bvk-check");

  OpenSshLogin kbd{.port = server.port(),
                   .user = server.login(),
                   .promptAnswers = {{"First word", "one"}, {"Second word", "two"}},
                   .ciphers = "aes256-cbc",
                   .authentications = "keyboard-interactive"};
  // The refused get comes last because an sftp batch ends at the first command that fails.
  CommandResult run = RunSftpBatch(kbd, "ls -1\nget served.bin " + local.Path("down.bin") +
                                            "\nget secret " + local.Path("secret") + "\n");
  EXPECT_NE(run.output.find("using \"keyboard-interactive\""), std::string::npos) << run.output;
  // One event with both answers: the two prompts were answered in a single response.
  EXPECT_EQ(server.Events("kbdint-response"), std::vector<std::string>{"bvktest\tone\ttwo"});
  EXPECT_EQ(server.Events("algorithms"),
            std::vector<std::string>{"aes256-cbc\taes256-cbc\thmac-sha1\thmac-sha1\tnone\tnone"});
  std::string down;
  ASSERT_TRUE(ReadWholeFile(local.Path("down.bin"), &down)) << run.output << server.log();
  EXPECT_EQ(down, data);
  EXPECT_NE(run.output.find("f19"), std::string::npos);
  // If no KEXINIT was seen, firstKex is npos and npos + 1 wraps to 0; the second search then finds
  // nothing either and the check fails.
  size_t firstKex = run.output.find("SSH2_MSG_KEXINIT received");
  EXPECT_NE(run.output.find("SSH2_MSG_KEXINIT received", firstKex + 1), std::string::npos)
      << "the server started no second key exchange";
  // The batch stops at the refused open of "secret".
  EXPECT_FALSE(run.ok());
  EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;
  EXPECT_EQ(server.Events("fault"), std::vector<std::string>{"open\t3"});
  // With at most 7 names in a reply the 24 entries need at least four replies; the sum shows that
  // none was lost or sent twice where one reply ends and the next begins.
  std::vector<std::string> batches = server.Events("readdir-names");
  int names = 0;
  for (const auto& count : batches) {
    EXPECT_LE(std::stoi(count), 7);
    names += std::stoi(count);
  }
  EXPECT_EQ(names, 20 + 2 + 2) << "20 files, served.bin, secret, . and ..";

  OpenSshLogin key{.port = server.port(),
                   .user = server.login(),
                   .keyPath = server.clientKey(PeerKeyType::Dss).privatePath};
  CommandResult byKey = RunSftpBatch(key, "pwd\n");
  EXPECT_TRUE(byKey.ok()) << byKey.Describe() << server.log();
  EXPECT_NE(server.Events("publickey").size(), 0u);
}

// Endings the server is told to script, each as the OpenSSH client reports it.
TEST(ScriptedPeerSession, AsyncSshScriptedEndings) {
  PeerTempDir local("bvk-check");
  struct Case {
    const char* name;
    AsyncSshOptions options;
    std::string batch;
    const char* clientSays;
    const char* event;
    int64_t uploaded = -1;  // bytes of up.bin the server must have kept; -1: no upload
  } cases[] = {
      {"disconnect during authentication",
       {.disconnect = {.reason = 11, .text = "By application."}},
       "pwd\n",
       "11: By application.",
       "disconnect"},
      {"subsystem refused",
       {.refuseSubsystem = true},
       "pwd\n",
       "subsystem request failed",
       "subsystem"},
      {"session refused", {.refuseSession = true}, "pwd\n", "open failed", "session"},
      {"connection dropped mid-transfer",
       {.dropAfterBytes = 40000},
       "get big.bin /dev/null\n",
       "closed",  // "Connection closed" or "... closed by remote host"
       "drop"},
      {"connection dropped mid-upload",
       {.dropAfterBytes = 40000},
       "put " + local.Path("up.bin") + " up.bin\n",
       "closed",
       "drop",
       40000},
  };
  ASSERT_TRUE(WriteWholeFile(local.Path("up.bin"), std::string(100000, 'u')));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsyncSshPeer server;
    ASSERT_TRUE(server.Start(c.options));
    // Larger than the 40000 bytes after which the drop cases cut the connection, so the download
    // cannot finish first.
    ASSERT_TRUE(WriteWholeFile(server.RootPath("big.bin"), std::string(100000, 'x')));
    OpenSshLogin login{
        .port = server.port(), .user = server.login(), .password = server.password()};
    CommandResult run = RunSftpBatch(login, c.batch);
    EXPECT_FALSE(run.ok());
    EXPECT_NE(run.output.find(c.clientSays), std::string::npos) << run.output << server.log();
    EXPECT_EQ(server.Events(c.event).size(), 1u) << server.log();
    // Of the file's 100000 bytes the server must have kept exactly the first 40000, neither more
    // from data already on its way nor less.
    if (c.uploaded >= 0) {
      std::string kept;
      ASSERT_TRUE(ReadWholeFile(server.RootPath("up.bin"), &kept));
      EXPECT_EQ(kept, std::string(c.uploaded, 'u'));
    }
  }
}

// The server ends a session that is open: its channel, or the whole connection.
TEST(ScriptedPeerSession, AsyncSshEndsOpenSessions) {
  struct Case {
    const char* name;
    void (AsyncSshPeer::*end)();
    const char* event;
  } cases[] = {
      {"channel closed", &AsyncSshPeer::CloseChannels, "close-channels"},
      {"connection dropped", &AsyncSshPeer::DropConnections, "drop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsyncSshPeer server;
    ASSERT_TRUE(server.Start());
    OpenSshLogin login{
        .port = server.port(), .user = server.login(), .password = server.password()};
    OpenSshSession session;
    ASSERT_TRUE(session.Start(login, "sftp", true));
    bool started = false;
    // Waits up to 1000 times 10 ms, ten seconds, until the server has recorded the session; ended
    // earlier, there might be no open channel to close.
    for (int i = 0; i < 1000 && !started; ++i) {
      started = !server.Events("sftp-session").empty();
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(started) << session.output() << server.log();
    (server.*c.end)();
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
      ended = !session.process().Running();
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << session.output() << server.log();
    EXPECT_EQ(server.Events(c.event).size(), 1u) << server.log();
  }
}

// SFTP replies sent exactly as scripted, read raw through `ssh -s sftp`.
TEST(ScriptedPeerSession, ParamikoSendsScriptedSftpReplies) {
  ParamikoPeer server;
  ASSERT_TRUE(
      server.Start({.replies = {{.op = "stat", .path = "nine", .code = 9, .text = "odd"},
                                {.op = "stat", .path = "thirty-one", .code = 31, .text = "odder"},
                                {.op = "readdir", .code = 0},
                                {.op = "stat", .path = "file", .action = "wrong_id", .idDelta = 5},
                                {.op = "stat",
                                 .path = "typed",
                                 .action = "reply",
                                 .type = 102,
                                 .bodyHex = "0000000141"}}}));
  ASSERT_TRUE(WriteWholeFile(server.RootPath("file"), "12345"));
  // Length, type, id and one string: request(17, 1, "nine") has a body of 1 + 4 + 4 + 4 = 13
  // bytes, and the length before it does not count itself.
  auto request = [](int type, uint32_t id, const std::string& field) {
    std::string body = std::string(1, char(type)) + Uint32(id) + SshString(field);
    return Uint32(body.size()) + body;
  };
  // SSH_FXP_INIT (1) asks for version 3 and carries no id, hence the length 5.
  std::string init = Uint32(5) + std::string(1, char(1)) + Uint32(3);
  // The requests go out together, and the checks below expect the replies in the same order. Type
  // 17 is STAT and 12 READDIR; "no-handle" was never opened, but the scripted readdir reply names
  // no path and answers it.
  std::string input = init + request(17, 1, "nine") + request(17, 2, "thirty-one") +
                      request(12, 3, "no-handle") + request(17, 4, "file") +
                      request(17, 5, "typed");
  OpenSshLogin login{.port = server.port(), .user = server.login(), .password = server.password()};
  // ssh ends with 255: paramiko closes the channel without an exit status.
  CommandResult run = RunSshSubsystem(login, "sftp", input);

  // Cut the replies: VERSION first, then one per request.
  std::vector<std::pair<int, std::string>> replies;  // type, body after the type
  // size counts the type byte, so the body is size - 1 long, which would wrap for a size of 0. A
  // reply cut short ends the loop, and the count below then fails.
  for (size_t at = 0; at + 5 <= run.output.size();) {
    uint32_t size = Uint32At(run.output, at);
    if (size == 0 || at + 4 + size > run.output.size()) break;
    replies.emplace_back(uint8_t(run.output[at + 4]), run.output.substr(at + 5, size - 1));
    at += 4 + size;
  }
  ASSERT_EQ(replies.size(), 6u) << run.Describe() << server.log();
  EXPECT_EQ(server.Events("algorithms"),
            std::vector<std::string>{"aes128-cbc\taes128-cbc\thmac-sha1\thmac-sha1\tnone\tnone"});
  EXPECT_EQ(replies[0].first, 2);
  struct Expected {
    int type;
    uint32_t id;
    std::string rest;  // body after the id; empty: not compared
  } expected[] = {
      {101, 1, Uint32(9) + SshString("odd") + SshString("")},
      {101, 2, Uint32(31) + SshString("odder") + SshString("")},
      {101, 3, Uint32(0) + SshString("") + SshString("")},
      {105, 9, ""},
      {102, 5, Uint32(1) + "A"},
  };
  // Starts at replies[1], since VERSION has no id. 101 is STATUS: code, message and language tag
  // after the id. Request 4 comes back as 4 + 5 = 9 through idDelta. In the last reply bodyHex
  // follows the id: 00 00 00 01 41 is the string "A".
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[i + 1].first, expected[i].type);
    EXPECT_EQ(Uint32At(replies[i + 1].second, 0), expected[i].id);
    if (!expected[i].rest.empty()) {
      EXPECT_EQ(replies[i + 1].second.substr(4), expected[i].rest);
    }
  }
}

TEST(TcpPeerCheck, GreetsThenClosesOrStaysSilent) {
  struct Case {
    TcpPeerOptions options;
    bool closes;
  } cases[] = {
      {{.greeting = "HTTP/1.0 200 OK\r\n\r\n", .closeAfterGreeting = true}, true},
      {{.greeting = "SSH-1.5-x\r\n"}, false},
      {{.greeting = "HTTP/1.0 407 Proxy\r\n\r\n", .waitForData = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.greeting);
    TcpPeer peer;
    ASSERT_TRUE(peer.Start(c.options));
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(peer.port()));
    // Sent before the greeting is read, so that a peer told to wait for data has some.
    ASSERT_TRUE(client.Send("CONNECT x\r\n"));
    std::string got;
    ASSERT_TRUE(client.Read(c.options.greeting.size(), &got));
    EXPECT_EQ(got, c.options.greeting);
    // A close may take up to five seconds to arrive; a peer that must stay open is watched for 300
    // ms, which keeps those cases short.
    EXPECT_EQ(client.WaitForClose(std::chrono::milliseconds(c.closes ? 5000 : 300)), c.closes);
    if (!c.closes) {
      // The bytes may reach the peer's record a little later, so this polls for up to 200 times 10
      // ms, two seconds. The closing peer is left out, since it may close before it reads.
      for (int i = 0; i < 200 && peer.received().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(peer.received(), "CONNECT x\r\n");
    }
    EXPECT_EQ(peer.connections(), 1);
  }
}

}  // namespace
}  // namespace bvk::test
