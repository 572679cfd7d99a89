// OpenSSH's configuration files as bvksftp reads them: Include with globs relative to ~/.ssh
// (nested, and only inside the block it stands in), Match on host, originalhost, user and
// localuser with negation, Match exec refused with a note, the options of the agent,
// certificates, keepalive and log-in, and passed-over lines named in the notes.
#include "tools/ssh_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/tools/command_line.h"

namespace bvk::test {
namespace {

using bvksftp::ParseResult;
using bvksftp::Settings;

bool HasNote(const Settings& s, const std::string& part) {
  return std::any_of(s.notes.begin(), s.notes.end(),
                     [&](const std::string& note) { return note.find(part) != std::string::npos; });
}

// ~/.ssh/config includes conf.d/*.conf (two files, read in name order) and, inside a Host
// block, a file of that block only; a Match block picks by the HostName already set.
class ConfigTree : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    const std::string ssh = home_.Path(".ssh");
    mkdir(ssh.c_str(), 0700);
    mkdir((ssh + "/conf.d").c_str(), 0700);
    ASSERT_TRUE(WriteWholeFile(ssh + "/config",
                               "Include conf.d/*.conf\n"
                               "Host jumpy\n"
                               "  Include only-jumpy\n"
                               "Match host real.example user alice\n"
                               "  Port 2201\n"
                               "Match originalhost alias !localuser nobody-here\n"
                               "  IdentityAgent ~/agent.sock\n"
                               "Match exec \"true\"\n"
                               "  Port 9999\n"
                               "Host *\n"
                               "  CanonicalizeHostname yes\n"
                               "  SendEnv LANG\n"
                               "  ForwardX11Trusted yes\n"));
    ASSERT_TRUE(WriteWholeFile(ssh + "/conf.d/10-alias.conf",
                               "Host alias\n"
                               "  HostName real.example\n"
                               "  User alice\n"
                               "  ServerAliveInterval 15\n"
                               "  IdentitiesOnly yes\n"));
    ASSERT_TRUE(WriteWholeFile(ssh + "/conf.d/20-all.conf",
                               "Host *\n"
                               "  ServerAliveCountMax 5\n"
                               "  CertificateFile ~/.ssh/id_ed25519-cert.pub\n"
                               "  KexAlgorithms -diffie-hellman-*\n"
                               "  NumberOfPasswordPrompts 2\n"
                               "  HashKnownHosts yes\n"));
    ASSERT_TRUE(WriteWholeFile(ssh + "/only-jumpy", "  HostKeyAlias jumpy-key\n"));
  }

  PeerTempDir home_{"bvk-config-tree"};
};

TEST_F(ConfigTree, IncludesAndMatchBlocksApply) {
  Settings s;
  ParseResult result = Parse({"-F", home_.Path(".ssh/config"), "alias"}, &s);
  ASSERT_EQ(result.kind, ParseResult::kRun) << result.error;
  EXPECT_EQ(s.host, "real.example");
  EXPECT_EQ(s.user, "alice");
  EXPECT_EQ(s.port, 2201) << "Match host and user, after the included HostName";
  EXPECT_EQ(s.serverAliveInterval, 15);
  EXPECT_EQ(s.serverAliveCountMax, 5);
  EXPECT_TRUE(s.identitiesOnly);
  EXPECT_EQ(s.identityAgent, "~/agent.sock");
  EXPECT_EQ(s.certificateFiles, std::vector<std::string>{home_.Path(".ssh/id_ed25519-cert.pub")});
  EXPECT_EQ(s.kexAlgorithms, "-diffie-hellman-*") << "kept for the component to apply";
  EXPECT_EQ(s.numberOfPasswordPrompts, 2);
  EXPECT_TRUE(s.hashKnownHosts);
  EXPECT_EQ(s.hostKeyAlias, "") << "only-jumpy belongs to Host jumpy";
  EXPECT_TRUE(HasNote(s, "Match exec is not supported")) << "exec refused, its block not used";
  EXPECT_TRUE(HasNote(s, "CanonicalizeHostname yes is passed over"));
  EXPECT_TRUE(HasNote(s, "ForwardX11Trusted is not supported"));
  EXPECT_FALSE(HasNote(s, "SendEnv")) << "a keyword without use here is read without a word";
  EXPECT_EQ(std::count_if(s.notes.begin(), s.notes.end(),
                          [](const std::string& n) { return n.find("exec") != std::string::npos; }),
            1);
}

TEST_F(ConfigTree, OtherHostsSeeOnlyTheirBlocks) {
  Settings s;
  ParseResult result = Parse({"-F", home_.Path(".ssh/config"), "bob@jumpy"}, &s);
  ASSERT_EQ(result.kind, ParseResult::kRun) << result.error;
  EXPECT_EQ(s.host, "jumpy");
  EXPECT_EQ(s.port, 22);
  EXPECT_EQ(s.hostKeyAlias, "jumpy-key");
  EXPECT_EQ(s.serverAliveInterval, 0);
  EXPECT_EQ(s.identityAgent, "");
  EXPECT_FALSE(s.identitiesOnly);
}

TEST_F(ConfigTree, AnIncludeOfItselfEndsWithAnError) {
  ASSERT_TRUE(WriteWholeFile(home_.Path(".ssh/loop"), "Include loop\n"));
  Settings s;
  ParseResult result = Parse({"-F", home_.Path(".ssh/loop"), "h"}, &s);
  EXPECT_EQ(result.kind, ParseResult::kError);
  EXPECT_NE(result.error.find("Include nested too deeply"), std::string::npos) << result.error;
}

struct MatchCase {
  const char* name;
  const char* criteria;
  bool holds;
};

const MatchCase kMatches[] = {
    {"All", "all", true},
    {"HostPattern", "host *.example", true},
    {"HostList", "host a.other,real.example", true},
    {"NegatedHost", "!host real.example", false},
    {"OriginalHost", "originalhost alias", true},
    {"OriginalHostIsNotHostName", "originalhost real.example", false},
    {"User", "user ali*", true},
    {"EveryCriterionMustHold", "host real.example user bob", false},
    {"Final", "final", true},
    {"Canonical", "canonical", false},
    {"MissingArgument", "host", false},
    {"Unknown", "tagged x", false},
};

class MatchCriteria : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchCriteria, HoldAsOpenSshDecides) {
  Settings s;
  s.host = "real.example";
  s.user = "alice";
  std::string refusal;
  EXPECT_EQ(bvksftp::MatchCriteria(GetParam().criteria, "alias", s, &refusal), GetParam().holds);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchCriteria, ::testing::ValuesIn(kMatches),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
