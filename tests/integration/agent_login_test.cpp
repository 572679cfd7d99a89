// Public-key logins with the keys of an SSH agent: a real ssh-agent holding Ed25519, ECDSA and
// RSA keys against a server that accepts only the last of them (an RSA key that must sign with
// rsa-sha2-*), a locked agent, and agents that fail (gone, closing mid-request, answering
// garbage, refusing, never answering) - each passed over with a description of why, and the
// next method tried, within the time the host allows.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "tests/integration/client.h"
#include "tests/support/peer_process.h"

namespace bvk::test {
namespace {

struct AgentKeys {
  PeerTempDir folder{"bvk-agent"};
  std::vector<std::string> privatePaths;  // ed25519, ecdsa, rsa
  std::vector<std::string> publicLines;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void MakeKeys(AgentKeys& made) {
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    std::string path = made.folder.Path(std::string("id_") + type);
    CommandResult result =
        RunCommand({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", type, "-f", path});
    EXPECT_TRUE(result.ok()) << result.Describe();
    made.privatePaths.push_back(path);
    std::string line = ReadAll(path + ".pub");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    made.publicLines.push_back(line);
  }
}

const AgentKeys& Keys() {
  static AgentKeys keys;
  static bool made = (MakeKeys(keys), true);
  (void)made;
  return keys;
}

// A stock sshd (rsa-sha2 only for RSA keys) whose authorized_keys holds the third key only.
SshdPeer* ThirdKeySshd() {
  static SshdPeer sshd;
  static bool started = [] {
    if (!sshd.Start({.stockAlgorithms = true})) return false;
    std::ofstream out(sshd.folder() + "/authorized_keys", std::ios::app);
    out << Keys().publicLines[2] << "\n";
    return static_cast<bool>(out);
  }();
  return started ? &sshd : nullptr;
}

// A real ssh-agent in the foreground on a socket of the test's own.
class RealAgent {
 public:
  bool Start() {
    std::string error;
    if (!process_.Spawn({"ssh-agent", "-D", "-a", socket()}, folder_.Path("agent.log"), {},
                        &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    for (int i = 0; i < 200 && access(socket().c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return access(socket().c_str(), F_OK) == 0;
  }
  CommandResult Add(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"ssh-add"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv, milliseconds(15000), {},
                      {"SSH_AUTH_SOCK=" + socket(), "SSH_ASKPASS=" + askpass_,
                       "SSH_ASKPASS_REQUIRE=force", "DISPLAY=none"});
  }
  // ssh-add -x asks for the locking password through SSH_ASKPASS.
  bool Lock() {
    askpass_ = folder_.Path("askpass");
    std::ofstream(askpass_) << "#!/bin/sh\necho agent-lock\n";
    chmod(askpass_.c_str(), 0700);
    return Add({"-x"}).ok();
  }
  std::string socket() const { return folder_.Path("agent.sock"); }

 private:
  PeerTempDir folder_{"bvk-agent-run"};
  PeerProcess process_;
  std::string askpass_ = "/bin/false";
};

// A misbehaving agent (fake_agent.py) on a socket of its own.
class FakeAgent {
 public:
  bool Start(const std::string& mode) {
    std::string error;
    std::string script = std::string(BVK_SOURCE_DIR) + "/tests/integration/fake_agent.py";
    if (!process_.Spawn({kSystemPython, script, socket(), mode}, folder_.Path("agent.log"), {},
                        &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    std::string line;
    return process_.ReadLine(&line, milliseconds(10000)) && line == "ready";
  }
  std::string socket() const { return folder_.Path("agent.sock"); }

 private:
  PeerTempDir folder_{"bvk-fake-agent"};
  PeerProcess process_;
};

class AgentClient : public Client {
 public:
  AgentClient() {
    EXPECT_EQ(com->QueryInterface(IID_IbvkSFTPCom2, reinterpret_cast<void**>(&second)), S_OK);
  }
  ~AgentClient() { second->Release(); }
  void UseAgent(const std::string& socket) {
    Text path(AnsiToWide(socket));
    EXPECT_EQ(second->put_AgentSocket(path.Bstr()), S_OK);
  }
  void Methods(const char16_t* methods) {
    Text list(methods);
    EXPECT_EQ(second->put_AuthMethods(list.Bstr()), S_OK);
  }
  IbvkSFTPCom2* second = nullptr;
};

TEST(AgentLogin, TriesTheAgentsKeysInItsOrderUntilTheServerTakesOne) {
  SshdPeer* sshd = ThirdKeySshd();
  ASSERT_NE(sshd, nullptr);
  RealAgent agent;
  ASSERT_TRUE(agent.Start());
  ASSERT_TRUE(agent.Add(Keys().privatePaths).ok());
  AgentClient client;
  // No PrivateKey and no password: only the agent can log in.
  client.Apply({.login = sshd->login(), .authentication = authPubkey});
  client.UseAgent(agent.socket());
  ASSERT_EQ(client.ConnectBlocking(sshd->port()), S_OK) << TakeErrorDescription() << "\n"
                                                        << sshd->log();
  client.SendRealPath();
  EXPECT_TRUE(client.AwaitReplies(1));
  EXPECT_EQ(client.com->Disconnect(), S_OK);
  // The server saw the refused keys first, as queries, and accepted the RSA one with SHA-2.
  EXPECT_NE(sshd->log().find("RSA SHA256:"), std::string::npos) << sshd->log();
}

TEST(AgentLogin, ALockedAgentOffersNothingAndThePasswordFollows) {
  SshdPeer* sshd = ThirdKeySshd();
  ASSERT_NE(sshd, nullptr);
  RealAgent agent;
  ASSERT_TRUE(agent.Start());
  ASSERT_TRUE(agent.Add(Keys().privatePaths).ok());
  ASSERT_TRUE(agent.Lock());
  {
    AgentClient client;
    client.Apply({.login = sshd->login(), .authentication = authPubkey});
    client.UseAgent(agent.socket());
    // No key to offer, and no other method permitted.
    EXPECT_EQ(client.ConnectBlocking(sshd->port()), ErrorStatus(kErrorNoMethodLeft));
  }
  AgentClient client;
  client.Apply({.login = sshd->login(), .password = sshd->password()});
  client.UseAgent(agent.socket());
  client.Methods(u"publickey,password");
  EXPECT_EQ(client.ConnectBlocking(sshd->port()), S_OK) << TakeErrorDescription();
  EXPECT_EQ(client.com->Disconnect(), S_OK);
}

struct AgentFault {
  const char* name;
  const char* mode;  // fake_agent.py's mode; empty: no agent at the path at all
  const char* why;   // what the description says
};

const AgentFault kFaults[] = {
    {"Gone", "", "No such file or directory"},
    {"ClosesMidRequest", "close", "the connection closed before the answer was complete"},
    {"Garbage", "garbage", "a key list that does not parse"},
    {"Oversize", "oversize", "an answer of 2147483647 bytes"},
    {"Refuses", "refuse", "the agent refused to list its keys"},
    {"Silent", "silent", "no answer in time"},
};

class AgentFaults : public ::testing::TestWithParam<AgentFault> {};

// The agent's failure is named in the description of the refused login, and a password (where
// the methods allow one) still logs in; a silent agent costs no more than the Timeout.
TEST_P(AgentFaults, ArePassedOverWithTheirReason) {
  const AgentFault& fault = GetParam();
  SshdPeer* sshd = ThirdKeySshd();
  ASSERT_NE(sshd, nullptr);
  FakeAgent agent;
  std::string socket = "/nonexistent/bvk-agent.sock";
  if (*fault.mode != 0) {
    ASSERT_TRUE(agent.Start(fault.mode));
    socket = agent.socket();
  }
  // The agent's wait is a third of it.
  constexpr SHORT kShortTimeout = 3;
  {
    AgentClient client;
    client.Apply({.login = sshd->login(), .authentication = authPubkey});
    client.com->put_Timeout(kShortTimeout);
    client.UseAgent(socket);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ConnectBlocking(sshd->port()), ErrorStatus(kErrorNoMethodLeft));
    std::string description = TakeErrorDescription();
    EXPECT_NE(description.find("agent " + socket + ": " + fault.why), std::string::npos)
        << description;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kShortTimeout));
  }
  AgentClient client;
  client.Apply({.login = sshd->login(), .password = sshd->password()});
  client.com->put_Timeout(kShortTimeout);
  client.UseAgent(socket);
  client.Methods(u"publickey,password");
  EXPECT_EQ(client.ConnectBlocking(sshd->port()), S_OK) << TakeErrorDescription();
}

INSTANTIATE_TEST_SUITE_P(Agents, AgentFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
