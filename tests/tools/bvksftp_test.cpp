// bvksftp, the command-line host, against the private sshd: a whole session of commands in
// blocking and non-blocking mode, by password and by key, with the component created from its
// class factory or through the registry, with the bytes compared; and the exit status and
// message of each kind of failure (1 for a command, 255 for the connection or the log-in).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/peer_proxy.h"
#include "tests/support/peer_scripted.h"
#include "tests/support/peer_sshd.h"
#include "tests/tools/tool_run.h"

namespace bvk::test {
namespace {

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(generator() & 0xff);
  return data;
}

struct SessionCase {
  const char* name;
  bool nonblocking;
  bool byKey;
  bool registered;  // created by programmatic identifier from a hive the module registered in
};
using ::bvk::test::PrintTo;

class ToolSession : public testing::TestWithParam<SessionCase> {};

// One batch: every command once, a file up and back, and the remote folder gone at the end.
TEST_P(ToolSession, RunsEveryCommandAndMovesTheBytesUnchanged) {
  const SessionCase& c = GetParam();
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  PeerTempDir local("bvk-tool");
  const std::string sent = RandomBytes(100000, 7);
  ASSERT_TRUE(WriteWholeFile(local.Path("sent.bin"), sent));

  std::vector<std::string> extra = {"-c", "aes128-cbc", "-b", "-"};
  if (c.nonblocking) extra.push_back("--nonblocking");
  if (c.registered) extra.insert(extra.end(), {"--registry", local.Path("hive")});
  const std::string batch =
      "mkdir d\n"
      "put " +
      local.Path("sent.bin") +
      " d/f.bin\n"
      "stat d/f.bin\n"
      "ls -l d\n"
      "get d/f.bin " +
      local.Path("back.bin") +
      "\n"
      "rename d/f.bin d/g.bin\n"
      "realpath d\n"
      "rm d/g.bin\n"
      "rmdir d\n";
  CommandResult run = RunTool(Tool(sshd, local.path(), c.byKey, extra), batch);
  ASSERT_TRUE(run.ok()) << run.Describe() << "\nsshd log:\n" << sshd.log();

  std::string back;
  ASSERT_TRUE(ReadWholeFile(local.Path("back.bin"), &back));
  EXPECT_TRUE(back == sent) << "the downloaded copy differs (" << back.size() << " bytes)";
  EXPECT_NE(run.output.find("size         100000"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("-rw-r--r--"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" f.bin\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(sshd.RootPath("d") + "\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("sftp> rename d/f.bin d/g.bin\n"), std::string::npos) << run.output;
  struct stat info {};
  EXPECT_NE(0, stat(sshd.RootPath("d").c_str(), &info)) << "the folder is still there";
  if (c.registered) {
    std::string hive;
    EXPECT_TRUE(ReadWholeFile(local.Path("hive"), &hive));
    EXPECT_NE(hive.find("Brenvik.bvkSFTPCom"), std::string::npos) << hive;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ToolSession,
                         testing::Values(SessionCase{"BlockingByPassword", false, false, false},
                                         SessionCase{"NonBlockingByPassword", true, false, false},
                                         SessionCase{"BlockingByKey", false, true, false},
                                         SessionCase{"NonBlockingByKey", true, true, false},
                                         SessionCase{"Registered", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where bvksftp goes past sftp: rm -r takes the folder with its contents, and a reget of a
// file that is whole already leaves it alone.
TEST(ToolSession, RemovesTreesAndLeavesCompleteFiles) {
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  PeerTempDir local("bvk-tool");
  sshd.MakeRootDir("tree");
  sshd.MakeRootDir("tree/sub");
  sshd.WriteRootFile("tree/sub/f.txt", "f");
  sshd.WriteRootFile("whole.txt", "all of it");
  ASSERT_TRUE(WriteWholeFile(local.Path("whole.txt"), "all of it"));
  struct stat before {};
  ASSERT_EQ(stat(local.Path("whole.txt").c_str(), &before), 0);
  const std::string batch = "rm -r tree\nreget whole.txt " + local.Path("whole.txt") + "\n";
  CommandResult run = RunTool(Tool(sshd, local.path(), true, {"-b", "-"}), batch);
  ASSERT_TRUE(run.ok()) << run.Describe();
  struct stat info {};
  EXPECT_NE(stat(sshd.RootPath("tree").c_str(), &info), 0) << run.output;
  EXPECT_NE(run.output.find("File \"" + local.Path("whole.txt") + "\" was not modified"),
            std::string::npos)
      << run.output;
  ASSERT_EQ(stat(local.Path("whole.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(info.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> options;  // before the destination
  std::vector<std::string> command;  // after it
  int exitCode;
  const char* message;  // what the output must say; {root} stands for the login folder
};

class ToolFailure : public testing::TestWithParam<FailureCase> {};

// A failed command ends the program with status 1, a connection or log-in that fails with
// 255, each with a message that names the step and the path or host; in both modes.
TEST_P(ToolFailure, ExitsWithTheStatusAndAMessageNamingTheStep) {
  const FailureCase& c = GetParam();
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  PeerTempDir home("bvk-tool-home");
  for (bool nonblocking : {false, true}) {
    std::vector<std::string> options = c.options;
    if (nonblocking) options.insert(options.begin(), "--nonblocking");
    CommandResult run = RunTool(Tool(sshd, home.path(), false, options, c.command));
    EXPECT_EQ(c.exitCode, run.exitCode) << run.Describe();
    std::string message = c.message;
    if (size_t at = message.find("{root}"); at != std::string::npos) {
      message.replace(at, 6, sshd.root());
    }
    EXPECT_NE(run.output.find(message), std::string::npos)
        << (nonblocking ? "non-blocking: " : "blocking: ") << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolFailure,
    testing::Values(
        FailureCase{"MissingRemoteFile",
                    {},
                    {"get", "missing.bin", "/tmp/bvk-tool-never-written"},
                    1,
                    "remote open \"{root}/missing.bin\": No such file"},
        FailureCase{"RemoteDirectoryDownload",
                    {},
                    {"get", ".", "/tmp/bvk-tool-never-written"},
                    1,
                    "Cannot download non-regular file: {root}"},
        FailureCase{"MissingLocalFile",
                    {},
                    {"put", "/nonexistent/bvk-tool-source", "x"},
                    1,
                    "local open \"/nonexistent/bvk-tool-source\": No such file or directory"},
        FailureCase{"OtherHostKey",
                    {"--host-key-md5", "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff"},
                    {"pwd"},
                    255,
                    "is not the expected 00:11:22"},
        FailureCase{"CompressionOutOfRange",
                    {"-C", "--compression-level", "12"},
                    {"pwd"},
                    1,
                    "Compression: Compression level should be between 0 and 9."},
        FailureCase{"UnknownCommand", {}, {"frobnicate"}, 1, "Invalid command."},
        FailureCase{"WrongArgumentCount", {}, {"rename", "a"}, 1, "usage: rename OLD NEW"},
        FailureCase{"UnknownOption", {"--frobnicate"}, {"pwd"}, 1, "unknown option"},
        FailureCase{"UnknownCipher", {"-c", "rot13"}, {"pwd"}, 1, "unknown cipher rot13"},
        FailureCase{
            "UnknownKex",
            {"-o", "KexAlgorithms=curve25519-sha256,sntrup4591761x25519-sha512@tinyssh.org"},
            {"pwd"},
            1,
            "KexAlgorithms: Invalid Property Value: unknown key exchange "
            "sntrup4591761x25519-sha512@tinyssh.org (known: "}),
    [](const auto& info) { return std::string(info.param.name); });

// -c, Ciphers, MACs, KexAlgorithms and HostKeyAlgorithms offer exactly the names given: the
// server (which has the names the tool would choose by itself too) settles on them, as -v
// shows.
TEST(ToolAlgorithms, TheNamesGivenAreTheOnesNegotiated) {
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start({.kex = std::string(kSshdDefaultKex) + ",ecdh-sha2-nistp256"}));
  PeerTempDir home("bvk-tool-home");
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> shown;
  } kCases[] = {
      {{"-c", "aes128-ctr"}, {"server to client aes128-ctr, client to server aes128-ctr"}},
      {{"-o", "Ciphers=aes256-ctr,aes128-gcm@openssh.com", "-o", "MACs=hmac-sha2-512"},
       {"client to server aes256-ctr", "MAC client to server: hmac-sha2-512",
        "MAC server to client: hmac-sha2-512"}},
      {{"-o", "KexAlgorithms=ecdh-sha2-nistp256,curve25519-sha256"},
       {"key exchange: ecdh-sha2-nistp256"}},
      {{"-o", "HostKeyAlgorithms=rsa-sha2-256"}, {"host key: rsa-sha2-256"}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> options = c.options;
    options.push_back("-v");
    CommandResult run = RunTool(Tool(sshd, home.path(), false, options, {"pwd"}));
    ASSERT_TRUE(run.ok()) << run.Describe();
    for (const std::string& text : c.shown) {
      EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
  }
  // A list the server has nothing of: the connection fails, and the message says what the
  // server offers (a blocking Connect has the detail to say it).
  CommandResult none =
      RunTool(Tool(sshd, home.path(), false, {"-c", "blowfish-cbc,cast128-cbc"}, {"pwd"}));
  EXPECT_EQ(none.exitCode, 255) << none.Describe();
  EXPECT_NE(none.output.find("no common cipher; server offers aes128-cbc,"), std::string::npos)
      << none.output;
}

// A post-quantum exchange by default; any other prints one warning line, as OpenSSH 10's
// client does, unless -q or WarnWeakCrypto=no.
TEST(ToolAlgorithms, WarnsOnceWhenTheExchangeIsNotPostQuantum) {
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start({.kex = "curve25519-sha256,sntrup761x25519-sha512@openssh.com"}));
  PeerTempDir home("bvk-tool-home");
  const std::string kWarning = "not using a post-quantum key exchange algorithm";
  const struct {
    const char* label;
    std::vector<std::string> options;
    size_t warnings;
  } kCases[] = {
      {"Default", {"-v"}, 0},
      {"Curve25519", {"-o", "KexAlgorithms=curve25519-sha256"}, 1},
      {"Quiet", {"-q", "-o", "KexAlgorithms=curve25519-sha256"}, 0},
      {"Silenced", {"-o", "WarnWeakCrypto=no", "-o", "KexAlgorithms=curve25519-sha256"}, 0},
  };
  for (const auto& c : kCases) {
    CommandResult run = RunTool(Tool(sshd, home.path(), false, c.options, {"pwd"}));
    ASSERT_TRUE(run.ok()) << c.label << run.Describe();
    size_t warnings = 0;
    for (size_t at = run.output.find(kWarning); at != std::string::npos;
         at = run.output.find(kWarning, at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, c.warnings) << c.label << "\n" << run.output;
    if (std::string(c.label) == "Default") {
      EXPECT_NE(run.output.find("key exchange: sntrup761x25519-sha512@openssh.com"),
                std::string::npos)
          << run.output;
    }
  }
}

// The password taken from the environment leaves it once read: a command the shell starts
// with "!" does not inherit it.
TEST(ToolConnection, PasswordVariableIsDroppedOnceRead) {
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  PeerTempDir home("bvk-tool-home");
  const std::string seen = home.Path("environment");
  CommandResult run = RunTool(Tool(sshd, home.path(), false, {}, {"!env > " + seen}));
  EXPECT_EQ(0, run.exitCode) << run.Describe();
  std::ifstream in(seen);
  const std::string environment((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(environment.find("PATH="), std::string::npos) << run.Describe();
  EXPECT_EQ(environment.find("BVKSFTP_PASSWORD"), std::string::npos) << environment;
}

// The connection and the log-in: status 255 and the step in the message, the way OpenSSH's
// sftp words it.
TEST(ToolConnection, FailuresEndWith255AndNameTheHost) {
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  PeerTempDir home("bvk-tool-home");
  ToolRun wrong = Tool(sshd, home.path(), false, {}, {"pwd"});
  wrong.env.back() = "BVKSFTP_PASSWORD=not-the-password";
  CommandResult refused = RunTool(wrong);
  EXPECT_EQ(255, refused.exitCode) << refused.Describe();
  EXPECT_NE(refused.output.find(sshd.login() + "@127.0.0.1: log-in"), std::string::npos)
      << refused.output;

  // In batch use there is nobody to ask for a password: the server's refusal ends the run.
  ToolRun none = Tool(sshd, home.path(), false, {"-o", "BatchMode=yes"}, {"pwd"});
  none.env.pop_back();
  CommandResult unasked = RunCommand(none.argv, milliseconds(30000), "", none.env);
  EXPECT_EQ(255, unasked.exitCode) << unasked.Describe();
  EXPECT_NE(unasked.output.find("Permission denied"), std::string::npos) << unasked.output;

  const int port = sshd.port();
  sshd.Stop();
  CommandResult closed = RunTool(Tool(sshd, home.path(), false, {}, {"pwd"}));
  EXPECT_EQ(255, closed.exitCode) << closed.Describe();
  EXPECT_NE(closed.output.find("connect to host 127.0.0.1 port " + std::to_string(port) +
                               ": Connection refused"),
            std::string::npos)
      << closed.output;
  EXPECT_EQ(closed.output.find("pwd"), std::string::npos) << "no command name in front";
}

// -h and the manual page list every command of a session and the exit statuses.
TEST(ToolHelp, UsageAndManualListTheCommands) {
  CommandResult help = RunCommand({BVKSFTP_TOOL_PATH, "-h"});
  ASSERT_TRUE(help.ok()) << help.Describe();
  std::string manual;
  ASSERT_TRUE(ReadWholeFile(std::string(BVK_SOURCE_DIR) + "/tools/bvksftp.1", &manual));
  // A command as a word of its own in the commands part of a text.
  auto lists = [](const std::string& text, const std::string& heading, const std::string& word) {
    for (size_t at = text.find(heading); at != std::string::npos; at = text.find(word, at + 1)) {
      const bool before = !isalnum(static_cast<unsigned char>(text[at - 1]));
      const size_t end = at + word.size();
      if (before && text.compare(at, word.size(), word) == 0 && end < text.size() &&
          !isalnum(static_cast<unsigned char>(text[end]))) {
        return true;
      }
    }
    return false;
  };
  for (const char* command :
       {"bye",   "cd",       "lcd",     "pwd",  "lpwd",  "ls",       "lls",    "get",   "put",
        "reget", "reput",    "rename",  "rm",   "mkdir", "rmdir",    "lmkdir", "chmod", "chown",
        "chgrp", "progress", "version", "help", "stat",  "realpath", "connect"}) {
    EXPECT_TRUE(lists(help.output, "Commands", command)) << command;
    EXPECT_TRUE(lists(manual, ".SH COMMANDS", command)) << command;
  }
  EXPECT_NE(help.output.find("255 when the connection"), std::string::npos) << help.output;
}

struct ReadSizeCase {
  const char* name;
  std::vector<int64_t> limits;  // the server's limits@openssh.com answer; empty: none
  std::vector<std::string> options;
  int64_t expectedLength;  // of the READs the server sees
};

class ToolReadSize : public testing::TestWithParam<ReadSizeCase> {};

// Without -B a download asks for as much as the server's limits allow (up to 261120 bytes),
// and for 32 KiB pieces from a server that announces no limits; -B asks for less. The
// server answers out of order; the copy is exact.
TEST_P(ToolReadSize, ReadsAsMuchAsTheServerAllows) {
  const ReadSizeCase& c = GetParam();
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start({.shuffleReads = 4, .limits = c.limits})) << peer.log();
  const std::string remote = RandomBytes(1000000, 5);
  ASSERT_TRUE(WriteWholeFile(peer.RootPath("file.bin"), remote));
  PeerTempDir home("bvk-tool-home");
  std::vector<std::string> options = {"-c", "aes128-cbc"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  CommandResult run =
      RunTool(Tool(peer, home.path(), false, options, {"get", "/file.bin", home.Path("file.bin")}));
  ASSERT_TRUE(run.ok()) << run.Describe() << "\nserver log:\n" << peer.log();
  std::string local;
  ASSERT_TRUE(ReadWholeFile(home.Path("file.bin"), &local));
  EXPECT_TRUE(local == remote) << "the copy differs (" << local.size() << " bytes)";
  int64_t longest = 0;  // the last piece may be asked for with less
  for (const std::string& length : peer.Events("read-length")) {
    longest = std::max<int64_t>(longest, std::stoll(length));
  }
  EXPECT_EQ(longest, c.expectedLength);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolReadSize,
    testing::Values(
        ReadSizeCase{"DefaultTakesTheServersLimit", {262144, 200000, 200000, 64}, {}, 200000},
        ReadSizeCase{"DefaultUpTo261120", {1048576, 1048576, 1048576, 64}, {}, 261120},
        ReadSizeCase{"DefaultWithoutLimits", {}, {}, 32768},
        ReadSizeCase{"BlockOptionAsksLess", {262144, 200000, 200000, 64}, {"-B", "40000"}, 40000}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProxyCase {
  const char* name;
  ProxyKind kind;
  const char* scheme;
  bool login;                 // the proxy wants "u" with password "p"
  bool passwordInUrl;         // else through BVKSFTP_PROXY_PASSWORD
  const char* wrongPassword;  // given instead of "p": the run must fail
};

class ToolProxy : public testing::TestWithParam<ProxyCase> {};

// --proxy through real proxies, the password in the URL or in the environment; a refused
// proxy log-in ends with 255 and says the proxy was in the way.
TEST_P(ToolProxy, ReachesTheServerThroughTheProxy) {
  const ProxyCase& c = GetParam();
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  ProxyPeer proxy;
  ProxyPeerOptions options{.kind = c.kind};
  if (c.login) options.login = "u", options.password = "p";
  ASSERT_TRUE(proxy.Start(options));
  PeerTempDir home("bvk-tool-home");
  const std::string password = c.wrongPassword != nullptr ? c.wrongPassword : "p";
  std::string url = std::string(c.scheme) + "://";
  if (c.login) url += c.passwordInUrl ? "u:" + password + "@" : "u@";
  url += "127.0.0.1:" + std::to_string(proxy.port());
  ToolRun run = Tool(sshd, home.path(), true, {"--proxy", url}, {"pwd"});
  if (c.login && !c.passwordInUrl) run.env.push_back("BVKSFTP_PROXY_PASSWORD=" + password);
  CommandResult result = RunTool(run);
  if (c.wrongPassword == nullptr) {
    EXPECT_TRUE(result.ok()) << result.Describe() << "\nproxy log:\n" << proxy.log();
    EXPECT_NE(result.output.find("Remote working directory: " + sshd.root()), std::string::npos)
        << result.output;
  } else {
    EXPECT_EQ(result.exitCode, 255) << result.Describe();
    EXPECT_NE(result.output.find("through the proxy"), std::string::npos) << result.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ToolProxy,
    testing::Values(
        ProxyCase{"Socks5PasswordInEnvironment", ProxyKind::Microsocks, "socks5", true, false,
                  nullptr},
        ProxyCase{"Socks5PasswordInUrl", ProxyKind::Microsocks, "socks5", true, true, nullptr},
        ProxyCase{"Socks5WrongPassword", ProxyKind::Microsocks, "socks5", true, false, "wrong"},
        ProxyCase{"HttpConnect", ProxyKind::Tinyproxy, "http", false, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
