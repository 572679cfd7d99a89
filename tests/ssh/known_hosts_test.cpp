// The known-hosts reader and writer over texts: names plain, hashed, with ports, in comma
// lists and patterns; several keys per host; @revoked and @cert-authority; broken lines; and
// what it writes read back by OpenSSH's ssh-keygen.
#include "ssh/known_hosts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/base64.h"
#include "ssh/host_key.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_keys.h"
#include "tests/support/peer_process.h"

namespace bvk::test {
namespace {

// Two keys of one type and one of another, as blobs and as "type base64".
struct Keys {
  // The rsa blob is the key looked up in all but one trivial case below, otherRsa plays a
  // different key of that same type, and dss a key of another type.
  std::string rsa, rsaText, otherRsa, otherRsaText, dss, dssText;
};

// Built once, on first use, and shared by the tests; the lambda fills all six strings before the
// reference is handed out.
const Keys& TestKeys() {
  static const Keys keys = [] {
    Keys k;
    auto take = [](const std::string& line, std::string* blob, std::string* text) {
      // A public line is "type base64 comment", so the text ends at the second space. With no
      // comment, second is npos and both substr calls run to the end of the line.
      const size_t first = line.find(' '), second = line.find(' ', first + 1);
      *text = line.substr(0, second);
      EXPECT_TRUE(Base64Decode(line.substr(first + 1, second - first - 1), *blob)) << line;
    };
    take(SharedHostKey(PeerKeyType::Rsa).publicLine, &k.rsa, &k.rsaText);
    // The client's RSA key serves only as a second key that differs from the host's; nothing here
    // logs in with it.
    take(SharedClientKey(PeerKeyType::Rsa).publicLine, &k.otherRsa, &k.otherRsaText);
    take(SharedHostKey(PeerKeyType::Dss).publicLine, &k.dss, &k.dssText);
    return k;
  }();
  return keys;
}

struct MatchCase {
  const char* name;
  const char* file;  // {rsa}, {other} and {dss} stand for the keys' "type base64"
  const char* host;
  int port;
  KnownHostStatus status;
  // Counted from 1, with comments, blank and broken lines included; 0 where no line decides the
  // result.
  int line;
  // Expected only beside kUnknown: ChangedNamesTheLine also lists a DSS key for the host, yet
  // kChanged leaves this false.
  bool otherTypesKnown;
};
using ::bvk::test::PrintTo;

const MatchCase kMatches[] = {
    {"PlainName", "example.org {rsa}\n", "example.org", 22, KnownHostStatus::kKnown, 1, false},
    {"NamesIgnoreCase", "EXAMPLE.org {rsa}\n", "example.ORG", 22, KnownHostStatus::kKnown, 1,
     false},
    {"PortInBrackets", "[example.org]:2222 {rsa}\n", "example.org", 2222, KnownHostStatus::kKnown,
     1, false},
    {"BracketsAreNotAClass", "[example.org]:2222 {rsa}\n", "e", 2222, KnownHostStatus::kUnknown, 0,
     false},
    {"PortMustMatch", "[example.org]:2222 {rsa}\nexample.org {other}\n", "example.org", 22,
     KnownHostStatus::kChanged, 2, false},
    {"CommaList", "a.example,example.org,10.0.0.1 {rsa}\n", "10.0.0.1", 22, KnownHostStatus::kKnown,
     1, false},
    {"Wildcards", "*.example.org {rsa}\n", "www.example.org", 22, KnownHostStatus::kKnown, 1,
     false},
    {"NegationRulesOut", "*.example.org,!bad.example.org {rsa}\n", "bad.example.org", 22,
     KnownHostStatus::kUnknown, 0, false},
    {"SeveralKeysForOneHost", "h {other}\nh {rsa}\n", "h", 22, KnownHostStatus::kKnown, 2, false},
    {"ChangedNamesTheLine", "# comment\n\nh {dss}\nh {other}\n", "h", 22, KnownHostStatus::kChanged,
     4, false},
    {"OnlyOtherTypes", "h {dss}\n", "h", 22, KnownHostStatus::kUnknown, 0, true},
    {"RevokedWinsOverListed", "h {rsa}\n@revoked * {rsa}\n", "h", 22, KnownHostStatus::kRevoked, 2,
     false},
    {"RevokedOtherKeyDoesNotMatter", "@revoked * {other}\nh {rsa}\n", "h", 22,
     KnownHostStatus::kKnown, 2, false},
    {"CertificateAuthoritySkipped", "@cert-authority h {rsa}\n", "h", 22, KnownHostStatus::kUnknown,
     0, false},
    {"BrokenLinesSkipped", "h\nh ssh-rsa\nh ssh-rsa !!notbase64!!\nh ssh-rsa QUJD=x==\nh {rsa}",
     "h", 22, KnownHostStatus::kKnown, 5, false},
    {"CrLfLineEnds", "h {rsa}\r\n", "h", 22, KnownHostStatus::kKnown, 1, false},
    {"BadHashedNameIgnored", "|1|notbase64|x {rsa}\n|1|c2FsdA==|c2hvcnQ= {rsa}\n", "h", 22,
     KnownHostStatus::kUnknown, 0, false},
};

class KnownHostsMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(KnownHostsMatching, FindsTheHostsKeyAsOpenSshDoes) {
  const MatchCase& c = GetParam();
  const Keys& keys = TestKeys();
  std::string file = c.file;
  for (auto [from, to] : {std::pair<std::string, std::string>{"{rsa}", keys.rsaText},
                          {"{other}", keys.otherRsaText},
                          {"{dss}", keys.dssText}}) {
    // Each search restarts at the beginning, which ends because the inserted key text contains no
    // braces.
    for (size_t at; (at = file.find(from)) != std::string::npos;) file.replace(at, from.size(), to);
  }
  const KnownHostMatch match = CheckKnownHosts(file, c.host, c.port, keys.rsa);
  EXPECT_EQ(match.status, c.status);
  EXPECT_EQ(match.line, c.line);
  EXPECT_EQ(match.otherTypesKnown, c.otherTypesKnown);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, KnownHostsMatching, ::testing::ValuesIn(kMatches),
                         [](const auto& info) { return std::string(info.param.name); });

// Hashed names as ssh-keygen -H writes them, and lines this code writes, plain and hashed, as
// ssh-keygen -F finds them.
TEST(KnownHostsFiles, HashedNamesAndWrittenLinesAgreeWithSshKeygen) {
  const Keys& keys = TestKeys();
  PeerTempDir dir("bvk-known-hosts");
  const std::string path = dir.Path("known_hosts");
  ASSERT_TRUE(
      WriteWholeFile(path, "[h.example]:2222 " + keys.rsaText + "\nplain " + keys.dssText + "\n"));
  // The -H option rewrites the file in place, so it is read again below.
  CommandResult hashed = RunCommand({"ssh-keygen", "-H", "-f", path});
  ASSERT_TRUE(hashed.ok()) << hashed.Describe();
  std::string text;
  ASSERT_TRUE(ReadWholeFile(path, &text));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  ASSERT_EQ(text.rfind("|1|", 0), 0u) << text;
  EXPECT_EQ(CheckKnownHosts(text, "h.example", 2222, keys.rsa).status, KnownHostStatus::kKnown);
  // The port is part of the name that was hashed, so the same host at 22 does not match.
  EXPECT_EQ(CheckKnownHosts(text, "h.example", 22, keys.rsa).status, KnownHostStatus::kUnknown);
  // This host has only a DSS key: the RSA key is unknown rather than changed, and the flag tells
  // the two situations apart.
  EXPECT_EQ(CheckKnownHosts(text, "plain", 22, keys.rsa).status, KnownHostStatus::kUnknown);
  EXPECT_TRUE(CheckKnownHosts(text, "plain", 22, keys.rsa).otherTypesKnown);

  for (bool hash : {false, true}) {
    // The name goes in with capitals and is looked up in lower case. A hash cannot be compared
    // ignoring case, so the name must be lowered before it is hashed.
    const std::string line = KnownHostsLine("Written.Example", 2200, keys.rsa, hash);
    // Stops here on an empty line, because back() on an empty string is undefined.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.rfind(hash ? "|1|" : "[written.example]:2200 ", 0), 0u) << line;
    EXPECT_EQ(CheckKnownHosts(line, "written.example", 2200, keys.rsa).status,
              KnownHostStatus::kKnown);
    // Separate files keep the plain entry from answering for the hashed one.
    const std::string written = dir.Path(hash ? "hashed" : "plain");
    ASSERT_TRUE(WriteWholeFile(written, line));
    // The command succeeds only if it finds the host, so its exit status is the check.
    CommandResult found = RunCommand({"ssh-keygen", "-F", "[written.example]:2200", "-f", written});
    EXPECT_TRUE(found.ok()) << found.Describe();
  }
  // A blob that is not a key gives an empty line instead of a broken entry.
  EXPECT_EQ(KnownHostsLine("h", 22, "junk"), "");
}

TEST(KnownHostsFiles, Sha256FingerprintIsWhatSshKeygenPrints) {
  const PeerKey& key = SharedHostKey(PeerKeyType::Rsa);
  CommandResult printed = RunCommand({"ssh-keygen", "-l", "-E", "sha256", "-f", key.publicPath});
  ASSERT_TRUE(printed.ok()) << printed.Describe();
  const Keys& keys = TestKeys();
  const std::string fingerprint = Sha256Fingerprint(keys.rsa);
  // The spaces on both sides make the whole field match, so a truncated fingerprint would fail.
  EXPECT_NE(printed.output.find(" " + fingerprint + " "), std::string::npos)
      << printed.output << " vs " << fingerprint;
  // Only the blob is passed in, so the key type in front of the base64 has to come from the blob
  // itself.
  EXPECT_EQ(KnownHostKeyText(keys.rsa), keys.rsaText);
}

}  // namespace
}  // namespace bvk::test
