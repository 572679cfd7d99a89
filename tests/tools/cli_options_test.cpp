// The command line and the client configuration as bvksftp reads them: destinations in every
// form OpenSSH's sftp takes, -o and -P before the configuration file, first values winning,
// IdentityFile gathering, Host patterns with negation, and refused values.
#include "tools/cli_options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bvkSFTP.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_process.h"
#include "tests/tools/command_line.h"

namespace bvk::test {
namespace {

using bvksftp::ParseResult;
using bvksftp::Settings;

// One row of the destination table: the string given on the command line and the parts it must
// split into.
struct DestinationCase {
  // Becomes the suffix of the test name through the generator at the end of the suite, so it must
  // be unique and hold only letters, digits and underscores.
  const char* name;
  const char* destination;
  const char* host;
  const char* user;  // null: the local user
  int port;
  // Empty when the destination gives no path; a relative path stays relative and an absolute one
  // keeps its slash.
  const char* path;
};
using ::bvk::test::PrintTo;

class Destinations : public ::testing::TestWithParam<DestinationCase> {};

// Each row is parsed into a fresh Settings, so whatever the destination leaves out shows the
// parser's own default, such as port 22.
TEST_P(Destinations, SplitAsOpenSshSftpDoes) {
  const DestinationCase& c = GetParam();
  Settings s;
  // The empty configuration keeps the machine's own client settings from changing the user or
  // port. ASSERT stops here on a failed parse, as the fields below would then mean nothing.
  ASSERT_EQ(Parse({"-F", "/dev/null", c.destination}, &s).kind, ParseResult::kRun);
  EXPECT_EQ(s.host, c.host);
  EXPECT_EQ(s.user, c.user != nullptr ? std::string(c.user) : bvksftp::LocalUser());
  EXPECT_EQ(s.port, c.port);
  EXPECT_EQ(s.startPath, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Destinations,
    ::testing::Values(
        DestinationCase{"HostAlone", "example.org", "example.org", nullptr, 22, ""},
        DestinationCase{"UserAndPath", "me@example.org:dir/f", "example.org", "me", 22, "dir/f"},
        DestinationCase{"UserWithAnAt", "me@corp@example.org:/x", "example.org", "me@corp", 22,
                        "/x"},
        DestinationCase{"PathWithAnAt", "example.org:a@b", "example.org", nullptr, 22, "a@b"},
        DestinationCase{"Ipv6InBrackets", "me@[::1]:/tmp", "::1", "me", 22, "/tmp"},
        DestinationCase{"Uri", "sftp://me@example.org:2222/dir", "example.org", "me", 2222, "dir"},
        DestinationCase{"UriAbsolutePath", "sftp://example.org//etc", "example.org", nullptr, 22,
                        "/etc"}),
    [](const auto& info) { return std::string(info.param.name); });

// -o and -P come first, then the Host blocks that match, first value winning; IdentityFile
// gathers; a negated pattern keeps a block out; tokens and ~ are expanded.
TEST(Configuration, CommandLineFirstThenTheMatchingBlocks) {
  PeerTempDir dir("bvk-config");
  const std::string config = dir.Path("config");
  // Block order matters, since the first value found wins. For "alias" the port has three
  // candidates: 2400 from -o, 2200 from the first block and 2300 from "Host *".
  ASSERT_TRUE(WriteWholeFile(config,
                             "# comment\n"
                             "Host alias other\n"
                             "  HostName real.example\n"
                             "  User cfguser\n"
                             "  Port 2200\n"
                             "  IdentityFile ~/k1\n"
                             "Host *.example !alias\n"
                             "  User never\n"
                             "Host *\n"
                             "  Port=2300\n"
                             "  IdentityFile %d/k2-%r\n"
                             "  StrictHostKeyChecking yes\n"
                             "  UserKnownHostsFile ~/kh \"/tmp/kh 2\"\n"
                             "  ServerAliveInterval 30\n"));
  // Must come before the first Parse, because ~ and %d below expand to this folder. The default
  // known_hosts path checked at the end of the test depends on it too.
  setenv("HOME", dir.path().c_str(), 1);
  Settings s;
  // What follows the destination is the remote command, so "-l" here is an argument of ls and not
  // an option of the tool.
  ASSERT_EQ(Parse({"-F", config, "-o", "Port=2400", "alias", "ls", "-l"}, &s).kind,
            ParseResult::kRun);
  EXPECT_EQ(s.host, "real.example");
  EXPECT_EQ(s.user, "cfguser");
  EXPECT_EQ(s.port, 2400);
  // Both matching blocks add a key, in file order. %r becomes "cfguser", the user taken from the
  // configuration, so the tokens need the final user name.
  EXPECT_EQ(s.identityFiles,
            (std::vector<std::string>{dir.Path("k1"), dir.path() + "/k2-cfguser"}));
  EXPECT_EQ(s.strictHostKeyChecking, "yes");
  // One line can name several files; the quotes keep "/tmp/kh 2" together as a single path.
  EXPECT_EQ(s.userKnownHostsFiles, (std::vector<std::string>{dir.Path("kh"), "/tmp/kh 2"}));
  EXPECT_EQ(s.command, (std::vector<std::string>{"ls", "-l"}));

  // This host matches "*.example" and is not "alias", so the negated block does apply and offers
  // the user "never", which must lose to "u".
  Settings other;
  ASSERT_EQ(Parse({"-F", config, "-P", "2500", "-o", "StrictHostKeyChecking=accept-new",
                   "u@host.example"},
                  &other)
                .kind,
            ParseResult::kRun);
  EXPECT_EQ(other.host, "host.example");
  EXPECT_EQ(other.user, "u") << "the destination's user comes before the configuration's";
  EXPECT_EQ(other.port, 2500);
  EXPECT_EQ(other.strictHostKeyChecking, "accept-new");

  // With no configuration and no -o, batchMode can only come from -b, and progress is turned off
  // by -q.
  Settings batch;
  ASSERT_EQ(Parse({"-F", "/dev/null", "-b", "-", "-q", "h"}, &batch).kind, ParseResult::kRun);
  EXPECT_TRUE(batch.batchMode) << "-b never asks";
  EXPECT_FALSE(batch.progress);
  EXPECT_EQ(batch.userKnownHostsFiles, (std::vector<std::string>{dir.Path(".ssh/known_hosts")}));
}

// -c and Ciphers: one family word sets Encryption, anything else is a list of exact names for
// CipherList; MACs, KexAlgorithms and HostKeyAlgorithms are lists for the other three. The
// command line comes first; OpenSSH's +, - and ^ forms are kept as given for the component,
// which applies them to its default list.
TEST(Configuration, AlgorithmLists) {
  PeerTempDir dir("bvk-config");
  const std::string config = dir.Path("config");
  ASSERT_TRUE(WriteWholeFile(config,
                             "Host *\n"
                             "  Ciphers aes256-ctr\n"
                             "  MACs +hmac-md5\n"
                             "  KexAlgorithms curve25519-sha256\n"));
  // An empty column means the setting must stay empty, so each row also checks that an option
  // leaves the other lists alone. The two rows giving both -c and Ciphers show that -c wins in
  // either order, and that a losing family word does not slip into the cipher field beside the
  // winning list.
  const struct {
    std::vector<std::string> args;
    const char* cipher;
    const char* cipherList;
    const char* macs;
    const char* kex;
    const char* hostKeys;
  } kCases[] = {
      {{"-c", "aes128-ctr"}, "", "aes128-ctr", "", "", ""},
      {{"-c", "aes"}, "aes", "", "", "", ""},
      {{"-c", "encAES128"}, "encAES128", "", "", "", ""},
      {{"-c", "aes128-ctr,aes256-gcm@openssh.com"},
       "",
       "aes128-ctr,aes256-gcm@openssh.com",
       "",
       "",
       ""},
      {{"-c", "3des-cbc", "-o", "Ciphers=any"}, "", "3des-cbc", "", "", ""},
      {{"-o", "Ciphers=3des", "-c", "aes128-ctr"}, "", "aes128-ctr", "", "", ""},
      {{"-o", "MACs=hmac-sha2-512,hmac-sha1"}, "", "", "hmac-sha2-512,hmac-sha1", "", ""},
      {{"-o", "KexAlgorithms=ecdh-sha2-nistp256"}, "", "", "", "ecdh-sha2-nistp256", ""},
      {{"-o", "HostKeyAlgorithms=rsa-sha2-256"}, "", "", "", "", "rsa-sha2-256"},
      {{"-c", "-chacha20-poly1305@openssh.com"}, "", "-chacha20-poly1305@openssh.com", "", "", ""},
      {{"-o", "KexAlgorithms=-diffie-hellman-*"}, "", "", "", "-diffie-hellman-*", ""},
      {{"-o", "HostKeyAlgorithms=^ssh-ed25519"}, "", "", "", "", "^ssh-ed25519"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"-F", "/dev/null"};
    // The options go in after "-F /dev/null", which makes args[3] the value of the row's first
    // option; the checks below print it to identify the row.
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("h");
    Settings s;
    ParseResult result = Parse(args, &s);
    ASSERT_EQ(result.kind, ParseResult::kRun) << result.error;
    EXPECT_EQ(s.cipher, c.cipher) << args[3];
    EXPECT_EQ(s.cipherList, c.cipherList) << args[3];
    EXPECT_EQ(s.macList, c.macs) << args[3];
    EXPECT_EQ(s.kexAlgorithms, c.kex) << args[3];
    EXPECT_EQ(s.hostKeyAlgorithms, c.hostKeys) << args[3];
  }

  // Only the key exchange is given on the command line, so it replaces the file's
  // curve25519-sha256 while the ciphers and MACs still come from the file.
  Settings fromFile;
  ASSERT_EQ(Parse({"-F", config, "-o", "KexAlgorithms=ecdh-sha2-nistp384", "h"}, &fromFile).kind,
            ParseResult::kRun);
  EXPECT_EQ(fromFile.cipherList, "aes256-ctr");
  EXPECT_EQ(fromFile.macList, "+hmac-md5");
  EXPECT_EQ(fromFile.kexAlgorithms, "ecdh-sha2-nistp384");

  // Family words match without regard to case; -1 marks a word that is no family, such as an exact
  // cipher name.
  EXPECT_EQ(bvksftp::CipherFamily("AES256"), encAES256);
  EXPECT_EQ(bvksftp::CipherFamily("any"), encAny);
  EXPECT_EQ(bvksftp::CipherFamily("aes256-ctr"), -1);
}

// Each row must fail to parse with an error that contains the given text, so the rest of the
// wording may change freely.
TEST(Configuration, RefusedValuesSayWhy) {
  PeerTempDir dir("bvk-config");
  const std::string config = dir.Path("config");
  // The bad port sits on the second line, which the first row expects to see named in the error.
  ASSERT_TRUE(WriteWholeFile(config, "Host *\n  Port twenty\n"));
  const struct {
    std::vector<std::string> args;
    const char* says;
  } kCases[] = {
      {{"-F", config, "h"}, "line 2: invalid port: twenty"},
      {{"-F", "/dev/null", "-o", "StrictHostKeyChecking=maybe", "h"}, "StrictHostKeyChecking"},
      {{"-F", "/dev/null", "-o", "Compression", "h"}, "-o needs OPTION=VALUE"},
      {{"-F", "/dev/null", "-R", "0", "h"}, "invalid number of requests"},
      {{"-F", "/dev/null", "-B", "261121", "h"}, "invalid block size: 261121"},
      {{"-F", "/dev/null", "-S", "ssh", "h"}, "-S is not supported"},
      {{"-F", dir.Path("missing"), "h"}, "cannot read the configuration file"},
      {{"-F", "/dev/null"}, "no destination"},
      {{"-F", "/dev/null", "-b", "f", "h", "ls"}, "not both"},
      {{"-F", "/dev/null", "-c", "aes,aes128-ctr", "h"}, "one family word"},
      {{"-F", "/dev/null", "-o", "ServerAliveInterval=soon", "h"}, "invalid ServerAliveInterval"},
      {{"-F", "/dev/null", "-o", "NumberOfPasswordPrompts=0", "h"},
       "invalid NumberOfPasswordPrompts"},
      {{"-F", "/dev/null", "-o", "IdentitiesOnly=maybe", "h"}, "IdentitiesOnly takes yes or no"},
  };
  // Both checks are EXPECT, so one value wrongly accepted does not hide the results of the rows
  // after it.
  for (const auto& c : kCases) {
    Settings s;
    ParseResult result = Parse(c.args, &s);
    EXPECT_EQ(result.kind, ParseResult::kError) << c.says;
    EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
  }
}

}  // namespace
}  // namespace bvk::test
