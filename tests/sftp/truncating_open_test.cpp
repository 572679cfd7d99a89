// Uploads that write among a remote file's existing bytes (a resumed upload, the append and
// positional forms) against a server that empties every file it opens for writing alone: the
// bytes already there survive or the upload fails before writing, never a success with zeros
// in their place. Against a server that keeps them the same uploads complete as before.
#include "tests/sftp/sftp_session.h"
#include "tests/support/peer_scripted.h"

namespace bvk::test {
namespace {

enum class Upload { kResume, kAppendFile, kAppendData, kPutFileAt, kPutDataAt };

struct KeptCase {
  const char* name;
  Upload upload;
};

void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.name; }

class KeptBytes : public ::testing::TestWithParam<KeptCase> {
 protected:
  static constexpr size_t kPrefix = 300000;
  static constexpr size_t kWhole = 1000000;

  // Runs the case's upload of `whole` (or of its part the form sends) onto a remote file that
  // holds the first kPrefix bytes. Returns the method's code and what the remote file should
  // hold after a success.
  int RunUpload(AsyncSshPeer& peer, Client& client, const std::string& whole,
                std::string& expected) {
    const std::string remotePath = peer.RootPath("kept.bin");
    const std::string prefix = whole.substr(0, kPrefix);
    WriteLocal(remotePath, prefix);
    const std::string local = LocalDir().Path(std::string("kept-") + GetParam().name);
    auto r = Path("/kept.bin");
    const std::string tail = whole.substr(kPrefix, 1000);
    Text tailText(AnsiToWide(tail));
    HRESULT hr = E_FAIL;
    switch (GetParam().upload) {
      case Upload::kResume: {
        WriteLocal(local, whole);
        client.com->put_Resume(VARIANT_TRUE);
        auto l = Path(local);
        hr = client.com->PutFile(**l, **r);
        client.com->put_Resume(VARIANT_FALSE);
        expected = whole;
        break;
      }
      case Upload::kAppendFile: {
        WriteLocal(local, tail);
        auto l = Path(local);
        hr = client.com->AppendFile(**l, **r);
        expected = prefix + tail;
        break;
      }
      case Upload::kAppendData:
        hr = client.com->AppendData(tailText.Bstr(), **r);
        expected = prefix + tail;
        break;
      case Upload::kPutFileAt: {
        WriteLocal(local, tail);
        auto l = Path(local);
        hr = client.com->PutFileAt(**l, **r, 1000, 0);
        expected = prefix;
        expected.replace(1000, tail.size(), tail);
        break;
      }
      case Upload::kPutDataAt:
        hr = client.com->PutDataAt(tailText.Bstr(), **r, 1000, 0);
        expected = prefix;
        expected.replace(1000, tail.size(), tail);
        break;
    }
    return SftpSession::CodeOf(hr);
  }
};

// Printable bytes, so the string forms send them unchanged.
std::string Letters(size_t size) {
  std::string bytes = RandomBytes(size, 31);
  for (char& c : bytes) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
  return bytes;
}

// A blocking client logged in to a server that empties files on OPEN as `truncateOnOpen` says.
bool Connect(AsyncSshPeer& peer, Client& client, const std::string& truncateOnOpen) {
  if (!peer.Start({.truncateOnOpen = truncateOnOpen})) return false;
  client.Apply({.login = peer.login(), .password = peer.password()});
  if (client.ConnectBlocking(peer.port()) != S_OK) {
    ADD_FAILURE() << peer.log();
    return false;
  }
  client.com->put_Blocking(VARIANT_TRUE);
  return true;
}

TEST_P(KeptBytes, ServerThatEmptiesWriteOnlyOpensKeepsTheBytes) {
  AsyncSshPeer peer;
  Client client;
  ASSERT_TRUE(Connect(peer, client, "write-only"));
  // The first OPEN asks for READ beside WRITE, which this server leaves alone.
  const std::string whole = Letters(kWhole);
  std::string expected;
  ASSERT_EQ(RunUpload(peer, client, whole, expected), 0) << client.com.Inside().ErrorTextValue();
  EXPECT_TRUE(ReadLocal(peer.RootPath("kept.bin")) == expected);
  for (const std::string& flags : peer.Events("open-flags")) {
    EXPECT_NE(std::stoi(flags) & 1, 0) << "an OPEN without READ: " << flags;
  }
}

TEST_P(KeptBytes, ServerThatEmptiesEveryOpenFailsTheUploadBeforeWriting) {
  AsyncSshPeer peer;
  Client client;
  ASSERT_TRUE(Connect(peer, client, "any-write"));
  std::string expected;
  EXPECT_EQ(RunUpload(peer, client, Letters(kWhole), expected), 30071);
  EXPECT_EQ(client.com.Inside().ErrorTextValue(),
            "Remote file became shorter when it was opened. Nothing was written to it.");
  // The connection goes on; by the answer to the next request the server has seen the CLOSE.
  auto dot = Path(".");
  EXPECT_EQ(SftpSession::CodeOf(client.com->RealPath(**dot)), 0);
  // Not one WRITE went out, and the handle was closed.
  size_t writes = 0, closes = 0;
  for (const std::string& request : peer.Events("sftp")) {
    writes += request.rfind("write", 0) == 0;
    closes += request.rfind("close", 0) == 0;
  }
  EXPECT_EQ(writes, 0u);
  EXPECT_EQ(closes, 1u);
}

INSTANTIATE_TEST_SUITE_P(Forms, KeptBytes,
                         ::testing::Values(KeptCase{"Resume", Upload::kResume},
                                           KeptCase{"AppendFile", Upload::kAppendFile},
                                           KeptCase{"AppendData", Upload::kAppendData},
                                           KeptCase{"PutFileAt", Upload::kPutFileAt},
                                           KeptCase{"PutDataAt", Upload::kPutDataAt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
