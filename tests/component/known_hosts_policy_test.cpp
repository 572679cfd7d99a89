// KnownHostsFile and HostKeyPolicy against a real sshd: the server's key listed, unknown,
// changed or revoked in the file, under each policy; what the file holds afterwards; the
// failure 30050 with its reason and the SHA256 fingerprint; HostKey as a known_hosts line
// carries the key; and HostFingerprint still asked first.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/base64.h"
#include "ssh/host_key.h"
#include "ssh/known_hosts.h"
#include "tests/integration/client.h"
#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"

namespace bvk::test {
namespace {

// The sshd's RSA host key as "ssh-rsa BASE64" (its .pub line without the comment).
std::string ServerKeyText(const SshdPeer& sshd) {
  const std::string& line = sshd.hostKey(PeerKeyType::Rsa).publicLine;
  const size_t second = line.find(' ', line.find(' ') + 1);
  return line.substr(0, second);
}

// Another RSA key of the same type, as a changed server key would be.
std::string OtherKeyText() {
  const std::string& line = SharedClientKey(PeerKeyType::Rsa).publicLine;
  return line.substr(0, line.find(' ', line.find(' ') + 1));
}

struct PolicyCase {
  const char* name;
  HostKeyPolicyEnum policy;
  const char* file;  // "{name}", "{key}" and "{other}" are replaced; null: no file at all
  HRESULT result;
  const char* reason;  // in the error description
  bool lineAdded;      // the file gained the server's line
};
using ::bvk::test::PrintTo;

const PolicyCase kCases[] = {
    {"KnownKeyStrict", hostKeyStrict, "{name} {key}\n", S_OK, nullptr, false},
    {"KnownInCommaListWithOthersFirst", hostKeyStrict,
     "other.example {other}\n{name} ssh-dss AAAAB3NzaC1kc3MAAAA=\nfoo,{name} {key}\n", S_OK,
     nullptr, false},
    {"UnknownStrict", hostKeyStrict, "other.example {key}\n", ErrorStatus(30050), "unknown key",
     false},
    {"MissingFileStrict", hostKeyStrict, nullptr, ErrorStatus(30050), "unknown key", false},
    {"UnknownAcceptNew", hostKeyAcceptNew, "other.example {other}", S_OK, nullptr, true},
    {"MissingFileAcceptNew", hostKeyAcceptNew, nullptr, S_OK, nullptr, true},
    {"ChangedAcceptNew", hostKeyAcceptNew, "{name} {other}\n", ErrorStatus(30050), "changed key",
     false},
    {"RevokedThoughListed", hostKeyAcceptNew, "{name} {key}\n@revoked * {key}\n",
     ErrorStatus(30050), "revoked key", false},
    {"CertificateAuthorityLinePassedOver", hostKeyStrict, "@cert-authority {name} {key}\n",
     ErrorStatus(30050), "unknown key", false},
    {"EventOnlyReadsNothing", hostKeyEventOnly, "{name} {other}\n", S_OK, nullptr, false},
};

class KnownHostsPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(KnownHostsPolicy, ChecksTheServersKeyAgainstTheFile) {
  const PolicyCase& c = GetParam();
  SshdPeer& sshd = SharedSshd();
  PeerTempDir dir("bvk-known-hosts");
  const std::string path = dir.Path("known_hosts");
  const std::string name = KnownHostName("127.0.0.1", sshd.port());
  std::string before;
  if (c.file != nullptr) {
    before = c.file;
    for (auto [from, to] : {std::pair<std::string, std::string>{"{name}", name},
                            {"{key}", ServerKeyText(sshd)},
                            {"{other}", OtherKeyText()}}) {
      for (size_t at; (at = before.find(from)) != std::string::npos;)
        before.replace(at, from.size(), to);
    }
    ASSERT_TRUE(WriteWholeFile(path, before));
  }
  Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  IbvkSFTPCom2* second = &client.com.Inside();
  Text file(AnsiToWide(path));
  ASSERT_EQ(second->put_KnownHostsFile(file.Bstr()), S_OK);
  ASSERT_EQ(second->put_HostKeyPolicy(c.policy), S_OK);

  EXPECT_EQ(client.ConnectBlocking(sshd.port()), c.result) << sshd.log();
  const std::string description = TakeErrorDescription();
  if (c.reason != nullptr) {
    EXPECT_EQ(client.com.LastError(), 30050);
    EXPECT_EQ(description.rfind("Host key verification failed.", 0), 0u) << description;
    EXPECT_NE(description.find(c.reason), std::string::npos) << description;
    EXPECT_NE(description.find(name), std::string::npos) << description;
    const std::string blob = [&] {
      std::string bytes;
      Base64Decode(ServerKeyText(sshd).substr(8), bytes);
      return bytes;
    }();
    EXPECT_NE(description.find(Sha256Fingerprint(blob)), std::string::npos) << description;
    EXPECT_EQ(client.Count(DISPID_EVENT_HostFingerprint), 1u) << "the event still comes first";
  } else {
    EXPECT_EQ(client.com->Disconnect(), S_OK);
  }
  std::string after;
  const bool exists = ReadWholeFile(path, &after);
  if (c.lineAdded) {
    ASSERT_TRUE(exists);
    // The old lines stay as they were; the new one follows on a line of its own.
    std::string expected = before;
    if (!expected.empty() && expected.back() != '\n') expected += "\n";
    expected += name + " " + ServerKeyText(sshd) + "\n";
    EXPECT_EQ(after, expected);
    // OpenSSH's own tools find the host in what was written.
    CommandResult found = RunCommand({"ssh-keygen", "-F", name, "-f", path});
    EXPECT_TRUE(found.ok() && found.output.find("found") != std::string::npos) << found.Describe();
  } else {
    EXPECT_EQ(after, before) << "the file must not change";
    EXPECT_EQ(exists, c.file != nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KnownHostsPolicy, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// HostKey is readable inside HostFingerprint, as a host checking keys itself needs it; a key
// the host declines there ends with 30033 before the file is consulted, and nothing is added.
TEST(KnownHostsEvent, HostKeyIsReadableInTheEventAndADeclineStillWins) {
  SshdPeer& sshd = SharedSshd();
  PeerTempDir dir("bvk-known-hosts");
  const std::string path = dir.Path("known_hosts");
  for (bool decline : {false, true}) {
    Client client;
    client.Apply({.login = sshd.login(), .password = sshd.password()});
    IbvkSFTPCom2* second = &client.com.Inside();
    Text file(AnsiToWide(path));
    ASSERT_EQ(second->put_KnownHostsFile(file.Bstr()), S_OK);
    ASSERT_EQ(second->put_HostKeyPolicy(hostKeyAcceptNew), S_OK);
    std::string seen;
    client.declineFingerprint = decline;
    client.inside = [&](DISPID id) {
      if (id != DISPID_EVENT_HostFingerprint) return;
      BSTR key = nullptr;
      second->get_HostKey(&key);
      seen = Take(key);
    };
    remove(path.c_str());
    const HRESULT hr = client.ConnectBlocking(sshd.port());
    EXPECT_EQ(seen, ServerKeyText(sshd));
    std::string after;
    if (decline) {
      EXPECT_EQ(hr, ErrorStatus(30033));
      EXPECT_FALSE(ReadWholeFile(path, &after)) << after;
    } else {
      EXPECT_EQ(hr, S_OK) << sshd.log();
      EXPECT_TRUE(ReadWholeFile(path, &after));
      client.com->Disconnect();
    }
  }
}

}  // namespace
}  // namespace bvk::test
