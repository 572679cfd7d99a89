// Wrong answers to a download, played by the in-memory server: each must end the method with
// its code, write nothing of the bad answer to the local file, and not ask again without end.
// What only a real server shows (the same lies over SSH, listings without end) stays with the
// paramiko peer in hostile_replies_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tests/sftp/engine_harness.h"
#include "tests/support/case_names.h"
#include "tests/support/hresult_matcher.h"

namespace bvk::test {
namespace {

using ::bvk::test::PrintTo;

Answer Data(uint32_t id, std::string_view bytes) {
  ByteBuffer b;
  b.PutUint32(id);
  b.PutString(bytes);
  return {sftp::SSH_FXP_DATA, std::string(b.View())};
}

struct WrongAnswer {
  const char* name;
  uint8_t request;  // the request whose answer is replaced
  std::function<Answer(const SentRequest&)> answer;
  int code;                 // what the download ends with
  bool positional = false;  // GetFileAt(0, 8) instead of GetFile
  LONG requestsInFlight = 1;
};

const WrongAnswer kAnswers[] = {
    {"DataLongerThanAsked", sftp::SSH_FXP_READ,
     [](const SentRequest& r) { return Data(r.id, "ABCDEFGHI"); }, 30011},
    {"DataMuchLongerThanAsked", sftp::SSH_FXP_READ,
     [](const SentRequest& r) { return Data(r.id, std::string(65536, 'x')); }, 30011},
    {"EmptyDataBeforeTheEnd", sftp::SSH_FXP_READ,
     [](const SentRequest& r) { return Data(r.id, ""); }, 30011},
    {"DataLongerThanAskedAtAPosition", sftp::SSH_FXP_READ,
     [](const SentRequest& r) { return Data(r.id, "ABCDEFGHI"); }, 30011, true},
    {"EmptyDataAtAPosition", sftp::SSH_FXP_READ,
     [](const SentRequest& r) { return Data(r.id, ""); }, 30011, true},
    {"PipelinedDataLongerThanAsked", sftp::SSH_FXP_READ,
     [](const SentRequest& r) { return Data(r.id, "ABCDEFGHI"); }, 30011, false, 8},
    {"DataForAnotherRequest", sftp::SSH_FXP_READ,
     [](const SentRequest& r) { return Data(r.id + 7, "contents"); }, 30025},
    {"AttrsForAnotherRequest", sftp::SSH_FXP_STAT,
     [](const SentRequest& r) { return MemoryServer::Attrs(r.id + 1, 8); }, 30025},
    {"NameInPlaceOfAttrs", sftp::SSH_FXP_STAT,
     [](const SentRequest& r) {
       return Answer{sftp::SSH_FXP_NAME, MemoryServer::Attrs(r.id, 8).body};
     },
     30017},
    {"NameInPlaceOfAHandle", sftp::SSH_FXP_OPEN,
     [](const SentRequest& r) {
       return Answer{sftp::SSH_FXP_NAME, MemoryServer::Attrs(r.id, 8).body};
     },
     30011},
    {"HandleCutShort", sftp::SSH_FXP_OPEN,
     [](const SentRequest& r) {
       ByteBuffer b;
       b.PutUint32(r.id);
       b.PutUint32(40);  // a handle of 40 bytes, 2 of them there
       b.Append("h1");
       return Answer{sftp::SSH_FXP_HANDLE, std::string(b.View())};
     },
     30011},
    {"StatusFailureToTheRead", sftp::SSH_FXP_READ,
     [](const SentRequest& r) { return MemoryServer::Status(r.id, sftp::SSH_FX_FAILURE); }, 30018},
};

class EngineWrongAnswers : public ::testing::TestWithParam<WrongAnswer> {};

TEST_P(EngineWrongAnswers, EndTheDownloadWithoutWritingTheAnswer) {
  const WrongAnswer& c = GetParam();
  EngineHarness h;
  ASSERT_EQ(h.com->put_RequestsInFlight(c.requestsInFlight), S_OK);
  h.server.files["/file.bin"] = "contents";
  h.answer = [&](SentRequest& request, Answer& a) {
    if (request.type == c.request) a = c.answer(request);
  };
  char folder[] = "/tmp/bvk-engine-hostile-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string local = std::string(folder) + "/copy.bin";

  SftpClient& client = h.Start();
  SftpDownload download{.local = local, .remote = "/file.bin"};
  if (c.positional) download = {.local = local, .remote = "/file.bin", .positional = true, .limit = 8};
  ASSERT_THAT(client.Download(download), Succeeds());
  h.Run(1000);

  EXPECT_EQ(h.host->completions, 1);
  EXPECT_EQ(h.host->doneCode, c.code);
  EXPECT_EQ(h.component->CurrentState(), Connected);
  std::ifstream in(local, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "");
  EXPECT_LE(h.asked[sftp::SSH_FXP_READ], c.requestsInFlight) << "asked again";
  unlink(local.c_str());
  rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(Answers, EngineWrongAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
