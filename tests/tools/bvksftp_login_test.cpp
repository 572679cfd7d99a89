// bvksftp's log-in as an OpenSSH user expects it: several identity files of which only the last
// is authorised, the agent of SSH_AUTH_SOCK (and IdentityAgent=none turning it off), a system
// policy's "-diffie-hellman-*" refusing a server that offers nothing else, and a two-round
// keyboard-interactive conversation on the terminal, each prompt shown with its echo flag.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "tests/support/peer_scripted.h"
#include "tests/support/peer_sshd.h"
#include "tests/tools/pty_session.h"
#include "tests/tools/tool_run.h"

namespace bvk::test {
namespace {

struct UserKey {
  std::string path;
  std::string publicLine;
};

UserKey MakeKey(const PeerTempDir& folder, const std::string& type) {
  UserKey key{folder.Path("id_" + type), ""};
  CommandResult made =
      RunCommand({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", type, "-f", key.path});
  EXPECT_TRUE(made.ok()) << made.Describe();
  std::ifstream in(key.path + ".pub");
  std::getline(in, key.publicLine);
  return key;
}

// The keys and a stock sshd that authorises the last of them only.
struct LoginFixture {
  PeerTempDir keys{"bvk-login-keys"};
  std::vector<UserKey> made;
  SshdPeer sshd;
  bool started = false;

  LoginFixture() {
    for (const char* type : {"ed25519", "ecdsa", "rsa"}) made.push_back(MakeKey(keys, type));
    started = sshd.Start({.stockAlgorithms = true});
    std::ofstream(sshd.folder() + "/authorized_keys", std::ios::app)
        << made.back().publicLine << "\n";
  }
};

LoginFixture& Fixture() {
  static LoginFixture fixture;
  return fixture;
}

// bvksftp in batch mode with no password: only keys can log in.
ToolRun KeyOnlyRun(const std::string& home, std::vector<std::string> options) {
  LoginFixture& f = Fixture();
  ToolRun run = Tool(f.sshd, home, false, {"-o", "BatchMode=yes"}, {"pwd"});
  run.env.pop_back();  // no BVKSFTP_PASSWORD
  run.argv.insert(run.argv.end() - 2, options.begin(), options.end());
  return run;
}

TEST(ToolLogin, TriesEveryIdentityFileInTurn) {
  LoginFixture& f = Fixture();
  ASSERT_TRUE(f.started);
  PeerTempDir home("bvk-login-home");
  std::vector<std::string> options;
  for (const UserKey& key : f.made) options.insert(options.end(), {"-i", key.path});
  CommandResult run = RunTool(KeyOnlyRun(home.path(), options));
  EXPECT_TRUE(run.ok()) << run.Describe() << f.sshd.log();
  EXPECT_NE(run.output.find("Remote working directory"), std::string::npos) << run.output;

  // The usual names under ~/.ssh are found without -i.
  mkdir(home.Path(".ssh").c_str(), 0700);
  for (const UserKey& key : f.made) {
    std::string name = key.path.substr(key.path.rfind('/') + 1);
    RunCommand({"cp", key.path, home.Path(".ssh/" + name)});
  }
  CommandResult usual = RunTool(KeyOnlyRun(home.path(), {}));
  EXPECT_TRUE(usual.ok()) << usual.Describe();

  // A key named with -i replaces the usual ones: the server refuses it, and nothing else is
  // there to try.
  CommandResult onlyFirst =
      RunTool(KeyOnlyRun(PeerTempDir("bvk-login-empty").path(), {"-i", f.made[0].path}));
  EXPECT_EQ(onlyFirst.exitCode, 255) << onlyFirst.Describe();
  EXPECT_NE(onlyFirst.output.find("Permission denied (publickey"), std::string::npos)
      << onlyFirst.output;
}

TEST(ToolLogin, UsesTheAgentOfSshAuthSock) {
  LoginFixture& f = Fixture();
  ASSERT_TRUE(f.started);
  PeerTempDir run("bvk-login-agent");
  const std::string socket = run.Path("agent.sock");
  PeerProcess agent;
  std::string error;
  ASSERT_TRUE(agent.Spawn({"ssh-agent", "-D", "-a", socket}, run.Path("agent.log"), {}, &error))
      << error;
  for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(RunCommand({"ssh-add", f.made.back().path}, milliseconds(15000), {},
                         {"SSH_AUTH_SOCK=" + socket})
                  .ok());
  PeerTempDir home("bvk-login-home");
  ToolRun withAgent = KeyOnlyRun(home.path(), {});
  withAgent.env.push_back("SSH_AUTH_SOCK=" + socket);
  CommandResult used = RunTool(withAgent);
  EXPECT_TRUE(used.ok()) << used.Describe();

  ToolRun without = KeyOnlyRun(home.path(), {"-o", "IdentityAgent=none"});
  without.env.push_back("SSH_AUTH_SOCK=" + socket);
  CommandResult unused = RunTool(without);
  EXPECT_EQ(unused.exitCode, 255) << unused.Describe();
}

// HashKnownHosts: a key taken as new is stored under a hashed name, and found by it next time.
TEST(ToolLogin, HashKnownHostsStoresAHashedName) {
  LoginFixture& f = Fixture();
  ASSERT_TRUE(f.started);
  PeerTempDir home("bvk-login-home");
  std::vector<std::string> options = {"-i", f.made.back().path, "-o", "HashKnownHosts=yes"};
  ASSERT_TRUE(RunTool(KeyOnlyRun(home.path(), options)).ok());
  std::ifstream in(home.Path(".ssh/known_hosts"));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("|1|", 0), 0u) << line;
  EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
  ToolRun strict = KeyOnlyRun(home.path(), options);
  strict.argv.insert(strict.argv.end() - 2, {"-o", "StrictHostKeyChecking=yes"});
  CommandResult again = RunTool(strict);
  EXPECT_TRUE(again.ok()) << again.Describe();
}

// Debian's ssh_config has "KexAlgorithms -diffie-hellman-*": a server with nothing else is
// refused as OpenSSH refuses it, not accepted behind a warning.
TEST(ToolLogin, AKexRemovalRefusesADiffieHellmanOnlyServer) {
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start()) << peer.log();
  PeerTempDir home("bvk-login-home");
  ToolRun removal = Tool(peer, home.path(), false,
                         {"-F", "/dev/null", "-o", "KexAlgorithms=-diffie-hellman-*"}, {"pwd"});
  CommandResult refused = RunTool(removal);
  EXPECT_EQ(refused.exitCode, 255) << refused.Describe();
  EXPECT_NE(refused.output.find("no common key exchange"), std::string::npos) << refused.output;
  CommandResult taken = RunTool(Tool(peer, home.path(), false, {"-F", "/dev/null"}, {"pwd"}));
  EXPECT_TRUE(taken.ok()) << taken.Describe();
}

// Two rounds of keyboard-interactive, as a server with a second factor asks them: the name
// and instruction shown, an echoed prompt typed in the clear, a hidden one not shown.
TEST(ToolLogin, KeyboardInteractiveOfTwoRoundsOnTheTerminal) {
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start({.auth = {"keyboard-interactive"},
                          .kbdName = "First round",
                          .kbdInstructions = "Enter your password",
                          .kbdPrompts = {{"Password: ", false}},
                          .kbdAnswers = {"bvk-secret"},
                          .kbdSecondPrompts = {{"Code: ", true}},
                          .kbdSecondAnswers = {"424242"}}))
      << peer.log();
  PeerTempDir home("bvk-login-home");
  std::vector<std::string> argv = {BVKSFTP_TOOL_PATH,
                                   "-F",
                                   "/dev/null",
                                   "-o",
                                   "StrictHostKeyChecking=no",
                                   "-P",
                                   std::to_string(peer.port()),
                                   peer.login() + "@127.0.0.1",
                                   "pwd"};
  PtySession run(argv, {"HOME=" + home.path(), "TERM=dumb"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.Expect("Enter your password")) << run.output();
  ASSERT_TRUE(run.Expect("Password: ")) << run.output();
  run.Type("bvk-secret\n");
  ASSERT_TRUE(run.Expect("Enter the code")) << run.output();
  ASSERT_TRUE(run.Expect("Code: ")) << run.output();
  run.Type("424242\n");
  EXPECT_TRUE(run.Expect("Remote working directory")) << run.output();
  EXPECT_EQ(run.Wait(), 0) << run.output();
  EXPECT_EQ(run.output().find("bvk-secret"), std::string::npos) << "the hidden answer echoed";
  EXPECT_NE(run.output().find("424242"), std::string::npos) << "the echoed answer is shown";
}

}  // namespace
}  // namespace bvk::test
