// Lying SFTP servers (the paramiko peer's scripted replies) against downloads: a DATA reply
// longer than the READ asked for, and empty DATA before the end of the file, answer every READ.
// Each ends the download at once with 30011; no byte of such a reply reaches the local file,
// and the empty answers are not asked for again without end.
#include <chrono>

#include "tests/sftp/sftp_session.h"
#include "tests/support/peer_scripted.h"

namespace bvk::test {
namespace {

using std::chrono::steady_clock;

struct LyingRead {
  const char* name;
  std::string bodyHex;  // the DATA reply after its request id
  bool positional;      // GetFileAt instead of GetFile
};

void PrintTo(const LyingRead& c, std::ostream* out) { *out << c.name; }

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The file holds 8 bytes, so the first READ asks for 8.
const LyingRead kCases[] = {
    {"LongerThanAsked", "00000009" + Hex("ABCDEFGHI"), false},
    {"MuchLongerThanAsked", "00010000" + Hex(std::string(65536, 'x')), false},
    {"EmptyBeforeTheEnd", "00000000", false},
    {"LongerThanAskedAtAPosition", "00000009" + Hex("ABCDEFGHI"), true},
    {"EmptyBeforeTheEndAtAPosition", "00000000", true},
};

class HostileReads : public ::testing::TestWithParam<LyingRead> {};

TEST_P(HostileReads, EndTheDownloadWithoutWriting) {
  const LyingRead& c = GetParam();
  ParamikoPeer peer;
  // Every READ gets the lying answer (count 0): a download that asked again would never end.
  ASSERT_TRUE(peer.Start(
      {.replies = {{.op = "read", .action = "reply", .type = 103, .bodyHex = c.bodyHex}}}));
  WriteLocal(peer.RootPath("file.bin"), "contents");
  Client client;
  client.Apply({.login = peer.login(), .password = peer.password()});
  ASSERT_EQ(client.ConnectBlocking(peer.port()), S_OK) << peer.log();
  const std::string local = LocalDir().Path(std::string("hostile-") + c.name);
  WriteLocal(local, "");
  auto l = Path(local), r = Path("/file.bin");
  const auto start = steady_clock::now();
  HRESULT hr =
      c.positional ? client.com->GetFileAt(**l, **r, 0, 0, 8) : client.com->GetFile(**l, **r);
  EXPECT_EQ(SftpSession::CodeOf(hr), 30011);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(client.Count(DISPID_EVENT_Done), 1u);
  EXPECT_EQ(client.Last(DISPID_EVENT_Done).numbers.at(0), 30011);
  EXPECT_EQ(ReadLocal(local), "");
  EXPECT_EQ(client.com.State(), Connected);
  EXPECT_LE(peer.Events("reply").size(), 1u) << "asked again";
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileReads, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
