// bvksftp, the command-line host, against the private sshd: a whole session of commands in
// blocking and non-blocking mode, by password and by key, with the component created from its
// class factory or through the registry, with the bytes compared; and the exit status and
// message of each kind of failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/peer_sshd.h"

namespace bvk::test {
namespace {

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(generator() & 0xff);
  return data;
}

// The tool with the options that reach `sshd`, by password (through the environment) or key.
struct ToolRun {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

ToolRun Tool(const SshdPeer& sshd, bool byKey, std::vector<std::string> extra) {
  ToolRun run;
  run.argv = {BVKSFTP_TOOL_PATH,
              "--no-progress",
              "-H",
              sshd.host(),
              "-P",
              std::to_string(sshd.port()),
              "-l",
              sshd.login()};
  if (byKey) {
    run.argv.insert(run.argv.end(), {"-i", sshd.clientKey(PeerKeyType::Rsa).privatePath});
  } else {
    run.env.push_back("BVKSFTP_PASSWORD=" + sshd.password());
  }
  run.argv.insert(run.argv.end(), extra.begin(), extra.end());
  return run;
}

CommandResult RunTool(const ToolRun& run, const std::string& input = {}) {
  return RunCommand(run.argv, milliseconds(60000), input, run.env);
}

struct SessionCase {
  const char* name;
  bool nonblocking;
  bool byKey;
  bool registered;  // created by programmatic identifier from a hive the module registered in
};
void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

class ToolSession : public testing::TestWithParam<SessionCase> {};

// One batch: every command once, a file up and back, and the remote folder gone at the end.
TEST_P(ToolSession, RunsEveryCommandAndMovesTheBytesUnchanged) {
  const SessionCase& c = GetParam();
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  PeerTempDir local("bvk-tool");
  const std::string sent = RandomBytes(100000, 7);
  ASSERT_TRUE(WriteWholeFile(local.Path("sent.bin"), sent));

  std::vector<std::string> extra = {"-e", "aes128", "-b", "-"};
  if (c.nonblocking) extra.push_back("--nonblocking");
  if (c.registered) extra.insert(extra.end(), {"--registry", local.Path("hive")});
  const std::string batch =
      "mkdir d\n"
      "put " +
      local.Path("sent.bin") +
      " d/f.bin\n"
      "stat d/f.bin\n"
      "ls d\n"
      "get d/f.bin " +
      local.Path("back.bin") +
      "\n"
      "rename d/f.bin d/g.bin\n"
      "realpath d\n"
      "rm d/g.bin\n"
      "rmdir d\n";
  CommandResult run = RunTool(Tool(sshd, c.byKey, extra), batch);
  ASSERT_TRUE(run.ok()) << run.Describe() << "\nsshd log:\n" << sshd.log();

  std::string back;
  ASSERT_TRUE(ReadWholeFile(local.Path("back.bin"), &back));
  EXPECT_TRUE(back == sent) << "the downloaded copy differs (" << back.size() << " bytes)";
  EXPECT_NE(run.output.find("size         100000"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("-rw-r--r--"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" f.bin\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(sshd.RootPath("d") + "\n"), std::string::npos) << run.output;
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

struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // after the connection options
  int exitCode;
  const char* message;  // what stderr must say
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ToolFailure : public testing::TestWithParam<FailureCase> {};

// A failure the component reports ends the program with status 1 and the component's number
// and text, in both modes; a wrong request to the program itself with status 2.
TEST_P(ToolFailure, ExitsWithTheComponentsErrorAndText) {
  const FailureCase& c = GetParam();
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  for (bool nonblocking : {false, true}) {
    std::vector<std::string> args = c.args;
    if (nonblocking) args.insert(args.begin(), "--nonblocking");
    CommandResult run = RunTool(Tool(sshd, false, args));
    EXPECT_EQ(c.exitCode, run.exitCode) << run.Describe();
    EXPECT_NE(run.output.find(c.message), std::string::npos)
        << (nonblocking ? "non-blocking: " : "blocking: ") << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolFailure,
    testing::Values(
        FailureCase{"MissingRemoteFile",
                    {"get", "missing.bin", "/tmp/bvk-tool-never-written"},
                    1,
                    "get: error 30018: Server returned an error: No such file"},
        FailureCase{"RemoteDirectoryDownload",
                    {"get", ".", "/tmp/bvk-tool-never-written"},
                    1,
                    "error 30019: Given path on the server is a directory."},
        FailureCase{
            "MissingLocalFile", {"put", "/nonexistent/bvk-tool-source", "x"}, 1, "error 30021"},
        FailureCase{
            "OtherHostKey",
            {"--host-key-md5", "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff", "connect"},
            1,
            "is not the expected 00:11:22"},
        FailureCase{"CompressionOutOfRange",
                    {"-C", "12", "connect"},
                    1,
                    "error 30039: Compression: Compression level should be between 0 and 9."},
        FailureCase{"UnknownCommand", {"frobnicate"}, 2, "unknown command frobnicate"},
        FailureCase{"WrongArgumentCount", {"rename", "a"}, 2, "usage: rename OLD NEW"}),
    [](const auto& info) { return std::string(info.param.name); });

// A wrong password: the server's refusal, after every allowed method was tried.
TEST(ToolLogin, WrongPasswordEndsWithTheServersRefusal) {
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  ToolRun run = Tool(sshd, false, {"connect"});
  run.env = {"BVKSFTP_PASSWORD=not-the-password"};
  CommandResult result = RunTool(run);
  EXPECT_EQ(1, result.exitCode) << result.Describe();
  EXPECT_NE(result.output.find("connect: error 30015"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace bvk::test
